import { type ReactNode, useId } from "react";
import styled from "styled-components";

import type { ButtonVariant } from "./Button";
import { DialogButton, Modal } from "./Modal";

interface ConfirmDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: string;
  confirmButtonText?: string;
  cancelButtonText?: string;
  // Destructive for an answer that deletes or ends something.
  confirmVariant?: ButtonVariant;
  children?: ReactNode;
}

// A question over the whole window with a cancel and a confirm answer.
export function ConfirmDialog({
  isOpen,
  onClose,
  onConfirm,
  title,
  confirmButtonText = "CONFIRM",
  cancelButtonText = "CANCEL",
  confirmVariant = "primary",
  children,
}: ConfirmDialogProps) {
  const titleId = useId();
  return (
    <Modal isOpen={isOpen} onDismiss={onClose} onEnter={onConfirm} labelledBy={titleId}>
      <Header id={titleId}>{title}</Header>
      <Body>{children}</Body>
      <Footer>
        <DialogButton variant="secondary" onClick={onClose}>
          {cancelButtonText}
        </DialogButton>
        {/* The focus starts here, so Enter gives the answer the dialog was
            opened for, as it always has. */}
        <DialogButton variant={confirmVariant} onClick={onConfirm} data-autofocus>
          {confirmButtonText}
        </DialogButton>
      </Footer>
    </Modal>
  );
}

const Header = styled.h2`
  margin: 0;
  padding: 1.5rem 1.5rem 1rem;
  border-bottom: 1px solid ${({ theme }) => theme.colors.divider};
  font-size: 1.25rem;
  font-weight: 600;
  color: ${({ theme }) => theme.colors.textStrong};
`;

const Body = styled.div`
  padding: 1.5rem;
  color: ${({ theme }) => theme.colors.textSecondary};
  line-height: 1.6;
`;

const Footer = styled.div`
  display: flex;
  justify-content: flex-end;
  gap: 1rem;
  padding: 1.5rem;
  border-top: 1px solid ${({ theme }) => theme.colors.divider};
`;
