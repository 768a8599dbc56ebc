import { describe, expect, it } from "vitest";

import { formatFileSize } from "./formatFileSize";

describe("formatFileSize", () => {
  it.each([
    [0, "0 B"],
    [1, "1 B"],
    [1000, "1000 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 * 1024 - 1, "1024 KB"],
    [123456789, "117.74 MB"],
    [1073741824, "1 GB"],
    [1024 ** 4, "1 TB"],
    [1.25 * 1024 ** 4, "1.25 TB"],
    [1024 ** 5, "1 PB"],
    [2048 * 1024 ** 5, "2048 PB"],
  ])("%d bytes is %s", (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text);
  });
});
