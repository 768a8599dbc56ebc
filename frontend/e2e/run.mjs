// The page against nivra-devhost in headless chromium.
//
//   node e2e/run.mjs [--devhost PATH] [--output DIR]
//
// Defaults: ../build/nivra-devhost and ../build/e2e, relative to frontend/.
import { fileURLToPath } from "node:url";
import { resolve } from "node:path";

import { runFlows } from "./harness.mjs";
import { flows } from "./flows.mjs";

const here = fileURLToPath(new URL(".", import.meta.url));
const options = { devhost: resolve(here, "../../build/nivra-devhost"), output: resolve(here, "../../build/e2e") };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i++) {
  if (argv[i] === "--devhost") options.devhost = resolve(argv[++i]);
  else if (argv[i] === "--output") options.output = resolve(argv[++i]);
  else {
    console.error(`usage: node e2e/run.mjs [--devhost PATH] [--output DIR]`);
    process.exit(2);
  }
}

const failures = await runFlows(flows, options);
process.exit(failures === 0 ? 0 : 1);
