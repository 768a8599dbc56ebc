// The nearby-sharing screens against the real backend and the real sender:
// the QR code is read back from the page's image, nivra-send connects with
// what it holds (over 127.0.0.1 only) and the files land in the vault.
import assert from "node:assert/strict";
import { createServer } from "node:net";
import { request } from "node:https";
import { join } from "node:path";

import jsQR from "jsqr";

import { checkAccessibility, checkKeyboardReach } from "./harness.mjs";
import { makeFiles, startSender } from "./nearby-send.mjs";
import {
  authForm,
  createPassword,
  exitDialog,
  pathOf,
  serverRunning,
  sidebarEntry,
  useFreePort,
  waitForPath,
} from "./shell-flows.mjs";

const app = (page, method, ...args) =>
  page.evaluate(([m, a]) => window.nivra.app.App[m](...a), [method, args]);

// A picture once every animation that ends has ended; the spinners turn for
// ever and are not waited for.
async function shot(page, output, name) {
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every((a) => a.effect?.getTiming().iterations === Infinity || a.playState === "finished"),
  );
  await page.screenshot({ path: join(output, `nearby-${name}.png`) });
  await checkAccessibility(page, `nearby-${name}`);
  await checkKeyboardReach(page, `nearby-${name}`);
}

async function activeStep(page) {
  return (await page.locator("[aria-current=step]").textContent()).replace(/^\d+|^\u2713/, "");
}

async function waitForStep(page, label) {
  await page.locator("[aria-current=step]", { hasText: label }).waitFor();
}

const verification = (page) => page.getByRole("dialog", { name: "Verification" });

// A fresh vault, unlocked, on the Intro step; the hashes the backend
// announces from now on are collected in the page.
async function openNearbySharing(page, url, home) {
  const port = await useFreePort(home);
  await page.goto(url);
  await authForm(page);
  await createPassword(page, "correct horse");
  await waitForPath(page, "/");
  await sidebarEntry(page, "Nearby Sharing").click();
  await waitForPath(page, "/nearby-sharing");
  await page.getByRole("button", { name: "GET STARTED" }).waitFor();
  await page.evaluate(() => {
    window.certificateHashes = [];
    window.nivra.events.on("certificate-hash", (hash) => window.certificateHashes.push(hash));
  });
  return port;
}

async function getStarted(page) {
  await page.getByRole("button", { name: "GET STARTED" }).click();
  await waitForStep(page, "Connect");
}

// The PNG behind the page's QR image, pixel for pixel, decoded here.
async function readQRCode(page) {
  const image = page.getByRole("img", { name: "QR Code" });
  await image.waitFor();
  const picture = await image.evaluate(async (img) => {
    await img.decode();
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d");
    context.drawImage(img, 0, 0);
    const { data } = context.getImageData(0, 0, canvas.width, canvas.height);
    return {
      src: img.src.slice(0, 22),
      width: canvas.width,
      height: canvas.height,
      shownWidth: img.getBoundingClientRect().width,
      pixelRatio: window.devicePixelRatio,
      rendering: getComputedStyle(img).imageRendering,
      pixels: Array.from(data),
    };
  });
  const pixels = Uint8ClampedArray.from(picture.pixels);
  const decoded = jsQR(pixels, picture.width, picture.height);
  assert.ok(decoded, "the QR image does not decode");
  const colours = new Set();
  for (let i = 0; i < pixels.length; i += 4) colours.add(pixels.slice(i, i + 4).join(","));
  const at = (x, y) => pixels.slice((y * picture.width + x) * 4, (y * picture.width + x) * 4 + 3).join(",");
  return { ...picture, text: decoded.data, version: decoded.version, colours: [...colours].sort(), at };
}

// What the QR code must hold, asked from the backend and its event.
async function expectedPayload(page) {
  const hashes = await page.evaluate(() => window.certificateHashes);
  assert.equal(hashes.length, 1);
  return JSON.stringify({
    ip_address: await app(page, "GetLocalIPs"),
    port: await app(page, "GetDefaultPort"),
    certificate_hash: hashes[0],
    pin: await app(page, "GetServerPIN"),
  });
}

