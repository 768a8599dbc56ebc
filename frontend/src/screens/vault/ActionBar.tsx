import type { ReactNode } from "react";
import styled from "styled-components";

// The row of actions above a list. It keeps its place while nothing is
// selected, so the table does not jump when the first row is picked.
export function ActionBar({ visible, children }: { visible: boolean; children: ReactNode }) {
  return (
    <Bar $visible={visible} aria-hidden={!visible}>
      {children}
    </Bar>
  );
}

export function ActionButton({ icon, label, onClick }: { icon: string; label: string; onClick: () => void }) {
  return (
    <Button type="button" onClick={onClick}>
      <Mask aria-hidden="true" $src={icon} />
      {label}
    </Button>
  );
}

const Bar = styled.div<{ $visible: boolean }>`
  display: flex;
  align-items: center;
  gap: 0.75rem;
  height: 60px;
  padding: 0.75rem 0;
  opacity: ${({ $visible }) => ($visible ? 1 : 0)};
  visibility: ${({ $visible }) => ($visible ? "visible" : "hidden")};
  /* It fades in, but is usable at once and goes at once: the buttons never
     answer a click while the bar looks empty. */
  transition: ${({ $visible }) => ($visible ? "opacity 0.2s" : "none")};
`;

const Button = styled.button`
  display: flex;
  align-items: center;
  gap: 0.5rem;
  padding: 0.8rem;
  border: 2px solid #d9d9d9;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: transparent;
  color: #8b8e8f;
  font-family: inherit;
  font-size: 0.875rem;
  font-weight: 500;
  cursor: pointer;
`;

// The icon's shape filled with the button's own text colour.
const Mask = styled.span<{ $src: string }>`
  width: 16px;
  height: 16px;
  flex-shrink: 0;
  background-color: currentColor;
  mask: url("${({ $src }) => $src}") center / contain no-repeat;
`;
