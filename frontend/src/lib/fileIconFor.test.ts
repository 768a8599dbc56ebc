import { describe, expect, it } from "vitest";

import { fileIconFor } from "./fileIconFor";

describe("fileIconFor", () => {
  it.each([
    ["image/png", "\u{1F5BC}\u{FE0F}"],
    ["image/svg+xml", "\u{1F5BC}\u{FE0F}"],
    ["video/mp4", "\u{1F3A5}"],
    ["audio/mpeg", "\u{1F3B5}"],
    ["application/pdf", "\u{1F4C4}"],
    ["application/msword", "\u{1F4DD}"],
    ["application/vnd.openxmlformats-officedocument.wordprocessingml.document", "\u{1F4DD}"],
    ["application/vnd.ms-excel", "\u{1F4CA}"],
    ["application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "\u{1F4CA}"],
    ["application/vnd.ms-powerpoint", "\u{1F4CA}"],
    ["application/vnd.oasis.opendocument.presentation", "\u{1F4CA}"],
    ["text/plain", "\u{1F4C4}"],
    ["application/zip", "\u{1F4C1}"],
    ["", "\u{1F4C1}"],
    // the first matching rule wins, and the prefixes are case-sensitive
    ["image/pdf", "\u{1F5BC}\u{FE0F}"],
    ["text/x-word-list", "\u{1F4DD}"],
    ["IMAGE/PNG", "\u{1F4C1}"],
    ["application/PDF", "\u{1F4C1}"],
  ])("%s shows %s", (mimeType, emoji) => {
    expect(fileIconFor(mimeType)).toBe(emoji);
  });
});
