import { useEffect, useRef } from "react";

export interface ListKeys {
  // Delete: the question the DELETE button asks.
  remove: () => void;
  // Enter, when the focus is on no control that Enter presses.
  open: () => void;
  // Ctrl+A (Cmd+A).
  selectAll: () => void;
}

// The text fields, where Delete and Ctrl+A edit the text.
function editsText(target: EventTarget | null) {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable || target instanceof HTMLTextAreaElement) return true;
  return target instanceof HTMLInputElement && !["checkbox", "radio", "button", "submit"].includes(target.type);
}

// Controls that answer Enter themselves.
function takesEnter(target: EventTarget | null) {
  return target instanceof HTMLElement && target.closest("button, a, input, select, textarea, [role=menuitem]") !== null;
}

// The keys of a list's screen, anywhere in the window while nothing covers
// the list (a dialog or the viewer has keys of its own). A key that a row
// or a control already used (default prevented) is left alone.
export function useListKeys(keys: ListKeys, enabled: boolean) {
  // The latest actions, without taking the listener down on every render.
  const latest = useRef(keys);
  latest.current = keys;
  useEffect(() => {
    if (!enabled) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.altKey) return;
      const chord = event.ctrlKey || event.metaKey;
      if (chord && !event.shiftKey && event.key.toLowerCase() === "a" && !editsText(event.target)) {
        event.preventDefault();
        latest.current.selectAll();
      } else if (!chord && event.key === "Delete" && !editsText(event.target)) {
        event.preventDefault();
        latest.current.remove();
      } else if (!chord && event.key === "Enter" && !takesEnter(event.target)) {
        event.preventDefault();
        latest.current.open();
      }
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [enabled]);
}
