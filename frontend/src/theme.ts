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
} as const;

export type Theme = typeof theme;
