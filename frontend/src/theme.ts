// The one source of design tokens; every styled component reads these and
// nothing else.
export const theme = {
  colors: {
    primary: "#2563eb",
    background: "#ffffff",
    lightGray: "#5F6368",
    darkGray: "#404040",
    error: "#EF4444",
  },
  fonts: {
    body: '"Nunito", -apple-system, BlinkMacSystemFont, "Segoe UI", "Roboto", "Oxygen", "Ubuntu", "Cantarell", "Fira Sans", "Droid Sans", "Helvetica Neue", sans-serif',
  },
  fontSizes: {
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
    backdrop: "#121214",
    bar: "#1c1c1f",
    text: "#f4f4f5",
    muted: "#b4b4bb",
    button: "#2c2c31",
    buttonHover: "#3a3a41",
    page: "#ffffff",
    pageText: "#1c1c1f",
    shadow: "rgba(0, 0, 0, 0.4)",
  },
} as const;

export type Theme = typeof theme;
