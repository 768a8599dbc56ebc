import type { MouseEvent } from "react";
import styled from "styled-components";

import { Icon } from "../../components/Icon";
import { space } from "../../theme";

interface NavEntryProps {
  icon: string;
  label: string;
  target: string;
  active: boolean;
  onOpen: (target: string) => void;
}

// One destination of the sidebar. It is a real link (so it can be focused
// and read as one), but the sidebar decides whether following it needs a
// question first.
export function NavEntry({ icon, label, target, active, onOpen }: NavEntryProps) {
  const open = (event: MouseEvent) => {
    event.preventDefault();
    onOpen(target);
  };
  return (
    <Entry href={target} onClick={open} $active={active} aria-current={active ? "page" : undefined}>
      <Icon src={icon} />
      <Label $active={active}>{label}</Label>
    </Entry>
  );
}

const Entry = styled.a<{ $active: boolean }>`
  display: flex;
  align-items: center;
  gap: ${space("ms")};
  margin: ${space(0, "ms")};
  padding: ${({ theme }) => theme.spacing.md};
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: ${({ theme, $active }) => ($active ? theme.colors.selectedBackground : "transparent")};
  color: ${({ theme, $active }) => ($active ? theme.colors.selectedText : theme.colors.textPrimary)};

  &:hover {
    background: ${({ theme, $active }) => ($active ? theme.colors.selectedBackground : theme.colors.surfaceHover)};
  }

  &:focus-visible {
    outline: 3px solid ${({ theme }) => theme.colors.focusRing};
    outline-offset: 2px;
  }
`;

const Label = styled.span<{ $active: boolean }>`
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: ${({ theme }) => theme.fontWeights.bold};
  border-bottom: 2px solid ${({ theme, $active }) => ($active ? theme.colors.selectedText : "transparent")};
`;
