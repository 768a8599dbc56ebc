import { useId } from "react";
import styled, { keyframes } from "styled-components";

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
  padding: 3rem 2rem;
  text-align: center;
`;

const Title = styled.h2`
  margin: 0 0 1.5rem;
  font-size: 1.5rem;
  font-weight: 600;
  color: ${({ theme }) => theme.colors.textStrong};
`;

const Message = styled.p`
  margin: 0 0 2rem;
  color: ${({ theme }) => theme.colors.textSecondary};
  line-height: 1.6;
`;

const Spinner = styled.div`
  width: 32px;
  height: 32px;
  margin: 0 auto 2rem;
  border: 3px solid ${({ theme }) => theme.colors.divider};
  border-top-color: ${({ theme }) => theme.colors.primary};
  border-radius: 50%;
  animation: ${spin} 1s linear infinite;
`;

const Footer = styled.div`
  padding: 1.5rem;
  border-top: 1px solid ${({ theme }) => theme.colors.divider};
  text-align: center;
`;
