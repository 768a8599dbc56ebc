// What ReceivedFolders says about n selected folders.
import { plural } from "../../lib/plural";
import { folderOf } from "../vault/paths";
import { reImportReminder } from "../vault/sharedTexts";

export { deleteFailed } from "../vault/sharedTexts";

export function zipQuestion(n: number) {
  const one = n === 1;
  return {
    title: one ? "Export folder as ZIP?" : `Export ${n} folders as ZIP?`,
    paragraphs: [
      `Exporting ${one ? "this folder" : `these ${n} folders`} will create ZIP ${one ? "archive" : "archives"} that ${one ? "is" : "are"} accessible, unencrypted, outside of Nivra.`,
      reImportReminder,
    ],
  };
}

export function deleteQuestion(n: number) {
  const one = n === 1;
  return {
    title: one ? "Delete folder?" : `Delete ${n} folders?`,
    paragraphs: [
      `Deleting ${one ? "this folder" : `these ${n} folders`} will permanently delete ${one ? "it" : "them"} and all files inside from Nivra. This action cannot be reversed.`,
    ],
  };
}

// `n` is how many folders were asked for; `paths` what the backend wrote.
export function zipExported(n: number, paths: string[]): string {
  if (n === 1) return `Folder exported as ZIP: ${paths[0] ?? ""}`;
  return `${plural(paths.length, "folder", "folders")} exported as ZIP files to: ${folderOf(paths[0] ?? "")}`;
}

export function foldersDeleted(n: number): string {
  return n === 1 ? "Folder deleted successfully" : `${n} folders deleted successfully`;
}

export const zipExportFailed = "Folder export failed.";

export const exportProgress = {
  title: "Your folders are exporting",
  message: "Please wait while your folders are being exported as ZIP files. Do not close Nivra or the export may fail.",
};

export const deleteProgress = {
  title: "Deleting folders",
  message:
    "Please wait while your folders and files are being permanently deleted. Do not close Nivra or the deletion may fail.",
};

export const emptyVault =
  "This is where the files you receive will be displayed. Click on \u201CNearby Sharing\u201D to get started.";
