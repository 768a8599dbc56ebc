// Runs the real nivra-send against the desktop under test, the way a phone
// would talk to it, always over the loopback address: the QR code lists the
// machine's network addresses, which a test must never connect to.
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { nivraSendPath } from "./send.mjs";

// Files with distinct contents and the given sizes, in a folder of their own
// under the flow's throw-away home; nivra-send sends them in name order.
export function makeFiles(root, sizes) {
  const folder = join(root, "outgoing");
  mkdirSync(folder, { recursive: true });
  sizes.forEach((size, index) => {
    const data = Buffer.alloc(size);
    for (let i = 0; i < size; i += 4096) data.writeUInt32LE((i * 2654435761 + index) >>> 0, i);
    writeFileSync(join(folder, `file-${index + 1}.bin`), data);
  });
  return folder;
}

// Starts one sender. `exited` resolves with its exit status and what it
// printed; the process can be signalled meanwhile (pause, resume, interrupt).
// `parallel` is the number of uploads at once (nivra-send's default if absent).
export function startSender(qrText, { title, paths, parallel }) {
  const args = ["--qr", qrText, "--address", "127.0.0.1", "--json"];
  if (title !== undefined) args.push("--title", title);
  if (parallel !== undefined) args.push("--parallel", String(parallel));
  const child = spawn(nivraSendPath(), [...args, ...paths], { stdio: ["ignore", "pipe", "pipe"] });
  let stdout = "";
  let stderr = "";
  child.stdout.on("data", (chunk) => (stdout += chunk));
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolveExit, reject) => {
    child.once("error", reject);
    child.once("exit", (code, signal) => {
      let report = null;
      try {
        report = JSON.parse(stdout.trim().split("\n").pop() ?? "");
      } catch {
        // no report: the sender ended before it could write one
      }
      resolveExit({ code, signal, report, stderr });
    });
  });
  return {
    exited,
    signal: (name) => child.kill(name),
    // Waits until the sender has said `text` on its standard error.
    said: async (text) => {
      while (!stderr.includes(text)) {
        if (child.exitCode !== null) throw new Error(`nivra-send ended before saying ${text}: ${stderr}`);
        await new Promise((r) => setTimeout(r, 20));
      }
    },
  };
}
