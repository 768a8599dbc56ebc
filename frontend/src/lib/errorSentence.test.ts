import { describe, expect, it } from "vitest";

import { errorSentence, unknownErrorLead } from "./errorSentence";

describe("errorSentence", () => {
  // The backend's texts as the bridge hands them over, and what the user reads.
  it.each([
    ["invalid password", "That password is not right."],
    ["idle lock must be 0 to 1440 minutes", "Enter between 0 and 1440 minutes (0 means never)."],
    ["vault busy", "Nivra is still exporting, deleting or receiving. Wait until it has finished, then try again."],
    ["file service not initialized", "The vault is locked. Log in again, then try once more."],
    ["server service not initialized", "The vault is locked. Log in again, then try once more."],
    [
      "failed to export files",
      "Nivra could not write the copies into Documents/Exports. Check that it is a folder you can write to and that the disk has room.",
    ],
    [
      "failed to export zip folders",
      "Nivra could not write the ZIP archive into Documents/Exports. Check that it is a folder you can write to and that the disk has room.",
    ],
    ["error when deleting folders", "Nivra could not delete the folders. Their files are still in the vault."],
    ["start error", "Receiving could not start: the port may be taken by another program."],
    ["registration by PIN paused: too many wrong PINs", "Too many wrong PINs were tried. Draw a new PIN to go on."],
    ["no folder could be opened", "No file manager could be started to show the folder."],
    // Details the backend adds after a colon do not hide the rule.
    ["invalid settings file: line 3: expected a number", "The settings file cannot be read. Fix or remove it, then try again."],
  ])("%j reads %j", (backendText, sentence) => {
    expect(errorSentence(backendText)).toBe(sentence);
  });

  it.each([
    // A text that only begins like a known one is not that one.
    ["invalid passwords table", `${unknownErrorLead} invalid passwords table`],
    ["disk on fire", `${unknownErrorLead} disk on fire`],
    // A failure of the page itself, and a reason that is not even text.
    [new Error("the page is not running inside a Nivra host"), `${unknownErrorLead} the page is not running inside a Nivra host`],
    [undefined, `${unknownErrorLead} undefined`],
  ])("an unknown reason %j is shown whole after a lead-in", (reason, shown) => {
    expect(errorSentence(reason)).toBe(shown);
  });
});
