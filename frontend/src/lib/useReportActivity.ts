import { useEffect } from "react";

import { ReportActivity } from "../bridge";

// At most one report this often: the idle lock counts minutes, so a report
// a few seconds late changes nothing, while one per keystroke would be a
// call per keystroke.
export const activityReportInterval = 15_000;

const inputEvents = ["keydown", "pointerdown", "pointermove", "wheel"] as const;

// Tells the backend, for its idle lock, that someone is using the window.
// The first input is reported at once; later ones within the interval are
// folded into one report at its end, so the last input is never lost.
export function useReportActivity() {
  useEffect(() => {
    let lastReport = -Infinity;
    let trailing: ReturnType<typeof setTimeout> | null = null;
    const report = () => {
      lastReport = Date.now();
      ReportActivity().catch(() => {});
    };
    const onInput = () => {
      const wait = lastReport + activityReportInterval - Date.now();
      if (wait <= 0) {
        report();
      } else if (trailing === null) {
        trailing = setTimeout(() => {
          trailing = null;
          report();
        }, wait);
      }
    };
    for (const name of inputEvents) window.addEventListener(name, onInput, { capture: true, passive: true });
    return () => {
      for (const name of inputEvents) window.removeEventListener(name, onInput, { capture: true });
      if (trailing !== null) clearTimeout(trailing);
    };
  }, []);
}
