// The vault's two lists against the real backend, with files that really
// came in over the network: the folder list, a folder's files, selection,
// export as copies and as ZIP archives, and deletion. Every flow unlocks a
// fresh vault, sends two batches with nivra-send and logs in again, so the
// lists are read from what the backend stored.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";

import { checkAccessibility, checkKeyboardReach, holdPageClock } from "./harness.mjs";
import { sendBatch, useFreePort } from "./send.mjs";
import { waitForPath } from "./shell-flows.mjs";

const password = "correct horse";
const markupName = "<img src=x onerror=alert(1)>beach.jpg";
const emptyVaultText =
  "This is where the files you receive will be displayed. Click on \u201CNearby Sharing\u201D to get started.";
const reminder = "Remember that for now, it is not possible to re-import files from your computer into Nivra.";

// A name cell reads as its icon's kind in brackets, then the name (see cells).
const icon = {
  picture: "[image]",
  movie: "[video]",
  page: "[text]",
  chart: "[chart]",
};

// What is sent: name on disk (under a sub-folder where two share a name),
// size, and what the file table should show for it.
const holiday = [
  { path: "photo.png", size: 1536, shown: "photo.png", icon: icon.picture, sizeText: "1.5 KB" },
  { path: "a/notes.txt", size: 12, shown: "notes.txt", icon: icon.page, sizeText: "12 B" },
  { path: "b/notes.txt", size: 2048, shown: "notes.txt", icon: icon.page, sizeText: "2 KB" },
  { path: "report.pdf", size: 2.5 * 1024 * 1024, shown: "report.pdf", icon: icon.page, sizeText: "2.5 MB" },
  { path: "clip.mp4", size: 3000, shown: "clip.mp4", icon: icon.movie, sizeText: "2.93 KB" },
  { path: "budget.xlsx", size: 1000, shown: "budget.xlsx", icon: icon.chart, sizeText: "1000 B" },
  { path: markupName, size: 5000, shown: "beach.jpg", icon: icon.picture, sizeText: "4.88 KB" },
];
const scan = [{ path: "scan.pdf", size: 100, shown: "scan.pdf", icon: icon.page, sizeText: "100 B" }];

function writeOutgoing(root, batch, name) {
  return batch.map((file) => {
    const full = join(root, "outgoing", name, file.path);
    mkdirSync(dirname(full), { recursive: true });
    const bytes = randomBytes(file.size);
    writeFileSync(full, bytes);
    return { ...file, full, bytes };
  });
}

// The sanitiser parses a name such as <img onerror=...> into an inert
// document; chromium checks the handler against the page's policy as it
// parses and reports the refusal, although such a document never runs it.
// Those reports are the policy at work; anything else is a fault.
function faults(problems) {
  return problems.filter((p) => !p.startsWith("console: Executing inline event handler violates"));
}

// The markup name's handler would open an alert if it ever ran.
function watchAlerts(page) {
  const alerts = [];
  page.on("dialog", (dialog) => {
    alerts.push(dialog.message());
    void dialog.dismiss();
  });
  return alerts;
}

// DELETE on a picked folder, and the question answered yes.
async function confirmFolderDeletion(page) {
  await confirm(
    page,
    "DELETE",
    "Delete folder?",
    ["Deleting this folder will permanently delete it and all files inside from Nivra. This action cannot be reversed."],
    "DELETE",
  );
}

// EXPORT on one picked file, and the question answered yes.
async function confirmFileExport(page) {
  await confirm(
    page,
    "EXPORT",
    "Export file?",
    ["Exporting this file will create a copy that is accessible, unencrypted, outside of Nivra.", reminder],
    "EXPORT",
  );
}

// The holiday photo picked and sent to export, as the user does it.
async function exportHolidayPhoto(page) {
  await openFolder(page, "Holiday");
  await row(page, "photo.png").click();
  await confirmFileExport(page);
}

// A picture of what the user sees once nothing moves any more.
async function shot(page, output, name) {
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState === "finished" || a.effect?.getTiming().iterations === Infinity),
  );
  await page.screenshot({ path: join(output, name) });
  await checkAccessibility(page, name);
  await checkKeyboardReach(page, name);
}

// What has the keyboard focus: its tag, its accessible label or text, and
// whether it shows a ring a user can see.
function focusedElement(page) {
  return page.evaluate(() => {
    const el = document.activeElement;
    const style = getComputedStyle(el);
    return {
      tag: el.tagName,
      text: el.getAttribute("aria-label") ?? el.textContent,
      ring: style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2,
      inDialog: el.closest("[role=dialog]") !== null,
    };
  });
}

