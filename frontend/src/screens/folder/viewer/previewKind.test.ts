import { describe, expect, it } from "vitest";

import { previewKindOf } from "./previewKind";

describe("previewKindOf", () => {
  it.each([
    ["image/jpeg", "a.jpg", "image"],
    ["application/octet-stream", "IMG_2041.JPEG", "image"],
    ["image/webp", "no-extension", "image"],
    ["image/bmp", "x.bmp", "image"],
    // An SVG is a document that can hold scripts: it has its own path, by
    // type or by name, so it never reaches a plain <img src=content>.
    ["image/svg+xml", "logo.png", "svg"],
    ["image/png", "logo.svg", "svg"],
    ["application/pdf", "scan", "pdf"],
    ["", "scan.PDF", "pdf"],
    ["video/mp4", "clip.bin", "video"],
    ["", "clip.webm", "video"],
    ["audio/mpeg", "song", "audio"],
    ["application/octet-stream", "voice.ogg", "audio"],
    ["text/plain; charset=utf-8", "notes", "text"],
    ["text/html", "page.html", "text"],
    ["application/octet-stream", "main.cpp", "text"],
    ["application/json", "data", "text"],
    ["application/zip", "archive.zip", "none"],
    ["application/octet-stream", ".bashrc", "none"],
    ["application/vnd.ms-excel", "budget.xlsx", "none"],
  ])("%s named %s is shown as %s", (type, name, kind) => {
    expect(previewKindOf(type, name)).toBe(kind);
  });
});
