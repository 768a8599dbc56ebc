// What sort of file a row holds, for the icon beside its name.
//
// The type is what the peer claimed, or what the backend guessed from the
// name, so neither is trusted far. The name's extension comes first: the
// backend files source code and JSON under text/plain, and a phone sends an
// archive it cannot name as application/octet-stream. The type decides
// only when the extension says nothing.
export type FileKind = "image" | "video" | "audio" | "text" | "document" | "chart" | "code" | "archive" | "file";

const byExtension = new Map<string, FileKind>(
  (
    [
      ["image", "png jpg jpeg jpe gif webp bmp heic heif avif tif tiff ico svg"],
      ["video", "mp4 m4v mov qt mkv webm avi ogv 3gp 3g2"],
      ["audio", "mp3 m4a aac wav ogg oga opus flac amr weba"],
      ["text", "txt text md markdown log pdf rtf"],
      ["document", "doc docx odt pages"],
      ["chart", "xls xlsx ods csv tsv ppt pptx odp key numbers"],
      [
        "code",
        "py js mjs cjs ts tsx jsx json c cc cpp cxx h hh hpp hxx rs go java kt swift rb pl php cs m lua r " +
          "scala dart sh bash zsh html htm css scss xml yaml yml toml ini sql cmake mk gradle diff patch",
      ],
      ["archive", "zip tar gz tgz bz2 tbz2 xz txz zst 7z rar jar apk iso dmg"],
    ] as const
  ).flatMap(([kind, list]) => list.split(" ").map((extension) => [extension, kind] as const)),
);

const officeSheetsAndSlides = ["excel", "spreadsheet", "powerpoint", "presentation"];
const archiveTypes = ["zip", "x-tar", "gzip", "x-7z", "rar", "x-bzip", "x-xz", "zstd"];
const codeTypes = ["json", "javascript", "x-sh", "yaml", "toml", "sql", "xml", "x-python"];

// The extension after the last dot, lower-cased; none for ".bashrc" or "README".
function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
}

export function fileKindOf(name: string, mimeType: string): FileKind {
  const known = byExtension.get(extensionOf(name));
  if (known !== undefined) return known;
  // The order matters: "application/pdf" is a page before the type could
  // look like anything else, and "text/html" is code before it is text.
  if (mimeType.startsWith("image/")) return "image";
  if (mimeType.startsWith("video/")) return "video";
  if (mimeType.startsWith("audio/")) return "audio";
  if (mimeType.includes("pdf")) return "text";
  if (mimeType.includes("word")) return "document";
  if (officeSheetsAndSlides.some((word) => mimeType.includes(word))) return "chart";
  if (archiveTypes.some((word) => mimeType.includes(word))) return "archive";
  if (codeTypes.some((word) => mimeType.includes(word)) || mimeType === "text/html" || mimeType === "text/css")
    return "code";
  if (mimeType.startsWith("text/")) return "text";
  return "file";
}
