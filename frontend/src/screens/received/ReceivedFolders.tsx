import { useMemo, useState } from "react";
import { useNavigate } from "react-router-dom";

import trashIcon from "../../assets/icons/trash-icon.svg";
import zipIcon from "../../assets/icons/zip-icon.svg";
import { DeleteFolders, ExportZipFolders } from "../../bridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ProgressDialog } from "../../components/ProgressDialog";
import { Toast } from "../../components/Toast";
import { ActionBar, ActionButton } from "../vault/ActionBar";
import { Paragraphs } from "../vault/Paragraphs";
import { Screen, Title, TitleRow } from "../vault/ScreenParts";
import { useProgress } from "../vault/useProgress";
import { useEscapeClears, useSelection } from "../vault/useSelection";
import { useToast } from "../vault/useToast";
import { EmptyVault } from "./EmptyVault";
import { FolderTable } from "./FolderTable";
import * as texts from "./texts";
import { useStoredFolders } from "./useStoredFolders";

type Question = "zip" | "delete" | null;

// The received folders, newest first, with ZIP export and deletion.
export function ReceivedFolders() {
  const { folders, loading, removeFolders } = useStoredFolders();
  const listIds = useMemo(() => folders.map((folder) => folder.id), [folders]);
  const selection = useSelection(listIds);
  const navigate = useNavigate();
  const [question, setQuestion] = useState<Question>(null);
  const exporting = useProgress();
  const deleting = useProgress();
  const toast = useToast();
  useEscapeClears(selection.clear, question === null && !exporting.shown && !deleting.shown);

  const n = selection.ids.length;
  const ask = (which: Exclude<Question, null>) => {
    if (n > 0) setQuestion(which);
  };

  const exportZip = async () => {
    const ids = selection.ids;
    if (ids.length === 0) return;
    setQuestion(null);
    const ticket = exporting.begin();
    try {
      const paths = (await ExportZipFolders(ids, [])) ?? [];
      toast.show(texts.zipExported(ids.length, paths));
      selection.clear();
    } catch (err) {
      console.error("Folder ZIP export failed:", err);
      toast.show(texts.zipExportFailed);
    } finally {
      exporting.end(ticket);
    }
  };

  const deleteSelected = async () => {
    const ids = selection.ids;
    if (ids.length === 0) return;
    setQuestion(null);
    const ticket = deleting.begin();
    try {
      await DeleteFolders(ids);
      removeFolders(ids);
      toast.show(texts.foldersDeleted(ids.length));
      selection.clear();
    } catch (err) {
      console.error("Delete failed:", err);
      toast.show(texts.deleteFailed);
    } finally {
      deleting.end(ticket);
    }
  };

  if (loading) return <Screen>Loading folders...</Screen>;

  const zip = texts.zipQuestion(n);
  const removal = texts.deleteQuestion(n);
  return (
    <Screen>
      {folders.length === 0 ? (
        <EmptyVault />
      ) : (
        <>
          <TitleRow>
            <Title>Received</Title>
          </TitleRow>
          <ActionBar visible={n > 0}>
            <ActionButton icon={zipIcon} label="EXPORT AS ZIP" onClick={() => ask("zip")} />
            <ActionButton icon={trashIcon} label="DELETE" onClick={() => ask("delete")} />
          </ActionBar>
          <FolderTable
            folders={folders}
            selection={selection}
            onOpen={(folder) => navigate(`/folder/${folder.id}`)}
          />
        </>
      )}
      <ConfirmDialog
        isOpen={question === "zip"}
        onClose={() => setQuestion(null)}
        onConfirm={() => void exportZip()}
        title={zip.title}
        confirmButtonText="EXPORT"
        cancelButtonText="CANCEL"
      >
        <Paragraphs texts={zip.paragraphs} />
      </ConfirmDialog>
      <ConfirmDialog
        isOpen={question === "delete"}
        onClose={() => setQuestion(null)}
        onConfirm={() => void deleteSelected()}
        title={removal.title}
        confirmButtonText="DELETE"
      >
        <Paragraphs texts={removal.paragraphs} />
      </ConfirmDialog>
      <ProgressDialog isOpen={exporting.shown} onCancel={exporting.cancel} {...texts.exportProgress} />
      <ProgressDialog isOpen={deleting.shown} onCancel={deleting.cancel} {...texts.deleteProgress} />
      <Toast key={toast.serial} isVisible={toast.visible} message={toast.message} onClose={toast.close} />
    </Screen>
  );
}
