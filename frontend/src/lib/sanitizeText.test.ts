// @vitest-environment jsdom
import { describe, expect, it } from "vitest";

import { sanitizeText } from "./sanitizeText";

describe("sanitizeText", () => {
  it.each([
    ["tags around a name", "<b>holiday</b> photos", "holiday photos"],
    ["an element with a handler", '<img src="x" onerror="alert(1)">cat.jpg', "cat.jpg"],
    ["a script and its content", "<script>alert(1)</script>notes.txt", "notes.txt"],
    ["a link", '<a href="javascript:alert(1)">report</a>.pdf', "report.pdf"],
    ["a style and its rules", "<style>body{display:none}</style>scan.png", "scan.png"],
    ["a lone < that starts no tag", "5 < 6 & 7 > 3.txt", "5 < 6 & 7 > 3.txt"],
  ])("keeps only the text of %s", (_case, text, shown) => {
    expect(sanitizeText(text)).toBe(shown);
  });

  it.each([
    ["plain name", "IMG_0042.JPG"],
    ["ampersand", "Tom & Jerry.mp4"],
    ["entity-like text", "a &amp; b &lt;c&gt;.txt"],
    ["quotes and >", `"quoted" 'single' > arrow`],
    ["spaces kept", "  two  spaces  "],
    ["non-Latin", "Фото 写真 📷"],
    ["empty", ""],
  ])("returns a text without < unchanged: %s", (_case, text) => {
    expect(sanitizeText(text)).toBe(text);
  });

  it.each([
    ["a right-to-left override", "a\u202Egpj.sh", "a_gpj.sh"],
    ["embeddings and pop", "\u202Ax\u202By\u202Cz\u202D", "_x_y_z_"],
    ["isolates", "\u2066a\u2067b\u2068c\u2069.exe", "_a_b_c_.exe"],
    ["marks", "m\u200E\u200F.png", "m__.png"],
    ["control characters", "line\nbreak\t\u0000\u007F", "line_break___"],
    ["a control inside markup", "<b>a\u202Egpj</b>.sh", "a_gpj.sh"],
    ["neighbours of the controls", "\u2010\u2065\u206A\u202F", "\u2010\u2065\u206A\u202F"],
  ])("replaces what hides an extension: %s", (_case, text, shown) => {
    expect(sanitizeText(text)).toBe(shown);
  });
});
