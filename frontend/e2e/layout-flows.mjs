// How the vault lists read with the names people really send: a title and
// file names far longer than a column, measured in the laid-out page. The
// batch comes in over the network with nivra-send like any other.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { holdPageClock } from "./harness.mjs";
import { sendBatch, useFreePort } from "./send.mjs";
import { createPassword, logIn, shot, sidebarEntry, waitForPath } from "./shell-flows.mjs";

const password = "correct horse";
const longTitle = `Summer trip ${"to the mountains and the lakes ".repeat(6)}end`;
const longFile = `${"a-very-long-file-name-".repeat(9)}end.jpg`;
const mediumFile = "holiday-pictures-from-the-second-week.jpg";
const shortFile = "note.txt";
// The theme's destructive and primary colours as the browser reports them.
const destructive = "rgb(185, 28, 28)";
const primary = "rgb(37, 99, 235)";

function writeOutgoing(root, names) {
  const dir = join(root, "outgoing");
  mkdirSync(dir, { recursive: true });
  return names.map((name) => {
    const full = join(dir, name);
    writeFileSync(full, `the bytes of ${name}\n`);
    return full;
  });
}

function rows(page) {
  return page.locator("main tbody tr");
}

function row(page, name) {
  return rows(page).filter({ has: page.getByText(name, { exact: true }) });
}

function heading(page) {
  return page.locator("main section > div > h2");
}

function rect(locator) {
  return locator.evaluate((el) => el.getBoundingClientRect().toJSON());
}

// What the user would see of a cut-off name: whether it is cut, with an
// ellipsis, how many lines it takes, and the tooltip that shows it whole.
function nameLook(locator) {
  return locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
    return {
      cut: el.scrollWidth > el.clientWidth,
      ellipsis: getComputedStyle(el).textOverflow,
      lines,
      tooltip: el.getAttribute("title"),
    };
  });
}

