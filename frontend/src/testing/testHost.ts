// The host side of the bridge for unit tests: the very runtime script that
// both real hosts inject, installed over a transport that records each call
// and lets the test answer it (and deliver events) when it chooses.
import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";

// By path, not by URL: under a DOM environment URL is the DOM's own class.
const runtimeSource = readFileSync(
  resolve(dirname(fileURLToPath(import.meta.url)), "../../../backend/platform/bridge/page_runtime.js"),
  "utf8",
);

export interface SentCall {
  id: number;
  method: string;
  args: unknown[];
}

export interface HostSide {
  settle(id: number, answer: unknown): void;
  deliver(name: string, payload: unknown): void;
}

export interface Operation {
  name: string;
  returnsValue: boolean;
}

// Every operation of the facade, as the real hosts publish them.
export const boundOperations: Operation[] = [
  ...[
    "IsFirstTimeSetup",
    "IsDevelopment",
    "GetDefaultPort",
    "GetLocalIPs",
    "GetServerPIN",
    "IsServerRunning",
    "GetStoredFolders",
    "GetFilesInFolder",
    "ExportFiles",
    "ExportZipFolders",
    "GetLockSettings",
  ].map((name) => ({ name, returnsValue: true })),
  ...[
    "CreatePassword",
    "VerifyPassword",
    "LockApp",
    "ChangePassword",
    "StartServer",
    "StopServer",
    "RenewPin",
    "ConfirmRegistration",
    "RejectRegistration",
    "DeleteFiles",
    "DeleteFolders",
    "AcceptTransfer",
    "RejectTransfer",
    "StopTransfer",
    "SetLockSettings",
    "ReportActivity",
  ].map((name) => ({ name, returnsValue: false })),
];

export class TestHost {
  sent: SentCall[] = [];
  watched: string[] = [];
  side!: HostSide;
  private settled = new Set<number>();

  calls(method: string): unknown[][] {
    return this.sent.filter((c) => c.method === method).map((c) => c.args);
  }

  // Answers the oldest call of `method` that has no answer yet.
  answer(method: string, answer: { result?: unknown } | { error: string }) {
    const call = this.sent.find((c) => c.method === method && !this.settled.has(c.id));
    if (!call) throw new Error(`no unanswered call of ${method} was sent`);
    this.settled.add(call.id);
    this.side.settle(call.id, answer);
  }

  reset() {
    this.sent = [];
    this.watched = [];
    this.settled.clear();
  }
}

let installed: TestHost | undefined;

// Publishes window.nivra for the page's modules. A real window can be given
// the runtime only once, so under a DOM the same host is reset and reused;
// without one, a bare window object is made (and may be deleted by the test
// to start over).
export function installTestHost(operations: Operation[] = boundOperations): TestHost {
  const scope = globalThis as { window?: object };
  scope.window ??= {};
  if (installed && "nivra" in scope.window) {
    installed.reset();
    return installed;
  }
  const host = new TestHost();
  const transport = {
    send: (id: number, method: string, args: unknown[]) => host.sent.push({ id, method, args }),
    watch: (name: string) => host.watched.push(name),
    start: (side: HostSide) => {
      host.side = side;
    },
  };
  const runtime = new Function(`return (\n${runtimeSource}\n);`)() as (t: unknown, o: Operation[]) => void;
  runtime(transport, operations);
  installed = host;
  return host;
}
