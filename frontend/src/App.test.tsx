// @vitest-environment jsdom
// The whole page following a lock that the backend made by itself: back to
// the log-in form, which says so and why, until the next log-in.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { App } from "./App";
import { ServerProvider } from "./server/ServerProvider";
import { button, click, field, render, settle, type, unmountAll } from "./testing/render";
import { installTestHost, type TestHost } from "./testing/testHost";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
  window.history.replaceState(null, "", "/");
});
afterEach(unmountAll);

async function showUnlockedPage() {
  const { container } = await render(
    <ServerProvider>
      <App />
    </ServerProvider>,
  );
  host.answer("IsFirstTimeSetup", { result: false });
  await settle();
  await logIn(container);
  return container;
}

async function logIn(container: HTMLElement) {
  await type(field(container, "Password"), "correct horse");
  await click(button(container, "LOG IN"));
  host.answer("VerifyPassword", { result: null });
  await settle();
  expect(container.querySelector("form")).toBeNull();
}

const notice = (container: HTMLElement) => container.querySelector("[role=status]")?.textContent ?? "";

describe("App", () => {
  it.each([
    ["idle", "Reason: idle"],
    ["screen-locked", "Reason: screen locked"],
    ["suspend", "Reason: suspend"],
  ])("shows the log-in form with why the vault locked itself (%s)", async (reason, words) => {
    const container = await showUnlockedPage();
    await settle();
    host.side.deliver("locked-itself", { reason });
    await settle();
    host.answer("IsFirstTimeSetup", { result: false });
    await settle();
    expect(field(container, "Password")).toBeTruthy();
    expect(notice(container)).toBe(`Nivra locked itself${words}`);
    expect(window.location.pathname).toBe("/auth");

    await logIn(container);
    expect(notice(container)).toBe("");
  });

  it("says nothing of the kind after the user's own Lock", async () => {
    const container = await showUnlockedPage();
    host.side.deliver("locked-itself", { reason: "idle" });
    await settle();
    host.answer("IsFirstTimeSetup", { result: false });
    await settle();
    await logIn(container);
    await click(button(container, "Lock"));
    host.answer("LockApp", { result: null });
    await settle();
    host.answer("IsFirstTimeSetup", { result: false });
    await settle();
    expect(field(container, "Password")).toBeTruthy();
    expect(notice(container)).toBe("");
  });
});
