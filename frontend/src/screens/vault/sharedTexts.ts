// Texts that both vault lists use word for word.
export const reImportReminder = "Remember that for now, it is not possible to re-import files from your computer into Nivra.";
export const deleteFailed = "Delete failed. Please try again.";