// Presses `key`, at most `limit` times, until the focused element matches;
// not at all when it already does.
async function pressUntil(page, key, matches, limit = 20) {
  for (let i = 0; i <= limit; i++) {
    const focused = await focusedElement(page);
    if (matches(focused)) return focused;
    if (i < limit) await page.keyboard.press(key);
  }
  throw new Error(`${key} never reached the element looked for; at ${JSON.stringify(await focusedElement(page))}`);
}

const isRow = (f) => f.tag === "TR";

async function logInByKeyboard(page) {
  await pressUntil(page, "Tab", (f) => f.tag === "INPUT");
  await page.keyboard.type(password);
  await page.keyboard.press("Enter");
  await waitForPath(page, "/");
}

async function logIn(page) {
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "LOG IN" }).click();
  await waitForPath(page, "/");
}

// A fresh vault holding the batches "Holiday" (seven files of several types,
// two named notes.txt, one name holding markup) and "Scan" (one file), as the
// page lists them after logging in again.
async function vaultWithTwoBatches({ page, url, home }, logInAgain = logIn) {
  const sent = { holiday: writeOutgoing(home.root, holiday, "holiday"), scan: writeOutgoing(home.root, scan, "scan") };
  const alerts = await vaultWith({ page, url, home }, [["Holiday", sent.holiday], ["Scan", sent.scan]], logInAgain);
  return { ...sent, alerts };
}

// A fresh vault holding the batches given as [title, written files], as the
// page lists them after logging in again.
async function vaultWith({ page, url, home }, batches, logInAgain = logIn) {
  const alerts = watchAlerts(page);
  const port = await useFreePort(home);
  // For the reports that go by themselves (see holdPageClock).
  await page.clock.install();
  await page.goto(url);
  await page.getByLabel("Confirm Password").fill(password);
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "SAVE" }).click();
  await waitForPath(page, "/");
  await page.getByText(emptyVaultText).waitFor();

  let last;
  for (const [title, files] of batches) {
    last = await sendBatch(page, { port, title, paths: files.map((f) => f.full) });
    assert.deepEqual(last.report.files.map((f) => f.status), Array(files.length).fill("stored"));
  }
  // The page played the user: one registration confirmed and one batch
  // accepted per run, each with the files as announced.
  assert.equal(last.answers.confirmed, batches.length);
  assert.deepEqual(
    last.answers.accepted,
    batches.map(([title, files]) => ({ title, files: files.map((f) => basename(f.path)) })),
  );

  // Locking and logging in again shows the list as it is now.
  await page.getByRole("button", { name: "Lock" }).click();
  await waitForPath(page, "/auth");
  await logInAgain(page);
  await rows(page).first().waitFor();
  return alerts;
}

function rows(page) {
  return page.locator("main tbody tr");
}

function row(page, name, nth = 0) {
  return rows(page).filter({ has: page.getByText(name, { exact: true }) }).nth(nth);
}

// The text of each cell after the checkbox, row by row; a file's icon as
// "[kind]" before its name.
function cells(page, which = rows(page)) {
  return which.evaluateAll((trs) =>
    trs.map((tr) =>
      [...tr.querySelectorAll("td")].slice(1).map((td) => {
        const kind = td.querySelector("[data-file-kind]")?.dataset.fileKind;
        return (kind ? `[${kind}]` : "") + td.textContent;
      }),
    ),
  );
}

function selectedRows(page) {
  return page.locator("main tbody tr[aria-selected=true]");
}

function selectAll(page) {
  return page.getByRole("checkbox", { name: "Select all" });
}

async function selectAllState(page) {
  return selectAll(page).evaluate((box) => (box.indeterminate ? "mixed" : box.checked ? "all" : "none"));
}

function action(page, name) {
  return page.getByRole("button", { name, exact: true });
}

async function visibleActions(page) {
  const names = [];
  for (const name of ["EXPORT", "EXPORT AS ZIP", "DELETE"]) if (await action(page, name).isVisible()) names.push(name);
  return names;
}

function heading(page) {
  return page.locator("main section > div > h2");
}

