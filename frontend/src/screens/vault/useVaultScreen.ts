import { useState } from "react";

import { ShowExportFolder } from "../../bridge";
import type { ToastAction } from "../../components/Toast";
import { errorSentence } from "../../lib/errorSentence";
import { type Progress, useProgress } from "./useProgress";
import { useEscapeClears, useSelection } from "./useSelection";
import { useToast } from "../../components/useToast";
import { showInFolderFailed, showInFolderLabel } from "./sharedTexts";

export interface Report<T> {
  // The toast once the call succeeded.
  done: (result: T) => string;
  // The first words of the toast once it failed; the reason follows.
  failure: string;
  // The console's line once it failed.
  consoleLine: string;
  // A success's one next step, such as showing the exported files.
  next?: ToastAction;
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
  // that succeeded empties the selection it acted on. A failure says why and
  // offers the same call again: the selection it acted on is kept, and the
  // causes the backend reports (a full disk, an export folder that is not a
  // folder, a locked vault) can be mended while the toast stays.
  const run = async <T>(progress: Progress, call: () => Promise<T>, report: Report<T>): Promise<void> => {
    setQuestion(null);
    const ticket = progress.begin();
    try {
      const result = await call();
      toast.show(report.done(result), report.next);
      selection.clear();
    } catch (err) {
      console.error(report.consoleLine, err);
      toast.fail(`${report.failure} ${errorSentence(err)}`, () => {
        toast.close();
        void run(progress, call, report);
      });
    } finally {
      progress.end(ticket);
    }
  };

  // The next step after an export: the exported files in the file manager.
  const showExports: ToastAction = {
    label: showInFolderLabel,
    run: () => {
      ShowExportFolder().catch((err: unknown) => {
        console.error("Show in folder failed:", err);
        toast.fail(`${showInFolderFailed} ${errorSentence(err)}`);
      });
    },
  };

  return { selection, question, setQuestion, exporting, deleting, toast, run, showExports, listInFront };
}

export type VaultScreen = ReturnType<typeof useVaultScreen>;
