// The run's own temporary folder. What a run leaves in a temporary folder
// (the throw-away homes, the browser's profile and cache, the host's own
// files) lands here, so that a flow looking for traces on disk reads this
// run's files and not those of whatever else runs on the machine; the folder
// goes when the run ends. Loaded before playwright-core, which names some of
// its folders as it loads.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

// The machine's temporary folder, shared with every other program.
export const sharedTemp = tmpdir();
export const runTemp = mkdtempSync(join(sharedTemp, "nivra-e2e-run-"));
process.env.TMPDIR = runTemp;

export function removeRunTemp() {
  rmSync(runTemp, { recursive: true, force: true });
}
