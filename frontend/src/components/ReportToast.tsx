import type { ToastControl } from "./useToast";
import { Toast } from "./Toast";

// The Toast that shows a screen's latest report, as useToast keeps it.
export function ReportToast({ toast }: { toast: ToastControl }) {
  return (
    <Toast
      key={toast.serial}
      isVisible={toast.visible}
      message={toast.message}
      tone={toast.tone}
      action={toast.action}
      onClose={toast.close}
    />
  );
}