// Opens the question with `actionName`, checks its words, and answers it.
async function confirm(page, actionName, title, body, answer) {
  await action(page, actionName).click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  assert.deepEqual(await dialog.locator("p").allTextContents(), body);
  await dialog.getByRole("button", { name: answer, exact: true }).click();
  await dialog.waitFor({ state: "hidden" });
}

// Waited for and read in one step: the toast goes by itself after a while.
// A report of an export carries the button that shows the exported files.
async function toastSays(page, message) {
  const text = await page.getByRole("status").filter({ hasText: message }).textContent();
  const next = /export|ZIP/.test(message) ? "Show in folder" : "";
  assert.equal(text, `\u2713${message}${next}\u00D7`);
}

// A failure's report: the warning sign, the words, Retry when it is
// offered, and the colours of a failure, not of a success.
async function failureSays(page, message, { retry = true } = {}) {
  const alert = page.getByRole("alert").filter({ hasText: message });
  assert.equal(await alert.textContent(), `!${message}${retry ? "Retry" : ""}\u00D7`);
  const look = await alert.evaluate((el) => [getComputedStyle(el).backgroundColor, getComputedStyle(el).color]);
  assert.deepEqual(look, ["rgb(185, 28, 28)", "rgb(255, 255, 255)"]);
  return alert;
}

function exportDir(home) {
  return join(home.env.HOME, "Documents", "Exports");
}

// Every entry of an archive with the SHA-256 of its bytes, read by Python's
// own ZIP reader, which also checks each entry's CRC.
function zipEntries(archive) {
  const script =
    "import sys, zipfile, json, hashlib\n" +
    "z = zipfile.ZipFile(sys.argv[1])\n" +
    "assert z.testzip() is None\n" +
    "print(json.dumps([[i.filename, hashlib.sha256(z.read(i)).hexdigest()] for i in z.infolist()]))";
  return JSON.parse(execFileSync("python3", ["-c", script, archive], { encoding: "utf8" }));
}

function entriesOf(files) {
  return files.map((f) => [basename(f.path), createHash("sha256").update(f.bytes).digest("hex")]);
}

const byName = (a, b) => (a[0] + a[1] < b[0] + b[1] ? -1 : 1);

// Keeps every bridge call of `method` from reaching the host until released,
// so what the page shows while the backend works can be looked at.
async function holdCalls(page, method) {
  const held = [];
  const passed = [];
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const handler = (route) => {
    if (route.request().postDataJSON()?.method !== method) return route.fallback();
    held.push(route.request().postDataJSON().args);
    passed.push(released.then(() => route.continue()));
    return passed.at(-1);
  };
  await page.route("**/bridge/call", handler);
  return {
    held,
    // The held calls go on to the host before the interception ends.
    release: async () => {
      release();
      await Promise.all(passed);
      await page.unroute("**/bridge/call", handler);
    },
  };
}

async function openFolder(page, name) {
  const folders = await page.evaluate(() => window.nivra.app.App.GetStoredFolders());
  const id = folders.find((f) => f.name === name).id;
  await row(page, name).dblclick();
  await waitForPath(page, `/folder/${id}`);
  await heading(page).filter({ hasText: `Received > ${name}` }).waitFor();
  return id;
}

// Back to the folder list by the sidebar, which lists afresh.
async function backToFolders(page) {
  await page.getByRole("navigation").getByRole("link", { name: "Received" }).click();
  await waitForPath(page, "/");
  await page.locator("main section").filter({ hasNotText: "Loading folders..." }).waitFor();
}

