// How a file is shown in the viewer, from the type the peer claimed and the
// name's extension. Both come from the sender, so neither is trusted to make
// anything run: every kind here is drawn by an inert element, and the
// backend serves the bytes with an inert type whatever is picked.
import { mediaBase } from "../../../bridge";

export type PreviewKind = "image" | "svg" | "text" | "pdf" | "video" | "audio" | "none";

const imageTypes = new Set(["image/jpeg", "image/png", "image/gif", "image/webp", "image/bmp", "image/x-ms-bmp"]);
const imageExtensions = new Set(["jpg", "jpeg", "png", "gif", "webp", "bmp"]);
const videoExtensions = new Set(["mp4", "m4v", "webm", "ogv", "mov"]);
const audioExtensions = new Set(["mp3", "ogg", "oga", "opus", "wav", "m4a", "flac"]);

// Source code and other plain-text formats, shown as text and never parsed.
const textExtensions = new Set([
  "txt", "text", "md", "markdown", "log", "csv", "tsv", "ini", "conf", "cfg", "toml", "yaml", "yml", "json",
  "xml", "html", "htm", "css", "scss", "js", "mjs", "cjs", "jsx", "ts", "tsx", "py", "rb", "go", "rs", "c",
  "h", "cc", "cpp", "hpp", "cxx", "java", "kt", "swift", "cs", "php", "pl", "lua", "sh", "bash", "zsh",
  "sql", "diff", "patch", "tex", "srt", "vtt", "cmake", "mk", "gradle", "properties", "env",
]);
const textTypes = new Set([
  "application/json", "application/xml", "application/javascript", "application/x-sh", "application/x-yaml",
  "application/toml", "application/sql",
]);

export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot <= 0 || dot === name.length - 1 ? "" : name.slice(dot + 1).toLowerCase();
}

export function previewKindOf(mimeType: string, name: string): PreviewKind {
  const type = mimeType.split(";")[0].trim().toLowerCase();
  const ext = extensionOf(name);
  if (type === "image/svg+xml" || ext === "svg") return "svg";
  if (imageTypes.has(type) || imageExtensions.has(ext)) return "image";
  if (type === "application/pdf" || ext === "pdf") return "pdf";
  if (type.startsWith("video/") || videoExtensions.has(ext)) return "video";
  if (type.startsWith("audio/") || audioExtensions.has(ext)) return "audio";
  if (type.startsWith("text/") || textTypes.has(type) || textExtensions.has(ext)) return "text";
  return "none";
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
