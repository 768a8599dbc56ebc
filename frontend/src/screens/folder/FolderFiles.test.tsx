// @vitest-environment jsdom
// FolderFiles over the bridge's runtime: which ids reach the backend in which
// order, what the user is told, and what stays when the backend refuses.
import { act } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileInfo } from "../../bridge";
import { focused, keyboardUser } from "../../testing/keyboard";
import { button, click, render, settle, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { FolderFiles } from "./FolderFiles";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

const exportDir = "/home/ana/Documents/Exports";
const files: FileInfo[] = [
  { id: 31, name: "<img src=x onerror=alert(1)>beach.png", mimeType: "image/png", previewKind: "image", timestamp: "2025-03-07T14:05:09Z", size: 1536 },
  { id: 7, name: "notes.txt", mimeType: "text/plain", previewKind: "text", timestamp: "2025-03-07T14:05:08Z", size: 12 },
  { id: 19, name: "report.pdf", mimeType: "application/pdf", previewKind: "pdf", timestamp: "whenever", size: 123456789 },
];

async function showFolder(path: string, answer?: { result?: unknown } | { error: string }) {
  const { container } = await render(
    <MemoryRouter initialEntries={[path]}>
      <Routes>
        <Route path="/folder/:folderId" element={<FolderFiles />} />
      </Routes>
    </MemoryRouter>,
  );
  if (answer) {
    host.answer("GetFilesInFolder", answer);
    await settle();
  }
  return container;
}

const title = (c: HTMLElement) => c.querySelector("section > div > h2")?.textContent;
const rows = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("tbody tr")];
const names = (c: HTMLElement) => rows(c).map((r) => r.querySelectorAll("td")[1].textContent);
const checkbox = (c: HTMLElement, label: string) => c.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
const selected = (c: HTMLElement) => rows(c).filter((r) => r.getAttribute("aria-selected") === "true").length;
const openDialogs = (c: HTMLElement) =>
  [...c.querySelectorAll("[role=dialog]")]
    .filter((d) => getComputedStyle(d.parentElement!).display !== "none")
    .map((d) => d.querySelector("h2")!.textContent);
// The words of the success's toast and of the failure's, without their signs and buttons.
const toast = (c: HTMLElement) => c.querySelector("[role=status] > span:nth-child(2)")?.textContent ?? null;
const failure = (c: HTMLElement) => c.querySelector("[role=alert] > span:nth-child(2)")?.textContent ?? null;

async function confirm(c: HTMLElement, action: string, answer: string) {
  await click(button(c, action));
  const dialog = [...c.querySelectorAll("[role=dialog]")].find(
    (d) => getComputedStyle(d.parentElement!).display !== "none",
  )!;
  await click([...dialog.querySelectorAll("button")].find((b) => b.textContent === answer)!);
}