// Every text the counters showed, in order, from the moment this is called.
async function recordCounters(page) {
  await page.evaluate(() => {
    window.counterTexts = [];
    const note = () => {
      const header = [...document.querySelectorAll("div")].find((d) => d.textContent === "Receiving and encrypting files");
      const row = header?.parentElement?.children[1];
      if (!row) return;
      const [, files, bytes] = [...row.children].map((c) => c.textContent);
      const text = `${files} | ${bytes}`;
      if (window.counterTexts.at(-1) !== text) window.counterTexts.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

// A ping as the first request of a phone, over TLS with the shown
// certificate's fingerprint checked, to 127.0.0.1.
function ping(port, certificateHash) {
  return new Promise((resolve, reject) => {
    const call = request(
      { host: "127.0.0.1", port, path: "/api/v1/ping", method: "POST", rejectUnauthorized: false },
      (response) => {
        response.resume();
        response.on("end", () => resolve(response.statusCode));
      },
    );
    call.on("socket", (socket) =>
      socket.on("secureConnect", () => {
        const seen = socket.getPeerCertificate().fingerprint256.replaceAll(":", "").toLowerCase();
        if (seen !== certificateHash) call.destroy(new Error(`certificate ${seen} is not the one shown`));
      }),
    );
    call.on("error", reject);
    call.setHeader("Content-Type", "application/json");
    call.end("{}");
  });
}

// A register request from the loopback address `from`, as a stranger
// guessing the PIN would send it; resolves with the status once the page
// has decided.
function register(port, from, pin) {
  return new Promise((resolve, reject) => {
    const call = request(
      { host: "127.0.0.1", localAddress: from, port, path: "/api/v1/register", method: "POST", rejectUnauthorized: false },
      (response) => {
        response.resume();
        response.on("end", () => resolve(response.statusCode));
      },
    );
    call.on("error", reject);
    call.setHeader("Content-Type", "application/json");
    call.end(JSON.stringify({ pin, nonce: `${from}-${Math.random()}` }));
  });
}

// Every state the progress bar showed, and every byte report, from the
// moment this is called.
async function recordProgress(page) {
  await page.evaluate(() => {
    window.progressStates = [];
    window.reports = [];
    window.nivra.events.on("file-progress", (report) => window.reports.push(report));
    const note = () => {
      const bar = document.querySelector('[role="progressbar"]');
      if (!bar) return;
      const [arriving, speed] = [...bar.nextElementSibling.children].map((c) => c.textContent);
      const state = { now: Number(bar.getAttribute("aria-valuenow")), text: bar.getAttribute("aria-valuetext"), arriving, speed };
      const last = window.progressStates.at(-1);
      if (JSON.stringify(last) !== JSON.stringify(state)) window.progressStates.push(state);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

function sizesText(bytes) {
  const units = ["B", "KB", "MB", "GB"];
  let i = 0;
  while (i < units.length - 1 && bytes >= 1024 ** (i + 1)) i++;
  return `${Math.round((bytes / 1024 ** i) * 100) / 100} ${units[i]}`;
}

export const nearbyFlows = [
  [
    "nearby sharing in QR mode: the code holds the connection details and a batch of three arrives",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      assert.equal(await page.locator("main h2").textContent(), "Nearby Sharing: Receive Files");
      assert.deepEqual(await page.locator("nav li[data-phase]").evaluateAll((items) => items.map((i) => i.textContent)), [
        "1Intro",
        "2Connect",
        "3Accept",
        "4Receive",
        "5Results",
      ]);
      await shot(page, output, "1-intro");

      await getStarted(page);
      const qr = await readQRCode(page);
      assert.equal(qr.text, await expectedPayload(page));
      assert.equal(qr.src, "data:image/png;base64,");
      // A whole number of pixels a module, and a quiet zone of 4 modules
      // around a symbol of 17 + 4 * version modules; black on white and
      // nothing else; shown pixel for pixel, never rescaled.
      const modules = 17 + 4 * qr.version + 8;
      const scale = qr.width / modules;
      assert.ok(Number.isInteger(scale) && scale >= 2, `${qr.width}px for ${modules} modules`);
      assert.equal(qr.height, qr.width);
      assert.deepEqual(qr.colours, ["0,0,0,255", "255,255,255,255"]);
      assert.equal(qr.at(4 * scale - 1, 4 * scale - 1), "255,255,255");
      assert.equal(qr.at(4 * scale, 4 * scale), "0,0,0");
      assert.equal(qr.shownWidth * qr.pixelRatio, qr.width);
      assert.ok(qr.shownWidth >= 140 && qr.shownWidth <= 200, `shown ${qr.shownWidth}px wide`);
      assert.equal(qr.rendering, "pixelated");
      assert.deepEqual(
        await page.locator("nav li[data-phase]").evaluateAll((items) => items.map((i) => i.dataset.phase)),
        ["completed", "active", "pending", "pending", "pending"],
      );
      await shot(page, output, "2-connect-qr");

      const folder = makeFiles(home.root, [1500, 300_000, 42_000]);
      // One upload at a time: the counters below follow the files in turn.
      const sender = startSender(qr.text, { title: "Holiday <b>photos</b>", paths: [folder], parallel: 1 });
      // Nobody clicks: QR mode confirms the registration by itself.
      await waitForStep(page, "Accept");
      const request = page.getByText("The sender is trying to send you 3 files. Would you like to accept them?");
      await request.waitFor();
      assert.equal(await verification(page).count(), 0);
      const summary = await request.locator("xpath=following-sibling::div[1]/span").allTextContents();
      assert.deepEqual(summary, ["Holiday photos", "3 files", sizesText(343_500)]);
      // Whom it comes from (nivra-send gives no name, so its User-Agent
      // stands for it, as a browser's would), each file, and the room left.
      await page.getByText("From nivra-send/0.1").waitFor();
      const announcedFiles = await page.getByRole("list", { name: "Files to receive" }).locator("li").allTextContents();
      assert.deepEqual(
        announcedFiles.map((text) => text.replace(/^\P{L}+/u, "")),
        [`file-1.bin${sizesText(1500)}`, `file-2.bin${sizesText(300_000)}`, `file-3.bin${sizesText(42_000)}`],
      );
      assert.match(await page.getByText(/free after these files$/).textContent(), /^[\d.]+ (B|KB|MB|GB|TB) free after these files$/);
      await shot(page, output, "3-accept-request");

      // The sender is held while it waits for the answer, so that the
      // Receive step is drawn before any file comes, however fast the
      // files would come: the counters start at the first file with no
      // bytes, and never go back from there.
      await sender.said("waiting for the desktop to accept 3 files");
      sender.signal("SIGSTOP");
      await recordCounters(page);
      await page.getByRole("button", { name: "\u2713 ACCEPT" }).click();
      await waitForStep(page, "Receive");
      await page.getByText("0 of 3 stored").waitFor();
      sender.signal("SIGCONT");
      await page.getByText("You have successfully received 3 of 3 files from the sender.").waitFor();
      const counters = await page.evaluate(() => window.counterTexts);
      assert.equal(counters[0], `0 of 3 stored | ${sizesText(0)}/${sizesText(343_500)}`);
      const fileNumbers = counters.map((text) => Number(text.split(" ")[0]));
      assert.deepEqual(fileNumbers, [...fileNumbers].sort((a, b) => a - b));
      assert.equal(counters.at(-1), `3 of 3 stored | ${sizesText(343_500)}/${sizesText(343_500)}`);
      assert.equal(await activeStep(page), "Results");
      assert.equal(
        await page.getByText("Received files are in the folder").textContent(),
        'Received files are in the folder "Holiday photos"',
      );
      // Done, said in words beside the mark, in the theme's success colour.
      const done = page.getByText("Transfer complete");
      assert.equal(await done.evaluate((el) => getComputedStyle(el).color), "rgb(21, 128, 61)");
      await shot(page, output, "5-results");

      const sent = await sender.exited;
      assert.equal(sent.code, 0, sent.stderr);
      assert.deepEqual(
        sent.report.files.map((f) => f.status),
        ["stored", "stored", "stored"],
      );
      assert.equal(await serverRunning(page), false);

      await page.getByRole("button", { name: "VIEW FILES" }).click();
      await waitForPath(page, "/");
      const folders = await app(page, "GetStoredFolders");
      assert.deepEqual(
        folders.map((f) => [f.name, f.fileCount]),
        [["Holiday <b>photos</b>", 3]],
      );
      // The folder list shows the new folder, its name as text only.
      const listed = page.locator("main tbody tr", { hasText: "Holiday photos" });
      await listed.waitFor();
      assert.match(await listed.textContent(), /3 files/);
      await shot(page, output, "6-view-files");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "nearby sharing by hand: the details as text, ping and registration in the dialog, REJECT refuses the batch",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      await getStarted(page);
      await page.getByRole("button", { name: "CONNECT MANUALLY" }).click();
      await page.getByText("The sender needs to input the following to connect to your device.").waitFor();
      const pin = await app(page, "GetServerPIN");
      const port = await app(page, "GetDefaultPort");
      const rows = page.locator("dl > div");
      await rows.filter({ hasText: pin }).waitFor();
      await rows.filter({ hasText: String(port) }).waitFor();
      assert.deepEqual(await rows.evaluateAll((r) => r.map((row) => [...row.children].map((c) => c.textContent))), [
        ["IP ADDRESS", (await app(page, "GetLocalIPs")).join(", ")],
        ["PIN", pin],
        ["Port", String(port)],
      ]);
      await shot(page, output, "2-connect-manual");

      const [hash] = await page.evaluate(() => window.certificateHashes);
      assert.equal(await ping(port, hash), 200);
      const dialog = verification(page);
      await dialog.waitFor();
      assert.equal(await dialog.getByRole("button", { name: "WAITING FOR THE SENDER..." }).isDisabled(), true);
      const lines = (await dialog.locator("pre").textContent()).split("\n").map((line) => line.trim().split(" "));
      assert.equal(lines.length, 4);
      assert.ok(lines.every((groups) => groups.length === 4 && groups.every((g) => g.length === 4)));
      assert.equal(lines.flat().join(""), hash);
      await shot(page, output, "2-verification-waiting");

      const files = makeFiles(home.root, [2048, 4096, 8192]);
      const qrText = JSON.stringify({ ip_address: await app(page, "GetLocalIPs"), port, certificate_hash: hash, pin });
      const sender = startSender(qrText, { title: "Refused batch", paths: [files] });
      await dialog.getByRole("button", { name: "CONFIRM AND CONNECT" }).waitFor();
      // The two answers side by side at one width.
      const answers = await dialog
        .getByRole("button")
        .evaluateAll((buttons) => buttons.map((b) => b.getBoundingClientRect()).map((r) => [r.top, r.width]));
      assert.equal(answers.length, 2);
      assert.deepEqual(answers[0], answers[1]);
      await shot(page, output, "2-verification-confirm");
      await dialog.getByRole("button", { name: "CONFIRM AND CONNECT" }).click();
      await waitForStep(page, "Accept");
      assert.equal(await dialog.count(), 0);
      await page.getByText("Refused batch").waitFor();

      await page.getByRole("button", { name: "\u2715 REJECT" }).click();
      await page.getByText("Waiting for the sender to share files").waitFor();
      assert.equal(await activeStep(page), "Accept");
      const refused = await sender.exited;
      assert.equal(refused.code, 4, refused.stderr);
      assert.match(refused.stderr, /batch refused: 403/);
      await shot(page, output, "3-accept-waiting");
      assert.equal(await serverRunning(page), true);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "STOP TRANSFER in the middle of a batch ends it, stops the server and shows what arrived",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      await getStarted(page);
      const qr = await readQRCode(page);
      // The second file is large, so the sender can be paused while it is
      // still on its way; one upload at a time, so the third waits behind it.
      const files = makeFiles(home.root, [4096, 400 * 1024 * 1024, 4096]);
      const sender = startSender(qr.text, { title: "Cut short", paths: [files], parallel: 1 });
      await page.getByRole("button", { name: "\u2713 ACCEPT" }).click();
      await page.getByText("1 of 3 stored").waitFor();
      sender.signal("SIGSTOP");
      await shot(page, output, "4-receive");
      assert.equal(await activeStep(page), "Receive");

      // Every text of the step from the click on: the answer to STOP comes
      // before the server has stopped, however long that takes.
      await page.evaluate(() => {
        window.stopTexts = [];
        const note = () => {
          const text = document.querySelector("main section")?.textContent ?? "";
          if (window.stopTexts.at(-1) !== text) window.stopTexts.push(text);
        };
        new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
      });
      await page.getByRole("button", { name: "\u2715 STOP TRANSFER" }).click();
      await waitForStep(page, "Results");
      const texts = await page.evaluate(() => window.stopTexts);
      const stopping = texts.findIndex((text) => text.includes("Stopping\u2026"));
      const result = texts.findIndex((text) => text.includes("Stopped:"));
      assert.ok(stopping >= 0 && stopping < result, JSON.stringify(texts));
      const heading = page.getByText("Stopped:");
      assert.equal(await heading.textContent(), "Stopped: 1 of 3 files received, 2 not saved");
      assert.deepEqual(await page.getByRole("list", { name: "Not saved:" }).locator("li").allTextContents(), [
        "file-2.bin",
        "file-3.bin",
      ]);
      assert.doesNotMatch(await page.locator("main section").textContent(), /success|complete/i);
      assert.equal(await page.getByText("Transfer stopped").count(), 1);
      assert.equal(await serverRunning(page), false);
      await shot(page, output, "5-results-stopped");

      sender.signal("SIGCONT");
      const cut = await sender.exited;
      assert.notEqual(cut.code, 0);
      assert.ok(cut.report, `nivra-send wrote no report: ${JSON.stringify(cut)}`);
      assert.deepEqual(
        cut.report.files.map((f) => f.status === "stored"),
        [true, false, false],
      );
      const folders = await app(page, "GetStoredFolders");
      assert.deepEqual(
        folders.map((f) => [f.name, f.fileCount]),
        [["Cut short", 1]],
      );
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the Receive step's bar, bytes, rate and time left move while a 200 MiB file arrives beside small ones",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      await getStarted(page);
      const qr = await readQRCode(page);
      const sizes = [65_536, 200 * 1024 * 1024, 65_536];
      const total = sizes.reduce((a, b) => a + b, 0);
      const sender = startSender(qr.text, { title: "Big one", paths: [makeFiles(home.root, sizes)] });
      await page.getByRole("button", { name: "\u2713 ACCEPT" }).waitFor();
      await recordProgress(page);
      await page.getByRole("button", { name: "\u2713 ACCEPT" }).click();
      await waitForStep(page, "Receive");
      // The upload runs faster here than the reports come: the sender is
      // paused after each report, so that the bar has a few stops on its way
      // and the rate a few reports to be taken from.
      let reports = 0;
      for (let round = 0; round < 4; round++) {
        // A batch that is over sends no more reports: the checks below tell
        // what the bar showed until then.
        const next = await page.waitForFunction(
          (n) => {
            if (window.reports.length > n) return "report";
            return document.querySelector("[aria-current=step]")?.textContent.endsWith("Results") && "over";
          },
          reports,
          { polling: 5 },
        );
        if ((await next.jsonValue()) === "over") break;
        sender.signal("SIGSTOP");
        await new Promise((r) => setTimeout(r, 300));
        reports = await page.evaluate(() => window.reports.length);
        if (round === 3) await shot(page, output, "4-receive-progress");
        sender.signal("SIGCONT");
      }
      await waitForStep(page, "Results");
      const states = await page.evaluate(() => window.progressStates);

      const percents = states.map((s) => s.now);
      assert.deepEqual(percents, [...percents].sort((a, b) => a - b), "the bar never goes back");
      const between = new Set(percents.filter((p) => p > 0 && p < 100));
      assert.ok(between.size >= 2, `the bar moved through ${[...between]}`);
      for (const state of states) {
        assert.match(state.text, new RegExp(`^${state.now}%, .+/${sizesText(total)}(, finishing)?$`));
        // A full bar is never paired with a time left: the last bytes are
        // being made durable, and the step says so.
        if (state.now === 100) assert.doesNotMatch(state.speed, /left/);
      }
      assert.ok(
        states.some((s) => s.now < 100 && /^[\d.]+ (B|KB|MB|GB)\/s \u00b7 \d+ (s|min) left$/.test(s.speed)),
        `no rate among ${JSON.stringify(states.map((s) => s.speed))}`,
      );
      assert.ok(states.some((s) => s.arriving === "file-2.bin" && s.now > 0 && s.now < 100));

      const sent = await sender.exited;
      assert.equal(sent.code, 0, sent.stderr);
      assert.deepEqual(
        sent.report.files.map((f) => f.status),
        ["stored", "stored", "stored"],
      );
      assert.deepEqual(problems, []);
    },
  ],
  [
    "between a file's last byte and its being stored the Receive step says Finishing\u2026, and counts only what is stored",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      await page.evaluate(() => {
        window.announced = [];
        window.nivra.events.on("prepare-upload-request", (request) => window.announced.push(request));
      });
      await getStarted(page);
      const qr = await readQRCode(page);
      const sizes = [1500, 3000];
      const sender = startSender(qr.text, { title: "Durable", paths: [makeFiles(home.root, sizes)] });
      // The sender is held once it waits for the answer: from then on the
      // step moves only with the reports sent below through the backend's
      // own event channel, one at a time, each drawn before the next.
      await sender.said("waiting for the desktop to accept 2 files");
      sender.signal("SIGSTOP");
      await page.getByRole("button", { name: "\u2713 ACCEPT" }).click();
      await waitForStep(page, "Receive");
      const [batch] = await page.evaluate(() => window.announced);
      const [one, two] = batch.files;
      const emit = (name, payload) => app(page, "TestEmit", name, { sessionId: batch.sessionId, ...payload });
      const speed = page.locator('[role="progressbar"] + div > span').nth(1);
      const counter = page.getByText(/ of 2 stored$/);

      await emit("file-progress", { fileId: one.id, bytes: 1000, batchBytes: 1000, batchTotal: 4500 });
      assert.equal(await counter.textContent(), "0 of 2 stored");
      await emit("file-progress", { fileId: one.id, bytes: 1500, batchBytes: 1500, batchTotal: 4500 });
      await page.getByText("Finishing\u2026").waitFor();
      assert.equal(await counter.textContent(), "0 of 2 stored");
      await emit("file-received", { fileId: one.id, fileName: one.fileName, fileSize: 1500 });
      await page.getByText("1 of 2 stored").waitFor();
      await emit("file-progress", { fileId: two.id, bytes: 1000, batchBytes: 2500, batchTotal: 4500 });
      await page.waitForFunction(() => !document.body.textContent.includes("Finishing\u2026"));
      // The batch's last bytes: a full bar, and the words say it is not done.
      await emit("file-progress", { fileId: two.id, bytes: 3000, batchBytes: 4500, batchTotal: 4500 });
      await page.getByText("Finishing\u2026").waitFor();
      const bar = page.getByRole("progressbar");
      assert.equal(await bar.getAttribute("aria-valuenow"), "100");
      assert.equal(await bar.getAttribute("aria-valuetext"), `100%, ${sizesText(4500)}/${sizesText(4500)}, finishing`);
      assert.equal(await speed.textContent(), "Finishing\u2026");
      assert.equal(await counter.textContent(), "1 of 2 stored");
      await shot(page, output, "4-receive-finishing");
      await emit("file-received", { fileId: two.id, fileName: two.fileName, fileSize: 3000 });
      await waitForStep(page, "Results");
      sender.signal("SIGKILL");
      await sender.exited;
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a hundred wrong PINs from strangers draw a new PIN: the QR code shows it at once and the sender gets in with it",
    async ({ page, url, home }) => {
      await openNearbySharing(page, url, home);
      await getStarted(page);
      const old = await readQRCode(page);
      const oldPicture = await page.getByRole("img", { name: "QR Code" }).getAttribute("src");
      const { pin, port } = JSON.parse(old.text);
      const wrong = pin === "000000" ? "111111" : "000000";
      // Ten strangers, ten guesses each; the page confirms every one.
      const strangers = Array.from({ length: 10 }, async (_, i) => {
        const statuses = [];
        for (let n = 0; n < 10; n++) statuses.push(await register(port, `127.0.0.${i + 2}`, wrong));
        return statuses;
      });
      assert.deepEqual((await Promise.all(strangers)).flat(), Array(100).fill(401));

      // The new PIN comes to the page as an event, and the code is drawn
      // anew from it.
      await page.waitForFunction(
        (before) => document.querySelector("img[alt='QR Code']")?.getAttribute("src") !== before,
        oldPicture,
      );
      const qr = await readQRCode(page);
      assert.notEqual(JSON.parse(qr.text).pin, pin);
      assert.equal(qr.text, await expectedPayload(page));
      const sender = startSender(qr.text, { paths: [makeFiles(home.root, [1000])] });
      await waitForStep(page, "Accept");
      await page.getByRole("button", { name: "\u2713 ACCEPT" }).click();
      const sent = await sender.exited;
      assert.equal(sent.code, 0, sent.stderr);
    },
  ],
  [
    "a sender that says goodbye while the page is still on Connect sends it back to Intro",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      await getStarted(page);
      const qr = await readQRCode(page);
      await page.getByRole("button", { name: "CONNECT MANUALLY" }).click();
      const sender = startSender(qr.text, { paths: [makeFiles(home.root, [1000])] });
      await verification(page).getByRole("button", { name: "CONFIRM AND CONNECT" }).waitFor();
      // Approved behind the page's back, as a second window of the same
      // backend could: the peer gets its session while this page stays on
      // Connect, and leaves from there.
      await app(page, "ConfirmRegistration");
      await sender.said("waiting for the desktop to accept 1 file");
      assert.equal(await activeStep(page), "Connect");
      sender.signal("SIGINT");
      await waitForStep(page, "Intro");
      assert.equal(await verification(page).count(), 0);
      assert.equal(await serverRunning(page), false);
      const left = await sender.exited;
      assert.equal(left.code, 1, left.stderr);
      assert.match(left.stderr, /interrupted/);
      await shot(page, output, "1-intro-after-goodbye");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "leaving nearby sharing through the sidebar while receiving asks first, EXIT stops the server, and the page starts over",
    async ({ page, url, home, output, problems }) => {
      await openNearbySharing(page, url, home);
      await getStarted(page);
      await page.getByRole("button", { name: "CONNECT MANUALLY" }).click();
      await sidebarEntry(page, "Received").click();
      await exitDialog(page).waitFor();
      await shot(page, output, "exit-question");
      await exitDialog(page).getByRole("button", { name: "EXIT" }).click();
      await waitForPath(page, "/");
      while (await serverRunning(page)) await page.waitForTimeout(20);

      // Coming back starts at Intro, in QR mode.
      await sidebarEntry(page, "Nearby Sharing").click();
      await waitForPath(page, "/nearby-sharing");
      assert.equal(await activeStep(page), "Intro");
      await getStarted(page);
      await page.getByText("Show this QR code for the sender to scan.").waitFor();
      assert.equal(pathOf(page), "/nearby-sharing");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a server that cannot start says which port to free, and starts once it is free",
    async ({ page, url, home, output, problems }) => {
      const port = await openNearbySharing(page, url, home);
      const squatter = createServer();
      await new Promise((resolve) => squatter.listen(port, resolve));
      try {
        await page.getByRole("button", { name: "GET STARTED" }).click();
        const failure = page.getByRole("alert");
        await failure.waitFor();
        assert.equal(
          await failure.textContent(),
          `Nearby sharing could not start. Check that port ${port} is free and try again.`,
        );
        assert.equal(await activeStep(page), "Intro");
        await shot(page, output, "1-intro-start-failed");
      } finally {
        await new Promise((resolve) => squatter.close(resolve));
      }
      await getStarted(page);
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.deepEqual(problems, []);
    },
  ],
];
