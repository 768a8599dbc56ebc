import { type ReactNode, useEffect, useMemo, useRef, useState } from "react";
import { useParams } from "react-router-dom";
import styled from "styled-components";

import exportIcon from "../../assets/icons/export-file-icon.svg";
import eyeIcon from "../../assets/icons/eye-icon.svg";
import trashIcon from "../../assets/icons/trash-icon.svg";
import zipIcon from "../../assets/icons/zip-icon.svg";
import { DeleteFiles, ExportFiles, ExportZipFolders, type FileInfo } from "../../bridge";
import { sanitizeText } from "../../lib/sanitizeText";
import { ActionBar, ActionButton } from "../vault/ActionBar";
import { ErrorBox, InfoBox, ListScreen, Title, TitleRow } from "../vault/ScreenParts";
import { type Question as VaultQuestion, QuestionDialog, VaultFeedback } from "../vault/VaultDialogs";
import { useListKeys } from "../vault/useListKeys";
import { useVaultScreen } from "../vault/useVaultScreen";
import { FileTable } from "./FileTable";
import { folderIdFrom } from "./folderId";
import * as texts from "./texts";
import { useFolderFiles } from "./useFolderFiles";
import { Viewer } from "./viewer/Viewer";

// The files of the folder the route names. A new folder id is a new screen,
// with nothing of the previous folder's selection, dialogs or answers.
export function FolderFiles() {
  const folderId = folderIdFrom(useParams().folderId);
  return <FolderView key={folderId ?? "none"} folderId={folderId} />;
}

type Question = "export" | "zip" | "delete";

function FolderView({ folderId }: { folderId: number | null }) {
  const { files, folder, loading, error, removeFiles } = useFolderFiles(folderId);
  const listIds = useMemo(() => files.map((file) => file.id), [files]);
  const screen = useVaultScreen<Question>(listIds);
  const { selection, question, setQuestion } = screen;
  // The file in the viewer, by id, so a deletion that shortens the list
  // does not move it to another file.
  const [viewing, setViewing] = useState<number | null>(null);
  const table = useRef<HTMLDivElement>(null);
  const viewIndex = viewing === null ? -1 : files.findIndex((file) => file.id === viewing);

  // While the viewer is open, its export and delete act on the file shown.
  const targetIds = viewIndex >= 0 ? [files[viewIndex].id] : selection.ids;
  const n = targetIds.length;
  const ask = (which: Question) => {
    if (which === "zip" ? n > 1 : n > 0) setQuestion(which);
  };

  const openViewer = (file: FileInfo) => setViewing(file.id);
  useListKeys(
    {
      remove: () => ask("delete"),
      // Enter on a row opens that row; elsewhere, the one file picked.
      open: () => n === 1 && setViewing(selection.ids[0]),
      selectAll: () => selection.setAll(true),
    },
    screen.listInFront && viewing === null && files.length > 0,
  );
  // For the selection, once the row the menu is on is part of it.
  const menu = (file: FileInfo) => [
    { label: "View", onSelect: () => setViewing(file.id) },
    { label: "Export", onSelect: () => setQuestion("export") },
    { label: "Delete", onSelect: () => setQuestion("delete"), destructive: true },
  ];
  // Back to the row of the file last shown, for the keyboard: once the
  // viewer has gone, since its focus trap holds the focus until then.
  const returnTo = useRef(-1);
  const closeViewer = () => {
    returnTo.current = viewIndex;
    setViewing(null);
  };
  useEffect(() => {
    if (viewing !== null || returnTo.current < 0) return;
    table.current?.querySelectorAll<HTMLElement>("tbody tr")[returnTo.current]?.focus();
    returnTo.current = -1;
  }, [viewing]);

  const exportCopies = () => {
    const ids = targetIds;
    if (ids.length === 0) return;
    void screen.run(screen.exporting, async () => (await ExportFiles(ids)) ?? [], {
      done: (paths) => texts.filesExported(ids.length, paths),
      failure: texts.exportFailed,
      consoleLine: "Export failed:",
      next: screen.showExports,
    });
  };

  const exportZip = () => {
    const ids = selection.ids;
    if (ids.length < 2 || folder === null) return;
    void screen.run(screen.exporting, async () => (await ExportZipFolders([folder.id], ids)) ?? [], {
      done: texts.zipCreated,
      failure: texts.zipExportFailed,
      consoleLine: "ZIP export failed:",
      next: screen.showExports,
    });
  };

  const deleteSelected = () => {
    const ids = targetIds;
    if (ids.length === 0) return;
    void screen.run(screen.deleting, () => DeleteFiles(ids), {
      done: () => {
        // The viewer moves on to the file after the deleted one, or the one
        // before when it was the last.
        if (viewIndex >= 0) {
          const rest = files.filter((file) => !ids.includes(file.id));
          setViewing(rest[Math.min(viewIndex, rest.length - 1)]?.id ?? null);
        }
        removeFiles(ids);
        return texts.filesDeleted(ids.length);
      },
      failure: texts.deleteFailed,
      consoleLine: "Delete failed:",
    });
  };

  // A name that was nothing but markup is no name either.
  const title = `Received > ${sanitizeText(folder?.name ?? "") || "Folder"}`;
  const close = () => setQuestion(null);
  const questions: Record<Question, VaultQuestion> = {
    export: { text: texts.exportQuestion(n), confirmButtonText: "EXPORT", onConfirm: exportCopies },
    zip: { text: texts.zipQuestion(n), confirmButtonText: "EXPORT", onConfirm: exportZip },
    delete: { text: texts.deleteQuestion(n), confirmButtonText: "DELETE", confirmVariant: "destructive", onConfirm: deleteSelected },
  };
  return (
    <ListScreen>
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
          <Heading text={title}>
            <ActionBar count={n} onClear={selection.clear}>
              {n === 1 && (
                <ActionButton icon={eyeIcon} label="VIEW" onClick={() => setViewing(selection.ids[0])} />
              )}
              <ActionButton icon={exportIcon} label="EXPORT" variant="primary" onClick={() => ask("export")} />
              {n > 1 && <ActionButton icon={zipIcon} label="EXPORT AS ZIP" onClick={() => ask("zip")} />}
              <ActionButton icon={trashIcon} label="DELETE" variant="destructive" onClick={() => ask("delete")} />
            </ActionBar>
          </Heading>
          <ListSlot ref={table}>
            <FileTable files={files} selection={selection} onOpen={openViewer} menu={menu} />
          </ListSlot>
        </>
      )}
      {viewIndex >= 0 && (
        <Viewer
          files={files}
          index={viewIndex}
          onMove={(index) => setViewing(files[index].id)}
          onClose={closeViewer}
          onExport={() => ask("export")}
          onDelete={() => ask("delete")}
          paused={question !== null || screen.exporting.shown || screen.deleting.shown}
        />
      )}
      <QuestionDialog question={question && questions[question]} onClose={close} />
      <VaultFeedback screen={screen} exportProgress={texts.exportProgress} deleteProgress={texts.deleteProgress} />
    </ListScreen>
  );
}

// Holds the list for the look-ups above without being a box of its own:
// the list's frame is the screen column's child in the layout.
const ListSlot = styled.div`
  display: contents;
`;

function Heading({ text, children }: { text: string; children?: ReactNode }) {
  return (
    <TitleRow>
      <Title>{text}</Title>
      {children}
    </TitleRow>
  );
}
