import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { installTestHost, type TestHost } from "../testing/testHost";
import { devLog } from "./devLog";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(() => {
  vi.restoreAllMocks();
  delete (globalThis as { window?: unknown }).window;
});

describe("devLog", () => {
  it.each([
    ["a development backend", { result: true }, [["folders:", 3, "loaded"]]],
    ["a release backend", { result: false }, []],
    ["a backend that cannot say", { error: "no answer" }, []],
  ])("writes to the console only for %s", async (_case, answer, written) => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const line = devLog("folders:", 3, "loaded");
    host.answer("IsDevelopment", answer);
    await line;
    expect(log.mock.calls).toEqual(written);
  });

  it("asks the backend again for every line", async () => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    const lines = [devLog("one"), devLog("two")];
    expect(host.calls("IsDevelopment")).toEqual([[], []]);
    host.answer("IsDevelopment", { result: false });
    host.answer("IsDevelopment", { result: false });
    await Promise.all(lines);
  });
});
