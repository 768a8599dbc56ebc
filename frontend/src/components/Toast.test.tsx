// @vitest-environment jsdom
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { render, unmountAll } from "../testing/render";
import { actionToastMs, Toast } from "./Toast";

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

  it.each([
    ["a path", "Exported to: /home/me/Documents/Exports/beach-day.jpg", ["/", "home/", "me/", "Documents/", "Exports/", "beach-day.jpg"], 5],
    ["a path ending in its separator", "Saved in /tmp/", ["/", "tmp/"], 1],
    ["a Windows path", "Saved to C:\\Users\\me.txt", ["C:\\", "Users\\", "me.txt"], 2],
    ["a path inside a sentence", "Nivra could not write into Documents/Exports. Check it.", ["Documents/", "Exports."], 1],
    ["two paths", "Moved a/b to c/d", ["a/", "b", "c/", "d"], 2],
    ["a message without one", "Folder deleted successfully", [], 0],
  ])("lets %s wrap only after its separators and the words between", async (_case, message, pieces, breaks) => {
    const shown = await render(<Toast isVisible message={message} onClose={() => {}} />);
    const text = shown.container.querySelector("[role=status] > span:nth-child(2)");
    expect([...(text?.querySelectorAll("span") ?? [])].map((piece) => piece.textContent)).toEqual(pieces);
    expect(text?.querySelectorAll("wbr").length).toBe(breaks);
    expect(text?.textContent).toBe(message);
  });

  it("a failure says so with a warning sign and stays until it is dismissed", async () => {
    const onClose = vi.fn();
    const retry = vi.fn();
    const shown = await render(
      <Toast isVisible tone="error" message="Export failed." action={{ label: "Retry", run: retry }} onClose={onClose} />,
    );
    const alert = shown.container.querySelector("[role=alert]");
    expect(alert?.textContent).toBe("!Export failed.Retry\u00D7");
    expect(shown.container.querySelector("[role=status]")).toBe(null);
    await act(async () => vi.advanceTimersByTime(24 * 60 * 60_000));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => alert?.querySelector("button")?.click());
    expect(retry).toHaveBeenCalledTimes(1);
    await act(async () => alert?.querySelector("[aria-label=Close]")?.dispatchEvent(new MouseEvent("click", { bubbles: true })));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a success with a button stays long enough to use it, and not away while the pointer rests on it", async () => {
    const onClose = vi.fn();
    const shown = await render(
      <Toast isVisible message="Exported" action={{ label: "Show in folder", run: () => {} }} onClose={onClose} />,
    );
    const box = shown.container.querySelector("[role=status]") as HTMLElement;
    await act(async () => vi.advanceTimersByTime(actionToastMs - 1));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => box.dispatchEvent(new MouseEvent("pointerover", { bubbles: true })));
    await act(async () => vi.advanceTimersByTime(10 * actionToastMs));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => box.dispatchEvent(new MouseEvent("pointerout", { bubbles: true })));
    await act(async () => vi.advanceTimersByTime(actionToastMs - 1));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
