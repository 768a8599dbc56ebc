import styled from "styled-components";

import lockIcon from "../../assets/icons/lock-icon.svg";
import { Button } from "../../components/Button";
import { Icon } from "../../components/Icon";
import { space } from "../../theme";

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
  gap: ${space("ms")};
  margin: ${space(0, "ms", "md")};
  padding: ${({ theme }) => theme.spacing.md};
  font-size: ${({ theme }) => theme.fontSizes.medium};
  letter-spacing: normal;
`;
