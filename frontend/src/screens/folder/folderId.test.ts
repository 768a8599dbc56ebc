import { describe, expect, it } from "vitest";

import { folderIdFrom } from "./folderId";

describe("folderIdFrom", () => {
  it.each([
    ["12", 12],
    ["12abc", 12],
    ["007", 7],
    ["abc", null],
    ["0", null],
    ["000", null],
    ["-3", null],
    [" 4", null],
    ["", null],
    [undefined, null],
    ["9007199254740991", 9007199254740991],
    ["9007199254740993", null],
  ])("/folder/%s names folder %s", (parameter, id) => {
    expect(folderIdFrom(parameter)).toBe(id);
  });
});
