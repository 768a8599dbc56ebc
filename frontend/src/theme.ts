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
  fontSizes: {
    small: "0.875rem",
    medium: "1rem",
    large: "1.25rem",
    xxlarge: "2rem",
  },
  spacing: {
    sm: "0.5rem",
    md: "1rem",
    lg: "1.5rem",
    xl: "2rem",
  },
  borderRadius: {
    default: "0.375rem",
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
