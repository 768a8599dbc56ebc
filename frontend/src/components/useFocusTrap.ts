import { type RefObject, useEffect } from "react";

// What Tab stops at inside a trap, in document order.
const focusable = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  // A player's controls are one stop.
  "audio[controls]",
  "video[controls]",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function controlsOf(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(focusable)];
}

// Holds the keyboard inside `boundary` while `active`, as a dialog over the
// page must: the focus starts on the control marked data-autofocus (the main
// answer), else on the first one, else on the boundary itself; Tab and
// Shift+Tab go round its controls; focus that lands behind it anyway (the
// element that had it went away, and Tab went on from the page) is brought
// back. Once inactive the focus goes back to whatever had it before, so a
// keyboard user carries on where they were, or, when that went away with
// the answer, to the element marked data-focus-home.
//
// Focus inside another trap (a dialog drawn over this one) is that trap's:
// every active boundary carries data-modal.
export function useFocusTrap(boundary: RefObject<HTMLElement | null>, active: boolean) {
  useEffect(() => {
    const whole = boundary.current;
    if (!active || !whole) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    // Marked first: a trap below must see the focus move in here as ours.
    whole.dataset.modal = "";
    const first = () => controlsOf(whole)[0] ?? whole;
    const marked = whole.querySelector<HTMLElement>("[data-autofocus]:not([disabled])");
    (marked ?? first()).focus();

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || event.defaultPrevented) return;
      event.preventDefault();
      const controls = controlsOf(whole);
      if (controls.length === 0) return;
      const at = controls.indexOf(document.activeElement as HTMLElement);
      const last = controls.length - 1;
      controls[event.shiftKey ? (at <= 0 ? last : at - 1) : at === last ? 0 : at + 1]!.focus();
    };
    const pullBack = (event: FocusEvent) => {
      if (event.target instanceof Element && !event.target.closest("[data-modal]")) first().focus();
    };
    whole.addEventListener("keydown", onKeyDown);
    document.addEventListener("focusin", pullBack);
    return () => {
      delete whole.dataset.modal;
      whole.removeEventListener("keydown", onKeyDown);
      document.removeEventListener("focusin", pullBack);
      // Only when the focus is still ours to give: the trap may have ended
      // because something else took it.
      const now = document.activeElement;
      if (now !== null && now !== document.body && !whole.contains(now)) return;
      if (opener?.isConnected) opener.focus();
      if (document.activeElement !== opener) document.querySelector<HTMLElement>("[data-focus-home]")?.focus();
    };
  }, [boundary, active]);
}
