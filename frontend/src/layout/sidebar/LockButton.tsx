import styled from "styled-components";

import lockIcon from "../../assets/icons/lock-icon.svg";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";

export function LockButton({ onClick }: { onClick: () => void }) {
  return (
    <SidebarButton onClick={onClick}>
      <Icon src={lockIcon} />
      <span>Lock</span>
    </SidebarButton>
  );
}

// A secondary button laid out like the entries above it.
const SidebarButton = styled(Button)`
  justify-content: flex-start;
  gap: 0.8rem;
  margin: 0 0.75rem 1rem;
  padding: ${({ theme }) => theme.spacing.md};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  letter-spacing: normal;
`;
