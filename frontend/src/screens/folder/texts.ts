// What FolderFiles says about n selected files.
import { plural } from "../../lib/plural";
import { folderOf } from "../vault/paths";
import { reImportReminder } from "../vault/sharedTexts";

export { deleteFailed } from "../vault/sharedTexts";

export function exportQuestion(n: number) {
  const one = n === 1;
  return {
    title: one ? "Export file?" : `Export ${n} files?`,
    paragraphs: [
      `Exporting ${one ? "this file" : `these ${n} files`} will create ${one ? "a copy" : "copies"} that ${one ? "is" : "are"} accessible, unencrypted, outside of Nivra.`,
      reImportReminder,
    ],
  };
}

// Only offered for more than one file.
export function zipQuestion(n: number) {
  return {
    title: "Export files as ZIP?",
    paragraphs: [
      `Exporting these ${n} files will create a ZIP archive that is accessible, unencrypted, outside of Nivra.`,
      reImportReminder,
    ],
  };
}

export function deleteQuestion(n: number) {
  const one = n === 1;
  return {
    title: one ? "Delete file?" : `Delete ${n} files?`,
    paragraphs: [
      `Deleting ${one ? "this file" : `these ${n} files`} will delete ${one ? "it" : "them"} from Nivra and the system. This action is permanent and cannot be reversed.`,
    ],
  };
}

// `n` is how many files were asked for; the backend leaves out the ones it
// could not export, so `paths` may be shorter.
export function filesExported(n: number, paths: string[]): string {
  if (n === 1) return `File exported successfully to: ${paths[0] ?? ""}`;
  return `${plural(paths.length, "file", "files")} exported successfully to: ${folderOf(paths[0] ?? "")}`;
}

export function zipCreated(paths: string[]): string {
  return `ZIP file created successfully: ${paths[0] ?? ""}`;
}

export function filesDeleted(n: number): string {
  return n === 1 ? "File deleted successfully" : `${n} files deleted successfully`;
}

// The first words of a failure's toast; the reason follows (see errorSentence).
export const exportFailed = "Export failed.";
export const zipExportFailed = "ZIP export failed.";

export const exportProgress = {
  title: "Your files are exporting",
  message: "Please wait while your files are exporting. Do not close Nivra or the export may fail.",
};

export const deleteProgress = {
  title: "Deleting files",
  message: "Please wait while your files are being permanently deleted. Do not close Nivra or the deletion may fail.",
};

export const noFiles = "No files found in this folder.";
export const noFolderId = "No folder ID provided";
export const fetchFailed = "Failed to fetch files. Please ensure you are logged in.";
