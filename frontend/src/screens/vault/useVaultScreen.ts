import { useState } from "react";

import { type Progress, useProgress } from "./useProgress";
import { useEscapeClears, useSelection } from "./useSelection";
import { useToast } from "./useToast";

export interface Report<T> {
  // The toast once the call succeeded.
  done: (result: T) => string;
  // The toast and the console's line once it failed.
  failure: string;
  consoleLine: string;
}

// What both vault lists keep beside their rows: the selection, the question
// on screen, the progress of exports and deletions, and the toast. Escape
// empties the selection while nothing covers the list.
export function useVaultScreen<Q extends string>(listIds: number[]) {
  const selection = useSelection(listIds);
  const [question, setQuestion] = useState<Q | null>(null);
  const exporting = useProgress();
  const deleting = useProgress();
  const toast = useToast();
  // Nothing covers the list: the list's keys are its own.
  const listInFront = question === null && !exporting.shown && !deleting.shown;
  useEscapeClears(selection.clear, listInFront);

  // One backend call behind its ProgressDialog, told by the toast; a call
  // that succeeded empties the selection it acted on.
  const run = async <T>(progress: Progress, call: () => Promise<T>, report: Report<T>) => {
    setQuestion(null);
    const ticket = progress.begin();
    try {
      const result = await call();
      toast.show(report.done(result));
      selection.clear();
    } catch (err) {
      console.error(report.consoleLine, err);
      toast.show(report.failure);
    } finally {
      progress.end(ticket);
    }
  };

  return { selection, question, setQuestion, exporting, deleting, toast, run, listInFront };
}

export type VaultScreen = ReturnType<typeof useVaultScreen>;
