// Texts that both vault lists use word for word.
export const reImportReminder = "Remember that for now, it is not possible to re-import files from your computer into Nivra.";
export const deleteFailed = "Delete failed.";
export const showInFolderLabel = "Show in folder";
export const showInFolderFailed = "The export folder could not be shown.";
