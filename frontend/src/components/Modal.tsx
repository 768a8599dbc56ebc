import { type KeyboardEvent, type ReactNode, useEffect, useRef } from "react";
import styled, { keyframes } from "styled-components";

import { Button } from "./Button";

interface ModalProps {
  isOpen: boolean;
  // A click beside the panel, and Escape.
  onDismiss: () => void;
  onEnter?: () => void;
  labelledBy: string;
  className?: string;
  children: ReactNode;
}

// The window-wide overlay with a centred panel that every dialog of the page
// is drawn in. It stays in the page while closed, only hidden, so opening it
// again shows the same element.
export function Modal({ isOpen, onDismiss, onEnter, labelledBy, className, children }: ModalProps) {
  const overlay = useRef<HTMLDivElement>(null);

  // The overlay takes the keyboard focus when the dialog opens, so Escape
  // and Enter answer it without a click first.
  useEffect(() => {
    if (isOpen) overlay.current?.focus();
  }, [isOpen]);

  // Only keys pressed while the overlay itself has the focus: Enter on a
  // focused button already presses that button.
  // The key is marked as used, so window-wide shortcuts (Escape empties a
  // list's selection) leave it alone.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (!isOpen || event.target !== event.currentTarget) return;
    if (event.key === "Escape") {
      event.preventDefault();
      onDismiss();
    } else if (event.key === "Enter" && onEnter) {
      event.preventDefault();
      onEnter();
    }
  };

  return (
    <Overlay
      ref={overlay}
      $isOpen={isOpen}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onClick={(event) => event.target === event.currentTarget && onDismiss()}
    >
      <Panel role="dialog" aria-modal="true" aria-labelledby={labelledBy} className={className}>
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
  outline: none;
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
`;

// The answer buttons of every dialog: secondary unless told otherwise.
export const DialogButton = styled(Button)`
  min-width: 140px;
  text-transform: uppercase;
`;
