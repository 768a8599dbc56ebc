import styled from "styled-components";

import type { ButtonVariant } from "../../components/Button";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ProgressDialog } from "../../components/ProgressDialog";
import { ReportToast } from "../../components/ReportToast";
import { space } from "../../theme";
import type { VaultScreen } from "./useVaultScreen";

interface QuestionText {
  title: string;
  paragraphs: string[];
}

// What a vault list asks before an export or a deletion.
export interface Question {
  text: QuestionText;
  confirmButtonText: string;
  // Destructive for a deletion, which no one can take back.
  confirmVariant?: ButtonVariant;
  onConfirm: () => void;
}

// The one question dialog of a vault list; `question` is what it asks now,
// null while it is closed.
export function QuestionDialog({ question, onClose }: { question: Question | null; onClose: () => void }) {
  return (
    <ConfirmDialog
      isOpen={question !== null}
      onClose={onClose}
      onConfirm={question?.onConfirm ?? onClose}
      title={question?.text.title ?? ""}
      confirmButtonText={question?.confirmButtonText}
      confirmVariant={question?.confirmVariant}
    >
      {question?.text.paragraphs.map((paragraph) => (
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
      <ReportToast toast={toast} />
    </>
  );
}

const Paragraph = styled.p`
  margin: ${space(0, 0, "md")};

  &:last-child {
    margin-bottom: 0;
  }
`;
