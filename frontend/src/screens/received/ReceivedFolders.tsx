import { useMemo } from "react";
import { useNavigate } from "react-router-dom";

import trashIcon from "../../assets/icons/trash-icon.svg";
import zipIcon from "../../assets/icons/zip-icon.svg";
import { DeleteFolders, ExportZipFolders } from "../../bridge";
import { ActionBar, ActionButton } from "../vault/ActionBar";
import { Screen, Title, TitleRow } from "../vault/ScreenParts";
import { type Question as VaultQuestion, QuestionDialog, VaultFeedback } from "../vault/VaultDialogs";
import { useVaultScreen } from "../vault/useVaultScreen";
import { EmptyVault } from "./EmptyVault";
import { FolderTable } from "./FolderTable";
import * as texts from "./texts";
import { useStoredFolders } from "./useStoredFolders";

type Question = "zip" | "delete";

// The received folders, newest first, with ZIP export and deletion.
export function ReceivedFolders() {
  const { folders, loading, removeFolders } = useStoredFolders();
  const listIds = useMemo(() => folders.map((folder) => folder.id), [folders]);
  const screen = useVaultScreen<Question>(listIds);
  const { selection, question, setQuestion } = screen;
  const navigate = useNavigate();

  const n = selection.ids.length;
  const ask = (which: Question) => {
    if (n > 0) setQuestion(which);
  };

  const exportZip = () => {
    const ids = selection.ids;
    if (ids.length === 0) return;
    void screen.run(screen.exporting, async () => (await ExportZipFolders(ids, [])) ?? [], {
      done: (paths) => texts.zipExported(ids.length, paths),
      failure: texts.zipExportFailed,
      consoleLine: "Folder ZIP export failed:",
      next: screen.showExports,
    });
  };

  const deleteSelected = () => {
    const ids = selection.ids;
    if (ids.length === 0) return;
    void screen.run(screen.deleting, () => DeleteFolders(ids), {
      done: () => {
        removeFolders(ids);
        return texts.foldersDeleted(ids.length);
      },
      failure: texts.deleteFailed,
      consoleLine: "Delete failed:",
    });
  };

  if (loading) return <Screen>Loading folders...</Screen>;

  const close = () => setQuestion(null);
  const questions: Record<Question, VaultQuestion> = {
    zip: { text: texts.zipQuestion(n), confirmButtonText: "EXPORT", onConfirm: exportZip },
    delete: { text: texts.deleteQuestion(n), confirmButtonText: "DELETE", confirmVariant: "destructive", onConfirm: deleteSelected },
  };
  return (
    <Screen>
      {folders.length === 0 ? (
        <EmptyVault />
      ) : (
        <>
          <TitleRow>
            <Title>Received</Title>
            <ActionBar visible={n > 0}>
              <ActionButton icon={zipIcon} label="EXPORT AS ZIP" variant="primary" onClick={() => ask("zip")} />
              <ActionButton icon={trashIcon} label="DELETE" variant="destructive" onClick={() => ask("delete")} />
            </ActionBar>
          </TitleRow>
          <FolderTable
            folders={folders}
            selection={selection}
            onOpen={(folder) => navigate(`/folder/${folder.id}`)}
          />
        </>
      )}
      <QuestionDialog question={question && questions[question]} onClose={close} />
      <VaultFeedback screen={screen} exportProgress={texts.exportProgress} deleteProgress={texts.deleteProgress} />
    </Screen>
  );
}
