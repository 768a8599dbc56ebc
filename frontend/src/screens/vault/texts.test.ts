// What both lists say about one and about several items, side by side, so a
// singular that leaks into a plural (or the reverse) stands out.
import { describe, expect, it } from "vitest";

import * as files from "../folder/texts";
import * as folders from "../received/texts";
import { folderOf } from "./paths";

const reminder = "Remember that for now, it is not possible to re-import files from your computer into Nivra.";
const exportDir = "/home/ana/Documents/Exports";

describe("questions", () => {
  it.each([
    [
      "folders as ZIP",
      folders.zipQuestion,
      {
        title: "Export folder as ZIP?",
        paragraphs: [
          "Exporting this folder will create ZIP archive that is accessible, unencrypted, outside of Nivra.",
          reminder,
        ],
      },
      {
        title: "Export 3 folders as ZIP?",
        paragraphs: [
          "Exporting these 3 folders will create ZIP archives that are accessible, unencrypted, outside of Nivra.",
          reminder,
        ],
      },
    ],
    [
      "deleting folders",
      folders.deleteQuestion,
      {
        title: "Delete folder?",
        paragraphs: [
          "Deleting this folder will permanently delete it and all files inside from Nivra. This action cannot be reversed.",
        ],
      },
      {
        title: "Delete 3 folders?",
        paragraphs: [
          "Deleting these 3 folders will permanently delete them and all files inside from Nivra. This action cannot be reversed.",
        ],
      },
    ],
    [
      "exporting files",
      files.exportQuestion,
      {
        title: "Export file?",
        paragraphs: ["Exporting this file will create a copy that is accessible, unencrypted, outside of Nivra.", reminder],
      },
      {
        title: "Export 3 files?",
        paragraphs: ["Exporting these 3 files will create copies that are accessible, unencrypted, outside of Nivra.", reminder],
      },
    ],
    [
      "deleting files",
      files.deleteQuestion,
      {
        title: "Delete file?",
        paragraphs: [
          "Deleting this file will delete it from Nivra and the system. This action is permanent and cannot be reversed.",
        ],
      },
      {
        title: "Delete 3 files?",
        paragraphs: [
          "Deleting these 3 files will delete them from Nivra and the system. This action is permanent and cannot be reversed.",
        ],
      },
    ],
  ])("%s, for one and for three", (_case, question, one, three) => {
    expect(question(1)).toEqual(one);
    expect(question(3)).toEqual(three);
  });

  it("files as ZIP are only ever asked about several", () => {
    expect(files.zipQuestion(2)).toEqual({
      title: "Export files as ZIP?",
      paragraphs: [
        "Exporting these 2 files will create a ZIP archive that is accessible, unencrypted, outside of Nivra.",
        reminder,
      ],
    });
  });
});

describe("reports", () => {
  it.each([
    ["one folder as ZIP", folders.zipExported(1, [`${exportDir}/Trip.zip`]), `Folder exported as ZIP: ${exportDir}/Trip.zip`],
    [
      "three folders as ZIP",
      folders.zipExported(3, [`${exportDir}/Trip.zip`, `${exportDir}/Work.zip`, `${exportDir}/Misc.zip`]),
      `3 folders exported as ZIP files to: ${exportDir}`,
    ],
    // the count is what the backend wrote, not what was asked for
    [
      "three folders, two written",
      folders.zipExported(3, [`${exportDir}/Trip.zip`, `${exportDir}/Misc.zip`]),
      `2 folders exported as ZIP files to: ${exportDir}`,
    ],
    [
      "two folders, one written",
      folders.zipExported(2, [`${exportDir}/Misc.zip`]),
      `1 folder exported as ZIP files to: ${exportDir}`,
    ],
    ["one folder deleted", folders.foldersDeleted(1), "Folder deleted successfully"],
    ["three folders deleted", folders.foldersDeleted(3), "3 folders deleted successfully"],
    ["one file", files.filesExported(1, [`${exportDir}/a.txt`]), `File exported successfully to: ${exportDir}/a.txt`],
    [
      "three files, two written",
      files.filesExported(3, [`${exportDir}/a.txt`, `${exportDir}/b-1.txt`]),
      `2 files exported successfully to: ${exportDir}`,
    ],
    [
      "two files, one written",
      files.filesExported(2, [`${exportDir}/b-1.txt`]),
      `1 file exported successfully to: ${exportDir}`,
    ],
    ["files as ZIP", files.zipCreated([`${exportDir}/Trip-1.zip`]), `ZIP file created successfully: ${exportDir}/Trip-1.zip`],
    ["one file deleted", files.filesDeleted(1), "File deleted successfully"],
    ["three files deleted", files.filesDeleted(3), "3 files deleted successfully"],
  ])("%s", (_case, shown, expected) => {
    expect(shown).toBe(expected);
  });

  it.each([
    ["/home/ana/Documents/Exports/a.txt", "/home/ana/Documents/Exports"],
    ["C:\\Users\\Ana\\Documents\\Exports\\a.txt", "C:\\Users\\Ana\\Documents\\Exports"],
    ["/x/a\\b.txt", "/x/a"],
    ["a.txt", "a.txt"],
  ])("the folder of %s is %s", (path, folder) => {
    expect(folderOf(path)).toBe(folder);
  });
});
