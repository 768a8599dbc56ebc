import { type KeyboardEvent, type ReactNode, type RefObject, useEffect, useId, useRef } from "react";
import styled, { keyframes } from "styled-components";

interface ConfirmDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: string;
  confirmButtonText?: string;
  cancelButtonText?: string;
  children?: ReactNode;
}

// A question over the whole window with a cancel and a confirm answer. It
// stays in the page while closed, only hidden, so opening it again shows the
// same element.
export function ConfirmDialog({
  isOpen,
  onClose,
  onConfirm,
  title,
  confirmButtonText = "CONFIRM",
  cancelButtonText = "CANCEL",
  children,
}: ConfirmDialogProps) {
  const overlay = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useFocusWhenOpened(overlay, isOpen);

  // Only keys pressed while the overlay itself has the focus: Enter on a
  // focused button already presses that button.
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Escape") onClose();
    else if (event.key === "Enter") onConfirm();
  };

  return (
    <Overlay
      ref={overlay}
      $isOpen={isOpen}
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onClick={(event) => event.target === event.currentTarget && onClose()}
    >
      <Dialog role="dialog" aria-modal="true" aria-labelledby={titleId}>
        <Header id={titleId}>{title}</Header>
        <Body>{children}</Body>
        <Footer>
          <Button type="button" onClick={onClose}>
            {cancelButtonText}
          </Button>
          <Button type="button" onClick={onConfirm}>
            {confirmButtonText}
          </Button>
        </Footer>
      </Dialog>
    </Overlay>
  );
}

// The overlay takes the keyboard focus when the dialog opens, so Escape and
// Enter answer it without a click first.
function useFocusWhenOpened(element: RefObject<HTMLElement | null>, isOpen: boolean) {
  useEffect(() => {
    if (isOpen) element.current?.focus();
  }, [element, isOpen]);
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
  background: rgba(0, 0, 0, 0.5);
  outline: none;
`;

const Dialog = styled.div`
  display: flex;
  flex-direction: column;
  width: 90%;
  max-width: 500px;
  max-height: 90vh;
  overflow: auto;
  background: #ffffff;
  border-radius: 8px;
  box-shadow: 0 4px 20px rgba(0, 0, 0, 0.15);
  animation: ${appear} 0.2s ease-out;
`;

const Header = styled.h2`
  margin: 0;
  padding: 1.5rem 1.5rem 1rem;
  border-bottom: 1px solid #e9ecef;
  font-size: 1.25rem;
  font-weight: 600;
  color: #333;
`;

const Body = styled.div`
  padding: 1.5rem;
  color: #6c757d;
  line-height: 1.6;
`;

const Footer = styled.div`
  display: flex;
  justify-content: flex-end;
  gap: 1rem;
  padding: 1.5rem;
  border-top: 1px solid #e9ecef;
`;

const Button = styled.button`
  min-width: 140px;
  padding: 0.75rem 1.5rem;
  background: #ffffff;
  border: 1px solid #6c757d;
  border-radius: 4px;
  color: #6c757d;
  font-family: inherit;
  font-size: 0.875rem;
  font-weight: 600;
  text-transform: uppercase;
  cursor: pointer;
`;
