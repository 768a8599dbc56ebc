import { useMemo } from "react";
import { useNavigate } from "react-router-dom";

import trashIcon from "../../assets/icons/trash-icon.svg";
import zipIcon from "../../assets/icons/zip-icon.svg";
import { DeleteFolders, ExportZipFolders, type FolderInfo } from "../../bridge";
import { ActionBar, ActionButton } from "../vault/ActionBar";
import { ListScreen, Title, TitleRow } from "../vault/ScreenParts";
import { type Question as VaultQuestion, QuestionDialog, VaultFeedback } from "../vault/VaultDialogs";
import { useListKeys } from "../vault/useListKeys";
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

  const openFolder = (folder: FolderInfo) => navigate(`/folder/${folder.id}`);
  useListKeys(
    {
      remove: () => ask("delete"),
      // Enter on a row opens that row; elsewhere, the one folder picked.
      open: () => n === 1 && navigate(`/folder/${selection.ids[0]}`),
      selectAll: () => selection.setAll(true),
    },
    screen.listInFront && folders.length > 0,
  );
  const menu = (folder: FolderInfo) => [
    { label: "Open", onSelect: () => openFolder(folder) },
    { label: "Export as ZIP", onSelect: () => setQuestion("zip") },
    { label: "Delete", onSelect: () => setQuestion("delete"), destructive: true },
  ];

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

  if (loading) return <ListScreen>Loading folders...</ListScreen>;

  const close = () => setQuestion(null);
  const questions: Record<Question, VaultQuestion> = {
    zip: { text: texts.zipQuestion(n), confirmButtonText: "EXPORT", onConfirm: exportZip },
    delete: { text: texts.deleteQuestion(n), confirmButtonText: "DELETE", confirmVariant: "destructive", onConfirm: deleteSelected },
  };
  return (
    <ListScreen>
      {folders.length === 0 ? (
        <EmptyVault />
      ) : (
        <>
          <TitleRow>
            <Title>Received</Title>
            <ActionBar count={n} onClear={selection.clear}>
              <ActionButton icon={zipIcon} label="EXPORT AS ZIP" variant="primary" onClick={() => ask("zip")} />
              <ActionButton icon={trashIcon} label="DELETE" variant="destructive" onClick={() => ask("delete")} />
            </ActionBar>
          </TitleRow>
          <FolderTable
            folders={folders}
            selection={selection}
            onOpen={openFolder}
            menu={menu}
          />
        </>
      )}
      <QuestionDialog question={question && questions[question]} onClose={close} />
      <VaultFeedback screen={screen} exportProgress={texts.exportProgress} deleteProgress={texts.deleteProgress} />
    </ListScreen>
  );
}
