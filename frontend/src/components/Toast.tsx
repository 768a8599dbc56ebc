import { useEffect, useRef } from "react";
import styled, { keyframes } from "styled-components";

interface ToastProps {
  isVisible: boolean;
  message: string;
  onClose: () => void;
  autoCloseMs?: number;
}

// A short report at the top of the window that goes away by itself. A new
// message while one is shown gets the full time of its own.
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
      <Message>{message}</Message>
      <Close type="button" aria-label="Close" onClick={onClose}>
        {"\u00D7"}
      </Close>
    </Box>
  );
}

const slideDown = keyframes`
  from {
    transform: translate(-50%, -100%);
    opacity: 0;
  }
  to {
    transform: translate(-50%, 0);
    opacity: 1;
  }
`;

const Box = styled.div`
  position: fixed;
  top: 20px;
  left: 50%;
  z-index: 2000;
  display: flex;
  align-items: center;
  gap: 0.75rem;
  min-width: 300px;
  max-width: 500px;
  padding: 1rem 2rem;
  border-radius: 4px;
  background: #28a745;
  color: #ffffff;
  box-shadow: 0 4px 12px rgba(0, 0, 0, 0.15);
  transform: translate(-50%, 0);
  animation: ${slideDown} 0.3s ease-out;
`;

const Check = styled.span`
  display: flex;
  flex-shrink: 0;
  align-items: center;
  justify-content: center;
  width: 20px;
  height: 20px;
  border-radius: 50%;
  background: #ffffff;
  color: #28a745;
  font-weight: bold;
  font-size: 0.75rem;
`;

const Message = styled.span`
  flex: 1;
  font-weight: 500;
  overflow-wrap: anywhere;
`;

const Close = styled.button`
  flex-shrink: 0;
  padding: 0;
  border: none;
  background: none;
  color: #ffffff;
  font-family: inherit;
  font-size: 1.2rem;
  line-height: 1;
  opacity: 0.8;
  cursor: pointer;

  &:hover {
    opacity: 1;
  }
`;
