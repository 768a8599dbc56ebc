import styled from "styled-components";

import lockIcon from "../../assets/icons/lock-icon.svg";
import { Icon } from "../../components/Icon";

export function LockButton({ onClick }: { onClick: () => void }) {
  return (
    <Button type="button" onClick={onClick}>
      <Icon src={lockIcon} />
      <span>Lock</span>
    </Button>
  );
}

const Button = styled.button`
  display: flex;
  align-items: center;
  gap: 0.8rem;
  margin: 0 0.75rem 1rem;
  padding: ${({ theme }) => theme.spacing.md};
  border: 2px solid #cfcfcf;
  border-radius: ${({ theme }) => theme.borderRadius.default};
  background: transparent;
  color: #595959;
  font-family: inherit;
  font-size: ${({ theme }) => theme.fontSizes.medium};
  font-weight: bold;
  cursor: pointer;

  &:hover {
    background: #f8f9fa;
  }
`;
