import { useCallback, useRef, useState } from "react";

export interface Progress {
  shown: boolean;
  // Shows the dialog for a call that starts now; the ticket ends it.
  begin(): number;
  end(ticket: number): void;
  cancel(): void;
}

// One ProgressDialog's state. After Cancel the user may start the same kind
// of call again while the first still runs; only the newest call's end may
// take its dialog away, or an old export ending would hide the dialog of the
// one the user is waiting for.
export function useProgress(): Progress {
  const [shown, setShown] = useState(false);
  const latest = useRef(0);

  const begin = useCallback(() => {
    latest.current += 1;
    setShown(true);
    return latest.current;
  }, []);
  const end = useCallback((ticket: number) => {
    if (ticket === latest.current) setShown(false);
  }, []);
  const cancel = useCallback(() => setShown(false), []);

  return { shown, begin, end, cancel };
}
