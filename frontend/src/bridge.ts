// The page's one way to the backend: typed wrappers for every bound operation
// of the facade and typed subscriptions for every backend event. The host
// (the desktop window, or the loopback test host) publishes window.nivra
// before any page script runs; nothing else in the page touches it.
//
// A call resolves with the operation's result, or with nothing for
// operations that only report success; it rejects with the error's text as a
// plain string.

export interface FolderInfo {
  id: number;
  name: string;
  timestamp: string;
  fileCount: number;
}

// How the viewer shows a file; the backend decides it from its one table of
// content types, so that what the page offers to play is what it is served
// as. Every kind is drawn by an element that runs nothing.
export type PreviewKind = "image" | "svg" | "text" | "pdf" | "video" | "audio" | "none";

export interface FileInfo {
  id: number;
  name: string;
  mimeType: string;
  // Absent from a backend older than the field: the viewer then shows none.
  previewKind?: PreviewKind;
  timestamp: string;
  size: number;
}

export interface FilesInFolderResponse {
  folderName: string;
  files: FileInfo[] | null;
}

// A file as the peer announced it in a batch.
export interface TransferFileInfo {
  id: string;
  fileName: string;
  size: number;
  fileType: string;
  sha256: string;
}

export interface PeerActivity {
  timestamp: number;
  message: string;
  state: string;
}

export interface PrepareUploadRequest {
  sessionId: string;
  title: string;
  files: TransferFileInfo[];
  totalFiles: number;
  transferredFiles: number;
  totalSize: number;
}

export interface FileProgress {
  sessionId: string;
  fileId: string;
  fileName: string;
  fileSize: number;
}

// Bytes of an accepted batch while its files arrive, at most ten times a
// second per batch; the last bytes of a file may go unreported, its
// "file-received" says it is whole.
export interface FileBytes {
  sessionId: string;
  fileId: string;
  // Of this file so far.
  bytes: number;
  // Of every upload of the batch so far, those running at once included.
  batchBytes: number;
  batchTotal: number;
}

// A PIN drawn while the server runs, after too many wrong ones were tried.
export interface PinChanged {
  pin: string;
}

// A register request whose PIN was wrong, answered at once: the user is
// never asked about it, only told.
export interface PinWrong {
  timestamp: number;
  message: string;
}

// The wrong PINs of this receiving session are spent: registration by PIN
// is paused until RenewPin.
export interface PinGuessesSpent {
  message: string;
}

export interface CloseConnection {
  sessionId: string;
  transferOngoing: boolean;
}

// When the vault locks by itself; kept in the settings file.
export interface LockSettings {
  // Minutes without input in the window; 0 never locks.
  idleLockMinutes: number;
  // Locks when the desktop session locks its screen.
  lockWithDesktop: boolean;
  // Locks before the computer suspends.
  lockBeforeSuspend: boolean;
}

export type SelfLockReason = "idle" | "screen-locked" | "suspend";

// The backend locked without the user's Lock: the server is stopped and the
// key wiped already.
export interface LockedItself {
  reason: SelfLockReason;
}

export interface BridgeEvents {
  "ping-received": PeerActivity;
  "register-request-received": PeerActivity;
  "prepare-upload-request": PrepareUploadRequest;
  "file-receiving": FileProgress;
  "file-received": FileProgress;
  "file-receive-failed": FileProgress;
  "file-progress": FileBytes;
  "close-connection": CloseConnection;
  "certificate-hash": string;
  "pin-changed": PinChanged;
  "pin-wrong": PinWrong;
  "pin-guesses-spent": PinGuessesSpent;
  "locked-itself": LockedItself;
}

export type EventName = keyof BridgeEvents;

