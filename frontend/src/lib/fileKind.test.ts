import { describe, expect, it } from "vitest";

import { fileKindOf } from "./fileKind";

describe("fileKindOf", () => {
  // What the backend stores for each name: its guess from the extension, or
  // the peer's claim, which may be only application/octet-stream.
  it.each([
    ["backup.tar", "application/x-tar", "archive"],
    ["photos.zip", "application/zip", "archive"],
    ["logs.tar.gz", "application/gzip", "archive"],
    ["from-phone.7z", "application/octet-stream", "archive"],
    ["script.py", "text/plain", "code"],
    ["data.json", "application/json", "code"],
    ["page.html", "text/html", "code"],
    ["main.RS", "text/plain", "code"],
    ["notes.txt", "text/plain", "text"],
    ["README.md", "text/markdown", "text"],
    ["report.pdf", "application/pdf", "text"],
    ["letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "document"],
    ["budget.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "chart"],
    ["table.csv", "text/csv", "chart"],
    ["photo.PNG", "image/png", "image"],
    ["clip.mp4", "video/mp4", "video"],
    ["song.mp3", "audio/mpeg", "audio"],
    ["firmware.bin", "application/octet-stream", "file"],
    ["no-extension", "", "file"],
  ])("%s (%s) is %s", (name, mimeType, kind) => {
    expect(fileKindOf(name, mimeType)).toBe(kind);
  });

  // Without an extension it knows, the type decides; a folder is never an answer.
  it.each([
    ["IMG_0001", "image/heic", "image"],
    ["recording", "audio/ogg", "audio"],
    ["movie", "video/quicktime", "video"],
    ["scan", "application/pdf", "text"],
    ["minutes", "application/msword", "document"],
    ["slides", "application/vnd.ms-powerpoint", "chart"],
    ["bundle", "application/x-7z-compressed", "archive"],
    ["config", "application/x-yaml", "code"],
    ["install", "application/x-sh", "code"],
    ["memo", "text/plain", "text"],
    // a name that is only a dot-file has no extension
    [".bashrc", "text/plain", "text"],
    ["weird.unknownext", "application/x-unknown", "file"],
    ["upper", "IMAGE/PNG", "file"],
    ["empty", "", "file"],
  ])("%s (%s) is %s", (name, mimeType, kind) => {
    expect(fileKindOf(name, mimeType)).toBe(kind);
  });
});
