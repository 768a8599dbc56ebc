import { type KeyboardEvent, type ReactNode, useRef } from "react";
import styled, { keyframes } from "styled-components";

import { Button } from "./Button";
import { useFocusTrap } from "./useFocusTrap";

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

// The window-wide overlay with a centred panel that every dialog of the page
// is drawn in. It stays in the page while closed, only hidden, so opening it
// again shows the same element.
//
// While open it holds the keyboard (useFocusTrap); Escape dismisses it where
// it may be dismissed.
export function Modal({ isOpen, onDismiss, onEnter, labelledBy, describedBy, className, children }: ModalProps) {
  const overlay = useRef<HTMLDivElement>(null);
  const panel = useRef<HTMLDivElement>(null);

  useFocusTrap(overlay, isOpen);

  // The key is marked as used, so window-wide shortcuts (Escape empties a
  // list's selection) leave it alone.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!isOpen || !panel.current) return;
    if (event.key === "Escape") {
      event.preventDefault();
      onDismiss?.();
    } else if (event.key === "Enter" && onEnter) {
      // A focused button already answers Enter by itself.
      if (event.target !== event.currentTarget && event.target !== panel.current) return;
      event.preventDefault();
      onEnter();
    }
  };

  return (
    // It takes the focus of a click beside the panel, so the keys after
    // that click still reach the dialog.
    <Overlay
      ref={overlay}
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
  border-radius: ${({ theme }) => theme.borderRadius.large};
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
