// The pieces the nearby-sharing steps share: the bordered card with its
// header row and dividers, its wide button and the spinner.
import styled, { keyframes } from "styled-components";

import { Button } from "../../components/Button";
import { space } from "../../theme";

export const Card = styled.div`
  width: 100%;
  border: 1px solid ${({ theme }) => theme.colors.frame};
  border-radius: ${({ theme }) => theme.borderRadius.large};
  background: ${({ theme }) => theme.colors.background};
`;

export const CardHeader = styled.div`
  display: flex;
  align-items: center;
  justify-content: center;
  gap: ${space("sm")};
  padding: ${space("lg")};
  border-bottom: 1px solid ${({ theme }) => theme.colors.frame};
`;

export const Divider = styled.div`
  border-top: 1px solid ${({ theme }) => theme.colors.frame};
`;

// The wide main action of IntroStep and TransferResults.
export const WideButton = styled(Button)`
  min-width: 16rem;
  font-size: ${({ theme }) => theme.fontSizes.medium};
`;

const turn = keyframes`
  to {
    transform: rotate(360deg);
  }
`;

export const Spinner = styled.div<{ $size: number; $ring: number }>`
  flex-shrink: 0;
  width: ${({ $size }) => $size}px;
  height: ${({ $size }) => $size}px;
  border: ${({ $ring }) => $ring}px solid ${({ theme }) => theme.colors.divider};
  border-top-color: ${({ theme }) => theme.colors.primary};
  border-radius: ${({ theme }) => theme.borderRadius.round};
  animation: ${turn} 1s linear infinite;
`;
