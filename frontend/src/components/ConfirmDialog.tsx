import { type ReactNode, useId } from "react";
import styled from "styled-components";

import { space } from "../theme";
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
  padding: ${space("lg", "lg", "md")};
  border-bottom: 1px solid ${({ theme }) => theme.colors.divider};
  font-size: ${({ theme }) => theme.fontSizes.large};
  font-weight: ${({ theme }) => theme.fontWeights.semibold};
  color: ${({ theme }) => theme.colors.textStrong};
`;

const Body = styled.div`
  padding: ${space("lg")};
  color: ${({ theme }) => theme.colors.textSecondary};
  line-height: ${({ theme }) => theme.lineHeights.relaxed};
`;

const Footer = styled.div`
  display: flex;
  justify-content: flex-end;
  gap: ${space("md")};
  padding: ${space("lg")};
  border-top: 1px solid ${({ theme }) => theme.colors.divider};
`;
