// The backend's error texts are written for its log: short, lower case, in
// its own words ("invalid password"). This is the one table that turns each
// into a sentence a person can act on; the first rule whose text the error
// starts with wins, so a text with details after a colon still matches.
// A text no rule knows is shown as it is, after a general lead-in, so
// nothing the backend said is ever hidden.
export const wrongPasswordSentence = "That password is not right.";

const sentences: [backendText: string, sentence: string][] = [
  ["invalid password", wrongPasswordSentence],
  ["password must be at least 6 characters", "The password needs at least 6 characters."],
  ["password must not exceed 1000 characters", "The password can have at most 1000 characters."],
  ["vault busy", "Nivra is still exporting, deleting or receiving. Wait until it has finished, then try again."],
  ["idle lock must be 0 to 1440 minutes", "Enter between 0 and 1440 minutes (0 means never)."],
  ["file service not initialized", "The vault is locked. Log in again, then try once more."],
  ["transfer service not initialized", "The vault is locked. Log in again, then try once more."],
  ["server service not initialized", "The vault is locked. Log in again, then try once more."],
  ["registration handler not initialized", "The vault is locked. Log in again, then try once more."],
  ["application not started", "Nivra has not finished starting. Wait a moment, then try again."],
  [
    "failed to export files",
    "Nivra could not write the copies into Documents/Exports. Check that it is a folder you can write to and that the disk has room.",
  ],
  [
    "failed to export zip folders",
    "Nivra could not write the ZIP archive into Documents/Exports. Check that it is a folder you can write to and that the disk has room.",
  ],
  ["no free export name", "Documents/Exports already holds too many files of that name. Move some away, then try again."],
  ["error when deleting files", "Nivra could not delete the files. They are still in the vault."],
  ["error when deleting folders", "Nivra could not delete the folders. Their files are still in the vault."],
  ["failed to get folders", "Nivra could not read the vault's folders."],
  ["failed to get files in folder", "Nivra could not read this folder's files."],
  ["invalid settings file", "The settings file cannot be read. Fix or remove it, then try again."],
  ["start error", "Receiving could not start: the port may be taken by another program."],
  ["no PIN in force: the server is not running", "Receiving has stopped. Start it again to get a new PIN."],
  ["registration by PIN paused: too many wrong PINs", "Too many wrong PINs were tried. Draw a new PIN to go on."],
  ["transfer not found", "That transfer has already ended."],
  ["transfer already completed", "That transfer has already ended."],
  ["no folder could be opened", "No file manager could be started to show the folder."],
];

export const unknownErrorLead = "Something went wrong:";

// The sentence for a rejection's reason, which is the backend's text as a
// plain string (see bridge.ts) or, from the page itself, anything at all.
export function errorSentence(reason: unknown): string {
  const text = reason instanceof Error ? reason.message : String(reason);
  const rule = sentences.find(([backendText]) => text === backendText || text.startsWith(`${backendText}:`));
  if (rule) return rule[1];
  return `${unknownErrorLead} ${text}`;
}
