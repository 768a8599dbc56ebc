import { useMemo, useState } from "react";
import { useParams } from "react-router-dom";

import exportIcon from "../../assets/icons/export-file-icon.svg";
import trashIcon from "../../assets/icons/trash-icon.svg";
import zipIcon from "../../assets/icons/zip-icon.svg";
import { DeleteFiles, ExportFiles, ExportZipFolders } from "../../bridge";
import { ConfirmDialog } from "../../components/ConfirmDialog";
import { ProgressDialog } from "../../components/ProgressDialog";
import { Toast } from "../../components/Toast";
import { sanitizeText } from "../../lib/sanitizeText";
import { ActionBar, ActionButton } from "../vault/ActionBar";
import { Paragraphs } from "../vault/Paragraphs";
import { ErrorBox, InfoBox, Screen, Title, TitleRow } from "../vault/ScreenParts";
import { useProgress } from "../vault/useProgress";
import { useEscapeClears, useSelection } from "../vault/useSelection";
import { useToast } from "../vault/useToast";
import { FileTable } from "./FileTable";
import { folderIdFrom } from "./folderId";
import * as texts from "./texts";
import { useFolderFiles } from "./useFolderFiles";

// The files of the folder the route names. A new folder id is a new screen,
// with nothing of the previous folder's selection, dialogs or answers.
export function FolderFiles() {
  const folderId = folderIdFrom(useParams().folderId);
  return <FolderView key={folderId ?? "none"} folderId={folderId} />;
}

type Question = "export" | "zip" | "delete" | null;

function FolderView({ folderId }: { folderId: number | null }) {
  const { files, folder, loading, error, removeFiles } = useFolderFiles(folderId);
  const listIds = useMemo(() => files.map((file) => file.id), [files]);
  const selection = useSelection(listIds);
  const [question, setQuestion] = useState<Question>(null);
  const exporting = useProgress();
  const deleting = useProgress();
  const toast = useToast();
  useEscapeClears(selection.clear, question === null && !exporting.shown && !deleting.shown);

  const n = selection.ids.length;
  const ask = (which: Exclude<Question, null>) => {
    if (which === "zip" ? n > 1 : n > 0) setQuestion(which);
  };

  // Both exports share one ProgressDialog and report the same way.
  const runExport = async (
    call: () => Promise<string[] | null>,
    done: (paths: string[]) => string,
    failure: string,
    consoleLine: string,
  ) => {
    setQuestion(null);
    const ticket = exporting.begin();
    try {
      const paths = (await call()) ?? [];
      toast.show(done(paths));
      selection.clear();
    } catch (err) {
      console.error(consoleLine, err);
      toast.show(failure);
    } finally {
      exporting.end(ticket);
    }
  };

  const exportCopies = () => {
    const ids = selection.ids;
    if (ids.length === 0) return;
    void runExport(
      () => ExportFiles(ids),
      (paths) => texts.filesExported(ids.length, paths),
      texts.exportFailed,
      "Export failed:",
    );
  };

  const exportZip = () => {
    const ids = selection.ids;
    if (ids.length < 2 || folder === null) return;
    void runExport(
      () => ExportZipFolders([folder.id], ids),
      texts.zipCreated,
      texts.zipExportFailed,
      "ZIP export failed:",
    );
  };

  const deleteSelected = async () => {
    const ids = selection.ids;
    if (ids.length === 0) return;
    setQuestion(null);
    const ticket = deleting.begin();
    try {
      await DeleteFiles(ids);
      removeFiles(ids);
      toast.show(texts.filesDeleted(ids.length));
      selection.clear();
    } catch (err) {
      console.error("Delete failed:", err);
      toast.show(texts.deleteFailed);
    } finally {
      deleting.end(ticket);
    }
  };

  // A name that was nothing but markup is no name either.
  const title = `Received > ${sanitizeText(folder?.name ?? "") || "Folder"}`;
  const copies = texts.exportQuestion(n);
  const zip = texts.zipQuestion(n);
  const removal = texts.deleteQuestion(n);
  return (
    <Screen>
      {loading ? (
        <>
          <Heading text="Loading..." />
          <InfoBox>Loading files...</InfoBox>
        </>
      ) : error !== null ? (
        <>
          <Heading text="Error" />
          <ErrorBox>{error}</ErrorBox>
        </>
      ) : files.length === 0 ? (
        <>
          <Heading text={title} />
          <InfoBox $bold>{texts.noFiles}</InfoBox>
        </>
      ) : (
        <>
          <Heading text={title} />
          <ActionBar visible={n > 0}>
            <ActionButton icon={exportIcon} label="EXPORT" onClick={() => ask("export")} />
            {n > 1 && <ActionButton icon={zipIcon} label="EXPORT AS ZIP" onClick={() => ask("zip")} />}
            <ActionButton icon={trashIcon} label="DELETE" onClick={() => ask("delete")} />
          </ActionBar>
          <FileTable files={files} selection={selection} />
        </>
      )}
      <ConfirmDialog
        isOpen={question === "export"}
        onClose={() => setQuestion(null)}
        onConfirm={exportCopies}
        title={copies.title}
        confirmButtonText="EXPORT"
      >
        <Paragraphs texts={copies.paragraphs} />
      </ConfirmDialog>
      <ConfirmDialog
        isOpen={question === "zip"}
        onClose={() => setQuestion(null)}
        onConfirm={exportZip}
        title={zip.title}
        confirmButtonText="EXPORT"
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

function Heading({ text }: { text: string }) {
  return (
    <TitleRow>
      <Title>{text}</Title>
    </TitleRow>
  );
}
