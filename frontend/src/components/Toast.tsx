import { Fragment, type ReactNode, useEffect, useRef } from "react";
import styled, { keyframes } from "styled-components";
import { space } from "../theme";

interface ToastProps {
  isVisible: boolean;
  message: string;
  onClose: () => void;
  autoCloseMs?: number;
}

// A short report in the window's lower right corner that goes away by
// itself, clear of the screen's title and of the sidebar. A new message while one is shown gets the full time
// of its own.
export function Toast({ isVisible, message, onClose, autoCloseMs = 5000 }: ToastProps) {
  // The latest onClose is called, but a new function on every render of the
  // screen must not restart the clock.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    if (!isVisible) return;
    const timer = setTimeout(() => close.current(), autoCloseMs);
    return () => clearTimeout(timer);
  }, [isVisible, message, autoCloseMs]);

  if (!isVisible) return null;
  return (
    <Box role="status">
      <Check aria-hidden="true">{"\u2713"}</Check>
      <Message>{breakableAtSeparators(message)}</Message>
      <Close type="button" aria-label="Close" onClick={onClose}>
        {"\u00D7"}
      </Close>
    </Box>
  );
}

// A long path may wrap after any of its separators, never inside a name
// (not even at a name's own hyphens): each piece moves to the next line
// whole, and only one wider than the whole line is broken.
function breakableAtSeparators(text: string): ReactNode {
  const pieces = text.split(/(?<=[/\\])/);
  return pieces.map((piece, index) => (
    <Fragment key={index}>
      <Piece>{piece}</Piece>
      {index < pieces.length - 1 && <wbr />}
    </Fragment>
  ));
}

const slideUp = keyframes`
  from {
    transform: translateY(100%);
    opacity: 0;
  }
  to {
    transform: translateY(0);
    opacity: 1;
  }
`;

const Box = styled.div`
  position: fixed;
  right: ${space("lg")};
  bottom: ${space("lg")};
  z-index: 2000;
  display: flex;
  align-items: center;
  gap: ${space("ms")};
  min-width: 300px;
  max-width: min(560px, calc(100vw - 2 * ${space("lg")}));
  padding: ${space("md", "lg")};
  border-radius: ${({ theme }) => theme.borderRadius.small};
  background: ${({ theme }) => theme.colors.success};
  color: ${({ theme }) => theme.colors.onSuccess};
  box-shadow: 0 4px 12px ${({ theme }) => theme.colors.shadow};
  animation: ${slideUp} 0.3s ease-out;
`;

const Check = styled.span`
  display: flex;
  flex-shrink: 0;
  align-items: center;
  justify-content: center;
  width: 20px;
  height: 20px;
  border-radius: ${({ theme }) => theme.borderRadius.round};
  background: ${({ theme }) => theme.colors.onSuccess};
  color: ${({ theme }) => theme.colors.success};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  font-size: ${({ theme }) => theme.fontSizes.xsmall};
`;

const Message = styled.span`
  flex: 1;
  min-width: 0;
  font-weight: ${({ theme }) => theme.fontWeights.medium};
`;

const Piece = styled.span`
  display: inline-block;
  max-width: 100%;
  overflow-wrap: anywhere;
`;

const Close = styled.button`
  flex-shrink: 0;
  padding: 0;
  border: none;
  background: none;
  color: ${({ theme }) => theme.colors.onSuccess};
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.lead};
  line-height: ${({ theme }) => theme.lineHeights.none};
  cursor: pointer;

  &:focus-visible {
    outline: 2px solid ${({ theme }) => theme.colors.onSuccess};
    outline-offset: 2px;
  }
`;
