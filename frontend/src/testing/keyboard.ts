// A user at the keyboard: Tab, Shift+Tab and keys as a browser delivers them
// (keydown to the focused element, default actions unless prevented), with
// every render they cause finished before the test looks.
import { configure } from "@testing-library/dom";
import userEvent from "@testing-library/user-event";
import { act } from "react";

configure({
  asyncWrapper: async (run) => {
    let result: unknown;
    await act(async () => {
      result = await run();
    });
    return result;
  },
  eventWrapper: (run) => {
    let result: unknown;
    act(() => {
      result = run();
    });
    return result;
  },
});

// Without pauses between keys, so tests on fake clocks do not wait for ever.
export function keyboardUser() {
  return userEvent.setup({ document, delay: null });
}

// What holds the focus, told by its label or its text.
export function focused(): string {
  const active = document.activeElement as HTMLElement | null;
  if (!active || active === document.body) return "(page)";
  return active.getAttribute("aria-label") ?? active.textContent ?? active.tagName;
}
