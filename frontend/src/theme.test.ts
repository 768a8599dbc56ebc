import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

import { theme } from "./theme";

// The page's colours and the viewer's dark frame, which is drawn apart.
type Token = keyof typeof theme.colors | `viewer.${keyof typeof theme.viewer}`;

function colour(token: Token): string {
  return token.startsWith("viewer.")
    ? theme.viewer[token.slice("viewer.".length) as keyof typeof theme.viewer]
    : theme.colors[token as keyof typeof theme.colors];
}

// WCAG 2.1 relative luminance of an opaque #rrggbb colour.
function luminance(hex: string): number {
  expect(hex).toMatch(/^#[0-9a-f]{6}$/i);
  const channel = (offset: number) => {
    const c = Number.parseInt(hex.slice(offset, offset + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
}

function contrast(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const text = 4.5;
const large = 3;
const control = 3;

// Every foreground the page draws on a background, and what it must reach:
// 4.5:1 for text, 3:1 for large text and for the borders that show a control.
const pairs: { fg: Token; bg: Token; min: number; use: string }[] = [
  { fg: "textPrimary", bg: "background", min: text, use: "headings and body text" },
  { fg: "textPrimary", bg: "surface", min: text, use: "body text on a panel" },
  { fg: "textPrimary", bg: "surfaceHover", min: text, use: "secondary button and row under the pointer" },
  { fg: "textPrimary", bg: "rowSelected", min: text, use: "a picked row's name" },
  { fg: "textPrimary", bg: "rowSelectedHover", min: text, use: "a picked row under the pointer" },
  { fg: "textStrong", bg: "background", min: text, use: "dialog and card titles" },
  { fg: "textStrong", bg: "surface", min: text, use: "the fingerprint in the verification box" },
  { fg: "textSecondary", bg: "background", min: text, use: "labels, hints, column headers" },
  { fg: "textSecondary", bg: "surface", min: text, use: "hints on a panel" },
  { fg: "textSecondary", bg: "surfaceHover", min: text, use: "sizes and dates of a row under the pointer" },
  { fg: "textSecondary", bg: "rowSelected", min: text, use: "sizes and dates of a picked row" },
  { fg: "textSecondary", bg: "rowSelectedHover", min: text, use: "a picked row's sizes under the pointer" },
  { fg: "primary", bg: "background", min: text, use: "links and brand-coloured text" },
  { fg: "onPrimary", bg: "primary", min: text, use: "primary button" },
  { fg: "onPrimary", bg: "primaryHover", min: text, use: "primary button under the pointer" },
  { fg: "selectedText", bg: "selectedBackground", min: text, use: "current sidebar entry" },
  { fg: "error", bg: "background", min: text, use: "error text" },
  { fg: "error", bg: "errorBackground", min: text, use: "error boxes" },
  { fg: "onDestructive", bg: "destructive", min: text, use: "destructive button" },
  { fg: "onDestructive", bg: "destructiveHover", min: text, use: "destructive button under the pointer" },
  { fg: "success", bg: "background", min: text, use: "the done state of the results" },
  { fg: "onSuccess", bg: "success", min: text, use: "toast and finished step" },
  { fg: "onErrorFill", bg: "errorFill", min: text, use: "a failure's toast" },
  { fg: "errorFill", bg: "onErrorFill", min: text, use: "the warning sign and Retry on a failure's toast" },
  { fg: "success", bg: "onSuccess", min: text, use: "the check mark and the action on a success's toast" },
  { fg: "controlBorder", bg: "background", min: control, use: "outline button and input borders" },
  { fg: "controlBorder", bg: "surface", min: control, use: "outline controls on a panel" },
  { fg: "textSecondary", bg: "background", min: control, use: "checkbox and input borders" },
  { fg: "errorBorder", bg: "errorBackground", min: control, use: "the mark beside an error" },
  { fg: "focusRing", bg: "background", min: control, use: "keyboard focus ring" },
  { fg: "focusRing", bg: "surface", min: control, use: "focus ring on a panel" },
  { fg: "primary", bg: "surface", min: large, use: "large brand-coloured text on a panel" },
  { fg: "primary", bg: "divider", min: control, use: "a progress bar's fill against its track" },
  { fg: "qrDark", bg: "qrLight", min: 15, use: "QR code modules, for any phone camera" },
  { fg: "viewer.text", bg: "viewer.backdrop", min: text, use: "text in the viewer's frame" },
  { fg: "viewer.text", bg: "viewer.bar", min: text, use: "the file's name and the page tools" },
  { fg: "viewer.muted", bg: "viewer.bar", min: text, use: "the file's size and type under its name" },
  { fg: "viewer.muted", bg: "viewer.backdrop", min: text, use: "notes in place of a preview" },
  { fg: "viewer.text", bg: "viewer.button", min: text, use: "the viewer's buttons" },
  { fg: "viewer.text", bg: "viewer.buttonHover", min: text, use: "a viewer button under the pointer" },
  { fg: "viewer.pageText", bg: "viewer.page", min: text, use: "a text file on its page" },
  { fg: "focusRing", bg: "viewer.bar", min: control, use: "focus ring on the viewer's bar" },
  { fg: "focusRing", bg: "viewer.backdrop", min: control, use: "focus ring in the viewer's frame" },
];

describe("theme colours", () => {
  it("computes the WCAG ratio the standard gives for known pairs", () => {
    expect(contrast("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrast("#767676", "#ffffff")).toBeCloseTo(4.54, 2);
    expect(contrast("#8b8e8f", "#ffffff")).toBeLessThan(text);
  });

  it.each(pairs)("$fg on $bg reaches $min:1 ($use)", ({ fg, bg, min }) => {
    expect(contrast(colour(fg), colour(bg))).toBeGreaterThanOrEqual(min);
  });
});

// A colour written as a literal: #rgb, #rgba, #rrggbb, #rrggbbaa, or rgb()/
// rgba()/hsl() with numbers in it.
const literal = /(?<![\w&])#(?:[0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})\b|\b(?:rgba?|hsla?)\(\s*\d/i;

function colourLiterals(source: string): string[] {
  return source.split("\n").filter((line) => literal.test(line));
}

function sourceFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === "testing" ? [] : sourceFiles(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

// A size written as a number where the theme has a scale: type, spacing and
// offsets, radii. Only what is left after removing the ${...} interpolations
// counts, and 0 is no size. Widths, heights and line weights stay with the
// component that has them.
const sizeProperty =
  /(?<![\w-])(font-size|font-weight|line-height|letter-spacing|(?:padding|margin)(?:-(?:top|right|bottom|left|inline|block)(?:-(?:start|end))?)?|(?:row-|column-)?gap|inset|top|right|bottom|left|border(?:-(?:top|bottom)-(?:left|right))?-radius)\s*:([^;]*)/gi;

function withoutInterpolations(line: string): string {
  let out = "";
  let depth = 0;
  for (let i = 0; i < line.length; i++) {
    if (depth === 0 && line.startsWith("${", i)) {
      depth = 1;
      i++;
    } else if (depth > 0) {
      if (line[i] === "{") depth++;
      else if (line[i] === "}") depth--;
    } else {
      out += line[i];
    }
  }
  return out;
}

// A length with its unit; for the unitless properties, any number or the
// bold keywords. A bare factor (calc(-1 * ...)) scales a token and is fine.
function rawSize(property: string, word: string): boolean {
  if (/^-?(?:\d*\.)?\d+(?:px|r?em|%|vh|vw|pt)$/i.test(word)) return !/^-?0[a-z%]*$/i.test(word);
  if (/^(?:font-weight|line-height)$/i.test(property)) return /^(?:(?:\d*\.)?\d+|bold|bolder|lighter)$/i.test(word) && word !== "0";
  return false;
}

function sizeLiterals(source: string): string[] {
  return source.split("\n").filter((line) =>
    [...withoutInterpolations(line).matchAll(sizeProperty)].some(([, property, value]) =>
      value.split(/[\s,()/*+]+/).some((word) => rawSize(property, word)),
    ),
  );
}

describe("colours come only from the theme", () => {
  it.each([
    ["color: #fca5a5;", true],
    ["border: 1px solid #E9ECEF;", true],
    ['$background="#fff"', true],
    ["color: #2c2c2cbf;", true],
    ["box-shadow: 0 0 0 2px rgba(59, 130, 246, 0.3);", true],
    ["color: ${({ theme }) => theme.colors.error};", false],
    ["return `rgba(${r}, ${g}, ${b}, ${opacity})`;", false],
    ['navigate("/folders#top");', false],
    ["&#x2713;", false],
  ])("finds a literal in %s: %s", (line, found) => {
    expect(colourLiterals(line).length > 0).toBe(found);
  });

  it("no component or helper outside theme.ts writes a colour", () => {
    expect(offenders(colourLiterals)).toEqual([]);
  });
});

describe("type sizes, spacing and radii come only from the theme", () => {
  it.each([
    ["padding: 1rem 1.5rem;", true],
    ["  margin: 0 auto 2rem;", true],
    ["font-size: 14px;", true],
    ["gap: 0.5rem;", true],
    ["right: 24px;", true],
    ["border-radius: 8px;", true],
    ["border-top-left-radius: 50%;", true],
    ["font-weight: 600;", true],
    ["font-weight: bold;", true],
    ["line-height: 1.6;", true],
    ["letter-spacing: 0.02em;", true],
    ["outline-offset: -2px; margin-left: 4px;", true],
    ["margin: 0;", false],
    ["margin: 0 auto;", false],
    ['padding: ${space("ms", "lg")};', false],
    ["font-size: ${({ theme }) => theme.fontSizes.small};", false],
    ["margin-left: ${({ $end }) => ($end ? \"auto\" : \"0\")};", false],
    ["line-height: 0;", false],
    ["margin: calc(-1 * ${({ theme }) => theme.spacing.md});", false],
    ["top: calc(50% - 12px);", true],
    ["width: 600px;", false],
    ["border: 1px solid ${({ theme }) => theme.colors.frame};", false],
    ['{ rootMargin: "600px" }', false],
  ])("finds a size in %s: %s", (line, found) => {
    expect(sizeLiterals(line).length > 0).toBe(found);
  });

  it("no component or helper outside theme.ts writes one", () => {
    expect(offenders(sizeLiterals)).toEqual([]);
  });
});

// Every line outside theme.ts that the finder picks out, with its file.
function offenders(find: (source: string) => string[]): string[] {
  const src = fileURLToPath(new URL(".", import.meta.url));
  return sourceFiles(src)
    .filter((path) => relative(src, path) !== "theme.ts")
    .flatMap((path) => find(readFileSync(path, "utf8")).map((line) => `${relative(src, path)}: ${line.trim()}`));
}
