// @vitest-environment jsdom
// The viewer inside FolderFiles: how it opens, steps and closes, and that its
// export and delete act on the file shown, through the screen's own
// questions. The content path is stood in for by a fetch answering the
// text file's range; what the real hosts serve is tested end to end.
import { act } from "react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { FileInfo } from "../../bridge";
import { button, click, render, settle, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { FolderFiles } from "./FolderFiles";

let host: TestHost;
let fetched: Array<[string, string | null]>;
// jsdom has players without playing.
let pause: ReturnType<typeof vi.spyOn>;
let load: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  host = installTestHost();
  pause = vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(() => {});
  load = vi.spyOn(HTMLMediaElement.prototype, "load").mockImplementation(() => {});
  fetched = [];
  vi.stubGlobal("fetch", async (url: string, init?: RequestInit) => {
    const range = (init?.headers as Record<string, string> | undefined)?.Range ?? null;
    fetched.push([url, range]);
    if (url === "/files/7/content") {
      const body = "<b>hello</b>\n".repeat(100_000);
      return new Response(body.slice(0, 1024 * 1024), {
        status: 206,
        headers: { "Content-Range": `bytes 0-${1024 * 1024 - 1}/${body.length}` },
      });
    }
    return new Response("", { status: 500 });
  });
});
afterEach(async () => {
  await unmountAll();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const files: FileInfo[] = [
  { id: 31, name: "<img src=x onerror=alert(1)>beach.png", mimeType: "image/png", previewKind: "image", timestamp: "2025-03-07T14:05:09Z", size: 1536 },
  { id: 7, name: "notes.txt", mimeType: "text/plain", previewKind: "text", timestamp: "2025-03-07T14:05:08Z", size: 1_300_000 },
  { id: 19, name: "clip.webm", mimeType: "video/webm", previewKind: "video", timestamp: "2025-03-07T14:05:07Z", size: 4096 },
  { id: 23, name: "budget.xlsx", mimeType: "application/vnd.ms-excel", previewKind: "none", timestamp: "2025-03-07T14:05:06Z", size: 10 },
];

async function showFolder(list: FileInfo[] = files) {
  const { container } = await render(
    <MemoryRouter initialEntries={["/folder/12"]}>
      <Routes>
        <Route path="/folder/:folderId" element={<FolderFiles />} />
      </Routes>
    </MemoryRouter>,
  );
  host.answer("GetFilesInFolder", { result: { folderName: "Trip", files: list } });
  await settle();
  return container;
}

const rows = (c: HTMLElement) => [...c.querySelectorAll<HTMLElement>("tbody tr")];
const viewer = (c: HTMLElement) => c.querySelector<HTMLElement>("[role=dialog][aria-labelledby=viewer-name]");
const shown = (c: HTMLElement) => viewer(c)?.querySelector("#viewer-name")?.textContent ?? null;
const viewerButton = (c: HTMLElement, name: string) =>
  [...viewer(c)!.querySelectorAll("button")].find((b) => b.textContent === name || b.getAttribute("aria-label") === name)!;
const visibleQuestion = (c: HTMLElement) =>
  [...c.querySelectorAll("[role=dialog]")]
    .filter((d) => d !== viewer(c) && getComputedStyle(d.parentElement!).display !== "none")
    .map((d) => d.querySelector("h2")!.textContent);

function press(key: string, target: Element = document.activeElement ?? document.body) {
  return act(async () => {
    target.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  });
}

async function answerQuestion(c: HTMLElement, answer: string) {
  const dialog = [...c.querySelectorAll("[role=dialog]")].find(
    (d) => d !== viewer(c) && getComputedStyle(d.parentElement!).display !== "none",
  )!;
  await click([...dialog.querySelectorAll("button")].find((b) => b.textContent === answer)!);
}

describe("the viewer in FolderFiles", () => {
  it.each([
    ["a double click", async (c: HTMLElement) => act(async () => rows(c)[2].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })))],
    ["Enter on the focused row", async (c: HTMLElement) => {
      rows(c)[2].focus();
      await press("Enter");
    }],
    ["VIEW for the one picked row", async (c: HTMLElement) => {
      await click(rows(c)[2]);
      await click(button(c, "VIEW"));
    }],
  ])("opens by %s with the file's name, size, date and place, and gives the focus back on Escape", async (_, open) => {
    const c = await showFolder();
    expect(viewer(c)).toBeNull();
    await open(c);
    expect(shown(c)).toBe("clip.webm");
    expect(viewer(c)!.textContent).toContain("4 KB · Mar 7, 2025 · 3 of 4");
    expect(viewer(c)!.contains(document.activeElement)).toBe(true);
    const video = viewer(c)!.querySelector("video")!;
    expect([video.getAttribute("src"), video.preload, video.controls, video.loop]).toEqual([
      "/files/19/content",
      "metadata",
      true,
      true,
    ]);
    await press("Escape");
    expect(viewer(c)).toBeNull();
    expect(document.activeElement).toBe(rows(c)[2]);
  });

  it("keeps Tab among its own controls, both ways round", async () => {
    const c = await showFolder();
    await act(async () => rows(c)[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const tab = (shiftKey = false) =>
      act(async () => {
        (document.activeElement ?? document.body).dispatchEvent(
          new KeyboardEvent("keydown", { key: "Tab", shiftKey, bubbles: true, cancelable: true }),
        );
      });
    const focused = () => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");
    // Previous is disabled on the first file.
    const order: Array<string | null | undefined> = [];
    for (let i = 0; i < 5; i++) {
      await tab();
      order.push(focused());
    }
    expect(order).toEqual(["\u203A", "EXPORT", "DELETE", "\u00D7", "\u203A"]);
    await tab(true);
    expect(focused()).toBe("\u00D7");
    expect(viewer(c)!.contains(document.activeElement)).toBe(true);
  });

  it("offers VIEW only for exactly one picked file", async () => {
    const c = await showFolder();
    const labels = () => [...c.querySelectorAll("section button")].map((b) => b.textContent);
    await click(rows(c)[0]);
    expect(labels()).toContain("VIEW");
    await click(c.querySelector<HTMLInputElement>('input[aria-label="Select notes.txt"]')!);
    expect(labels()).not.toContain("VIEW");
  });

  it("steps by the arrows and the buttons, stops at both ends, and shows each type by its own element", async () => {
    const c = await showFolder();
    await act(async () => rows(c)[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    // The name without its markup; the picture straight from the content path.
    expect(shown(c)).toBe("beach.png");
    expect(viewer(c)!.querySelector("img")!.getAttribute("src")).toBe("/files/31/content");
    expect(viewerButton(c, "Previous file").disabled).toBe(true);
    await press("ArrowLeft");
    expect(shown(c)).toBe("beach.png");

    await press("ArrowRight");
    await settle();
    expect(shown(c)).toBe("notes.txt");
    // The first MiB, asked for as a range, shown as text and not as markup.
    expect(fetched).toContainEqual(["/files/7/content", "bytes=0-1048575"]);
    const pre = viewer(c)!.querySelector("pre")!;
    expect([pre.textContent!.length, pre.children.length]).toEqual([1024 * 1024, 0]);
    expect(viewer(c)!.textContent).toContain("Only the first 1 MiB is shown.");

    await click(viewerButton(c, "Next file"));
    await click(viewerButton(c, "Next file"));
    expect(shown(c)).toBe("budget.xlsx");
    expect(viewer(c)!.textContent).toContain("No preview for this type");
    expect(viewerButton(c, "EXPORT")).toBeDefined();
    expect(viewerButton(c, "Next file").disabled).toBe(true);
    await press("ArrowRight");
    expect(shown(c)).toBe("budget.xlsx");
    await click(viewerButton(c, "Close"));
    expect(viewer(c)).toBeNull();
    expect(document.activeElement).toBe(rows(c)[3]);
    // Nothing of the content is ever put in a frame or an object.
    expect(c.querySelector("iframe, object, embed")).toBeNull();
  });

  it("shows each file by the kind the backend sent, whatever its name and type say", async () => {
    const row = (id: number, name: string, mimeType: string, previewKind?: FileInfo["previewKind"]): FileInfo => ({
      id, name, mimeType, previewKind, timestamp: "2025-03-07T14:05:09Z", size: 10,
    });
    const c = await showFolder([
      // Types the page once took for players while the backend served bytes.
      row(41, "voice.bin", "application/octet-stream", "audio"),
      row(42, "holiday.mov", "video/quicktime", "video"),
      // A picture by its name that the backend says is none.
      row(43, "photo.jpg", "image/jpeg", "none"),
      // From a backend without the field: no preview rather than a guess.
      row(44, "song.mp3", "audio/mpeg"),
    ]);
    expect(c.querySelector("tbody img")).toBeNull();
    await act(async () => rows(c)[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    expect(viewer(c)!.querySelector("audio")!.getAttribute("src")).toBe("/files/41/content");
    await press("ArrowRight");
    expect(viewer(c)!.querySelector("video")!.getAttribute("src")).toBe("/files/42/content");
    for (const name of ["photo.jpg", "song.mp3"]) {
      await press("ArrowRight");
      expect(shown(c)).toBe(name);
      expect(viewer(c)!.querySelector("img, audio, video, pre")).toBeNull();
      expect(viewer(c)!.textContent).toContain("No preview for this type");
    }
  });

  it("a failed read says so in plain words", async () => {
    const c = await showFolder();
    await act(async () => rows(c)[0].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await act(async () => viewer(c)!.querySelector("img")!.dispatchEvent(new Event("error")));
    expect(viewer(c)!.querySelector("[role=alert]")!.textContent).toBe("This file could not be shown.");
    expect(viewer(c)!.querySelector("img")).toBeNull();
  });

  it("exports and deletes the file shown, whatever is picked in the list, and moves on after a deletion", async () => {
    const c = await showFolder();
    await click(c.querySelector<HTMLInputElement>('input[aria-label="Select budget.xlsx"]')!);
    await act(async () => rows(c)[1].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    await settle();

    await click(viewerButton(c, "EXPORT"));
    expect(visibleQuestion(c)).toEqual(["Export file?"]);
    // The keys are the question's now: Escape answers it, the viewer stays.
    await press("Escape");
    expect(visibleQuestion(c)).toEqual([]);
    expect(shown(c)).toBe("notes.txt");
    await click(viewerButton(c, "EXPORT"));
    await answerQuestion(c, "EXPORT");
    expect(host.calls("ExportFiles")).toEqual([[[7]]]);
    host.answer("ExportFiles", { result: ["/home/ana/Documents/Exports/notes.txt"] });
    await settle();

    await click(viewerButton(c, "DELETE"));
    expect(visibleQuestion(c)).toEqual(["Delete file?"]);
    await answerQuestion(c, "DELETE");
    expect(host.calls("DeleteFiles")).toEqual([[[7]]]);
    host.answer("DeleteFiles", { result: null });
    await settle();
    expect(rows(c)).toHaveLength(3);
    expect(shown(c)).toBe("clip.webm");

    // The last file gone: the viewer closes with the folder empty.
    for (const name of ["clip.webm", "budget.xlsx", "beach.png"]) {
      expect(shown(c)).toBe(name);
      await click(viewerButton(c, "DELETE"));
      await answerQuestion(c, "DELETE");
      host.answer("DeleteFiles", { result: null });
      await settle();
    }
    expect(viewer(c)).toBeNull();
    expect(c.textContent).toContain("No files found in this folder.");
  });

  it("stops the player and closes when the screen goes, as it does on lock", async () => {
    const c = await showFolder();
    await act(async () => rows(c)[2].dispatchEvent(new MouseEvent("dblclick", { bubbles: true })));
    const video = viewer(c)!.querySelector("video")!;
    expect(pause).not.toHaveBeenCalled();
    await unmountAll();
    expect(pause).toHaveBeenCalled();
    expect(load).toHaveBeenCalled();
    expect(video.hasAttribute("src")).toBe(false);
  });
});
