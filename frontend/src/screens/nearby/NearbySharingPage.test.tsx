// @vitest-environment jsdom
// The page's steps over the bridge's runtime: each row of the state table is
// reached the way the user and the backend reach it, then one event or
// action is applied and the Stepper read.
import QRCode from "qrcode";
import { act } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import type { PrepareUploadRequest } from "../../bridge";
import { ServerProvider } from "../../server/ServerProvider";
import { focused, keyboardUser } from "../../testing/keyboard";
import { button, render, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { NearbySharingPage } from "./NearbySharingPage";
import type { Step } from "./steps";

let host: TestHost;
let errors: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  vi.useFakeTimers();
  host = installTestHost();
  errors = vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(async () => {
  await unmountAll();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

function batch(sessionId: string, sizes: number[], title = "Holiday"): PrepareUploadRequest {
  return {
    sessionId,
    title,
    files: sizes.map((size, i) => ({ id: `${sessionId}-f${i}`, fileName: `f${i}.jpg`, size, fileType: "", sha256: "" })),
    totalFiles: sizes.length,
    transferredFiles: 0,
    totalSize: sizes.reduce((a, b) => a + b, 0),
  };
}

function Location() {
  return <output data-testid="path">{useLocation().pathname}</output>;
}

type Answer = { result?: unknown } | { error: string };

async function showPage() {
  const { container } = await render(
    <ServerProvider>
      <MemoryRouter initialEntries={["/nearby-sharing"]}>
        <Routes>
          <Route path="/nearby-sharing" element={<NearbySharingPage />} />
          <Route path="*" element={null} />
        </Routes>
        <Location />
      </MemoryRouter>
    </ServerProvider>,
  );

  const flush = () => act(async () => void (await vi.advanceTimersByTimeAsync(0)));
  const page = {
    container,
    flush,
    step: () => container.querySelector("[aria-current=step]")?.lastChild?.textContent,
    path: () => container.querySelector("[data-testid=path]")!.textContent,
    text: () => container.textContent ?? "",
    dialog: () => container.querySelector("[role=dialog]"),
    async answer(method: string, answer: Answer = { result: null }) {
      host.answer(method, answer);
      await flush();
      await flush();
    },
    // Questions the steps ask on their own (PIN, port) get their answers.
    async answerQuestions() {
      for (const [method, result] of [
        ["GetDefaultPort", 53320],
        ["GetServerPIN", "123456"],
      ] as const) {
        for (;;) {
          try {
            host.answer(method, { result });
          } catch {
            break;
          }
        }
      }
      await flush();
      await flush();
    },
    async click(text: string) {
      await act(async () => button(container, text).click());
      await flush();
    },
    async deliver(name: string, payload: unknown = {}) {
      await act(async () => host.side.deliver(name, payload));
      await flush();
    },
    async wait(ms: number) {
      await act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
      await flush();
    },
  };
  await page.answer("GetLocalIPs", { result: ["192.168.1.20"] });
  return page;
}

type Page = Awaited<ReturnType<typeof showPage>>;

// The PNG encoder finishes a QR code on the runtime's worker threads, in
// its own time: the test waits for every drawing begun so far to end, then
// for what the page does with it.
async function drawingsDone(drawn: { mock: { results: Array<{ value: unknown }> } }) {
  await act(async () => void (await Promise.allSettled(drawn.mock.results.map((result) => result.value))));
}

async function reachConnect(page: Page) {
  await page.click("GET STARTED");
  await page.answer("GetDefaultPort", { result: 53320 });
  await page.answer("StartServer");
  await page.deliver("certificate-hash", hash);
  await page.answerQuestions();
}

async function reachAccept(page: Page) {
  await reachConnect(page);
  await page.deliver("register-request-received");
  await page.answer("ConfirmRegistration");
}

async function reachReceive(page: Page, request = batch("s1", [100, 200, 300])) {
  await reachAccept(page);
  await page.deliver("prepare-upload-request", request);
  await page.click("\u2713 ACCEPT");
  await page.answer("AcceptTransfer");
}

async function reachResults(page: Page) {
  await reachReceive(page);
  await page.click("\u2715 STOP TRANSFER");
  await page.answer("StopServer");
  await page.answer("StopTransfer");
}

const reach: Record<Step, (page: Page) => Promise<void>> = {
  intro: async () => {},
  connect: reachConnect,
  accept: reachAccept,
  receive: (page) => reachReceive(page),
  results: reachResults,
};

async function openDialogByHand(page: Page) {
  await page.click("CONNECT MANUALLY");
  await page.answerQuestions();
  await page.deliver("ping-received");
  await page.deliver("register-request-received");
}

async function discard(page: Page) {
  await page.deliver("ping-received");
  await page.click("DISCARD AND START OVER");
  await page.answer("RejectRegistration");
  await page.answer("StopServer");
}

async function finishAll(page: Page, ms: number) {
  for (const id of ["s1-f0", "s1-f1"]) await page.deliver("file-received", { sessionId: "s1", fileId: id, fileSize: 1 });
  await page.deliver("file-receive-failed", { sessionId: "s1", fileId: "s1-f2" });
  await page.wait(ms);
  if (ms >= 1000) {
    await page.answer("StopTransfer");
    await page.answer("StopServer");
  }
}

const table: [Step, string, Step, (page: Page) => Promise<void>][] = [
  ["intro", "GET STARTED, server started", "connect", reachConnect],
  [
    "intro",
    "GET STARTED, server failed",
    "intro",
    async (page) => {
      await page.click("GET STARTED");
      await page.answer("GetDefaultPort", { result: 53320 });
      await page.answer("StartServer", { error: "server failed to start" });
      await page.answer("GetDefaultPort", { result: 53320 });
    },
  ],
  [
    "connect",
    "QR mode: registration confirmed by itself",
    "accept",
    async (page) => {
      await page.deliver("register-request-received");
      await page.answer("ConfirmRegistration");
    },
  ],
  [
    "connect",
    "QR mode: the automatic confirmation fails",
    "connect",
    async (page) => {
      await page.deliver("register-request-received");
      await page.answer("ConfirmRegistration", { error: "no pending registration" });
    },
  ],
  [
    "connect",
    "manual mode: CONFIRM AND CONNECT confirmed",
    "accept",
    async (page) => {
      await openDialogByHand(page);
      await page.click("CONFIRM AND CONNECT");
      await page.answer("ConfirmRegistration");
    },
  ],
  [
    "connect",
    "manual mode: CONFIRM AND CONNECT refused",
    "connect",
    async (page) => {
      await openDialogByHand(page);
      await page.click("CONFIRM AND CONNECT");
      await page.answer("ConfirmRegistration", { error: "registration timed out" });
    },
  ],
  ["connect", "DISCARD AND START OVER", "intro", discard],
  ["accept", "DISCARD AND START OVER", "intro", discard],
  [
    "accept",
    "ACCEPT accepted",
    "receive",
    async (page) => {
      await page.deliver("prepare-upload-request", batch("s1", [100]));
      await page.click("\u2713 ACCEPT");
      await page.answer("AcceptTransfer");
    },
  ],
  [
    "accept",
    "ACCEPT refused",
    "accept",
    async (page) => {
      await page.deliver("prepare-upload-request", batch("s1", [100]));
      await page.click("\u2713 ACCEPT");
      await page.answer("AcceptTransfer", { error: "invalid session" });
    },
  ],
  [
    "accept",
    '"file-receiving" without ACCEPT here',
    "receive",
    async (page) => {
      await page.deliver("prepare-upload-request", batch("s1", [100]));
      await page.deliver("file-receiving", { sessionId: "s1", fileId: "s1-f0", fileName: "f0.jpg", fileSize: 100 });
    },
  ],
  [
    "accept",
    "REJECT rejected",
    "accept",
    async (page) => {
      await page.deliver("prepare-upload-request", batch("s1", [100]));
      await page.click("\u2715 REJECT");
      await page.answer("RejectTransfer");
    },
  ],
  ["receive", "every file answered, then 999 ms", "receive", (page) => finishAll(page, 999)],
  ["receive", "every file answered, then 1000 ms", "results", (page) => finishAll(page, 1000)],
  [
    "receive",
    "STOP TRANSFER",
    "results",
    async (page) => {
      await page.click("\u2715 STOP TRANSFER");
      await page.answer("StopServer");
      await page.answer("StopTransfer");
    },
  ],
  [
    "receive",
    "STOP TRANSFER and StopTransfer fails",
    "receive",
    async (page) => {
      await page.click("\u2715 STOP TRANSFER");
      await page.answer("StopServer");
      await page.answer("StopTransfer", { error: "transfer service not initialized" });
    },
  ],
  ...(["connect", "accept"] as const).map((from): [Step, string, Step, (page: Page) => Promise<void>] => [
    from,
    '"close-connection" without a batch',
    "intro",
    async (page) => {
      await page.deliver("close-connection", { sessionId: "s1", transferOngoing: false });
      await page.answer("StopServer");
    },
  ]),
  [
    "receive",
    '"close-connection" during a batch',
    "results",
    async (page) => {
      await page.deliver("close-connection", { sessionId: "s1", transferOngoing: true });
      await page.answer("StopServer");
    },
  ],
  ...(["accept", "receive"] as const).map((from): [Step, string, Step, (page: Page) => Promise<void>] => [
    from,
    '"close-connection" of another peer',
    from,
    async (page) => {
      if (from === "accept") await page.deliver("prepare-upload-request", batch("s1", [100]));
      await page.deliver("close-connection", { sessionId: "s2", transferOngoing: true });
      expect(host.calls("StopServer")).toEqual([]);
    },
  ]),
  [
    "receive",
    "another peer's announcement",
    "receive",
    async (page) => {
      await page.deliver("prepare-upload-request", batch("s2", [5, 5, 5, 5, 5], "Other"));
      expect(page.text()).toContain("Holiday");
      expect(page.text()).toContain("0 B/600 B");
      await page.deliver("file-received", { sessionId: "s1", fileId: "s1-f0", fileName: "f0.jpg", fileSize: 100 });
      expect(page.text()).toContain("100 B/600 B");
    },
  ],
  [
    "results",
    'a late "close-connection"',
    "results",
    (page) => page.deliver("close-connection", { sessionId: "s1", transferOngoing: false }),
  ],
];

describe("NearbySharingPage state table", () => {
  it.each(table)("%s, %s: %s", async (from, _what, to, apply) => {
    const page = await showPage();
    await reach[from](page);
    expect(page.step()).toBe(from[0].toUpperCase() + from.slice(1));
    await apply(page);
    expect(page.step()).toBe(to[0].toUpperCase() + to.slice(1));
  });

  it("VIEW FILES stops the server and leaves for the folder list", async () => {
    const page = await showPage();
    await reachReceive(page);
    await page.click("\u2715 STOP TRANSFER");
    // STOP TRANSFER stops the server first; the batch is stopped after it.
    expect(host.calls("StopTransfer")).toEqual([]);
    await page.answer("StopServer");
    expect(host.calls("StopTransfer")).toEqual([["s1"]]);
    await page.answer("StopTransfer");
    await page.click("VIEW FILES");
    expect(page.path()).toBe("/");
  });
});

describe("NearbySharingPage", () => {
  it("finishes a batch by ending it before the server, and sums up what arrived", async () => {
    const page = await showPage();
    await reachReceive(page, batch("s1", [100, 200], "<b>Trip</b> 2024"));
    await page.deliver("file-receive-failed", { sessionId: "s1", fileId: "s1-f0" });
    await page.deliver("file-received", { sessionId: "s1", fileId: "s1-f1", fileSize: 200 });
    // A file of another session does not count towards this batch.
    await page.deliver("file-received", { sessionId: "s9", fileId: "s9-f0", fileSize: 5 });
    await page.wait(1000);
    expect(host.calls("StopServer")).toEqual([]);
    expect(host.calls("StopTransfer")).toEqual([["s1"]]);
    await page.answer("StopTransfer");
    await page.answer("StopServer");
    expect(page.step()).toBe("Results");
    // One file failed: not a success, and the one missing is named.
    expect(page.text()).not.toContain("Success");
    expect(page.text()).toContain("Transfer incomplete");
    expect(page.text()).toContain("1 of 2 files received, 1 not saved");
    expect(page.text()).toContain("Not saved:f0.jpg");
    expect(page.text()).toContain('Received files are in the folder "Trip 2024"');
  });

  it("says Stopping\u2026 at once, then names what a stopped batch did not save and never calls it a success", async () => {
    const page = await showPage();
    await reachReceive(page, batch("s1", [100, 200, 300, 400]));
    for (const i of [0, 1, 3]) {
      await page.deliver("file-received", { sessionId: "s1", fileId: `s1-f${i}`, fileSize: 100 * (i + 1) });
    }
    await page.click("\u2715 STOP TRANSFER");
    // Before the server has answered anything.
    expect(page.text()).toContain("Stopping\u2026");
    expect(page.text()).not.toContain("STOP TRANSFER");
    await page.answer("StopServer");
    await page.answer("StopTransfer");
    expect(page.step()).toBe("Results");
    expect(page.text()).toContain("Transfer stopped");
    expect(page.text()).toContain("Stopped: 3 of 4 files received, 1 not saved");
    expect(page.text()).toContain("Not saved:f2.jpg");
    expect(page.text()).not.toMatch(/success|complete/i);
  });

  it("calls a stopped batch stopped even when every file had arrived", async () => {
    const page = await showPage();
    await reachReceive(page, batch("s1", [100]));
    await page.deliver("file-received", { sessionId: "s1", fileId: "s1-f0", fileSize: 100 });
    await page.click("\u2715 STOP TRANSFER");
    await page.answer("StopServer");
    await page.answer("StopTransfer");
    expect(page.text()).toContain("Stopped: 1 of 1 file received, 0 not saved");
    expect(page.text()).not.toContain("Not saved:");
  });

  it("shows whom a batch comes from, its files and the free space left after it", async () => {
    const page = await showPage();
    await reachAccept(page);
    const request = batch("s1", [1024, 2048]);
    request.files[0] = { ...request.files[0], fileName: "<b>a</b>.png", fileType: "image/png" };
    await page.deliver("prepare-upload-request", { ...request, sender: "Anna's <i>phone</i>", freeSpace: 1024 * 1024 + 3072 + 512 * 1024 });
    const list = page.container.querySelector("ul[aria-label='Files to receive']")!;
    expect([...list.children].map((li) => li.textContent)).toEqual(["a.png1 KB", "f1.jpg2 KB"]);
    // Each row's icon is of its file's kind, never the folder's.
    expect([...list.children].map((li) => li.querySelector("[data-file-kind]")?.getAttribute("data-file-kind"))).toEqual([
      "image",
      "image",
    ]);
    expect(page.text()).toContain("From Anna's phone");
    expect(page.text()).toContain("1.5 MB free after these files");
    await page.deliver("prepare-upload-request", { ...batch("s2", [4096]), sender: "", freeSpace: 1024 });
    expect(page.text()).toContain("From an unnamed device");
    expect(page.text()).toContain("3 KB more than the free space");
    // A backend that could not read the free space says nothing of it.
    await page.deliver("prepare-upload-request", { ...batch("s3", [4096]), freeSpace: null });
    expect(page.text()).not.toMatch(/free/);
  });

  it("counts a file stored before ACCEPT's answer brought the Receive step on screen", async () => {
    const page = await showPage();
    await reachAccept(page);
    await page.deliver("prepare-upload-request", batch("s1", [100]));
    expect(page.text()).toContain("The sender is trying to send you 1 file. Would you like to accept it?");
    await page.click("\u2713 ACCEPT");
    await page.deliver("file-received", { sessionId: "s1", fileId: "s1-f0", fileSize: 100 });
    await page.answer("AcceptTransfer");
    expect(page.text()).toContain("1 of 1 stored100 B/100 B");
    await page.wait(1000);
    await page.answer("StopTransfer");
    await page.answer("StopServer");
    expect(page.text()).toContain("You have successfully received 1 of 1 file from the sender.");
  });

  it("shows a batch announced before the Accept step appeared", async () => {
    const page = await showPage();
    await reachConnect(page);
    await page.deliver("register-request-received");
    await page.deliver("prepare-upload-request", batch("s1", [1024, 1024]));
    await page.answer("ConfirmRegistration");
    expect(page.step()).toBe("Accept");
    expect(page.text()).toContain("The sender is trying to send you 2 files. Would you like to accept them?");
    expect(page.text()).toContain("2 KB");
  });

  it("offers no batch of a peer that left to the next one", async () => {
    const page = await showPage();
    await reachConnect(page);
    await page.deliver("prepare-upload-request", batch("s1", [1024]));
    await page.deliver("close-connection", { sessionId: "s1", transferOngoing: false });
    await page.answer("StopServer");
    await page.answerQuestions();
    expect(page.step()).toBe("Intro");
    await reachAccept(page);
    expect(page.text()).toContain("Waiting for the sender to share files");
  });

  it("in QR mode closes the waiting dialog once the automatic confirmation succeeds", async () => {
    const page = await showPage();
    await reachConnect(page);
    await page.deliver("ping-received");
    expect(page.dialog()?.textContent).toContain("WAITING FOR THE SENDER...");
    await page.deliver("register-request-received");
    expect(host.calls("ConfirmRegistration")).toEqual([[]]);
    await page.answer("ConfirmRegistration");
    expect(page.dialog()).toBeNull();
    expect(page.step()).toBe("Accept");
  });

  it("says a device tried a wrong PIN, without asking the user, and closes the dialog its ping opened", async () => {
    const page = await showPage();
    await reachConnect(page);
    expect(page.text()).not.toContain("A device tried a wrong PIN");
    await page.deliver("ping-received");
    expect(page.dialog()?.textContent).toContain("WAITING FOR THE SENDER...");
    await page.deliver("pin-wrong", { timestamp: 1, message: "A device tried a wrong PIN" });
    expect(page.dialog()).toBeNull();
    expect(page.step()).toBe("Connect");
    expect(page.text()).toContain("A device tried a wrong PIN");
    expect(host.calls("ConfirmRegistration")).toEqual([]);
  });

  it("says why registration by PIN paused, and goes on with a new PIN at one button", async () => {
    const page = await showPage();
    await reachConnect(page);
    expect(page.text()).not.toContain("connecting by PIN is paused");
    await page.deliver("pin-wrong", { timestamp: 1, message: "A device tried a wrong PIN" });
    await page.deliver("pin-guesses-spent", { message: "Too many wrong PINs were tried" });
    expect(page.text()).toContain("Too many wrong PINs were tried, so connecting by PIN is paused.");
    await page.click("GO ON WITH A NEW PIN");
    expect(host.calls("RenewPin")).toEqual([[]]);
    await page.answer("RenewPin");
    expect(page.text()).not.toContain("connecting by PIN is paused");
    expect(page.text()).not.toContain("A device tried a wrong PIN");
    expect(page.step()).toBe("Connect");
  });

  it("asks the user when the automatic confirmation fails", async () => {
    const page = await showPage();
    await reachConnect(page);
    await page.deliver("register-request-received");
    await page.answer("ConfirmRegistration", { error: "no pending registration" });
    expect(button(page.container, "CONFIRM AND CONNECT")).toBeTruthy();
    expect(errors.mock.calls).toEqual([["\u274C Failed to auto-confirm QR registration:", "no pending registration"]]);
  });

  it("in manual mode waits for the user: a ping opens the dialog, the registration enables CONFIRM", async () => {
    const page = await showPage();
    await reachConnect(page);
    await page.click("CONNECT MANUALLY");
    await page.answerQuestions();
    // The mode is read when the event comes, not when the page subscribed.
    await page.deliver("register-request-received");
    expect(page.dialog()).toBeNull();
    expect(host.calls("ConfirmRegistration")).toEqual([]);
    await page.deliver("ping-received");
    expect(button(page.container, "WAITING FOR THE SENDER...").disabled).toBe(true);
    // Neither Escape nor Tab gets past it: only its buttons answer.
    const user = keyboardUser();
    expect(focused()).toBe("DISCARD AND START OVER");
    await user.keyboard("{Escape}");
    await user.tab();
    expect(focused()).toBe("DISCARD AND START OVER");
    expect(page.dialog()).not.toBeNull();
    expect(host.calls("RejectRegistration")).toEqual([]);
    await page.deliver("register-request-received");
    const lines = page.dialog()!.querySelector("pre")!.textContent!.split("\n");
    expect(lines.map((l) => l.trim())).toEqual([
      "9f86 d081 884c 7d65",
      "9a2f eaa0 c55a d015",
      "a3bf 4f1b 2b0b 822c",
      "d15d 6c15 b0f0 0a08",
    ]);
    await page.click("CONFIRM AND CONNECT");
    await page.answer("ConfirmRegistration", { error: "registration timed out" });
    expect(page.dialog()).not.toBeNull();
    expect(errors.mock.calls).toEqual([["Failed to confirm registration:", "registration timed out"]]);
  });

  it("goes on to Intro when the backend cannot reject the registration", async () => {
    const page = await showPage();
    await reachConnect(page);
    await page.deliver("ping-received");
    await page.click("DISCARD AND START OVER");
    await page.answer("RejectRegistration", { error: "no pending registration" });
    await page.answer("StopServer");
    expect(page.step()).toBe("Intro");
    expect(page.dialog()).toBeNull();
    expect(errors.mock.calls).toEqual([["Failed to reject registration:", "no pending registration"]]);
  });

  it("says which port to free when the server cannot start", async () => {
    const page = await showPage();
    await page.click("GET STARTED");
    await page.answer("GetDefaultPort", { result: 40123 });
    await page.answer("StartServer", { error: "server failed to start: address in use" });
    await page.answer("GetDefaultPort", { result: 40123 });
    expect(page.container.querySelector("[role=alert]")?.textContent).toBe(
      "Nearby sharing could not start. Check that port 40123 is free and try again.",
    );
  });

  it("draws the QR code only once the server runs and the PIN, the hash and an address are known", async () => {
    const drawn = vi.spyOn(QRCode, "toDataURL");
    const page = await showPage();
    await page.click("GET STARTED");
    await page.answer("GetDefaultPort", { result: 53320 });
    await page.answer("StartServer");
    await page.answerQuestions();
    expect(page.text()).toContain("Generating QR code...");
    await page.deliver("certificate-hash", hash);
    await page.answerQuestions();
    await act(async () => void (await vi.runAllTimersAsync()));
    await drawingsDone(drawn);
    expect(page.container.querySelector("img[alt='QR Code']")).not.toBeNull();
    expect(page.container.querySelector("img")!.getAttribute("src")).toMatch(/^data:image\/png;base64,/);
    await page.click("CONNECT MANUALLY");
    await page.answerQuestions();
    const rows = [...page.container.querySelectorAll("dl > div")].map((r) => [...r.children].map((c) => c.textContent));
    expect(rows).toEqual([
      ["IP ADDRESS", "192.168.1.20"],
      ["PIN", "123456"],
      ["Port", "53320"],
    ]);
  });

  it("shows a PIN the backend drew anew at once, in the QR code and as text, over an answer still on its way", async () => {
    const drawn = vi.spyOn(QRCode, "toDataURL");
    const qrPin = () => JSON.parse(String(drawn.mock.lastCall![0])).pin;
    const image = () => page.container.querySelector("img[alt='QR Code']")?.getAttribute("src");
    const page = await showPage();
    await page.click("GET STARTED");
    await page.answer("GetDefaultPort", { result: 53320 });
    await page.answer("StartServer");
    await page.deliver("certificate-hash", hash);
    // The PIN asked at the start was drawn before this new one.
    await page.deliver("pin-changed", { pin: "654321" });
    await page.answerQuestions();
    await page.answerQuestions();
    await act(async () => void (await vi.runAllTimersAsync()));
    await drawingsDone(drawn);
    expect(image()).toBeTruthy();
    expect(qrPin()).toBe("654321");

    const before = image();
    await page.deliver("pin-changed", { pin: "777777" });
    await page.answerQuestions();
    await act(async () => void (await vi.runAllTimersAsync()));
    await drawingsDone(drawn);
    expect(image()).not.toBe(before);
    expect(qrPin()).toBe("777777");
    await page.click("CONNECT MANUALLY");
    expect([...page.container.querySelectorAll("dl > div")][1].lastChild?.textContent).toBe("777777");
  });
});
