import { type KeyboardEvent, type ReactNode, useEffect, useRef } from "react";
import styled, { keyframes } from "styled-components";

import { Button } from "./Button";

interface ModalProps {
  isOpen: boolean;
  // A click beside the panel, and Escape. A dialog without it is answered
  // only by its own buttons.
  onDismiss?: () => void;
  // Enter while the panel itself, not one of its controls, has the focus.
  onEnter?: () => void;
  labelledBy: string;
  describedBy?: string;
  className?: string;
  children: ReactNode;
}

// What Tab stops at inside the panel, in document order.
const focusable = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

function controlsOf(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(focusable)];
}

// The window-wide overlay with a centred panel that every dialog of the page
// is drawn in. It stays in the page while closed, only hidden, so opening it
// again shows the same element.
//
// While open it holds the keyboard: the focus starts on the control marked
// data-autofocus (a dialog's main answer), else on the first one, Tab and
// Shift+Tab go round the panel's controls, and on closing the focus goes back
// to whatever had it before, so a keyboard user carries on where they were
// (or, when that is gone, to the element marked data-focus-home).
export function Modal({ isOpen, onDismiss, onEnter, labelledBy, describedBy, className, children }: ModalProps) {
  const overlay = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const own = panel.current;
    const whole = overlay.current;
    if (!isOpen || !own || !whole) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const marked = own.querySelector<HTMLElement>("[data-autofocus]:not([disabled])");
    (marked ?? controlsOf(own)[0] ?? own).focus();
    // Focus that lands behind the dialog anyway (the element that had it
    // went away, and Tab went on from the page) is brought back; focus in
    // another dialog drawn over this one is that dialog's.
    const pullBack = (event: FocusEvent) => {
      if (event.target instanceof Element && !event.target.closest("[data-modal]")) {
        (controlsOf(own)[0] ?? own).focus();
      }
    };
    document.addEventListener("focusin", pullBack);
    return () => {
      document.removeEventListener("focusin", pullBack);
      // Only when the focus is still ours to give: the dialog may have
      // closed because something else took it. An opener that went away
      // with the answer (an action offered only for a selection the answer
      // used up) hands over to the screen's own resting place for it.
      const active = document.activeElement;
      if (active !== null && active !== document.body && !whole.contains(active)) return;
      if (opener?.isConnected) opener.focus();
      if (document.activeElement !== opener) document.querySelector<HTMLElement>("[data-focus-home]")?.focus();
    };
  }, [isOpen]);

  // The key is marked as used, so window-wide shortcuts (Escape empties a
  // list's selection) leave it alone.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!isOpen || !panel.current) return;
    if (event.key === "Escape") {
      event.preventDefault();
      onDismiss?.();
    } else if (event.key === "Tab") {
      const controls = controlsOf(panel.current);
      event.preventDefault();
      if (controls.length === 0) return;
      const at = controls.indexOf(document.activeElement as HTMLElement);
      const next = event.shiftKey ? (at <= 0 ? controls.length - 1 : at - 1) : at === controls.length - 1 ? 0 : at + 1;
      controls[next]!.focus();
    } else if (event.key === "Enter" && onEnter && event.target === panel.current) {
      // A focused button already answers Enter by itself.
      event.preventDefault();
      onEnter();
    }
  };

  return (
    // It takes the focus of a click beside the panel, so the keys after
    // that click still reach the dialog.
    <Overlay
      ref={overlay}
      data-modal=""
      $isOpen={isOpen}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onClick={(event) => event.target === event.currentTarget && onDismiss?.()}
    >
      <Panel
        ref={panel}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
        aria-describedby={describedBy}
        tabIndex={-1}
        className={className}
      >
        {children}
      </Panel>
    </Overlay>
  );
}

const appear = keyframes`
  from {
    opacity: 0;
    transform: scale(0.95);
  }
  to {
    opacity: 1;
    transform: scale(1);
  }
`;

const Overlay = styled.div<{ $isOpen: boolean }>`
  position: fixed;
  inset: 0;
  z-index: 1000;
  display: ${({ $isOpen }) => ($isOpen ? "flex" : "none")};
  align-items: center;
  justify-content: center;
  background: ${({ theme }) => theme.colors.overlay};

  &:focus {
    outline: none;
  }
`;

const Panel = styled.div`
  display: flex;
  flex-direction: column;
  width: 90%;
  max-width: 500px;
  max-height: 90vh;
  overflow: auto;
  background: ${({ theme }) => theme.colors.background};
  border-radius: 8px;
  box-shadow: 0 4px 20px ${({ theme }) => theme.colors.shadow};
  animation: ${appear} 0.2s ease-out;

  /* The panel holds the focus only when it has no control to give it to. */
  &:focus {
    outline: none;
  }
`;

// The answer buttons of every dialog share one width, so a row of two lines
// up and a lone one is not lost.
export const DialogButton = styled(Button)`
  min-width: 140px;
  text-transform: uppercase;
`;
