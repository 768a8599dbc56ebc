import type { ReactNode } from "react";
import styled from "styled-components";

import { Button, type ButtonVariant } from "../../components/Button";
import { space } from "../../theme";

// The actions for the picked rows, beside the screen's title. While nothing
// is picked they are hidden but keep their place in the title row, so
// neither the title nor the list moves when the first row is picked.
export function ActionBar({ visible, children }: { visible: boolean; children: ReactNode }) {
  return (
    <Bar $visible={visible} aria-hidden={!visible}>
      {children}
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

const Bar = styled.div<{ $visible: boolean }>`
  display: flex;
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
