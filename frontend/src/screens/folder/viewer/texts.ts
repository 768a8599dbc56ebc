// What the viewer says.
export const couldNotShow = "This file could not be shown.";
export const noPreview = "No preview for this type";
export const loading = "Loading...";
export const textCut = "Only the first 1 MiB is shown.";
export const fitWidth = "Fit width";

export function position(index: number, count: number): string {
  return `${index + 1} of ${count}`;
}

export function pageCount(n: number): string {
  return n === 1 ? "1 page" : `${n} pages`;
}
