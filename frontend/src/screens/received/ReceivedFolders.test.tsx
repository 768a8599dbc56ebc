// @vitest-environment jsdom
// ReceivedFolders over the bridge's runtime.
import { MemoryRouter, Route, Routes, useParams } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FolderInfo } from "../../bridge";
import { keyboardUser } from "../../testing/keyboard";
import { button, click, render, settle, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { ReceivedFolders } from "./ReceivedFolders";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

const exportDir = "/home/ana/Documents/Exports";
const folders: FolderInfo[] = [
  { id: 5, name: "Work <script>alert(1)</script>", timestamp: "2025-03-07T14:05:09Z", fileCount: 1 },
  { id: 2, name: "Trip", timestamp: "2025-01-05T12:00:00Z", fileCount: 12 },
];
const emptyText =
  "This is where the files you receive will be displayed. Click on \u201CNearby Sharing\u201D to get started.";

function Opened() {
  return <p>opened {useParams().folderId}</p>;
}

async function showFolders(answer: { result?: unknown } | { error: string }) {
  const { container } = await render(
    <MemoryRouter>
      <Routes>
        <Route path="/" element={<ReceivedFolders />} />
        <Route path="/folder/:folderId" element={<Opened />} />
      </Routes>
    </MemoryRouter>,
  );
  expect(container.textContent).toBe("Loading folders...");
  host.answer("GetStoredFolders", answer);
  await settle();
  return container;
}

const title = (c: HTMLElement) => c.querySelector("section > div > h2")?.textContent;
const rows = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("tbody tr")];
const cells = (c: HTMLElement) => rows(c).map((r) => [...r.querySelectorAll("td")].slice(1).map((td) => td.textContent));
const checkbox = (c: HTMLElement, label: string) => c.querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
// The words of the success's toast and of the failure's, without their signs and buttons.
const toast = (c: HTMLElement) => c.querySelector("[role=status] > span:nth-child(2)")?.textContent ?? null;
const failure = (c: HTMLElement) => c.querySelector("[role=alert] > span:nth-child(2)")?.textContent ?? null;
const selected = (c: HTMLElement) => rows(c).filter((r) => r.getAttribute("aria-selected") === "true").length;

async function confirm(c: HTMLElement, action: string, answer: string) {
  await click(button(c, action));
  const dialog = [...c.querySelectorAll("[role=dialog]")].find(
    (d) => getComputedStyle(d.parentElement!).display !== "none",
  )!;
  await click([...dialog.querySelectorAll("button")].find((b) => b.textContent === answer)!);
}

describe("ReceivedFolders", () => {
  it.each([
    ["no folders", { result: null }, []],
    ["a refused listing", { error: "file service not initialized" }, [["Failed to fetch folders:", "file service not initialized"]]],
  ])("%s shows the empty vault", async (_case, answer, consoleLines) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await showFolders(answer);
    expect(title(c)).toBeUndefined();
    const empty = c.querySelector("section > div")!;
    expect(empty.textContent).toBe(emptyText);
    expect(empty.querySelector("span[aria-hidden]")).not.toBeNull();
    expect(errors.mock.calls).toEqual(consoleLines);
  });

  it("lists folders with their counts and dates, and a double click opens one", async () => {
    const c = await showFolders({ result: folders });
    expect(title(c)).toBe("Received");
    expect(cells(c)).toEqual([
      ["Work ", "1 file", "Mar 7, 2025"],
      ["Trip", "12 files", "Jan 5, 2025"],
    ]);
    await click(rows(c)[1]);
    await click(rows(c)[1]);
    rows(c)[1].dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
    await settle();
    expect(c.textContent).toBe("opened 2");
  });

  it("opens the focused folder with Enter, and leaves Enter on its checkbox alone", async () => {
    const c = await showFolders({ result: folders });
    const user = keyboardUser();
    checkbox(c, "Select Trip").focus();
    await user.keyboard("{Enter}");
    expect(title(c)).toBe("Received");
    checkbox(c, "Select Trip").blur();
    await user.tab();
    await user.tab();
    await user.keyboard("{ArrowDown}{Enter}");
    expect(c.textContent).toBe("opened 2");
  });

  it("exports the picked folders in the order they were picked; a refusal keeps the selection", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const c = await showFolders({ result: folders });
    await click(checkbox(c, "Select Trip"));
    await click(checkbox(c, "Select Work "));
    await confirm(c, "EXPORT AS ZIP", "EXPORT");
    expect(host.calls("ExportZipFolders")).toEqual([[[2, 5], []]]);
    host.answer("ExportZipFolders", { error: "failed to export zip folders" });
    await settle();
    expect(failure(c)).toBe(
      "Folder export failed. Nivra could not write the ZIP archive into Documents/Exports. Check that it is a folder you can write to and that the disk has room.",
    );
    expect(selected(c)).toBe(2);
    expect(errors.mock.calls).toEqual([["Folder ZIP export failed:", "failed to export zip folders"]]);

    await confirm(c, "EXPORT AS ZIP", "EXPORT");
    host.answer("ExportZipFolders", { result: [`${exportDir}/Trip.zip`, `${exportDir}/Work.zip`] });
    await settle();
    expect(toast(c)).toBe(`2 folders exported as ZIP files to: ${exportDir}`);
    expect(failure(c)).toBe(null);
    expect(selected(c)).toBe(0);

    // The report offers the folder the archives are in.
    await click(button(c, "Show in folder"));
    expect(host.calls("ShowExportFolder")).toEqual([[]]);
    host.answer("ShowExportFolder", { error: "no folder could be opened" });
    await settle();
    expect(failure(c)).toBe("The export folder could not be shown. No file manager could be started to show the folder.");
    expect(errors.mock.calls[errors.mock.calls.length - 1]).toEqual(["Show in folder failed:", "no folder could be opened"]);
  });

  it("deleted folders leave the list without a new listing, down to the empty vault", async () => {
    const c = await showFolders({ result: folders });
    await click(rows(c)[0]);
    await confirm(c, "DELETE", "DELETE");
    expect(host.calls("DeleteFolders")).toEqual([[[5]]]);
    host.answer("DeleteFolders", { result: null });
    await settle();
    expect(toast(c)).toBe("Folder deleted successfully");
    expect(cells(c).map((row) => row[0])).toEqual(["Trip"]);

    await click(checkbox(c, "Select all"));
    await confirm(c, "DELETE", "DELETE");
    host.answer("DeleteFolders", { result: null });
    await settle();
    expect(host.calls("GetStoredFolders")).toHaveLength(1);
    expect(toast(c)).toBe("Folder deleted successfully");
    expect(title(c)).toBeUndefined();
    expect(c.querySelector("section > div")!.textContent).toBe(emptyText);
  });
});
