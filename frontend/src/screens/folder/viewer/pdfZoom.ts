// The PDF viewer's zoom: it opens at the width of the view, and the buttons
// step through fixed levels from wherever it is.
export const zoomSteps = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];

// Opening a small page at the width of a wide window would blow it up past
// what reads well; a page wider than the view shrinks to fit, down to the
// smallest step.
const mostToFit = 2;

// The scale at which a page `pageWidth` wide (at scale 1) fills `room`,
// rounded down to a whole 5 % so that it shows as a plain figure.
export function fitScale(room: number, pageWidth: number): number {
  if (!(room > 0) || !(pageWidth > 0)) return 1;
  const fit = Math.floor((room / pageWidth) * 20) / 20;
  return Math.min(mostToFit, Math.max(zoomSteps[0], fit));
}

// The next step above `scale`, or null at the top.
export function zoomedIn(scale: number): number | null {
  return zoomSteps.find((step) => step > scale + 1e-9) ?? null;
}

// The next step below `scale`, or null at the bottom.
export function zoomedOut(scale: number): number | null {
  return [...zoomSteps].reverse().find((step) => step < scale - 1e-9) ?? null;
}
