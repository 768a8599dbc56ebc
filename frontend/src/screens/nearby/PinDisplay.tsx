import { useEffect, useState } from "react";

import { GetServerPIN } from "../../bridge";

// The PIN the peer must type; a dash whenever there is none to give.
export function PinDisplay({ serverRunning }: { serverRunning: boolean }) {
  const [pin, setPin] = useState("");

  useEffect(() => {
    let current = true;
    if (!serverRunning) {
      setPin("");
      return;
    }
    GetServerPIN().then(
      (answer) => current && setPin(answer),
      (err) => {
        console.error("Failed to get PIN:", err);
        if (current) setPin("");
      },
    );
    return () => {
      current = false;
    };
  }, [serverRunning]);

  return <>{pin === "" ? "-" : pin}</>;
}
