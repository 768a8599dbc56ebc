// @vitest-environment jsdom
// The progress of an accepted batch, counted from the backend's events as
// the runtime delivers them: the counters, and the one completion a second
// after the last file is answered.
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PrepareUploadRequest } from "../../bridge";
import { render, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { FileReceiving, useBatchProgress } from "./FileReceiving";

let host: TestHost;
beforeEach(() => {
  vi.useFakeTimers();
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
});

function batch(sizes: number[], title = "Holiday"): PrepareUploadRequest {
  return {
    sessionId: "session-1",
    title,
    files: sizes.map((size, i) => ({ id: `file-${i + 1}`, fileName: `f${i + 1}.jpg`, size, fileType: "", sha256: "" })),
    totalFiles: sizes.length,
    transferredFiles: 0,
    totalSize: sizes.reduce((a, b) => a + b, 0),
  };
}

async function showReceiving(request: PrepareUploadRequest) {
  const onComplete = vi.fn();
  // As on the page: the count follows the batch, the step shows it.
  function Receiving() {
    const progress = useBatchProgress(request)!;
    return <FileReceiving request={request} progress={progress} onComplete={onComplete} onStop={() => {}} />;
  }
  const { container } = await render(<Receiving />);
  const counters = () => {
    const row = container.querySelector("span:has(> [aria-hidden])")!.parentElement!;
    return [...row.children].map((c) => c.textContent);
  };
  const deliver = (name: "file-received" | "file-receive-failed", fileId: string, sessionId = request.sessionId) => {
    const file = request.files.find((f) => f.id === fileId);
    return act(async () =>
      host.side.deliver(name, { sessionId, fileId, fileName: file?.fileName ?? "", fileSize: file?.size ?? 0 }),
    );
  };
  const wait = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const report = (fileId: string, bytes: number, batchBytes: number, sessionId = request.sessionId) =>
    act(async () =>
      host.side.deliver("file-progress", { sessionId, fileId, bytes, batchBytes, batchTotal: request.totalSize }),
    );
  const bar = () => {
    const element = container.querySelector('[role="progressbar"]')!;
    const details = element.nextElementSibling!;
    return {
      now: element.getAttribute("aria-valuenow"),
      text: element.getAttribute("aria-valuetext"),
      arriving: details.children[0].textContent,
      tooltip: details.children[0].getAttribute("title"),
      speed: details.children[1].textContent,
    };
  };
  return { container, counters, deliver, wait, report, bar, onComplete };
}

describe("FileReceiving", () => {
  it("counts the files stored, from 0 of 3 and 0 B to 3 of 3, and completes 1000 ms after the last file", async () => {
    const view = await showReceiving(batch([1024, 2048, 1024]));
    expect(view.counters()).toEqual(["Holiday", "0 of 3 stored", "0 B/4 KB"]);
    await view.deliver("file-received", "file-1");
    expect(view.counters()).toEqual(["Holiday", "1 of 3 stored", "1 KB/4 KB"]);
    await view.deliver("file-received", "file-2");
    expect(view.counters()).toEqual(["Holiday", "2 of 3 stored", "3 KB/4 KB"]);
    await view.wait(5000);
    expect(view.onComplete).not.toHaveBeenCalled();
    await view.deliver("file-received", "file-3");
    expect(view.counters()).toEqual(["Holiday", "3 of 3 stored", "4 KB/4 KB"]);
    await view.wait(999);
    expect(view.onComplete).not.toHaveBeenCalled();
    await view.wait(1);
    expect(view.onComplete).toHaveBeenCalledTimes(1);
    await view.wait(5000);
    expect(view.onComplete).toHaveBeenCalledTimes(1);
  });

  it("counts each file once and ignores other sessions", async () => {
    const view = await showReceiving(batch([1024, 1024]));
    await view.deliver("file-received", "file-1");
    await view.deliver("file-received", "file-1");
    await view.deliver("file-received", "file-2", "session-2");
    await view.deliver("file-receive-failed", "file-2", "session-2");
    expect(view.counters()).toEqual(["Holiday", "1 of 2 stored", "1 KB/2 KB"]);
    await view.wait(5000);
    expect(view.onComplete).not.toHaveBeenCalled();
  });

  it("completes when the files are answered by failures as well, which are counted apart", async () => {
    const view = await showReceiving(batch([1024, 1024]));
    await view.deliver("file-receive-failed", "file-1");
    await view.deliver("file-receive-failed", "file-1");
    expect(view.counters()).toEqual(["Holiday", "0 of 2 stored, 1 failed", "0 B/2 KB"]);
    await view.deliver("file-received", "file-2");
    expect(view.counters()).toEqual(["Holiday", "1 of 2 stored, 1 failed", "1 KB/2 KB"]);
    await view.wait(1000);
    expect(view.onComplete).toHaveBeenCalledTimes(1);
  });

  it("never completes a batch of no files by itself", async () => {
    const view = await showReceiving(batch([]));
    expect(view.counters()).toEqual(["Holiday", "0 of 0 stored", "0 B/0 B"]);
    await view.wait(60_000);
    expect(view.onComplete).not.toHaveBeenCalled();
  });

  it("does not complete after it has left the screen", async () => {
    const view = await showReceiving(batch([1024]));
    await view.deliver("file-received", "file-1");
    await unmountAll();
    await view.wait(5000);
    expect(view.onComplete).not.toHaveBeenCalled();
  });

  it("moves the bar, the bytes, the rate and the time left with the byte reports of parallel uploads", async () => {
    const MiB = 1024 * 1024;
    const request = batch([40 * MiB, 40 * MiB, 20 * MiB]);
    request.files[1].fileName = `${"long ".repeat(60)}name.mov`;
    const view = await showReceiving(request);
    expect(view.bar()).toEqual({ now: "0", text: "0%, 0 B/100 MB", arriving: "", tooltip: "", speed: "" });

    await view.report("file-2", 5 * MiB, 5 * MiB);
    await view.wait(1000);
    await view.report("file-1", 5 * MiB, 15 * MiB);
    expect(view.counters()).toEqual(["Holiday", "0 of 3 stored", "15 MB/100 MB"]);
    expect(view.bar()).toEqual({
      now: "15",
      text: "15%, 15 MB/100 MB",
      arriving: request.files[1].fileName,
      tooltip: request.files[1].fileName,
      speed: "10 MB/s \u00b7 9 s left",
    });

    // Another session's report moves nothing.
    await view.report("x", 90 * MiB, 90 * MiB, "session-2");
    expect(view.bar().now).toBe("15");

    await view.deliver("file-received", "file-2");
    await view.wait(1000);
    await view.report("file-3", 5 * MiB, 55 * MiB);
    expect(view.counters()).toEqual(["Holiday", "1 of 3 stored", "55 MB/100 MB"]);
    expect(view.bar()).toMatchObject({ now: "55", arriving: "f3.jpg", speed: "25 MB/s \u00b7 2 s left" });

    // Nothing reported for six seconds: no rate to tell.
    await view.wait(6000);
    expect(view.bar().speed).toBe("");
  });

  it("says Finishing\u2026 once the rest of the batch is less than one report brings", async () => {
    const MiB = 1024 * 1024;
    const view = await showReceiving(batch([10 * MiB]));
    await view.report("file-1", 2 * MiB, 2 * MiB);
    await view.wait(1000);
    // Some 7 MiB a second: 1.1 MiB more takes longer than one interval.
    await view.report("file-1", 8.9 * MiB, 8.9 * MiB);
    expect(view.bar().speed).not.toBe("Finishing\u2026");
    await view.wait(100);
    // The body's end found no turn to report: the last report came within
    // the interval before it, with less than the interval's bytes to come.
    await view.report("file-1", 9.5 * MiB, 9.5 * MiB);
    expect(view.bar().speed).toBe("Finishing\u2026");
  });

  it("says Finishing\u2026 between a file's last byte and its being stored, not a rate and 0 s left", async () => {
    const MiB = 1024 * 1024;
    const view = await showReceiving(batch([10 * MiB, 10 * MiB]));
    await view.report("file-1", 2 * MiB, 2 * MiB);
    await view.wait(1000);
    await view.report("file-1", 6 * MiB, 6 * MiB);
    expect(view.bar().speed).toBe("4 MB/s \u00b7 4 s left");
    // The first file's body is whole: it is being sealed and written.
    await view.report("file-1", 10 * MiB, 10 * MiB);
    expect(view.bar()).toMatchObject({ arriving: "f1.jpg", speed: "Finishing\u2026" });
    expect(view.counters()[1]).toBe("0 of 2 stored");
    await view.deliver("file-received", "file-1");
    await view.wait(1000);
    await view.report("file-2", 4 * MiB, 14 * MiB);
    expect(view.bar().speed).not.toBe("Finishing\u2026");
    // The last bytes of the batch: the bar is at its end, and nothing is
    // called done until the backend says the file is stored.
    await view.report("file-2", 10 * MiB, 20 * MiB);
    expect(view.bar()).toMatchObject({
      now: "100",
      text: "100%, 20 MB/20 MB, finishing",
      arriving: "f2.jpg",
      speed: "Finishing\u2026",
    });
    expect(view.counters()[1]).toBe("1 of 2 stored");
    await view.wait(5000);
    expect(view.bar().speed).toBe("Finishing\u2026");
    expect(view.onComplete).not.toHaveBeenCalled();
    await view.deliver("file-received", "file-2");
    expect(view.counters()[1]).toBe("2 of 2 stored");
    expect(view.bar().speed).toBe("");
  });

  it("shows a title with markup as its text only", async () => {
    const view = await showReceiving(batch([1], '<img src=x onerror="alert(1)">Trip <b>2024</b>'));
    expect(view.counters()[0]).toBe("Trip 2024");
    expect(view.container.querySelector("img")).toBeNull();
    expect(view.container.innerHTML).not.toContain("2024</b>");
  });
});