// The number of lines each header and each size or date cell takes.
function columnLines(page) {
  return page.locator("main table").evaluate((table) =>
    [...table.querySelectorAll("th, td:nth-child(3), td:nth-child(4)")].map((cell) => {
      const range = document.createRange();
      range.selectNodeContents(cell);
      return [cell.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
    }),
  );
}

function columnWidths(page) {
  return page.locator("main thead th").evaluateAll((ths) => ths.map((th) => th.getBoundingClientRect().width));
}

// The horizontal centre of the header's checkbox and of each row's.
function checkboxCentres(page) {
  return page
    .locator("main table input[type=checkbox]")
    .evaluateAll((boxes) => boxes.map((box) => Math.round(box.getBoundingClientRect().left + box.width / 2)));
}

function background(locator) {
  return locator.evaluate((el) => getComputedStyle(el).backgroundColor);
}

function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A list holds its name column to the room left beside the fixed ones, cuts
// the long name on one line, and keeps every figure and header on one line.
async function checkList(page, longName, shortName) {
  const long = await nameLook(row(page, longName).locator("td:nth-child(2) span[title]"));
  assert.deepEqual(long, { cut: true, ellipsis: "ellipsis", lines: 1, tooltip: longName });
  const short = await nameLook(row(page, shortName).locator("td:nth-child(2) span[title]"));
  assert.deepEqual(short, { cut: false, ellipsis: "ellipsis", lines: 1, tooltip: shortName });
  for (const [text, lines] of await columnLines(page)) assert.equal(lines, 1, `"${text}" takes ${lines} lines`);
  const [, , size, date] = await columnWidths(page);
  assert.deepEqual([size, date], [144, 144]);
  const heights = await rows(page).evaluateAll((trs) => trs.map((tr) => tr.getBoundingClientRect().height));
  assert.equal(new Set(heights).size, 1, `row heights ${heights}`);
  const centres = await checkboxCentres(page);
  assert.equal(new Set(centres).size, 1, `checkbox centres ${centres}`);
}

// The actions sit in the title row: nothing empty between title and list,
// and picking the first row moves neither.
async function checkActionsBesideTitle(page, rowName) {
  const titleRow = heading(page).locator("..");
  const before = { table: await rect(page.locator("main table")), title: await rect(titleRow) };
  assert.ok(before.table.top - before.title.bottom <= 16, `a band of ${before.table.top - before.title.bottom}px`);
  await row(page, rowName).getByRole("checkbox").check();
  const deleteButton = page.getByRole("button", { name: "DELETE", exact: true });
  await deleteButton.waitFor();
  const bar = await rect(deleteButton);
  assert.ok(bar.top >= before.title.top && bar.bottom <= before.title.bottom, "the actions leave the title row");
  assert.deepEqual(await rect(page.locator("main table")), before.table);
  assert.equal(await background(deleteButton), destructive);
}

// DELETE in its question looks nothing like CANCEL; the question is only
// looked at and left.
async function checkDeleteQuestion(page, title) {
  await page.getByRole("button", { name: "DELETE", exact: true }).click();
  const dialog = page.getByRole("dialog", { name: title });
  await dialog.waitFor();
  assert.equal(await background(dialog.getByRole("button", { name: "DELETE" })), destructive);
  assert.equal(await background(dialog.getByRole("button", { name: "CANCEL" })), "rgb(255, 255, 255)");
  await dialog.getByRole("button", { name: "CANCEL" }).click();
  await dialog.waitFor({ state: "hidden" });
}

export const layoutFlows = [
  [
    "long names are cut on one line beside fixed columns, titles take two lines, and the actions never move the list",
    async ({ page, url, home, output, problems }) => {
      const port = await useFreePort(home);
      const paths = writeOutgoing(home.root, [longFile, mediumFile, shortFile]);
      // For the export's report, which goes by itself (see holdPageClock).
      await page.clock.install();
      await page.goto(url);
      await createPassword(page, password);
      await waitForPath(page, "/");
      await sendBatch(page, { port, title: longTitle, paths });
      await sendBatch(page, { port, title: "Scan", paths: paths.slice(2) });
      await page.getByRole("button", { name: "Lock" }).click();
      await waitForPath(page, "/auth");
      await logIn(page, password);
      await waitForPath(page, "/");
      await rows(page).nth(1).waitFor();

      await checkList(page, longTitle, "Scan");
      await checkActionsBesideTitle(page, longTitle);
      await shot(page, output, "layout-folders-long-names.png");
      await checkDeleteQuestion(page, "Delete folder?");
      await page.keyboard.press("Escape");

      await row(page, longTitle).dblclick();
      await heading(page).filter({ hasText: "Received > " }).waitFor();
      const title = await heading(page).evaluate((h2) => ({
        lines: Math.round(h2.getBoundingClientRect().height / parseFloat(getComputedStyle(h2).lineHeight)),
        clamped: h2.scrollHeight > h2.clientHeight,
        tooltip: h2.getAttribute("title"),
      }));
      assert.deepEqual(title, { lines: 2, clamped: true, tooltip: `Received > ${longTitle}` });
      await rows(page).nth(2).waitFor();
      await checkList(page, longFile, shortFile);
      await checkActionsBesideTitle(page, mediumFile);
      assert.equal(await background(page.getByRole("button", { name: "EXPORT", exact: true })), primary);
      await shot(page, output, "layout-files-long-names.png");

      // The report of an export sits clear of the title, and the path in it
      // wraps only after its separators. It stays while it is measured.
      const letClockRun = await holdPageClock(page);
      await page.getByRole("button", { name: "EXPORT", exact: true }).click();
      await page.getByRole("dialog", { name: "Export file?" }).getByRole("button", { name: "EXPORT" }).click();
      const toast = page.getByRole("status");
      await toast.filter({ hasText: mediumFile }).waitFor();
      await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === "finished"));
      assert.equal(overlaps(await rect(toast), await rect(heading(page))), false);
      const pieces = await toast.locator("span").nth(1).evaluate((message) =>
        [...message.querySelectorAll("span")].map((node) => {
          const range = document.createRange();
          range.selectNodeContents(node);
          return [node.textContent, new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size];
        }),
      );
      assert.ok(pieces.length > 3, `the path is in ${pieces.length} pieces`);
      for (const [piece, lines] of pieces) assert.equal(lines, 1, `"${piece}" is broken over ${lines} lines`);
      await shot(page, output, "layout-export-toast.png");
      await letClockRun();

      // The nearby-sharing screen's lines under its title and its steps run
      // the full width of the content area.
      await sidebarEntry(page, "Nearby Sharing").click();
      await waitForPath(page, "/nearby-sharing");
      const inside = await page.locator("main").evaluate((el) => {
        const left = el.getBoundingClientRect().left + el.clientLeft;
        return [left, left + el.clientWidth];
      });
      for (const line of [page.locator("main header"), page.locator("main nav")]) {
        const edges = await rect(line);
        assert.deepEqual([edges.left, edges.right], inside);
      }
      assert.deepEqual(problems, []);
    },
  ],
];
