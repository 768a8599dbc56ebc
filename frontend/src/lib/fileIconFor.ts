const framedPicture = "\u{1F5BC}\u{FE0F}";
const movieCamera = "\u{1F3A5}";
const musicalNote = "\u{1F3B5}";
const pageFacingUp = "\u{1F4C4}";
const memo = "\u{1F4DD}";
const barChart = "\u{1F4CA}";
const fileFolder = "\u{1F4C1}";

const officeSheetsAndSlides = ["excel", "spreadsheet", "powerpoint", "presentation"];

// The type is what the peer claimed, so it is only matched loosely; the
// order matters ("application/pdf" and "text/plain" both give a page, but a
// PDF is recognised before the text rule could see it).
export function fileIconFor(mimeType: string): string {
  if (mimeType.startsWith("image/")) return framedPicture;
  if (mimeType.startsWith("video/")) return movieCamera;
  if (mimeType.startsWith("audio/")) return musicalNote;
  if (mimeType.includes("pdf")) return pageFacingUp;
  if (mimeType.includes("word")) return memo;
  if (officeSheetsAndSlides.some((word) => mimeType.includes(word))) return barChart;
  if (mimeType.startsWith("text/")) return pageFacingUp;
  return fileFolder;
}
