// @vitest-environment jsdom
// Locking from the sidebar, over the bridge's runtime: what reaches the
// backend in which order, and what the page does when the backend refuses.
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { ServerProvider, useServer } from "../../server/ServerProvider";
import { button, click, render, settle, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { Sidebar } from "./Sidebar";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

async function showSidebar() {
  const onLock = vi.fn();
  let start = () => Promise.resolve(false);
  function StartButton() {
    start = useServer().startServer;
    return null;
  }
  const { container } = await render(
    <ServerProvider>
      <MemoryRouter initialEntries={["/nearby-sharing"]}>
        <Sidebar onLock={onLock} />
        <StartButton />
      </MemoryRouter>
    </ServerProvider>,
  );
  const runServer = async () => {
    const started = start();
    host.answer("GetDefaultPort", { result: 53320 });
    await settle();
    host.answer("StartServer", { result: null });
    await settle();
    expect(await started).toBe(true);
  };
  return { container, onLock, runServer };
}

function methods(host: TestHost) {
  return host.sent.map((c) => c.method);
}

describe("Lock", () => {
  it("locks the backend and then the page, without stopping a server that is not running", async () => {
    const sidebar = await showSidebar();
    await click(button(sidebar.container, "Lock"));
    expect(methods(host)).toEqual(["LockApp"]);
    expect(sidebar.onLock).not.toHaveBeenCalled();
    host.answer("LockApp", { result: null });
    await settle();
    expect(sidebar.onLock).toHaveBeenCalledTimes(1);
  });

  it("stops a running server before it locks, and asks nothing", async () => {
    const sidebar = await showSidebar();
    await sidebar.runServer();
    host.reset();
    await click(button(sidebar.container, "Lock"));
    expect(methods(host)).toEqual(["StopServer"]);
    host.answer("StopServer", { result: null });
    await settle();
    expect(methods(host)).toEqual(["StopServer", "LockApp"]);
    host.answer("LockApp", { result: null });
    await settle();
    expect(sidebar.onLock).toHaveBeenCalledTimes(1);
    const overlay = sidebar.container.querySelector("[role=dialog]")!.parentElement!;
    expect(getComputedStyle(overlay).display).toBe("none");
  });

  it("stays unlocked and says why on the console when the backend cannot lock", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const sidebar = await showSidebar();
    await click(button(sidebar.container, "Lock"));
    host.answer("LockApp", { error: "database is busy" });
    await settle();
    expect(sidebar.onLock).not.toHaveBeenCalled();
    expect(errors.mock.calls).toEqual([["Failed to lock app:", "database is busy"]]);
  });
});