export interface BoundApp {
  IsFirstTimeSetup(): Promise<boolean>;
  IsDevelopment(): Promise<boolean>;
  CreatePassword(password: string): Promise<void>;
  VerifyPassword(password: string): Promise<void>;
  LockApp(): Promise<void>;
  ChangePassword(current: string, next: string): Promise<void>;
  GetDefaultPort(): Promise<number>;
  GetLocalIPs(): Promise<string[]>;
  GetLockSettings(): Promise<LockSettings>;
  SetLockSettings(idleLockMinutes: number, lockWithDesktop: boolean, lockBeforeSuspend: boolean): Promise<void>;
  ReportActivity(): Promise<void>;
  StartServer(port: number): Promise<void>;
  StopServer(): Promise<void>;
  GetServerPIN(): Promise<string>;
  IsServerRunning(): Promise<boolean>;
  RenewPin(): Promise<void>;
  ConfirmRegistration(): Promise<void>;
  RejectRegistration(): Promise<void>;
  GetStoredFolders(): Promise<FolderInfo[] | null>;
  GetFilesInFolder(folderId: number): Promise<FilesInFolderResponse>;
  ExportFiles(fileIds: number[]): Promise<string[]>;
  ExportZipFolders(folderIds: number[], fileIds: number[]): Promise<string[]>;
  DeleteFiles(fileIds: number[]): Promise<void>;
  DeleteFolders(folderIds: number[]): Promise<void>;
  AcceptTransfer(sessionId: string): Promise<void>;
  RejectTransfer(sessionId: string): Promise<void>;
  StopTransfer(sessionId: string): Promise<void>;
}

export interface NivraRuntime {
  app: { App: BoundApp };
  events: { on(name: string, handler: (payload: unknown) => void): () => void };
}

declare global {
  interface Window {
    nivra?: NivraRuntime;
    // Set by the desktop window only; see mediaBase.
    __nivraMediaBase?: unknown;
  }
}

const missingHost = "the page is not running inside a Nivra host";

function runtime(): NivraRuntime | undefined {
  return typeof window === "undefined" ? undefined : window.nivra;
}

// Looks the operation up at call time, so a page module imported before the
// host finished setting up still reaches it.
function bound<K extends keyof BoundApp>(name: K): BoundApp[K] {
  const invoke = (...args: unknown[]): Promise<unknown> => {
    const host = runtime();
    if (!host) return Promise.reject(missingHost);
    const operation = host.app.App[name] as ((...a: unknown[]) => Promise<unknown>) | undefined;
    if (!operation) return Promise.reject(`${name} is not available in this version of Nivra`);
    return operation(...args);
  };
  return invoke as BoundApp[K];
}

export const IsFirstTimeSetup = bound("IsFirstTimeSetup");
export const IsDevelopment = bound("IsDevelopment");
export const CreatePassword = bound("CreatePassword");
export const VerifyPassword = bound("VerifyPassword");
export const LockApp = bound("LockApp");
export const ChangePassword = bound("ChangePassword");
export const GetDefaultPort = bound("GetDefaultPort");
export const GetLocalIPs = bound("GetLocalIPs");
export const GetLockSettings = bound("GetLockSettings");
export const SetLockSettings = bound("SetLockSettings");
export const ReportActivity = bound("ReportActivity");
export const StartServer = bound("StartServer");
export const StopServer = bound("StopServer");
export const GetServerPIN = bound("GetServerPIN");
export const IsServerRunning = bound("IsServerRunning");
export const RenewPin = bound("RenewPin");
export const ConfirmRegistration = bound("ConfirmRegistration");
export const RejectRegistration = bound("RejectRegistration");
export const GetStoredFolders = bound("GetStoredFolders");
export const GetFilesInFolder = bound("GetFilesInFolder");
export const ExportFiles = bound("ExportFiles");
export const ExportZipFolders = bound("ExportZipFolders");
export const DeleteFiles = bound("DeleteFiles");
export const DeleteFolders = bound("DeleteFolders");
export const AcceptTransfer = bound("AcceptTransfer");
export const RejectTransfer = bound("RejectTransfer");
export const StopTransfer = bound("StopTransfer");

// Registers `handler` for every delivery of `name` from now on and returns
// the handle that removes it. Events that arrived earlier are not replayed.
export function subscribe<E extends EventName>(
  name: E,
  handler: (payload: BridgeEvents[E]) => void,
): () => void {
  const events = runtime()?.events;
  if (!events) {
    console.error(`subscribe(${name}): ${missingHost}`);
    return () => {};
  }
  return events.on(name, handler as (payload: unknown) => void);
}

// Where players read a stored file's audio and video. The desktop window's
// player reads no custom scheme, so the window serves media from a loopback
// address of its own, under a secret path, and says where before the page
// runs; the loopback test host serves it from the page's own origin. Anything
// but such an address is ignored.
export function mediaBase(): string {
  const base = runtime() === undefined ? undefined : window.__nivraMediaBase;
  return typeof base === "string" && /^http:\/\/127\.0\.0\.1:\d{1,5}\/[0-9a-f]{16,}$/.test(base) ? base : "";
}
