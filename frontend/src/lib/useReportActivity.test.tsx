// @vitest-environment jsdom
// The idle lock's reports: the first input at once, then at most one per
// interval, the last input of an interval reported at its end.
import { act } from "react";
import { afterEach, beforeEach, expect, it, vi } from "vitest";

import { render, unmountAll } from "../testing/render";
import { installTestHost, type TestHost } from "../testing/testHost";
import { activityReportInterval, useReportActivity } from "./useReportActivity";

let host: TestHost;
beforeEach(() => {
  vi.useFakeTimers();
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

function Reporter() {
  useReportActivity();
  return null;
}

const input = (event: Event) => act(async () => void window.dispatchEvent(event));
const reports = () => host.calls("ReportActivity").length;

it("reports the first input at once and folds the rest of the interval into one report", async () => {
  await render(<Reporter />);
  expect(reports()).toBe(0);

  await input(new KeyboardEvent("keydown", { key: "a" }));
  expect(reports()).toBe(1);
  for (const event of [new Event("pointermove"), new Event("pointerdown"), new WheelEvent("wheel")]) {
    await act(async () => void vi.advanceTimersByTime(1000));
    await input(event);
  }
  expect(reports()).toBe(1);
  await act(async () => void vi.advanceTimersByTime(activityReportInterval - 3000 - 1));
  expect(reports()).toBe(1);
  await act(async () => void vi.advanceTimersByTime(1));
  expect(reports()).toBe(2);

  // Nothing more without input, however long.
  await act(async () => void vi.advanceTimersByTime(10 * activityReportInterval));
  expect(reports()).toBe(2);
  await input(new WheelEvent("wheel"));
  expect(reports()).toBe(3);
});

it("stops listening when the unlocked page goes", async () => {
  await render(<Reporter />);
  await unmountAll();
  await input(new KeyboardEvent("keydown", { key: "a" }));
  await act(async () => void vi.advanceTimersByTime(activityReportInterval));
  expect(reports()).toBe(0);
});
