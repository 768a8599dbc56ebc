import { describe, expect, it } from "vitest";

import { fitScale, zoomedIn, zoomedOut } from "./pdfZoom";

describe("fitScale", () => {
  it.each([
    // An A4 page (595 points) in views of common widths.
    [900, 595, 1.5],
    [600, 595, 1],
    [1200, 595, 2],
    // Past 200 % a small page stays at 200 %; a wide one shrinks, to 50 % at least.
    [1200, 300, 2],
    [400, 1190, 0.5],
    [250, 1190, 0.5],
    // Nothing to measure yet: 100 %.
    [0, 595, 1],
    [900, 0, 1],
    [Number.NaN, 595, 1],
  ])("in %d of room a page %d wide opens at %d", (room, width, scale) => {
    expect(fitScale(room, width)).toBe(scale);
  });

  it("never opens wider than the room while it can shrink", () => {
    for (let room = 300; room <= 2000; room += 37) {
      const scale = fitScale(room, 595);
      if (scale > 0.5) expect(scale * 595).toBeLessThanOrEqual(room);
      expect(scale * 595).toBeGreaterThan(Math.min(room, 2 * 595) - 0.05 * 595);
    }
  });
});

describe("zooming from a fitted scale", () => {
  it.each([
    [1.35, 1.5, 1.25],
    [1, 1.25, 0.75],
    [0.5, 0.75, null],
    [3, null, 2],
    [0.6, 0.75, 0.5],
  ])("from %d in goes to %s and out to %s", (scale, inward, outward) => {
    expect(zoomedIn(scale)).toBe(inward);
    expect(zoomedOut(scale)).toBe(outward);
  });
});
