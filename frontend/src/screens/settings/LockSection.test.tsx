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
  minutesTyped,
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

  // What the field holds once the user typed or pasted a text into it: never
  // a value the backend would refuse.
  it.each([
    ["30", "30"],
    ["0", "0"],
    ["1440", "1440"],
    ["1441", "1440"],
    ["5000", "1440"],
    ["99999999999999999999", "1440"],
    ["1.5", "15"],
    ["-1", "1"],
    ["ten", ""],
    ["12 min", "12"],
    ["007", "7"],
    ["000", "0"],
    ["", ""],
  ])("the minutes field turns %j into %j", (typed, held) => {
    expect(minutesTyped(typed)).toBe(held);
  });

  it("cannot be made to send a value out of range, and an emptied field sends what is held", async () => {
    const container = await showSection();
    await type(field(container, idleMinutesLabel), "5000");
    expect(field(container, idleMinutesLabel).value).toBe("1440");
    await click(button(container, "SAVE"));
    host.answer("SetLockSettings", { result: null });
    await settle();
    await type(field(container, idleMinutesLabel), "");
    await click(button(container, "SAVE"));
    expect(host.calls("SetLockSettings")).toEqual([
      [1440, true, false],
      [1440, true, false],
    ]);
    expect(field(container, idleMinutesLabel).value).toBe("1440");
    expect(errorText(container)).toBe("");
  });

  it("shows a refusal of the backend in words a person can act on", async () => {
    const container = await showSection();
    await click(button(container, "SAVE"));
    host.answer("SetLockSettings", { error: "invalid settings file" });
    await settle();
    expect(errorText(container)).toBe("The settings file cannot be read. Fix or remove it, then try again.");
    expect(container.textContent).not.toContain(lockSettingsSavedText);
  });

  it("stays disabled and says why when the settings cannot be read", async () => {
    const { container } = await render(<LockSection />);
    expect(field(container, idleMinutesLabel).disabled).toBe(true);
    host.answer("GetLockSettings", { error: "invalid settings file" });
    await settle();
    expect(errorText(container)).toBe("The settings file cannot be read. Fix or remove it, then try again.");
    expect(field(container, idleMinutesLabel).disabled).toBe(true);
  });
});
