import { useEffect, useRef, useState } from "react";

import { GetServerPIN } from "../../bridge";
import { useBridgeEvent } from "./useBridgeEvent";

// The PIN the peer must give: asked for once the server runs, replaced as
// soon as the backend draws a new one after too many wrong guesses, and
// empty while the server is stopped. A "pin-changed" is never older than an
// answer still on its way, so that answer is dropped: it holds either the
// PIN the event replaced or the one it brought.
export function useServerPin(serverRunning: boolean): string {
  const [pin, setPin] = useState("");
  const question = useRef<object | null>(null);

  useEffect(() => {
    if (!serverRunning) {
      setPin("");
      return;
    }
    const asked = {};
    question.current = asked;
    GetServerPIN().then(
      (answer) => question.current === asked && setPin(answer),
      (err) => {
        console.error("Failed to get PIN:", err);
        if (question.current === asked) setPin("");
      },
    );
    return () => {
      question.current = null;
    };
  }, [serverRunning]);

  useBridgeEvent("pin-changed", (changed) => {
    question.current = null;
    if (serverRunning) setPin(String(changed.pin));
  });

  return pin;
}
