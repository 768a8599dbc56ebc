// @vitest-environment jsdom
// The lock settings over the bridge's runtime: what the backend holds is
// shown, what the user sets reaches it as three typed values, and its
// answers, good or bad, are shown as they come.
import { afterEach, beforeEach, describe, expect, it } from "vitest";

import { button, click, errorText, field, render, settle, type, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import {
  beforeSuspendLabel,
  idleMinutesLabel,
  LockSection,
  lockSettingsSavedText,
  wholeMinutesText,
  withDesktopLabel,
} from "./LockSection";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(unmountAll);

async function showSection(held = { idleLockMinutes: 10, lockWithDesktop: true, lockBeforeSuspend: false }) {
  const { container } = await render(<LockSection />);
  host.answer("GetLockSettings", { result: held });
  await settle();
  return container;
}

describe("LockSection", () => {
  it("shows the settings the backend holds and sends the changed ones", async () => {
    const container = await showSection();
    expect(field(container, idleMinutesLabel).value).toBe("10");
    expect(field(container, withDesktopLabel).checked).toBe(true);
    expect(field(container, beforeSuspendLabel).checked).toBe(false);

    await type(field(container, idleMinutesLabel), " 0 ");
    await click(field(container, withDesktopLabel));
    await click(field(container, beforeSuspendLabel));
    await click(button(container, "SAVE"));
    expect(host.calls("SetLockSettings")).toEqual([[0, false, true]]);
    expect(button(container, "Loading...").disabled).toBe(true);

    host.answer("SetLockSettings", { result: null });
    await settle();
    expect(container.textContent).toContain(lockSettingsSavedText);
    expect(errorText(container)).toBe("");
  });

  it.each([["1.5"], [""], ["ten"], ["-1"]])("refuses the minutes %j on the page and calls nothing", async (text) => {
    const container = await showSection();
    await type(field(container, idleMinutesLabel), text);
    await click(button(container, "SAVE"));
    expect(errorText(container)).toBe(wholeMinutesText);
    expect(host.calls("SetLockSettings")).toEqual([]);
  });

  it("shows the backend's refusal as it gives it and keeps what the user typed", async () => {
    const container = await showSection();
    await type(field(container, idleMinutesLabel), "5000");
    await click(button(container, "SAVE"));
    host.answer("SetLockSettings", { error: "idle lock must be 0 to 1440 minutes" });
    await settle();
    expect(errorText(container)).toBe("idle lock must be 0 to 1440 minutes");
    expect(container.textContent).not.toContain(lockSettingsSavedText);
    expect(field(container, idleMinutesLabel).value).toBe("5000");
  });

  it("stays disabled and says why when the settings cannot be read", async () => {
    const { container } = await render(<LockSection />);
    expect(field(container, idleMinutesLabel).disabled).toBe(true);
    host.answer("GetLockSettings", { error: "invalid settings file" });
    await settle();
    expect(errorText(container)).toBe("invalid settings file");
    expect(field(container, idleMinutesLabel).disabled).toBe(true);
  });
});
