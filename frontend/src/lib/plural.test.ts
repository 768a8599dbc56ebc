import { describe, expect, it } from "vitest";

import { plural } from "./plural";

describe("plural", () => {
  it.each([
    [0, "0 files"],
    [1, "1 file"],
    [2, "2 files"],
    [11, "11 files"],
    [100001, "100001 files"],
  ])("%d is %s", (n, text) => {
    expect(plural(n, "file", "files")).toBe(text);
  });
});
