// The viewer against the real backend: files sent with nivra-send are opened
// in place, read from the vault through the content path, and never leave a
// copy on disk. Received markup must never run in the page, whose origin
// holds the bridge.
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { lstatSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";
import { deflateSync } from "node:zlib";

import { runTemp, sharedTemp } from "./scratch.mjs";
import { sendBatch, useFreePort } from "./send.mjs";
import { waitForPath } from "./shell-flows.mjs";

const password = "correct horse";
const fixtures = new URL("./fixtures/", import.meta.url);

// ---- Files made for the flows, each holding the run's marker ----

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, "latin1"), data]);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}

// A solid picture of one colour, with the marker in a text chunk.
export function png(width, height, [r, g, b], marker) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.concat([Buffer.from([0]), Buffer.from(Array.from({ length: width }, () => [r, g, b]).flat())]);
  const pixels = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    pngChunk("IHDR", header),
    pngChunk("tEXt", Buffer.from(`Comment\0${marker}`, "latin1")),
    pngChunk("IDAT", deflateSync(pixels)),
    pngChunk("IEND", Buffer.alloc(0)),
  ]);
}

// A PDF of `pages` pages, each with one line of text.
function pdf(pages, marker) {
  const objects = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    `<< /Type /Pages /Kids [${Array.from({ length: pages }, (_, i) => `${4 + 2 * i} 0 R`).join(" ")}] /Count ${pages} >>`,
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  ];
  for (let i = 0; i < pages; i++) {
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Resources << /Font << /F1 3 0 R >> >> /Contents ${5 + 2 * i} 0 R >>`,
    );
    const text = `BT /F1 18 Tf 20 100 Td (Page ${i + 1} ${marker}) Tj ET`;
    objects.push(`<< /Length ${text.length} >>\nstream\n${text}\nendstream`);
  }
  let out = "%PDF-1.4\n";
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, "0")} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, "latin1");
}

// A little over 1 MiB of text with markup in it, so the cut and the text
// node both show.
function longText(marker) {
  const line = `<b>${marker}</b> & not bold\n`;
  return Buffer.from(line.repeat(Math.ceil((1024 * 1024 + 4096) / line.length)), "utf8");
}

function writeFiles(root, files) {
  const dir = join(root, "outgoing");
  mkdirSync(dir, { recursive: true });
  return files.map(({ name, bytes }) => {
    writeFileSync(join(dir, name), bytes);
    return { name, bytes, full: join(dir, name) };
  });
}

// ---- Driving the page ----

async function newVault(page, url) {
  await page.goto(url);
  await page.getByLabel("Confirm Password").fill(password);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "SAVE" }).click();
  await waitForPath(page, "/");
}

// Sends `files` as one batch and opens its folder from a fresh folder list.
async function sendAndOpen(page, home, title, files, { port, beforeOpening } = {}) {
  port ??= await useFreePort(home);
  await sendBatch(page, { port, title, paths: files.map((f) => f.full) });
  beforeOpening?.();
  // The folder list is read as it appears: away and back shows the new one.
  await page.getByRole("navigation").getByRole("link", { name: "Settings" }).click();
  await waitForPath(page, "/settings");
  await page.getByRole("navigation").getByRole("link", { name: "Received" }).click();
  await waitForPath(page, "/");
  await page.locator("main tbody tr").filter({ has: page.getByText(title, { exact: true }) }).dblclick();
  await page.locator("main tbody tr").first().waitFor();
  // The names as the rows show them, without their icons.
  const listed = await page.locator("main tbody tr td:nth-child(2) > span > span:last-child").allTextContents();
  const folders = await page.evaluate(() => window.nivra.app.App.GetStoredFolders());
  const folderId = folders.find((f) => f.name === title).id;
  const { files: stored } = await page.evaluate((id) => window.nivra.app.App.GetFilesInFolder(id), folderId);
  return { folderId, listed, stored, port };
}

function row(page, name) {
  return page.locator("main tbody tr").filter({ has: page.getByText(name, { exact: true }) });
}

function viewer(page) {
  return page.getByRole("dialog").filter({ has: page.locator("#viewer-name") });
}

async function shownName(page) {
  return viewer(page).locator("#viewer-name").textContent();
}

// Waits for the viewer to show `name`, then for `ready` inside it.
async function expectShown(page, name, ready) {
  await viewer(page).locator("#viewer-name").filter({ hasText: name }).waitFor();
  if (ready) await viewer(page).locator(ready).first().waitFor();
}

// From the file shown to another, by the arrow keys, one file at a time.
async function stepTo(page, listed, from, to) {
  const start = listed.indexOf(from);
  const end = listed.indexOf(to);
  for (let i = start; i !== end; ) {
    i += end > i ? 1 : -1;
    await page.keyboard.press(end > start ? "ArrowRight" : "ArrowLeft");
    await expectShown(page, listed[i]);
  }
}

// ---- No trace on disk ----

// Every regular file below `dir`, skipping `skip` and links. Folders named
// "outgoing" are where flows send from, this run's or one a killed run left.
function* filesBelow(dir, skip, skipOutgoing = true) {
  let entries;
  try {
    entries = readdirSync(dir);
  } catch {
    return;
  }
  for (const entry of entries) {
    const path = join(dir, entry);
    // A checkout of this project (this one, or another under /tmp) holds
    // the clip as a fixture.
    const fixtures = path.endsWith(join("frontend", "e2e", "fixtures"));
    if (skip.some((s) => path === s) || (skipOutgoing && (entry === "outgoing" || fixtures))) continue;
    let info;
    try {
      info = lstatSync(path);
    } catch {
      continue;
    }
    if (info.isDirectory()) yield* filesBelow(path, skip, skipOutgoing);
    else if (info.isFile() && info.size < 256 * 1024 * 1024) yield path;
  }
}

// The files holding any of `needles`, below the run's temporary folder
// (which holds the test's home and its XDG tree, and the browser's profile
// and cache) and the user's cache. The files sent from are left out. The
// machine's shared temporary folder is searched too, but only for the run's
// own `marker`: other programs' files there may hold the same fixtures.
function tracesOf(needles, marker, home, skip = [join(home.root, "outgoing")]) {
  const found = new Set();
  const search = (root, wanted, skipped) => {
    for (const path of filesBelow(root, skipped, skip.length > 0)) {
      let bytes;
      try {
        bytes = readFileSync(path);
      } catch {
        continue;
      }
      if (wanted.some((needle) => bytes.includes(needle))) found.add(path);
    }
  };
  for (const root of new Set([runTemp, process.env.XDG_CACHE_HOME ?? join(homedir(), ".cache")])) {
    search(root, needles, skip);
  }
  search(sharedTemp, [marker], [...skip, runTemp]);
  return [...found];
}

// A few slices from inside a file: found anywhere else, they are its bytes.
function slicesOf(bytes) {
  return [0.3, 0.5, 0.8].map((at) => bytes.subarray(Math.floor(bytes.length * at), Math.floor(bytes.length * at) + 48));
}

export const viewerFlows = [
  [
    "the viewer shows a picture, a text, a PDF and a video from the vault, steps through them, and leaves no copy on disk",
    async ({ page, url, home, output, problems }) => {
      const marker = `nivra-viewer-${randomBytes(12).toString("hex")}`;
      const video = readFileSync(new URL("clip.webm", fixtures));
      const files = writeFiles(home.root, [
        { name: "picture.png", bytes: png(320, 200, [200, 30, 60], marker) },
        { name: "long.txt", bytes: longText(marker) },
        { name: "pages.pdf", bytes: pdf(3, marker) },
        { name: "clip.webm", bytes: video },
        { name: "data.bin", bytes: Buffer.concat([Buffer.from(marker), randomBytes(2000)]) },
      ]);
      const ranges = [];
      page.on("request", (request) => {
        if (/\/files\/\d+\/content$/.test(new URL(request.url()).pathname)) {
          ranges.push([new URL(request.url()).pathname, request.headers().range ?? null]);
        }
      });
      await newVault(page, url);
      const { listed, stored } = await sendAndOpen(page, home, "Viewer", files);
      const idOf = (name) => stored.find((f) => f.name === name).id;

      // The picture's row shows a small picture of it, made in the page.
      const thumb = row(page, "picture.png").locator("img");
      await thumb.waitFor();
      assert.match(await thumb.getAttribute("src"), /^data:image\/jpeg;base64,/);
      assert.equal(await page.locator("main tbody img").count(), 1);

      // A double click opens a row; the picture comes at its own size.
      await row(page, "picture.png").dblclick();
      await expectShown(page, "picture.png", "img");
      const picture = viewer(page).locator("img");
      await page.waitForFunction(() => document.querySelector("[role=dialog] img")?.complete);
      assert.deepEqual(
        await picture.evaluate((img) => [img.naturalWidth, img.naturalHeight, new URL(img.src).pathname]),
        [320, 200, `/files/${idOf("picture.png")}/content`],
      );
      const at = listed.indexOf("picture.png");
      assert.match(await viewer(page).textContent(), new RegExp(`${at + 1} of ${files.length}`));
      await page.screenshot({ path: join(output, "viewer-picture.png") });

      // The arrows step through the folder's files in the list's order.
      if (at < listed.length - 1) {
        await page.keyboard.press("ArrowRight");
        await expectShown(page, listed[at + 1]);
        await page.keyboard.press("ArrowLeft");
      } else {
        await page.keyboard.press("ArrowLeft");
        await expectShown(page, listed[at - 1]);
        await page.keyboard.press("ArrowRight");
      }
      await expectShown(page, "picture.png", "img");
      // Escape closes, and the keyboard is back on the row.
      await page.keyboard.press("Escape");
      await viewer(page).waitFor({ state: "detached" });
      assert.equal(await row(page, "picture.png").evaluate((tr) => tr === document.activeElement), true);

      // Enter on a focused row opens it: the text's first MiB, as text, in
      // one request. The arrows above may have passed over the text (the
      // list's order is the order the files came in, which the uploads side
      // by side make vary) and begun a read that the step away cancelled;
      // only the requests from here on are this opening's.
      const opening = ranges.length;
      await row(page, "long.txt").focus();
      await page.keyboard.press("Enter");
      await expectShown(page, "long.txt", "pre");
      const text = viewer(page).locator("pre");
      assert.equal(await text.evaluate((pre) => pre.textContent.length), 1024 * 1024);
      assert.equal(await text.evaluate((pre) => pre.children.length), 0);
      assert.ok((await text.textContent()).startsWith(`<b>${marker}</b> & not bold\n`));
      await viewer(page).getByText("Only the first 1 MiB is shown.").waitFor();
      assert.deepEqual(
        ranges.slice(opening).filter(([path]) => path === `/files/${idOf("long.txt")}/content`),
        [[`/files/${idOf("long.txt")}/content`, "bytes=0-1048575"]],
      );

      // Previous and next by the viewer's buttons reach every file in turn.
      for (let i = listed.indexOf("long.txt"); i > 0; i--) {
        await viewer(page).getByRole("button", { name: "Previous file" }).click();
        await expectShown(page, listed[i - 1]);
      }
      assert.equal(await viewer(page).getByRole("button", { name: "Previous file" }).isDisabled(), true);
      for (let i = 0; i < listed.length - 1; i++) {
        await viewer(page).getByRole("button", { name: "Next file" }).click();
        await expectShown(page, listed[i + 1]);
      }
      assert.equal(await viewer(page).getByRole("button", { name: "Next file" }).isDisabled(), true);
      await viewer(page).getByRole("button", { name: "Close" }).click();

      // VIEW for one picked row: the PDF, every page drawn, and zoom.
      await row(page, "pages.pdf").click();
      await page.getByRole("button", { name: "VIEW", exact: true }).click();
      await expectShown(page, "pages.pdf", "canvas");
      await viewer(page).getByText("3 pages").waitFor();
      const canvases = viewer(page).locator("canvas");
      assert.equal(await canvases.count(), 3);
      const widths = () => canvases.evaluateAll((all) => all.map((c) => c.getBoundingClientRect().width));
      const drawnAt = (scale) =>
        page.waitForFunction(
          (width) => [...document.querySelectorAll("[role=dialog] canvas")].every((c) => c.getBoundingClientRect().width === width),
          Math.floor(300 * scale),
        );
      const zoom = async () => Number((await viewer(page).getByTestId("pdf-zoom").textContent()).replace("%", "")) / 100;
      // It opens at the width of the view (the pages are 300 points wide),
      // at most at 200 %, rounded down to 5 %.
      const room = await canvases.first().evaluate((c) => c.parentElement.clientWidth);
      const fitted = await zoom();
      assert.ok(fitted * 300 <= room, `${fitted} in ${room}`);
      assert.ok(fitted === 2 || fitted * 300 > room - 16 - 0.05 * 300, `${fitted} in ${room}`);
      assert.deepEqual(await widths(), Array(3).fill(Math.floor(300 * fitted)));
      // Something was drawn: the page is not all one colour.
      const inked = await canvases.first().evaluate((c) => {
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 4; i < data.length; i += 4) if (data[i] !== data[0]) return true;
        return false;
      });
      assert.equal(inked, true);
      // Zooming steps on from there, and "Fit width" comes back.
      const steps = [0.5, 0.75, 1, 1.25, 1.5, 2, 3];
      await viewer(page).getByRole("button", { name: "Zoom out" }).click();
      const smaller = steps.filter((step) => step < fitted).at(-1);
      await drawnAt(smaller);
      assert.equal(await zoom(), smaller);
      await viewer(page).getByRole("button", { name: "Fit width" }).click();
      await drawnAt(fitted);
      assert.equal(await viewer(page).getByRole("button", { name: "Fit width" }).isDisabled(), true);
      await viewer(page).getByRole("button", { name: "Zoom in" }).click();
      await drawnAt(steps.find((step) => step > fitted));
      await page.screenshot({ path: join(output, "viewer-pdf.png") });
      await page.keyboard.press("Escape");

      // The video: its length is known from the start, and a seek lands.
      await row(page, "clip.webm").dblclick();
      await expectShown(page, "clip.webm", "video");
      const played = await viewer(page)
        .locator("video")
        .evaluate(async (video) => {
          if (video.readyState < 1) await new Promise((r) => video.addEventListener("loadedmetadata", r, { once: true }));
          const duration = video.duration;
          video.currentTime = 1.5;
          await new Promise((r) => video.addEventListener("seeked", r, { once: true }));
          return { duration, at: video.currentTime, preload: video.preload, loop: video.loop };
        });
      assert.ok(Math.abs(played.duration - 2) < 0.1, `duration ${played.duration}`);
      assert.ok(Math.abs(played.at - 1.5) < 0.1, `seeked to ${played.at}`);
      assert.equal(played.preload, "metadata");
      assert.equal(played.loop, true);
      const videoRanges = ranges.filter(([path]) => path === `/files/${idOf("clip.webm")}/content`);
      assert.ok(videoRanges.some(([, range]) => range?.startsWith("bytes=")), JSON.stringify(videoRanges));
      await page.keyboard.press("Escape");

      // Other types: the details and EXPORT, nothing else.
      await row(page, "data.bin").dblclick();
      await expectShown(page, "data.bin");
      await viewer(page).getByText("No preview for this type").waitFor();
      assert.equal(await viewer(page).getByRole("button", { name: "EXPORT", exact: true }).isVisible(), true);
      await page.keyboard.press("Escape");
      await viewer(page).waitFor({ state: "detached" });

      assert.deepEqual(problems, []);
      // Nothing that was sent, nor any piece of it, is anywhere on disk
      // outside the vault: not in the home, the caches or /tmp.
      await page.context().close();
      const needles = [Buffer.from(marker), ...slicesOf(video)];
      assert.deepEqual(tracesOf(needles, Buffer.from(marker), home), []);
      // The search does see the files sent from, when it is let.
      const outgoing = join(home.root, "outgoing");
      assert.deepEqual(
        tracesOf(needles, Buffer.from(marker), home, []).filter((path) => path.startsWith(outgoing)).sort(),
        files.map((f) => f.full).sort(),
      );
    },
  ],
  [
    "received HTML and SVG never run in the page, a failed read says so, and the viewer exports, deletes and closes on lock",
    async ({ page, url, home, problems }) => {
      const marker = `nivra-hostile-${randomBytes(8).toString("hex")}`;
      // Each would delete every file and leave a mark, if it ever ran.
      const attack = `window.top.hostileRan='${marker}';(window.top.nivra||window.nivra).app.App.DeleteFiles([1,2,3,4,5,6]);`;
      const files = writeFiles(home.root, [
        {
          name: "page.html",
          bytes: Buffer.from(`<!doctype html><title>${marker}</title><script>${attack}</script><img src=x onerror="${attack}">`),
        },
        {
          name: "drawing.svg",
          bytes: Buffer.from(
            `<svg xmlns="http://www.w3.org/2000/svg" width="120" height="80" onload="${attack}">` +
              `<rect width="120" height="80" fill="#1a9e3c"/><script>${attack}</script></svg>`,
          ),
        },
        { name: "keep.bin", bytes: randomBytes(3000) },
        { name: "gone.bin", bytes: randomBytes(3000) },
      ]);
      await newVault(page, url);
      const { folderId, stored, listed, port } = await sendAndOpen(page, home, "Hostile", files);
      const idOf = (name) => stored.find((f) => f.name === name).id;

      // Every bridge call from here on, whoever makes it.
      const calls = [];
      await page.route("**/bridge/call", (route) => {
        calls.push(route.request().postDataJSON()?.method);
        return route.fallback();
      });

      // The content path answers with inert types and a sandbox, whatever
      // the peer claimed.
      const answers = await page.evaluate(async (ids) => {
        const out = {};
        for (const [name, id] of Object.entries(ids)) {
          const response = await fetch(`/files/${id}/content`);
          out[name] = ["content-type", "x-content-type-options", "content-security-policy", "cache-control"].map(
            (h) => response.headers.get(h),
          );
        }
        return out;
      }, { html: idOf("page.html"), svg: idOf("drawing.svg") });
      for (const name of ["html", "svg"]) {
        assert.deepEqual(answers[name], ["application/octet-stream", "nosniff", "sandbox; default-src 'none'", "no-store"]);
      }

      // The HTML is its source, as text.
      await row(page, "page.html").dblclick();
      await expectShown(page, "page.html", "pre");
      assert.match(await viewer(page).locator("pre").textContent(), /^<!doctype html><title>/);
      // The SVG is drawn, by <img> from a Blob.
      await stepTo(page, listed, "page.html", "drawing.svg");
      await expectShown(page, "drawing.svg", "img");
      await page.waitForFunction(() => document.querySelector("[role=dialog] img")?.complete);
      const drawing = await viewer(page)
        .locator("img")
        .evaluate((img) => ({ scheme: new URL(img.src).protocol, size: [img.naturalWidth, img.naturalHeight] }));
      assert.deepEqual(drawing, { scheme: "blob:", size: [120, 80] });
      assert.equal(await page.locator("iframe, object, embed").count(), 0);
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => window.hostileRan ?? null), null);
      assert.deepEqual(calls.filter((m) => m !== "ReportActivity"), []);
      await page.keyboard.press("Escape");

      // EXPORT in the viewer exports the file shown, after the usual question.
      await row(page, "keep.bin").dblclick();
      await expectShown(page, "keep.bin");
      await viewer(page).getByRole("button", { name: "EXPORT", exact: true }).click();
      const question = page.getByRole("dialog", { name: "Export file?" });
      await question.getByRole("button", { name: "EXPORT", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "File exported successfully" }).waitFor();
      const exported = readFileSync(join(home.env.HOME, "Documents", "Exports", "keep.bin"));
      assert.deepEqual(exported, files.find((f) => f.name === "keep.bin").bytes);
      assert.equal(await shownName(page), "keep.bin");

      // DELETE removes the file shown; the viewer goes on to a neighbour.
      await page.getByRole("dialog", { name: "Your files are exporting" }).waitFor({ state: "hidden" });
      await stepTo(page, listed, "keep.bin", "gone.bin");
      await viewer(page).getByRole("button", { name: "DELETE", exact: true }).click();
      await page.getByRole("dialog", { name: "Delete file?" }).getByRole("button", { name: "DELETE", exact: true }).click();
      await page.getByRole("status").filter({ hasText: "File deleted successfully" }).waitFor();
      assert.notEqual(await shownName(page), "gone.bin");
      const left = await page.evaluate((id) => window.nivra.app.App.GetFilesInFolder(id), folderId);
      assert.deepEqual(left.files.map((f) => f.name).sort(), ["drawing.svg", "keep.bin", "page.html"]);
      // Only what the user asked for reached the backend.
      assert.deepEqual(
        calls.filter((m) => m === "DeleteFiles" || m === "ExportFiles"),
        ["ExportFiles", "DeleteFiles"],
      );

      // A blob altered on disk before anything read it (its thumbnail would):
      // the backend refuses it whole, and the viewer says so in plain words.
      // The picture is the last blob of the vault (too large for the place
      // the deletion freed), so a byte shortly before the vault's end is in
      // its ciphertext.
      await page.keyboard.press("Escape");
      const padded = `${marker} ${randomBytes(8192).toString("hex")}`;
      const [tampered] = writeFiles(home.root, [{ name: "tampered.png", bytes: png(64, 64, [10, 20, 200], padded) }]);
      const alter = () => {
        const vault = [...filesBelow(home.env.XDG_DATA_HOME, [])].find((path) => path.endsWith(".nvault"));
        const bytes = readFileSync(vault);
        bytes[bytes.length - 16 - 1000] ^= 0x01;
        writeFileSync(vault, bytes);
      };
      const later = await sendAndOpen(page, home, "Tampered", [tampered], { port, beforeOpening: alter });
      const tamperedId = later.stored[0].id;
      await row(page, "tampered.png").dblclick();
      await expectShown(page, "tampered.png");
      await viewer(page).getByText("This file could not be shown.").waitFor();
      const refused = await page.evaluate(async (id) => {
        const response = await fetch(`/files/${id}/content`);
        return [response.status, (await response.arrayBuffer()).byteLength];
      }, tamperedId);
      assert.deepEqual(refused, [500, 0]);

      // The vault locking by itself while a file is shown (the idle lock,
      // without its wait: the backend locks and says so, as it does then)
      // closes the viewer; the content path then answers nothing.
      await page.evaluate(async () => {
        await window.nivra.app.App.LockApp();
        await window.nivra.app.App.TestEmit("locked-itself", { reason: "idle" });
      });
      await waitForPath(page, "/auth");
      assert.equal(await viewer(page).count(), 0);
      const locked = await page.evaluate(async (id) => {
        const response = await fetch(`/files/${id}/content`);
        return [response.status, (await response.arrayBuffer()).byteLength];
      }, idOf("keep.bin"));
      assert.deepEqual(locked, [403, 0]);
      // The two refusals the flow asked for are all the console saw.
      assert.deepEqual(problems.filter((p) => !/status of (403|500)/.test(p)), []);
    },
  ],
];
