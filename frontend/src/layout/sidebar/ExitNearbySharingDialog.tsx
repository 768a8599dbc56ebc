import { ConfirmDialog } from "../../components/ConfirmDialog";

interface ExitNearbySharingDialogProps {
  isOpen: boolean;
  onStay: () => void;
  onExit: () => void;
}

// Asked before leaving nearby sharing while its server runs: leaving ends
// the session with the phone.
export function ExitNearbySharingDialog({ isOpen, onStay, onExit }: ExitNearbySharingDialogProps) {
  return (
    <ConfirmDialog
      isOpen={isOpen}
      onClose={onStay}
      onConfirm={onExit}
      title="Exit Nearby Sharing?"
      cancelButtonText="CONTINUE NEARBY SHARING"
      confirmButtonText="EXIT"
      confirmVariant="destructive"
    >
      {"If you exit Nearby Sharing, you will have to restart the process from the beginning. "}
    </ConfirmDialog>
  );
}
