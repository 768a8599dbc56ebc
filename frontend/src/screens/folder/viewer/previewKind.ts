// How a file is shown in the viewer: the kind the backend sent with it. The
// page keeps no table of types of its own, so that it never offers to play
// what the backend would serve as bytes the window cannot play.
import { mediaBase, type FileInfo, type PreviewKind } from "../../../bridge";

export type { PreviewKind };

const kinds: ReadonlySet<string> = new Set<PreviewKind>(["image", "svg", "text", "pdf", "video", "audio", "none"]);

// A kind the page does not know (or none at all) shows no preview: the name,
// size and date, and EXPORT.
export function previewKindOf(file: Pick<FileInfo, "previewKind">): PreviewKind {
  const kind = file.previewKind;
  return kind !== undefined && kinds.has(kind) ? kind : "none";
}

// The file's plaintext as the window and the loopback host serve it, on the
// page's own origin.
export function contentUrl(fileId: number): string {
  return `/files/${fileId}/content`;
}

// The same for the players, which the window serves from elsewhere.
export function mediaUrl(fileId: number): string {
  return `${mediaBase()}${contentUrl(fileId)}`;
}
