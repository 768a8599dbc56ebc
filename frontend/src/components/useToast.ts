import { useCallback, useState } from "react";

import type { ToastAction, ToastTone } from "./Toast";

interface ToastState {
  visible: boolean;
  message: string;
  tone: ToastTone;
  action?: ToastAction;
  serial: number;
}

// The Toast's state: the report of whichever call ended last. Each report
// has its own serial, so the same text reported twice still gets its own
// full time on screen (the screens key the Toast by it).
export function useToast() {
  const [toast, setToast] = useState<ToastState>({ visible: false, message: "", tone: "success", serial: 0 });
  const report = useCallback(
    (tone: ToastTone, message: string, action?: ToastAction) =>
      setToast((current) => ({ visible: true, message, tone, action, serial: current.serial + 1 })),
    [],
  );
  // A success, with the one thing to do next when there is one.
  const show = useCallback((message: string, action?: ToastAction) => report("success", message, action), [report]);
  // A failure, with Retry when trying again can help.
  const fail = useCallback(
    (message: string, retry?: () => void) => report("error", message, retry && { label: "Retry", run: retry }),
    [report],
  );
  const close = useCallback(() => setToast((current) => ({ ...current, visible: false })), []);
  return { ...toast, show, fail, close };
}

export type ToastControl = ReturnType<typeof useToast>;
