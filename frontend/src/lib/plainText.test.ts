import { createElement } from "react";
import { describe, expect, it } from "vitest";

import { plainText } from "./plainText";

describe("plainText", () => {
  it.each([
    ["a string", "beach.jpg", "beach.jpg"],
    ["strings and numbers side by side", ["Received > ", "Holiday ", 2026], "Received > Holiday 2026"],
    ["markup among them", ["Received > ", createElement("b", null, "Holiday")], undefined],
    ["nothing", null, undefined],
    ["an empty string", "", undefined],
  ])("gives %s as the tooltip text", (_case, children, text) => {
    expect(plainText(children)).toBe(text);
  });
});
