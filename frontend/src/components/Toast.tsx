import { Fragment, type ReactNode, useEffect, useRef, useState } from "react";
import styled, { keyframes } from "styled-components";
import { space } from "../theme";

// What a report is: a success goes by itself, a failure stays until it is
// dismissed, since it asks the user to do something.
export type ToastTone = "success" | "error";

// One button beside the message: Retry on a failure, Show in folder after
// an export.
export interface ToastAction {
  label: string;
  run: () => void;
}

interface ToastProps {
  isVisible: boolean;
  message: string;
  onClose: () => void;
  tone?: ToastTone;
  action?: ToastAction;
  autoCloseMs?: number;
}

// A success with a button to use stays this long: time to read a path and
// reach for the button.
export const actionToastMs = 12_000;
const plainToastMs = 5000;

// A short report in the window's lower right corner, clear of the screen's
// title and of the sidebar. A success goes away by itself, not while the
// pointer rests on it or the keyboard is inside it; a new message gets the
// full time of its own. A failure says so with a warning sign and stays.
export function Toast({ isVisible, message, onClose, tone = "success", action, autoCloseMs }: ToastProps) {
  // The latest onClose is called, but a new function on every render of the
  // screen must not restart the clock.
  const close = useRef(onClose);
  close.current = onClose;
  const [held, setHeld] = useState({ pointer: false, focus: false });
  const lasts = tone === "error" ? null : (autoCloseMs ?? (action ? actionToastMs : plainToastMs));
  const paused = held.pointer || held.focus;
  useEffect(() => {
    if (!isVisible || lasts === null || paused) return;
    const timer = setTimeout(() => close.current(), lasts);
    return () => clearTimeout(timer);
  }, [isVisible, message, lasts, paused]);

  if (!isVisible) return null;
  const failed = tone === "error";
  return (
    <Box
      role={failed ? "alert" : "status"}
      $failed={failed}
      onPointerEnter={() => setHeld((h) => ({ ...h, pointer: true }))}
      onPointerLeave={() => setHeld((h) => ({ ...h, pointer: false }))}
      onFocus={() => setHeld((h) => ({ ...h, focus: true }))}
      onBlur={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget)) setHeld((h) => ({ ...h, focus: false }));
      }}
    >
      <Sign aria-hidden="true" $failed={failed}>
        {failed ? "!" : "\u2713"}
      </Sign>
      <Message>{breakableAtSeparators(message)}</Message>
      {action && (
        <Action type="button" $failed={failed} onClick={action.run}>
          {action.label}
        </Action>
      )}
      <Close type="button" aria-label="Close" onClick={onClose}>
        {"\u00D7"}
      </Close>
    </Box>
  );
}

// A long path may wrap after any of its separators, never inside a name
// (not even at a name's own hyphens): each piece of it moves to the next
// line whole, and only one wider than the whole line is broken. The words
// around it wrap as any sentence does.
function breakableAtSeparators(text: string): ReactNode {
  return text.split(/(\s+)/).map((word, at) => {
    if (!/[/\\]/.test(word)) return <Fragment key={at}>{word}</Fragment>;
    const pieces = word.split(/(?<=[/\\])/);
    return (
      <Fragment key={at}>
        {pieces.map((piece, index) => (
          <Fragment key={index}>
            <Piece>{piece}</Piece>
            {index < pieces.length - 1 && <wbr />}
          </Fragment>
        ))}
      </Fragment>
    );
  });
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

const Box = styled.div<{ $failed: boolean }>`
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
  background: ${({ theme, $failed }) => ($failed ? theme.colors.errorFill : theme.colors.success)};
  color: ${({ theme, $failed }) => ($failed ? theme.colors.onErrorFill : theme.colors.onSuccess)};
  box-shadow: 0 4px 12px ${({ theme }) => theme.colors.shadow};
  animation: ${slideUp} 0.3s ease-out;
`;

// A white disc with the check mark, or a white triangle with the exclamation
// mark: the two reports differ in shape, not only in colour.
const Sign = styled.span<{ $failed: boolean }>`
  display: flex;
  flex-shrink: 0;
  align-items: center;
  justify-content: center;
  width: ${({ $failed }) => ($failed ? "22px" : "20px")};
  height: 20px;
  border-radius: ${({ theme, $failed }) => ($failed ? "0" : theme.borderRadius.round)};
  clip-path: ${({ $failed }) => ($failed ? "polygon(50% 0, 100% 100%, 0 100%)" : "none")};
  padding-top: ${({ theme, $failed }) => ($failed ? theme.spacing.xs : "0")};
  background: ${({ theme, $failed }) => ($failed ? theme.colors.onErrorFill : theme.colors.onSuccess)};
  color: ${({ theme, $failed }) => ($failed ? theme.colors.errorFill : theme.colors.success)};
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

const Action = styled.button<{ $failed: boolean }>`
  flex-shrink: 0;
  padding: ${space("xs", "ms")};
  border: none;
  border-radius: ${({ theme }) => theme.borderRadius.small};
  background: ${({ theme, $failed }) => ($failed ? theme.colors.onErrorFill : theme.colors.onSuccess)};
  color: ${({ theme, $failed }) => ($failed ? theme.colors.errorFill : theme.colors.success)};
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  white-space: nowrap;
  cursor: pointer;

  &:focus-visible {
    outline: 2px solid ${({ theme, $failed }) => ($failed ? theme.colors.onErrorFill : theme.colors.onSuccess)};
    outline-offset: 2px;
  }
`;

const Close = styled.button`
  flex-shrink: 0;
  padding: 0;
  border: none;
  background: none;
  color: inherit;
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.lead};
  line-height: ${({ theme }) => theme.lineHeights.none};
  cursor: pointer;

  &:focus-visible {
    outline: 2px solid currentColor;
    outline-offset: 2px;
  }
`;
