// The figures of the Receive step from the receiver's byte reports: how far,
// how fast, how long left, and which file is shown as arriving.
import { describe, expect, it } from "vitest";

import type { FileBytes } from "../../bridge";
import { addReport, addStarted, figures, formatRate, formatTimeLeft, startBytes } from "./byteProgress";

const MiB = 1024 * 1024;
const none = new Set<string>();

function report(fileId: string, batchBytes: number, bytes = batchBytes): FileBytes {
  return { sessionId: "s", fileId, bytes, batchBytes, batchTotal: 100 * MiB };
}

// Reports of [ms, batch bytes, file] in turn.
function reported(steps: [number, number, string?][], done: ReadonlySet<string> = none) {
  return steps.reduce((state, [at, bytes, file]) => addReport(state, report(file ?? "a", bytes), at, done), startBytes("s"));
}

describe("figures", () => {
  it.each([
    { what: "nothing reported", steps: [], stored: 0, now: 0, want: { bytes: 0, percent: 0, rate: null, secondsLeft: null } },
    { what: "one report gives no rate", steps: [[0, 10 * MiB]], stored: 0, now: 100, want: { bytes: 10 * MiB, percent: 10, rate: null, secondsLeft: null } },
    { what: "a steady 10 MiB/s", steps: [[0, 10 * MiB], [1000, 20 * MiB], [2000, 30 * MiB]], stored: 0, now: 2000, want: { bytes: 30 * MiB, percent: 30, rate: 10 * MiB, secondsLeft: 7 } },
    { what: "stored files ahead of the last report", steps: [[0, 10 * MiB], [1000, 20 * MiB]], stored: 25 * MiB, now: 1000, want: { bytes: 25 * MiB, percent: 25, rate: 10 * MiB, secondsLeft: 8 } },
    { what: "a stall slows the rate", steps: [[0, 0], [1000, 10 * MiB]], stored: 0, now: 4000, want: { bytes: 10 * MiB, rate: 2.5 * MiB, secondsLeft: 36 } },
    { what: "a stall past the window ends the rate", steps: [[0, 0], [1000, 10 * MiB]], stored: 0, now: 7000, want: { rate: null, secondsLeft: null } },
    { what: "the window forgets a slow start", steps: [[0, 0], [4000, 1 * MiB], [8000, 41 * MiB], [9000, 51 * MiB]], stored: 0, now: 9000, want: { rate: 10 * MiB } },
    { what: "a report that goes back is not believed", steps: [[0, 50 * MiB], [1000, 40 * MiB]], stored: 0, now: 1000, want: { bytes: 50 * MiB, rate: null } },
    { what: "never past the total", steps: [[0, 200 * MiB]], stored: 300 * MiB, now: 0, want: { bytes: 100 * MiB, percent: 100 } },
  ] as const)("$what", ({ steps, stored, now, want }) => {
    const state = reported(steps.map((s) => [...s]) as [number, number][]);
    expect(figures(state, stored, 100 * MiB, now)).toMatchObject(want);
  });

  it("shows no percentage of an empty batch", () => {
    expect(figures(startBytes("s"), 0, 0, 0)).toMatchObject({ bytes: 0, percent: 0 });
  });
});

describe("the arriving file", () => {
  it("stays on the shown file among parallel uploads until it is done, then takes the next one reported", () => {
    let state = reported([[0, 1, "a"], [100, 2, "b"], [200, 3, "c"]]);
    expect(state.fileId).toBe("a");
    state = addReport(state, report("b", 4), 300, new Set(["a"]));
    expect(state.fileId).toBe("b");
    state = addReport(state, report("b", 5), 400, new Set(["a", "b"]));
    expect(state.fileId).toBeNull();
    state = addStarted(state, "d", new Set(["a", "b"]));
    expect(state.fileId).toBe("d");
    expect(addStarted(state, "e", new Set(["a", "b"])).fileId).toBe("d");
  });
});

describe("texts", () => {
  it.each([
    [0, "0 s left"],
    [59, "59 s left"],
    [60, "1 min left"],
    [61, "2 min left"],
    [3599, "1 h left"],
    [3600, "1 h left"],
    [5430, "1 h 31 min left"],
  ])("%s s is %s", (seconds, text) => {
    expect(formatTimeLeft(Number(seconds))).toBe(text);
  });

  it("gives the rate per second", () => {
    expect(formatRate(1.5 * MiB)).toBe("1.5 MB/s");
    expect(formatRate(999.6)).toBe("1000 B/s");
  });
});
