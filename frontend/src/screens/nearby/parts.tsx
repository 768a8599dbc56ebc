// The pieces the nearby-sharing steps share: the bordered card with its
// header row and dividers, and the buttons in their plain outlined style.
import styled, { keyframes } from "styled-components";

export const Card = styled.div`
  width: 100%;
  border: 1px solid #cfcfcf;
  border-radius: 8px;
  background: #ffffff;
`;

export const CardHeader = styled.div`
  display: flex;
  align-items: center;
  justify-content: center;
  gap: 0.5rem;
  padding: 1.5rem;
  border-bottom: 1px solid #cfcfcf;
`;

export const Divider = styled.div`
  border-top: 1px solid #cfcfcf;
`;

// The wide white button of IntroStep and TransferResults.
export const WideButton = styled.button`
  padding: 0.75rem 5rem;
  background: #ffffff;
  border: 1px solid #cfcfcf;
  border-radius: 4px;
  color: #8b8e8f;
  font-family: inherit;
  font-size: 12px;
  font-weight: bold;
  cursor: pointer;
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
  border: ${({ $ring }) => $ring}px solid #e9ecef;
  border-top-color: #007bff;
  border-radius: 50%;
  animation: ${turn} 1s linear infinite;
`;