export const browseFlows = [
  [
    "the folder list and a folder's files show what was sent, and rows are picked by the selection rules",
    async ({ page, url, home, output, problems }) => {
      const sent = await vaultWithTwoBatches({ page, url, home });
      assert.equal(await heading(page).textContent(), "Received");
      const listed = await page.evaluate(() => window.nivra.app.App.GetStoredFolders());
      const shown = await cells(page);
      // In the backend's order, each with its count.
      assert.deepEqual(
        shown.map(([name, count]) => [name, count]),
        listed.map((f) => [f.name, `${f.fileCount} ${f.fileCount === 1 ? "file" : "files"}`]),
      );
      assert.deepEqual(shown.map(([name, count]) => [name, count]).sort(), [["Holiday", "7 files"], ["Scan", "1 file"]]);
      for (const [, , date] of shown) assert.match(date, /^[A-Z][a-z]{2} \d{1,2}, \d{4}$/);
      const folderIcons = await rows(page).evaluateAll((trs) =>
        trs.map((tr) => getComputedStyle(tr.querySelector("td:nth-child(2) [aria-hidden]")).backgroundImage),
      );
      for (const picture of folderIcons) assert.match(picture, /\/assets\/folder-icon\.[\w-]+\.svg/);
      assert.deepEqual(await visibleActions(page), []);
      await shot(page, output, "browse-folders.png");

      // A click picks a row alone; a click on the only picked row drops it.
      await row(page, "Holiday").click();
      assert.equal(await selectedRows(page).count(), 1);
      assert.deepEqual(await visibleActions(page), ["EXPORT AS ZIP", "DELETE"]);
      await shot(page, output, "browse-folders-selected.png");
      await row(page, "Holiday").click();
      assert.equal(await selectedRows(page).count(), 0);
      assert.deepEqual(await visibleActions(page), []);
      // Checkboxes add and remove; the header follows.
      await row(page, "Scan").getByRole("checkbox").check();
      assert.equal(await selectAllState(page), "mixed");
      await row(page, "Holiday").getByRole("checkbox").check();
      assert.equal(await selectAllState(page), "all");
      await selectAll(page).uncheck();
      assert.equal(await selectedRows(page).count(), 0);
      await selectAll(page).check();
      assert.equal(await selectedRows(page).count(), 2);
      await page.keyboard.press("Escape");
      assert.equal(await selectedRows(page).count(), 0);
      assert.equal(await selectAllState(page), "none");

      // A double click opens the folder: its files with icon, size and date.
      await openFolder(page, "Holiday");
      const files = await cells(page);
      assert.deepEqual(
        files.map(([name, size]) => [name, size]).sort(),
        holiday.map((f) => [f.icon + f.shown, f.sizeText]).sort(),
      );
      for (const [, , date] of files) assert.match(date, /^[A-Z][a-z]{2} \d{1,2}, \d{4}$/);
      // The name's markup is gone, not run.
      assert.equal(await page.locator("main img").count(), 0);
      await shot(page, output, "browse-files.png");

      await row(page, "photo.png").click();
      await row(page, "report.pdf").click();
      assert.deepEqual((await cells(page, selectedRows(page))).map(([name]) => name), [`${icon.page}report.pdf`]);
      assert.deepEqual(await visibleActions(page), ["EXPORT", "DELETE"]);
      await row(page, "clip.mp4").getByRole("checkbox").check();
      assert.deepEqual(await visibleActions(page), ["EXPORT", "EXPORT AS ZIP", "DELETE"]);
      await shot(page, output, "browse-files-selected.png");
      await page.keyboard.press("Escape");
      assert.equal(await selectedRows(page).count(), 0);
      assert.deepEqual(await visibleActions(page), []);
      assert.deepEqual(faults(problems), []);
      assert.deepEqual(sent.alerts, []);
    },
  ],
  [
    "files are exported as copies and as one ZIP archive that hold exactly what was sent",
    async ({ page, url, home, output, problems }) => {
      const sent = await vaultWithTwoBatches({ page, url, home });
      await openFolder(page, "Holiday");
      const dir = exportDir(home);
      const photo = sent.holiday.find((f) => f.path === "photo.png");

      await row(page, "photo.png").click();
      await action(page, "EXPORT").click();
      await page.getByRole("dialog", { name: "Export file?" }).waitFor();
      await shot(page, output, "browse-export-question.png");
      await page.keyboard.press("Escape");
      // The report stays until it is closed, however long the picture takes.
      const letClockRun = await holdPageClock(page);
      await confirmFileExport(page);
      await toastSays(page, `File exported successfully to: ${join(dir, "photo.png")}`);
      await shot(page, output, "browse-export-toast.png");
      assert.deepEqual(readFileSync(join(dir, "photo.png")), photo.bytes);
      assert.equal(await selectedRows(page).count(), 0);
      await page.getByRole("status").getByRole("button", { name: "Close" }).click();
      assert.equal(await page.getByRole("status").count(), 0);
      await letClockRun();

      // Two files of one name: two copies, the report names only the folder.
      await row(page, "notes.txt", 0).getByRole("checkbox").check();
      await row(page, "notes.txt", 1).getByRole("checkbox").check();
      await confirm(
        page,
        "EXPORT",
        "Export 2 files?",
        ["Exporting these 2 files will create copies that are accessible, unencrypted, outside of Nivra.", reminder],
        "EXPORT",
      );
      await toastSays(page, `2 files exported successfully to: ${dir}`);
      const copies = ["notes.txt", "notes-1.txt"].map((n) => readFileSync(join(dir, n)).toString("hex")).sort();
      const notes = sent.holiday.filter((f) => f.shown === "notes.txt").map((f) => f.bytes.toString("hex"));
      assert.deepEqual(copies, notes.sort());

      // ZIP only for two or more; the archive holds the picked files only.
      await row(page, markupName.replace(/<[^>]*>/, "")).click();
      assert.deepEqual(await visibleActions(page), ["EXPORT", "DELETE"]);
      await row(page, "photo.png").getByRole("checkbox").check();
      await confirm(
        page,
        "EXPORT AS ZIP",
        "Export files as ZIP?",
        [
          "Exporting these 2 files will create a ZIP archive that is accessible, unencrypted, outside of Nivra.",
          reminder,
        ],
        "EXPORT",
      );
      await toastSays(page, `ZIP file created successfully: ${join(dir, "Holiday.zip")}`);
      const picked = sent.holiday.filter((f) => f.path === "photo.png" || f.path === markupName);
      assert.deepEqual(zipEntries(join(dir, "Holiday.zip")).sort(byName), entriesOf(picked).sort(byName));
      assert.deepEqual(faults(problems), []);
      assert.deepEqual(sent.alerts, []);
    },
  ],
  [
    "a folder exports as ZIP from the list, and files and folders leave the lists when deleted",
    async ({ page, url, home, output, problems }) => {
      const sent = await vaultWithTwoBatches({ page, url, home });
      const dir = exportDir(home);

      // While the backend works the progress covers the window; Cancel only
      // takes it away, and the export still reports when it ends.
      const hold = await holdCalls(page, "ExportZipFolders");
      await row(page, "Holiday").click();
      const holidayId = (await page.evaluate(() => window.nivra.app.App.GetStoredFolders())).find(
        (f) => f.name === "Holiday",
      ).id;
      await confirm(
        page,
        "EXPORT AS ZIP",
        "Export folder as ZIP?",
        ["Exporting this folder will create ZIP archive that is accessible, unencrypted, outside of Nivra.", reminder],
        "EXPORT",
      );
      const progress = page.getByRole("dialog", { name: "Your folders are exporting" });
      await progress.waitFor();
      assert.equal(
        await progress.locator("p").textContent(),
        "Please wait while your folders are being exported as ZIP files. Do not close Nivra or the export may fail.",
      );
      await shot(page, output, "browse-export-progress.png");
      assert.deepEqual(hold.held, [[[holidayId], []]]);
      await progress.getByRole("button", { name: "Cancel" }).click();
      await progress.waitFor({ state: "hidden" });
      assert.equal(await selectedRows(page).count(), 1);
      await hold.release();
      await toastSays(page, `Folder exported as ZIP: ${join(dir, "Holiday.zip")}`);
      assert.equal(await selectedRows(page).count(), 0);
      // Every file, the two notes.txt as two entries of one name.
      assert.deepEqual(zipEntries(join(dir, "Holiday.zip")).sort(byName), entriesOf(sent.holiday).sort(byName));

      // A file: its row leaves at once, and the count follows next time.
      await openFolder(page, "Holiday");
      await row(page, "report.pdf").click();
      await action(page, "DELETE").click();
      await page.getByRole("dialog", { name: "Delete file?" }).waitFor();
      await shot(page, output, "browse-delete-question.png");
      await page.getByRole("dialog", { name: "Delete file?" }).getByRole("button", { name: "CANCEL" }).click();
      assert.equal(await selectedRows(page).count(), 1);
      await confirm(
        page,
        "DELETE",
        "Delete file?",
        [
          "Deleting this file will delete it from Nivra and the system. This action is permanent and cannot be reversed.",
        ],
        "DELETE",
      );
      await toastSays(page, "File deleted successfully");
      assert.equal(await rows(page).count(), holiday.length - 1);
      assert.equal(await row(page, "report.pdf").count(), 0);
      await backToFolders(page);
      assert.deepEqual((await cells(page)).map(([n, c]) => [n, c]).sort(), [["Holiday", "6 files"], ["Scan", "1 file"]]);

      // A folder: its row leaves at once, and it is not listed next time.
      await row(page, "Scan").click();
      await confirmFolderDeletion(page);
      await toastSays(page, "Folder deleted successfully");
      assert.deepEqual((await cells(page)).map(([n]) => n), ["Holiday"]);
      await openFolder(page, "Holiday");
      await backToFolders(page);
      assert.deepEqual((await cells(page)).map(([n]) => n), ["Holiday"]);

      // The last one: the empty vault with its illustration, and the report
      // kept beside it until it is closed.
      await selectAll(page).check();
      const letClockRun = await holdPageClock(page);
      await confirmFolderDeletion(page);
      await toastSays(page, "Folder deleted successfully");
      await page.getByText(emptyVaultText).waitFor();
      assert.equal(await heading(page).count(), 0);
      const illustration = await page
        .locator("main section > div")
        .filter({ hasText: emptyVaultText })
        .locator(":scope > span[aria-hidden]")
        .evaluate((el) => [getComputedStyle(el).backgroundImage, el.getBoundingClientRect().width]);
      assert.match(illustration[0], /\/assets\/files\.[\w-]+\.svg/);
      assert.equal(illustration[1], 80);
      await shot(page, output, "browse-empty.png");
      await page.getByRole("status").getByRole("button", { name: "Close" }).click();
      await letClockRun();
      await backToFolders(page);
      await page.getByText(emptyVaultText).waitFor();
      assert.equal(existsSync(join(dir, "Holiday.zip")), true);
      assert.deepEqual(faults(problems), []);
      assert.deepEqual(sent.alerts, []);
    },
  ],
  [
    "the keyboard alone logs in, opens a folder, picks files with the arrow keys and Space, and exports them",
    async ({ page, url, home, output, problems }) => {
      const sent = await vaultWithTwoBatches({ page, url, home }, logInByKeyboard);
      const folders = await page.evaluate(() => window.nivra.app.App.GetStoredFolders());
      const holidayId = folders.find((f) => f.name === "Holiday").id;

      // The list is one stop; the arrows move inside it, Enter opens.
      const first = await pressUntil(page, "Tab", isRow);
      assert.equal(first.ring, true);
      const holidayRow = await pressUntil(page, "ArrowDown", (f) => f.text.includes("Holiday"));
      assert.equal(holidayRow.ring, true);
      await page.keyboard.press("Enter");
      await waitForPath(page, `/folder/${holidayId}`);
      await heading(page).filter({ hasText: "Received > Holiday" }).waitFor();

      await pressUntil(page, "Tab", isRow);
      await pressUntil(page, "ArrowDown", (f) => f.text.includes("photo.png"));
      await page.keyboard.press("Space");
      await page.keyboard.press("End");
      await pressUntil(page, "ArrowUp", (f) => f.text.includes("clip.mp4"));
      await page.keyboard.press("Space");
      const picked = (await cells(page, selectedRows(page))).map(([name]) => name);
      assert.deepEqual(picked.sort(), [`${icon.picture}photo.png`, `${icon.movie}clip.mp4`].sort());
      await shot(page, output, "browse-keyboard.png");

      // Back to the actions above the list; the question starts on its answer.
      const exportAction = await pressUntil(page, "Shift+Tab", (f) => f.text === "EXPORT");
      assert.equal(exportAction.ring, true);
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: "Export 2 files?" }).waitFor();
      assert.deepEqual(await focusedElement(page), { tag: "BUTTON", text: "EXPORT", ring: true, inDialog: true });
      await page.keyboard.press("Enter");
      const dir = exportDir(home);
      await toastSays(page, `2 files exported successfully to: ${dir}`);
      // The EXPORT action went with the selection; the list has the focus.
      assert.deepEqual(await focusedElement(page).then((f) => [f.tag, f.ring]), ["TR", true]);
      for (const name of ["photo.png", "clip.mp4"]) {
        assert.deepEqual(readFileSync(join(dir, name)), sent.holiday.find((f) => f.path === name).bytes);
      }
      assert.deepEqual(faults(problems), []);
    },
  ],
  [
    "a failed export says why in a failure's toast that stays, and Retry exports once the cause is gone",
    async ({ page, url, home, output, problems }) => {
      const sent = await vaultWithTwoBatches({ page, url, home });
      const dir = exportDir(home);
      // The export folder's place is taken by a file: nothing can be written.
      mkdirSync(dirname(dir), { recursive: true });
      writeFileSync(dir, "not a folder");
      await exportHolidayPhoto(page);
      const why =
        "Export failed. Nivra could not write the copies into Documents/Exports. Check that it is a folder you can write to and that the disk has room.";
      const alert = await failureSays(page, why);
      assert.equal(await page.getByRole("status").count(), 0);
      // It stays, however long the user takes; the selection stays too.
      await page.clock.fastForward(10 * 60_000);
      assert.equal(await alert.isVisible(), true);
      assert.equal(await selectedRows(page).count(), 1);
      const letClockRun = await holdPageClock(page);
      await shot(page, output, "report-export-failed.png");
      await letClockRun();

      rmSync(dir);
      await alert.getByRole("button", { name: "Retry" }).click();
      await toastSays(page, `File exported successfully to: ${join(dir, "photo.png")}`);
      assert.equal(await page.getByRole("alert").count(), 0);
      assert.deepEqual(readFileSync(join(dir, "photo.png")), sent.holiday.find((f) => f.path === "photo.png").bytes);
      assert.deepEqual(
        faults(problems).filter((p) => !p.startsWith("console: Export failed:")),
        [],
      );
    },
  ],
  [
    "a deletion refused by a locked vault says so, and Retry deletes after logging in",
    async ({ page, url, home, problems }) => {
      await vaultWithTwoBatches({ page, url, home });
      await row(page, "Scan").click();
      // The backend locks behind the page's back.
      await page.evaluate(() => window.nivra.app.App.LockApp());
      await confirmFolderDeletion(page);
      const alert = await failureSays(page, "Delete failed. The vault is locked. Log in again, then try once more.");
      assert.deepEqual((await cells(page)).map(([n]) => n).sort(), ["Holiday", "Scan"]);
      await page.evaluate((p) => window.nivra.app.App.VerifyPassword(p), password);
      await alert.getByRole("button", { name: "Retry" }).click();
      await toastSays(page, "Folder deleted successfully");
      assert.deepEqual((await cells(page)).map(([n]) => n), ["Holiday"]);
      assert.deepEqual(
        faults(problems).filter((p) => !p.startsWith("console: Delete failed:")),
        [],
      );
    },
  ],
  [
    "Show in folder after an export opens the export folder, and the report stays long enough to use it",
    async ({ page, url, home, problems }) => {
      await vaultWithTwoBatches({ page, url, home });
      const dir = exportDir(home);
      await exportHolidayPhoto(page);
      await toastSays(page, `File exported successfully to: ${join(dir, "photo.png")}`);
      const report = page.getByRole("status");
      await page.clock.fastForward(11_000);
      assert.equal(await report.isVisible(), true);
      await report.getByRole("button", { name: "Show in folder" }).click();
      assert.deepEqual(await page.evaluate(() => window.nivra.app.App.TestShownFolders()), [dir]);
      // Under the pointer or with the keyboard in it, it stays; once both
      // have left, its time runs out.
      await page.clock.fastForward(60_000);
      assert.equal(await report.isVisible(), true);
      await page.mouse.move(0, 0);
      await page.clock.fastForward(60_000);
      assert.equal(await report.isVisible(), true);
      await page.evaluate(() => document.activeElement.blur());
      await page.clock.fastForward(12_000);
      await report.waitFor({ state: "hidden" });
      assert.deepEqual(faults(problems), []);
    },
  ],
  [
    "archives, code, data and unknown types show a file icon of their kind, never a folder's",
    async ({ page, url, home, output, problems }) => {
      const mixed = [
        { path: "backup.tar", kind: "archive" },
        { path: "photos.zip", kind: "archive" },
        { path: "script.py", kind: "code" },
        { path: "data.json", kind: "code" },
        { path: "readme.txt", kind: "text" },
        { path: "firmware.bin", kind: "file" },
        { path: "no-extension", kind: "file" },
      ].map((f) => ({ ...f, size: 64 }));
      await vaultWith({ page, url, home }, [["Mixed", writeOutgoing(home.root, mixed, "mixed")]]);
      await openFolder(page, "Mixed");
      assert.deepEqual(
        (await cells(page)).map(([name]) => name).sort(),
        mixed.map((f) => `[${f.kind}]${f.path}`).sort(),
      );
      // What is drawn: a sheet of the kind's own picture, no folder among them.
      const pictures = await rows(page).evaluateAll((trs) =>
        trs.map((tr) => getComputedStyle(tr.querySelector("[data-file-kind] [aria-hidden]")).backgroundImage),
      );
      for (const picture of pictures) assert.match(picture, /\/assets\/file-(archive-|code-|text-)?icon\.[\w-]+\.svg/);
      await shot(page, output, "browse-file-kinds.png");
      assert.deepEqual(faults(problems), []);
    },
  ],
  [
    "a long folder keeps its title, actions and headers in view, with a context menu and the list's keys",
    async ({ page, url, home, output, problems }) => {
      const many = Array.from({ length: 30 }, (_, i) => ({ path: `note-${String(i).padStart(2, "0")}.txt`, size: 16 }));
      await vaultWith({ page, url, home }, [["Long", writeOutgoing(home.root, many, "long")]]);
      await openFolder(page, "Long");
      // Picked at the bottom of the list, after scrolling down to it.
      const lastRow = rows(page).last();
      await lastRow.scrollIntoViewIfNeeded();
      await lastRow.click();
      const inView = (locator) =>
        locator.evaluate((el) => {
          const box = el.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return box.top >= 0 && box.bottom <= innerHeight && (el === hit || el.contains(hit));
        });
      const header = page.getByRole("columnheader", { name: "Name" });
      for (const [what, locator] of [
        ["title", heading(page)],
        ["count", page.getByText("1 selected", { exact: true })],
        ["VIEW", action(page, "VIEW")],
        ["EXPORT", action(page, "EXPORT")],
        ["DELETE", action(page, "DELETE")],
        ["CLEAR", action(page, "CLEAR")],
        ["header", header],
      ]) {
        assert.equal(await inView(locator), true, `${what} is out of sight`);
      }
      await shot(page, output, "browse-long-folder.png");
      await action(page, "CLEAR").click();
      assert.equal(await selectedRows(page).count(), 0);

      // A right click on a row outside the selection picks it alone and
      // opens the menu on its first action.
      await row(page, "note-03.txt").getByRole("checkbox").check();
      await row(page, "note-05.txt").click({ button: "right" });
      const menu = page.getByRole("menu", { name: "Actions" });
      assert.deepEqual(await menu.getByRole("menuitem").allTextContents(), ["View", "Export", "Delete"]);
      assert.equal((await cells(page, selectedRows(page))).map(([n]) => n).join(), "[text]note-05.txt");
      assert.equal(await menu.getByRole("menuitem", { name: "View" }).evaluate((el) => el === document.activeElement), true);
      // Not `shot`: its round of Tab would close the menu. Its wait, though:
      // the action bar fades in, and half faded its buttons lack contrast.
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === "finished"));
      await page.screenshot({ path: join(output, "browse-context-menu.png") });
      await checkAccessibility(page, "browse-context-menu.png");
      // Escape closes it and the selection stays; so does a click outside.
      await page.keyboard.press("Escape");
      await menu.waitFor({ state: "hidden" });
      assert.equal(await selectedRows(page).count(), 1);
      await row(page, "note-05.txt").click({ button: "right" });
      await heading(page).click();
      await menu.waitFor({ state: "hidden" });
      // From the keyboard: Shift+F10 on the focused row, Down, Enter.
      await row(page, "note-05.txt").focus();
      await page.keyboard.press("Shift+F10");
      await menu.waitFor();
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("Enter");
      const exportQuestion = page.getByRole("dialog", { name: "Export file?" });
      await exportQuestion.waitFor();
      await exportQuestion.getByRole("button", { name: "CANCEL" }).click();
      await exportQuestion.waitFor({ state: "hidden" });

      // Ctrl+A picks every row, Delete asks as DELETE does, Escape clears.
      await rows(page).first().focus();
      await page.keyboard.press("Control+a");
      assert.equal(await selectedRows(page).count(), many.length);
      await page.getByText(`${many.length} selected`, { exact: true }).waitFor();
      await page.keyboard.press("Delete");
      const deleteQuestion = page.getByRole("dialog", { name: `Delete ${many.length} files?` });
      await deleteQuestion.waitFor();
      await deleteQuestion.getByRole("button", { name: "CANCEL" }).click();
      await deleteQuestion.waitFor({ state: "hidden" });
      assert.equal(await selectedRows(page).count(), many.length);
      await page.keyboard.press("Escape");
      assert.equal(await selectedRows(page).count(), 0);
      // Enter views the one file picked, wherever the focus is outside a control.
      await row(page, "note-07.txt").click();
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press("Enter");
      await page.getByRole("dialog", { name: /note-07\.txt/ }).waitFor();
      assert.deepEqual(faults(problems), []);
    },
  ],
];

