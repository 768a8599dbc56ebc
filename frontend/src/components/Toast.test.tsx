// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { render, unmountAll } from "../testing/render";
import { Toast } from "./Toast";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

describe("Toast", () => {
  it("closes itself after its time, counted again for a new message", async () => {
    const onClose = vi.fn();
    const shown = await render(<Toast isVisible message="one" onClose={onClose} />);
    expect(shown.container.textContent).toBe("\u2713one\u00D7");
    await act(async () => vi.advanceTimersByTime(4000));
    await shown.rerender(<Toast isVisible message="two" onClose={onClose} />);
    await act(async () => vi.advanceTimersByTime(4999));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("is absent while not visible and never closes by itself then", async () => {
    const onClose = vi.fn();
    const shown = await render(<Toast isVisible={false} message="one" onClose={onClose} />);
    expect(shown.container.innerHTML).toBe("");
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(onClose).not.toHaveBeenCalled();
  });
});
