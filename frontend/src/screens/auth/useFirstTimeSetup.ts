import { useEffect, useState } from "react";

import { IsFirstTimeSetup } from "../../bridge";

export type FirstRun =
  | { state: "asking" }
  | { state: "answered"; firstRun: boolean }
  | { state: "failed" };

// Asks the backend once, each time the screen appears, whether a vault exists.
export function useFirstTimeSetup(): FirstRun {
  const [answer, setAnswer] = useState<FirstRun>({ state: "asking" });
  useEffect(() => {
    let shown = true;
    IsFirstTimeSetup().then(
      (firstRun) => shown && setAnswer({ state: "answered", firstRun }),
      (err: unknown) => {
        console.error("Failed to check if first time setup:", err);
        if (shown) setAnswer({ state: "failed" });
      },
    );
    return () => {
      shown = false;
    };
  }, []);
  return answer;
}