describe("FolderFiles", () => {
  it("lists the folder of the route's leading digits, names without markup, each row with its size and icon", async () => {
    const c = await showFolder("/folder/12abc", { result: { folderName: "<b>Trip</b>", files } });
    expect(host.calls("GetFilesInFolder")).toEqual([[12]]);
    expect(title(c)).toBe("Received > Trip");
    const kind = (r: HTMLElement) => r.querySelector("[data-file-kind]")?.getAttribute("data-file-kind");
    expect(rows(c).map((r) => [kind(r), ...[...r.querySelectorAll("td")].slice(1).map((td) => td.textContent)])).toEqual([
      ["image", "beach.png", "1.5 KB", "Mar 7, 2025"],
      ["text", "notes.txt", "12 B", "Mar 7, 2025"],
      ["text", "report.pdf", "117.74 MB", "whenever"],
    ]);
    expect(c.querySelector("img")).toBeNull();
  });

  it.each([
    ["/folder/abc", "No folder ID provided", 0, null],
    ["/folder/0", "No folder ID provided", 0, null],
    ["/folder/4", "Failed to fetch files. Please ensure you are logged in.", 1, ["Failed to fetch files:", "file service not initialized"]],
  ])("%s shows the error %s", async (path, text, asked, consoleLine) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await showFolder(path);
    if (asked) {
      host.answer("GetFilesInFolder", { error: "file service not initialized" });
      await settle();
    }
    expect(host.calls("GetFilesInFolder")).toHaveLength(asked);
    expect(title(c)).toBe("Error");
    expect(c.querySelector("[role=alert]")?.textContent).toBe(text);
    expect(errors.mock.calls).toEqual(consoleLine ? [consoleLine] : []);
  });

  it.each([
    ["Trip", "Received > Trip"],
    ["", "Received > Folder"],
    ["<img src=x onerror=alert(1)>", "Received > Folder"],
  ])("an empty folder named %j says so under the title %j", async (folderName, shown) => {
    const c = await showFolder("/folder/3", { result: { folderName, files: null } });
    expect(title(c)).toBe(shown);
    expect(c.querySelector("section > div:nth-child(2)")?.textContent).toBe("No files found in this folder.");
  });

  it("passes ids in the order they were picked, and reports how many the backend exported", async () => {
    const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
    await click(checkbox(c, "Select report.pdf"));
    await click(checkbox(c, "Select beach.png"));
    expect([...c.querySelectorAll("button")].map((b) => b.textContent)).toContain("EXPORT AS ZIP");
    await click(checkbox(c, "Select notes.txt"));
    await confirm(c, "EXPORT", "EXPORT");
    expect(host.calls("ExportFiles")).toEqual([[[19, 31, 7]]]);
    expect(openDialogs(c)).toEqual(["Your files are exporting"]);
    host.answer("ExportFiles", { result: [`${exportDir}/report.pdf`, `${exportDir}/beach.png`] });
    await settle();
    expect(toast(c)).toBe(`2 files exported successfully to: ${exportDir}`);
    expect(openDialogs(c)).toEqual([]);
    expect(selected(c)).toBe(0);
  });

  it("select-all deletes in list order; a refusal keeps rows and selection", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
    await click(checkbox(c, "Select notes.txt"));
    const all = checkbox(c, "Select all");
    expect([all.checked, all.indeterminate]).toEqual([false, true]);
    await click(all);
    expect([all.checked, all.indeterminate]).toEqual([true, false]);
    await confirm(c, "DELETE", "DELETE");
    expect(host.calls("DeleteFiles")).toEqual([[[31, 7, 19]]]);
    host.answer("DeleteFiles", { error: "error when deleting files" });
    await settle();
    expect(failure(c)).toBe("Delete failed. Nivra could not delete the files. They are still in the vault.");
    expect(toast(c)).toBe(null);
    expect(names(c)).toHaveLength(3);
    expect(selected(c)).toBe(3);
    expect(errors.mock.calls).toEqual([["Delete failed:", "error when deleting files"]]);

    // Retry asks again for the same files, and the failure goes.
    await click(button(c, "Retry"));
    expect(host.calls("DeleteFiles")).toEqual([[[31, 7, 19]], [[31, 7, 19]]]);
    expect(failure(c)).toBe(null);
    host.answer("DeleteFiles", { result: null });
    await settle();
    expect(toast(c)).toBe("3 files deleted successfully");
    expect(c.textContent).toContain("No files found in this folder.");
  });

  it("ZIP export names the folder and the picked files, and is offered only for two or more", async () => {
    const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
    await click(rows(c)[1]);
    const labels = () => [...c.querySelectorAll("button")].map((b) => b.textContent);
    expect(labels()).not.toContain("EXPORT AS ZIP");
    await click(checkbox(c, "Select beach.png"));
    await confirm(c, "EXPORT AS ZIP", "EXPORT");
    expect(host.calls("ExportZipFolders")).toEqual([[[12], [7, 31]]]);
    host.answer("ExportZipFolders", { result: [`${exportDir}/Trip.zip`] });
    await settle();
    expect(toast(c)).toBe(`ZIP file created successfully: ${exportDir}/Trip.zip`);
  });

  it("after Cancel the older call's end leaves the newer call's dialog up", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
    await click(rows(c)[0]);
    await confirm(c, "EXPORT", "EXPORT");
    await click(button(c, "Cancel"));
    expect(openDialogs(c)).toEqual([]);
    await click(rows(c)[1]);
    await confirm(c, "EXPORT", "EXPORT");
    host.answer("ExportFiles", { error: "failed to export files" });
    await settle();
    expect(failure(c)).toBe(
      "Export failed. Nivra could not write the copies into Documents/Exports. Check that it is a folder you can write to and that the disk has room.",
    );
    expect(openDialogs(c)).toEqual(["Your files are exporting"]);
    host.answer("ExportFiles", { result: [`${exportDir}/notes.txt`] });
    await settle();
    expect(toast(c)).toBe(`File exported successfully to: ${exportDir}/notes.txt`);
    expect(openDialogs(c)).toEqual([]);
  });

  it("a row click picks that row alone or drops the only one; Escape empties, but not behind a dialog", async () => {
    const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
    // As a key press: on whatever holds the focus, up to the window.
    const escape = () =>
      act(async () => {
        (document.activeElement ?? document.body).dispatchEvent(
          new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }),
        );
      });
    await click(checkbox(c, "Select beach.png"));
    await click(checkbox(c, "Select notes.txt"));
    await click(rows(c)[2]);
    expect(rows(c).map((r) => r.getAttribute("aria-selected"))).toEqual(["false", "false", "true"]);
    await click(rows(c)[2]);
    expect(selected(c)).toBe(0);
    await click(rows(c)[0]);
    await click(button(c, "DELETE"));
    expect(openDialogs(c)).toEqual(["Delete file?"]);
    await escape();
    expect(openDialogs(c)).toEqual([]);
    expect(selected(c)).toBe(1);
    await escape();
    expect(selected(c)).toBe(0);
  });

  describe("from the keyboard alone", () => {
    const stops = (c: HTMLElement) => rows(c).map((r) => r.tabIndex);

    it("the rows are one Tab stop, moved by the arrow keys, Home and End", async () => {
      const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
      const user = keyboardUser();
      await user.tab();
      expect(focused()).toBe("Select all");
      await user.tab();
      expect(focused()).toBe(rows(c)[0]!.textContent);
      const path = [];
      for (const key of ["{ArrowUp}", "{ArrowDown}", "{ArrowDown}", "{ArrowDown}", "{Home}", "{End}", "{ArrowUp}"]) {
        await user.keyboard(key);
        path.push(rows(c).indexOf(document.activeElement as HTMLElement));
      }
      expect(path).toEqual([0, 1, 2, 2, 0, 2, 1]);
      // Only the row the user left stays in the Tab order, from both sides.
      expect(stops(c)).toEqual([-1, 0, -1]);
      await user.tab();
      expect(focused()).toBe("(page)");
      await user.tab({ shift: true });
      expect(rows(c).indexOf(document.activeElement as HTMLElement)).toBe(1);
    });

    it("Space picks rows beside each other, and the picked files export through the dialog", async () => {
      const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
      const user = keyboardUser();
      await user.tab();
      await user.tab();
      await user.keyboard("{End}[Space]{Home}[Space]{ArrowDown}[Space][Space]");
      expect(rows(c).map((r) => r.getAttribute("aria-selected"))).toEqual(["true", "false", "true"]);
      // Back over the select-all box to the action bar above the list.
      for (let i = 0; i < 5 && focused() !== "EXPORT"; i++) await user.tab({ shift: true });
      expect(focused()).toBe("EXPORT");
      await user.keyboard("{Enter}");
      expect(openDialogs(c)).toEqual(["Export 2 files?"]);
      expect(focused()).toBe("EXPORT");
      expect(document.activeElement!.closest("[role=dialog]")).not.toBeNull();
      await user.keyboard("{Enter}");
      expect(host.calls("ExportFiles")).toEqual([[[19, 31]]]);
    });

    it("Escape in a question answers the question and keeps the selection", async () => {
      const c = await showFolder("/folder/12", { result: { folderName: "Trip", files } });
      const user = keyboardUser();
      await user.tab();
      await user.tab();
      await user.keyboard("[Space]");
      for (let i = 0; i < 5 && focused() !== "DELETE"; i++) await user.tab({ shift: true });
      await user.keyboard("{Enter}");
      expect(openDialogs(c)).toEqual(["Delete file?"]);
      expect(focused()).toBe("DELETE");
      await user.keyboard("{Escape}");
      expect(openDialogs(c)).toEqual([]);
      expect(focused()).toBe("DELETE");
      expect(selected(c)).toBe(1);
      expect(host.calls("DeleteFiles")).toEqual([]);
    });
  });
});
