// The bridge as the page sees it: the typed wrappers of bridge.ts over the
// very runtime script that both hosts inject, with an in-test host standing
// in for the C++ side so answers and events can be ordered at will.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import * as bridge from "./bridge";
import { installTestHost, type TestHost } from "./testing/testHost";

// A few operations only, so that one the host lacks can be called.
const methods = [
  { name: "IsFirstTimeSetup", returnsValue: true },
  { name: "VerifyPassword", returnsValue: false },
  { name: "GetStoredFolders", returnsValue: true },
  { name: "GetFilesInFolder", returnsValue: true },
  { name: "LockApp", returnsValue: false },
];

let host: TestHost;

function install() {
  host = installTestHost(methods);
}

function drain() {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

beforeEach(install);
// Each test gets a window of its own, and so a runtime of its own.
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

describe("calls", () => {
  it("sends the arguments in order and resolves with the result", async () => {
    const listing = bridge.GetFilesInFolder(7);
    expect(host.sent).toEqual([{ id: expect.any(Number), method: "GetFilesInFolder", args: [7] }]);
    host.answer("GetFilesInFolder", { result: { folderName: "Received Files", files: null } });
    await expect(listing).resolves.toEqual({ folderName: "Received Files", files: null });
  });

  it.each([
    ["an operation with a result keeps a null result", "GetStoredFolders", null],
    ["an error-only operation resolves with no value", "LockApp", undefined],
  ])("%s", async (_case, method, expected) => {
    const call = (bridge as unknown as Record<string, () => Promise<unknown>>)[method]();
    host.answer(method, { result: null });
    await expect(call).resolves.toBe(expected);
  });

  it("rejects with exactly the error text, as a plain string", async () => {
    const verify = bridge.VerifyPassword("wrong");
    host.answer("VerifyPassword", { error: "invalid password" });
    const reason = await verify.catch((r: unknown) => r);
    expect(reason).toBe("invalid password");
  });

  it("settles each call by its own answer, in whatever order they come", async () => {
    const order: string[] = [];
    const slow = bridge.VerifyPassword("pw").then(() => order.push("slow"));
    const fast = bridge.IsFirstTimeSetup().then(() => order.push("fast"));
    host.answer("IsFirstTimeSetup", { result: true });
    await fast;
    host.answer("VerifyPassword", { result: null });
    await slow;
    expect(order).toEqual(["fast", "slow"]);
  });

  it("ignores a second answer for a settled call", async () => {
    const first = bridge.IsFirstTimeSetup();
    const [call] = host.sent;
    host.side.settle(call.id, { result: false });
    host.side.settle(call.id, { error: "late" });
    await expect(first).resolves.toBe(false);
  });

  it("rejects operations the host does not publish, and everything without a host", async () => {
    await expect(bridge.StartServer(53320)).rejects.toBe("StartServer is not available in this version of Nivra");
    delete (globalThis as { window?: unknown }).window;
    await expect(bridge.IsFirstTimeSetup()).rejects.toBe("the page is not running inside a Nivra host");
  });
});

describe("events", () => {
  it("does not replay an event emitted before the listener registered", async () => {
    host.side.deliver("certificate-hash", "early");
    const heard: string[] = [];
    bridge.subscribe("certificate-hash", (hash) => heard.push(hash));
    host.side.deliver("certificate-hash", "late");
    await drain();
    expect(heard).toEqual(["late"]);
  });

  it("stops delivering to a removed listener and keeps the others", () => {
    const a: number[] = [];
    const b: number[] = [];
    const offA = bridge.subscribe("close-connection", (p) => a.push(Number(p.sessionId)));
    bridge.subscribe("close-connection", (p) => b.push(Number(p.sessionId)));
    host.side.deliver("close-connection", { sessionId: "1", transferOngoing: false });
    offA();
    offA();
    host.side.deliver("close-connection", { sessionId: "2", transferOngoing: false });
    expect(a).toEqual([1]);
    expect(b).toEqual([1, 2]);
  });

  it("counts each registration of the same handler on its own", () => {
    const heard: string[] = [];
    const handler = (p: { fileId: string }) => heard.push(p.fileId);
    const first = bridge.subscribe("file-received", handler);
    bridge.subscribe("file-received", handler);
    host.side.deliver("file-received", { sessionId: "s", fileId: "x", fileName: "a", fileSize: 1 });
    first();
    host.side.deliver("file-received", { sessionId: "s", fileId: "y", fileName: "a", fileSize: 1 });
    expect(heard).toEqual(["x", "x", "y"]);
  });

  it("skips a listener that an earlier listener removed during the same delivery", () => {
    const heard: string[] = [];
    let offSecond = () => {};
    bridge.subscribe("ping-received", () => {
      heard.push("first");
      offSecond();
    });
    offSecond = bridge.subscribe("ping-received", () => heard.push("second"));
    host.side.deliver("ping-received", { timestamp: 1, message: "m", state: "waiting" });
    expect(heard).toEqual(["first"]);
  });

  it("keeps delivering to the others when one listener throws", () => {
    const heard: string[] = [];
    const quiet = console.error;
    console.error = () => {};
    try {
      bridge.subscribe("file-receiving", () => {
        throw new Error("broken screen");
      });
      bridge.subscribe("file-receiving", (p) => heard.push(p.fileName));
      host.side.deliver("file-receiving", { sessionId: "s", fileId: "f", fileName: "a.jpg", fileSize: 3 });
    } finally {
      console.error = quiet;
    }
    expect(heard).toEqual(["a.jpg"]);
  });

  it("tells the transport about each event name once, when it gets its first listener", () => {
    const off = bridge.subscribe("file-received", () => {});
    bridge.subscribe("file-received", () => {});
    off();
    bridge.subscribe("certificate-hash", () => {});
    expect(host.watched).toEqual(["file-received", "certificate-hash"]);
  });
});

describe("mediaBase", () => {
  const secret = "0123456789abcdef0123456789abcdef";
  it.each([
    [undefined, ""],
    [`http://127.0.0.1:40123/${secret}`, `http://127.0.0.1:40123/${secret}`],
    // Players must never be sent anywhere but the window's own loopback server.
    [`http://127.0.0.2:40123/${secret}`, ""],
    [`http://evil.example/${secret}`, ""],
    [`http://127.0.0.1:40123/${secret}/../x`, ""],
    [`http://127.0.0.1:40123.evil.example/${secret}`, ""],
    [`javascript:alert(1)//${secret}`, ""],
    [{ toString: (): string => `http://127.0.0.1:1/${secret}` }, ""],
  ])("takes %j as %j", (given, expected) => {
    (window as { __nivraMediaBase?: unknown }).__nivraMediaBase = given;
    expect(bridge.mediaBase()).toBe(expected);
  });
});
