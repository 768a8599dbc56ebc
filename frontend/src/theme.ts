import type { ExecutionContext } from "styled-components";

// The one source of design tokens; every styled component reads these and
// nothing else. Text pairs are kept at WCAG 2.1 AA (theme.test.ts checks
// every pair the page draws), so a new colour goes in here with its pair.
const palette = {
  blue600: "#2563eb",
  blue700: "#1d4ed8",
  blue50: "#e9f2ff",
  navy: "#065485",
  white: "#ffffff",
  black: "#000000",
  gray50: "#f8f9fa",
  blue100: "#dbe7fd",
  blue150: "#d2e1fc",
  gray100: "#eef0f2",
  gray200: "#e9ecef",
  gray300: "#cfcfcf",
  gray600: "#6c757d",
  gray700: "#5f6368",
  gray800: "#404040",
  gray900: "#212529",
  red50: "#fef2f2",
  red600: "#dc2626",
  red700: "#b91c1c",
  red800: "#991b1b",
  green700: "#15803d",
  green800: "#166534",
  // The viewer's dark frame.
  ink950: "#121214",
  ink900: "#1c1c1f",
  ink800: "#2c2c31",
  ink700: "#3a3a41",
  ink300: "#b4b4bb",
  ink50: "#f4f4f5",
} as const;

export const theme = {
  colors: {
    // The brand colour: the one filled action of a screen, links, focus.
    primary: palette.blue600,
    primaryHover: palette.blue700,
    onPrimary: palette.white,
    // The current sidebar entry.
    selectedBackground: palette.blue50,
    selectedText: palette.navy,

    background: palette.white,
    // Panels, hovered rows and quiet boxes set off from the page.
    surface: palette.gray50,
    surfaceHover: palette.gray100,
    // A picked row of a list, and that row under the pointer.
    rowSelected: palette.blue100,
    rowSelectedHover: palette.blue150,

    // Headings and body text.
    textPrimary: palette.gray800,
    // Titles of dialogs and cards, a shade darker than body text.
    textStrong: palette.gray900,
    // Secondary text: labels, hints, column headers.
    textSecondary: palette.gray700,

    // Lines that only separate; nothing is told apart by them alone.
    divider: palette.gray200,
    frame: palette.gray300,
    // Borders that show where a control is (outline buttons, inputs).
    controlBorder: palette.gray600,

    error: palette.red700,
    errorBackground: palette.red50,
    errorBorder: palette.red600,
    // A failure reported in a toast: filled, so it is not read as a success.
    errorFill: palette.red700,
    onErrorFill: palette.white,
    destructive: palette.red700,
    destructiveHover: palette.red800,
    onDestructive: palette.white,

    success: palette.green700,
    successHover: palette.green800,
    onSuccess: palette.white,

    focusRing: palette.blue600,
    overlay: "rgba(0, 0, 0, 0.5)",
    shadow: "rgba(0, 0, 0, 0.15)",

    // The QR code must stay black on white for every phone camera.
    qrDark: palette.black,
    qrLight: palette.white,
  },
  fonts: {
    body: '"Nunito", -apple-system, BlinkMacSystemFont, "Segoe UI", "Roboto", "Oxygen", "Ubuntu", "Cantarell", "Fira Sans", "Droid Sans", "Helvetica Neue", sans-serif',
  },
  // The type scale, smallest first. The in-between steps (note, lead) are
  // the sizes the screens were drawn with; they stay so the look holds.
  fontSizes: {
    xsmall: "0.75rem",
    caption: "0.8125rem",
    small: "0.875rem",
    note: "0.9rem",
    medium: "1rem",
    lead: "1.2rem",
    large: "1.25rem",
    xlarge: "1.5rem",
    heading: "1.8rem",
    xxlarge: "2rem",
    display: "2.5rem",
  },
  fontWeights: {
    regular: 400,
    medium: 500,
    semibold: 600,
    bold: 700,
  },
  lineHeights: {
    // For a single glyph or icon whose box must be the glyph itself.
    none: 1,
    tight: 1.2,
    snug: 1.25,
    normal: 1.5,
    relaxed: 1.6,
  },
  letterSpacings: {
    // Capitals on buttons, set a little apart.
    wide: "0.02em",
  },
  // Padding, margins, gaps and offsets.
  spacing: {
    xxs: "0.125rem",
    xs: "0.25rem",
    sm: "0.5rem",
    ms: "0.75rem",
    md: "1rem",
    lg: "1.5rem",
    xl: "2rem",
    xxl: "3rem",
  },
  borderRadius: {
    // A thumbnail in a table row.
    xsmall: "3px",
    // Toasts and bars.
    small: "4px",
    // Buttons, inputs, boxes.
    default: "0.375rem",
    // Cards and dialogs.
    large: "8px",
    round: "50%",
  },
  // Buttons: their padding, and one height that the rows beside them share.
  control: {
    height: "2.75rem",
    padding: "0.625rem 1.25rem",
  },
  // The file viewer: a dark frame, so that pictures and pages stand out.
  viewer: {
    backdrop: palette.ink950,
    bar: palette.ink900,
    text: palette.ink50,
    muted: palette.ink300,
    button: palette.ink800,
    buttonHover: palette.ink700,
    page: palette.white,
    pageText: palette.ink900,
    shadow: "rgba(0, 0, 0, 0.4)",
  },
} as const;

export type Theme = typeof theme;
export type Space = keyof Theme["spacing"];

// A spacing value of one to four steps, for padding and margin shorthands;
// 0 and auto pass through, so `space("md", 0)` is "1rem 0".
export function space(...steps: (Space | 0 | "auto")[]) {
  return ({ theme: t }: ExecutionContext) => steps.map((step) => (step === 0 || step === "auto" ? String(step) : t.spacing[step])).join(" ");
}
