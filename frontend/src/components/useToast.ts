import { useCallback, useState } from "react";

// The Toast's state: the message of whichever call ended last. Each report
// has its own serial, so the same text reported twice still gets its own
// full time on screen (the screens key the Toast by it).
export function useToast() {
  const [toast, setToast] = useState({ visible: false, message: "", serial: 0 });
  const show = useCallback(
    (message: string) => setToast((current) => ({ visible: true, message, serial: current.serial + 1 })),
    [],
  );
  const close = useCallback(() => setToast((current) => ({ ...current, visible: false })), []);
  return { ...toast, show, close };
}
