// "Jan 5, 2025" in the viewer's own time zone. A text that is no date at all
// would otherwise show as "Invalid Date" (the formatter does not throw for
// it), which tells the user less than the stored text itself.
export function formatDate(timestamp: string): string {
  const date = new Date(timestamp);
  if (Number.isNaN(date.getTime())) return timestamp;
  try {
    return date.toLocaleDateString("en-US", { month: "short", day: "numeric", year: "numeric" });
  } catch {
    return timestamp;
  }
}
