// Sending real batches to the backend under test, as a phone would: the
// receiver is started and answered through the page's bridge, the files go
// over TLS with the real nivra-send, on 127.0.0.1 only.
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));

// NIVRA_SEND names another build's nivra-send; by default the one beside
// the default nivra-devhost.
export function nivraSendPath() {
  return process.env.NIVRA_SEND ? resolve(process.env.NIVRA_SEND) : resolve(here, "../../build/nivra-send");
}

// The receiver must not take the default port, which a real Nivra or another
// test run may hold: the settings file names a free one. Written before the
// vault is unlocked, which is when the backend reads it. The port comes from
// below the ephemeral range: one the kernel just handed to a probe can come
// back as the source port of the page's next connection to the host, and the
// receiver's bind on every interface then fails.
export async function useFreePort(home) {
  const low = Number(readFileSync("/proc/sys/net/ipv4/ip_local_port_range", "utf8").trim().split(/\s+/)[0]);
  let port = 0;
  for (let tries = 0; tries < 200 && port === 0; ++tries) {
    const candidate = 10000 + Math.floor(Math.random() * Math.max(1, low - 10000));
    port = await new Promise((done) => {
      const probe = createServer();
      probe.once("error", () => done(0));
      // No host: every interface, IPv6 and IPv4 where the system has IPv6.
      probe.listen(candidate, () => probe.close(() => done(candidate)));
    });
  }
  if (port === 0) throw new Error("no free port below the ephemeral range");
  mkdirSync(home.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "desktop-settings.toml"),
    `maxFileSizeBytes = 3000000000\nmaxFileCount = 1000\ndefaultPort = ${port}\n`,
  );
  return port;
}

// Listeners in the page that play the user's part: every registration is
// confirmed and every batch accepted, and the certificate's fingerprint is
// kept for the sender. Installed once per page load; they count what they
// answered so a test can see that the answers really went through the bridge.
async function installAnswering(page) {
  await page.evaluate(async () => {
    if (window.nivraSendAnswers) return;
    const { App } = window.nivra.app;
    const { on } = window.nivra.events;
    const answers = { hashes: [], confirmed: 0, accepted: [], failures: [] };
    window.nivraSendAnswers = answers;
    on("certificate-hash", (hash) => answers.hashes.push(hash));
    on("register-request-received", () => {
      App.ConfirmRegistration().then(
        () => answers.confirmed++,
        (err) => answers.failures.push(`ConfirmRegistration: ${err}`),
      );
    });
    on("prepare-upload-request", (request) => {
      App.AcceptTransfer(request.sessionId).then(
        () => answers.accepted.push({ title: request.title, files: request.files.map((f) => f.fileName) }),
        (err) => answers.failures.push(`AcceptTransfer: ${err}`),
      );
    });
    // The page's event stream opens as the page loads; an event reaches it
    // only once the host counts the stream.
    while ((await App.TestEmit("ping-received", {})) < 1) await new Promise((r) => setTimeout(r, 10));
  });
}

function answers(page) {
  return page.evaluate(() => window.nivraSendAnswers);
}

// Starts the receiver on `port` and reads what its QR code would show.
async function startReceiver(page, port) {
  const before = (await answers(page)).hashes.length;
  await page.evaluate((p) => window.nivra.app.App.StartServer(p), port);
  // The fingerprint event is emitted during the start; its delivery may lag.
  let state = await answers(page);
  while (state.hashes.length === before) {
    await page.waitForTimeout(10);
    state = await answers(page);
  }
  const pin = await page.evaluate(() => window.nivra.app.App.GetServerPIN());
  return { pin, fingerprint: state.hashes.at(-1) };
}

// Runs nivra-send to its end; resolves with its exit status and output.
export function runNivraSend(args, { binary = nivraSendPath() } = {}) {
  return new Promise((done, fail) => {
    const child = spawn(binary, args, { stdio: ["ignore", "pipe", "pipe"] });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (chunk) => (stdout += chunk));
    child.stderr.on("data", (chunk) => (stderr += chunk));
    child.once("error", fail);
    child.once("exit", (code, signal) => done({ code: code ?? signal, stdout, stderr }));
  });
}

// Sends `paths` as one batch titled `title` to the unlocked backend behind
// `page`, and stops the receiver afterwards. Fails unless every file was
// stored.
export async function sendBatch(page, { port, title, paths }) {
  await installAnswering(page);
  const { pin, fingerprint } = await startReceiver(page, port);
  try {
    const args = ["--address", "127.0.0.1", "--port", String(port), "--pin", pin, "--fingerprint", fingerprint];
    const sent = await runNivraSend([...args, "--title", title, "--json", "--", ...paths]);
    const state = await answers(page);
    if (sent.code !== 0 || state.failures.length > 0) {
      throw new Error(`nivra-send ended with ${sent.code}: ${sent.stderr}${state.failures.join("\n")}`);
    }
    return { report: JSON.parse(sent.stdout), answers: state };
  } finally {
    await page.evaluate(() => window.nivra.app.App.StopServer());
  }
}
