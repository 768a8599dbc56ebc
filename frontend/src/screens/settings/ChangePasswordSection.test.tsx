// @vitest-environment jsdom
// The settings screen's password change, driven as a user would over the
// bridge's runtime: the first-run form's checks on the page, the backend's
// refusals in its own words, and a toast once the change is done.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { button, click, errorText, field, render, settle, type, unmountAll } from "../../testing/render";
import { installTestHost, type TestHost } from "../../testing/testHost";
import { SettingsPage } from "./SettingsPage";

let host: TestHost;
beforeEach(() => {
  host = installTestHost();
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
});

const labels = ["Current Password", "New Password", "Confirm New Password"];

async function showSection() {
  const { container } = await render(<SettingsPage />);
  const fill = async (current: string, next: string, confirmation: string) => {
    for (const [label, value] of [
      [labels[0], current],
      [labels[1], next],
      [labels[2], confirmation],
    ]) {
      await type(field(container, label), value);
    }
    await click(button(container, "CHANGE PASSWORD"));
  };
  const toast = () => container.querySelector("[role=status]")?.textContent ?? "";
  return { container, fill, toast };
}

describe("ChangePasswordSection", () => {
  it.each([
    ["an empty current password", "", "new password", "new password", "Please enter your password"],
    ["a new password of 5 characters", "old password", "12345", "12345", "Password must be at least 6 characters long"],
    [
      "a new password of 1001 characters",
      "old password",
      "a".repeat(1001),
      "a".repeat(1001),
      "Password must not exceed 1000 characters in length",
    ],
    ["a confirmation that differs", "old password", "new password", "new passworD", "Passwords do not match"],
  ])("refuses %s on the page and calls nothing", async (_case, current, next, confirmation, message) => {
    const section = await showSection();
    await section.fill(current, next, confirmation);
    expect(errorText(section.container)).toBe(message);
    expect(host.calls("ChangePassword")).toEqual([]);
  });

  it("hands both passwords over, waits, and reports the change in a toast with the fields emptied", async () => {
    const section = await showSection();
    await section.fill("old password", "new password", "new password");
    expect(host.calls("ChangePassword")).toEqual([["old password", "new password"]]);
    expect(button(section.container, "Loading...").disabled).toBe(true);
    for (const label of labels) expect(field(section.container, label).disabled).toBe(true);
    expect(section.toast()).toBe("");

    host.answer("ChangePassword", { result: null });
    await settle();
    expect(section.toast()).toContain("Password changed");
    expect(errorText(section.container)).toBe("");
    for (const label of labels) expect(field(section.container, label).value).toBe("");
  });

  it.each([
    ["invalid password", "That password is not right."],
    ["vault busy", "Nivra is still exporting, deleting or receiving. Wait until it has finished, then try again."],
    ["password must not exceed 1000 characters", "The password can have at most 1000 characters."],
  ])(
    "shows the backend's refusal %j in words a person can act on and keeps what was typed",
    async (refusal, sentence) => {
      const section = await showSection();
      await section.fill("old password", "new password", "new password");
      host.answer("ChangePassword", { error: refusal });
      await settle();
      expect(errorText(section.container)).toBe(sentence);
      expect(section.toast()).toBe("");
      expect(field(section.container, labels[0]).value).toBe("old password");
      expect(button(section.container, "CHANGE PASSWORD").disabled).toBe(false);
    },
  );

  it("clears an earlier refusal when the next attempt succeeds", async () => {
    const section = await showSection();
    await section.fill("wrong password", "new password", "new password");
    host.answer("ChangePassword", { error: "invalid password" });
    await settle();
    await click(button(section.container, "CHANGE PASSWORD"));
    host.answer("ChangePassword", { result: null });
    await settle();
    expect(errorText(section.container)).toBe("");
    expect(section.toast()).toContain("Password changed");
  });
});
