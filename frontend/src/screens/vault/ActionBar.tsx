import type { ReactNode } from "react";
import styled from "styled-components";

import { Button, type ButtonVariant } from "../../components/Button";
import { space } from "../../theme";

// The actions for the picked rows, beside the screen's title: how many are
// picked, the screen's actions, and CLEAR. While nothing is picked they are
// hidden but keep their place in the title row, so neither the title nor
// the list moves when the first row is picked.
export function ActionBar({ count, onClear, children }: { count: number; onClear: () => void; children: ReactNode }) {
  const visible = count > 0;
  return (
    <Bar $visible={visible} aria-hidden={!visible}>
      <Count aria-live="polite">{visible ? `${count} selected` : ""}</Count>
      {children}
      <Button onClick={onClear}>CLEAR</Button>
    </Bar>
  );
}

export function ActionButton({
  icon,
  label,
  variant = "secondary",
  onClick,
}: {
  icon: string;
  label: string;
  variant?: ButtonVariant;
  onClick: () => void;
}) {
  return (
    <Button variant={variant} onClick={onClick}>
      <Mask aria-hidden="true" $src={icon} />
      {label}
    </Button>
  );
}

const Count = styled.span`
  white-space: nowrap;
  color: ${({ theme }) => theme.colors.textSecondary};
  font-size: ${({ theme }) => theme.fontSizes.small};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
`;

const Bar = styled.div<{ $visible: boolean }>`
  display: flex;
  flex-wrap: wrap;
  justify-content: flex-end;
  flex-shrink: 0;
  align-items: center;
  gap: ${space("ms")};
  opacity: ${({ $visible }) => ($visible ? 1 : 0)};
  visibility: ${({ $visible }) => ($visible ? "visible" : "hidden")};
  /* It fades in, but is usable at once and goes at once: the buttons never
     answer a click while the bar looks empty. */
  transition: ${({ $visible }) => ($visible ? "opacity 0.2s" : "none")};
`;

// The icon's shape filled with the button's own text colour.
const Mask = styled.span<{ $src: string }>`
  width: 16px;
  height: 16px;
  flex-shrink: 0;
  background-color: currentColor;
  mask: url("${({ $src }) => $src}") center / contain no-repeat;
`;
