// The one button of the page. Each screen and dialog has a single primary
// (filled brand colour) for its main action; the others are secondary
// (outline); destructive marks the answers that delete or end something, so
// DELETE never looks like CANCEL.
import type { ButtonHTMLAttributes, Ref } from "react";
import styled, { css, type DefaultTheme } from "styled-components";
import { space } from "../theme";

export type ButtonVariant = "primary" | "secondary" | "destructive";

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({ variant = "secondary", type = "button", ...rest }: ButtonProps) {
  return <Base type={type} $variant={variant} {...rest} />;
}

interface Look {
  background: string;
  hover: string;
  border: string;
  text: string;
}

function look(theme: DefaultTheme, variant: ButtonVariant): Look {
  const c = theme.colors;
  switch (variant) {
    case "primary":
      return { background: c.primary, hover: c.primaryHover, border: c.primary, text: c.onPrimary };
    case "destructive":
      return { background: c.destructive, hover: c.destructiveHover, border: c.destructive, text: c.onDestructive };
    case "secondary":
      return { background: c.background, hover: c.surfaceHover, border: c.controlBorder, text: c.textPrimary };
  }
}

// A keyboard focus ring that shows on every background, for other controls too.
export const focusRing = css`
  &:focus-visible {
    outline: 3px solid ${({ theme }) => theme.colors.focusRing};
    outline-offset: 2px;
  }
`;

const Base = styled.button<{ $variant: ButtonVariant }>`
  display: inline-flex;
  align-items: center;
  justify-content: center;
  gap: ${space("sm")};
  min-height: ${({ theme }) => theme.control.height};
  padding: ${({ theme }) => theme.control.padding};
  border: 2px solid ${({ theme, $variant }) => look(theme, $variant).border};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme, $variant }) => look(theme, $variant).background};
  color: ${({ theme, $variant }) => look(theme, $variant).text};
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  letter-spacing: ${({ theme }) => theme.letterSpacings.wide};
  line-height: ${({ theme }) => theme.lineHeights.tight};
  white-space: nowrap;
  cursor: pointer;

  &:hover:not(:disabled) {
    background: ${({ theme, $variant }) => look(theme, $variant).hover};
    border-color: ${({ theme, $variant }) => ($variant === "secondary" ? look(theme, $variant).border : look(theme, $variant).hover)};
  }

  &:disabled {
    opacity: 0.6;
    cursor: default;
  }

  ${focusRing}
`;
