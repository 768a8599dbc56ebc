import styled from "styled-components";

import type { ButtonVariant } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ProgressDialog } from "../../components/ProgressDialog";
import { Toast } from "../../components/Toast";
import type { VaultScreen } from "./useVaultScreen";

interface QuestionText {
  title: string;
  paragraphs: string[];
}

// A question of the vault lists before an export or a deletion.
export function QuestionDialog({
  text,
  isOpen,
  onClose,
  onConfirm,
  confirmButtonText,
  confirmVariant,
}: {
  text: QuestionText;
  isOpen: boolean;
  onClose: () => void;
  onConfirm: () => void;
  confirmButtonText: string;
  confirmVariant?: ButtonVariant;
}) {
  return (
    <ConfirmDialog
      isOpen={isOpen}
      onClose={onClose}
      onConfirm={onConfirm}
      title={text.title}
      confirmButtonText={confirmButtonText}
      confirmVariant={confirmVariant}
    >
      {text.paragraphs.map((paragraph) => (
        <Paragraph key={paragraph}>{paragraph}</Paragraph>
      ))}
    </ConfirmDialog>
  );
}

interface ProgressText {
  title: string;
  message: string;
}

// The progress of the screen's exports and deletions, and its toast.
export function VaultFeedback({
  screen,
  exportProgress,
  deleteProgress,
}: {
  screen: Pick<VaultScreen, "exporting" | "deleting" | "toast">;
  exportProgress: ProgressText;
  deleteProgress: ProgressText;
}) {
  const { exporting, deleting, toast } = screen;
  return (
    <>
      <ProgressDialog isOpen={exporting.shown} onCancel={exporting.cancel} {...exportProgress} />
      <ProgressDialog isOpen={deleting.shown} onCancel={deleting.cancel} {...deleteProgress} />
      <Toast key={toast.serial} isVisible={toast.visible} message={toast.message} onClose={toast.close} />
    </>
  );
}

const Paragraph = styled.p`
  margin: 0 0 1rem;

  &:last-child {
    margin-bottom: 0;
  }
`;
