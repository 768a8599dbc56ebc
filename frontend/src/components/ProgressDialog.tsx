import { useId } from "react";
import styled, { keyframes } from "styled-components";

import { space } from "../theme";
import { DialogButton, Modal } from "./Modal";

interface ProgressDialogProps {
  isOpen: boolean;
  onCancel: () => void;
  title: string;
  message: string;
}

// Covers the window while a long backend call runs. Cancel only takes the
// dialog away: the call itself goes on and reports when it ends.
export function ProgressDialog({ isOpen, onCancel, title, message }: ProgressDialogProps) {
  const titleId = useId();
  return (
    <Modal isOpen={isOpen} onDismiss={onCancel} labelledBy={titleId}>
      <Body>
        <Title id={titleId}>{title}</Title>
        <Message>{message}</Message>
        <Spinner aria-hidden="true" />
      </Body>
      <Footer>
        <DialogButton variant="secondary" onClick={onCancel}>
          Cancel
        </DialogButton>
      </Footer>
    </Modal>
  );
}

const spin = keyframes`
  to {
    transform: rotate(360deg);
  }
`;

const Body = styled.div`
  padding: ${space("xxl", "xl")};
  text-align: center;
`;

const Title = styled.h2`
  margin: ${space(0, 0, "lg")};
  font-size: ${({ theme }) => theme.fontSizes.xlarge};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textStrong};
`;

const Message = styled.p`
  margin: ${space(0, 0, "xl")};
  color: ${({ theme }) => theme.colors.textSecondary};
  line-height: ${({ theme }) => theme.lineHeights.relaxed};
`;

const Spinner = styled.div`
  width: 32px;
  height: 32px;
  margin: ${space(0, "auto", "xl")};
  border: 3px solid ${({ theme }) => theme.colors.divider};
  border-top-color: ${({ theme }) => theme.colors.primary};
  border-radius: ${({ theme }) => theme.borderRadius.round};
  animation: ${spin} 1s linear infinite;
`;

const Footer = styled.div`
  padding: ${space("lg")};
  border-top: 1px solid ${({ theme }) => theme.colors.divider};
  text-align: center;
`;
