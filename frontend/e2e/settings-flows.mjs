// The settings screen against the real backend: changing the password, then
// locking and logging in with the new one while the old one is refused.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

import {
  authForm,
  createPassword,
  errorBox,
  logIn,
  pathOf,
  shot,
  sidebarEntry,
  waitForPath,
} from "./shell-flows.mjs";

const oldPassword = "correct horse";
const newPassword = "battery staple";

async function changePassword(page, current, next, confirmation = next) {
  await page.getByLabel("Current Password").fill(current);
  await page.getByLabel("New Password", { exact: true }).fill(next);
  await page.getByLabel("Confirm New Password").fill(confirmation);
  await page.getByRole("button", { name: "CHANGE PASSWORD" }).click();
}

export const settingsFlows = [
  [
    "settings: change the password, lock, and only the new one logs in",
    async ({ page, url, home, output, problems }) => {
      await page.goto(url);
      await authForm(page);
      await createPassword(page, oldPassword);
      await waitForPath(page, "/");
      await sidebarEntry(page, "Settings").click();
      await waitForPath(page, "/settings");
      assert.equal(await page.locator("main h2").textContent(), "Settings");
      await page.getByRole("region", { name: "Change password" }).waitFor();

      // The first-run form's checks, before the backend sees anything.
      await changePassword(page, oldPassword, newPassword, "battery stapler");
      assert.equal(await errorBox(page).textContent(), "Passwords do not match");
      await changePassword(page, oldPassword, "12345");
      assert.equal(await errorBox(page).textContent(), "Password must be at least 6 characters long");

      // The backend's refusal, in its words.
      await changePassword(page, "wrong horse", newPassword);
      await errorBox(page).getByText("That password is not right.").waitFor();
      assert.equal(await errorBox(page).textContent(), "That password is not right.");

      await changePassword(page, oldPassword, newPassword);
      await page.getByRole("status").getByText("Password changed").waitFor();
      assert.equal(await errorBox(page).count(), 0);
      assert.equal(await page.getByLabel("Current Password").inputValue(), "");
      await shot(page, output, "settings-password-changed.png");
      assert.equal(existsSync(join(home.env.XDG_DATA_HOME, "Nivra", ".nvault.new")), false);
      // Still unlocked, in the backend too.
      assert.equal(pathOf(page), "/settings");
      assert.equal(await page.evaluate(() => window.nivra.app.App.GetStoredFolders()), null);

      await page.getByRole("button", { name: "Lock" }).click();
      await waitForPath(page, "/auth");
      await logIn(page, oldPassword);
      await errorBox(page).getByText("That password is not right.").waitFor();
      assert.equal(pathOf(page), "/auth");
      await logIn(page, newPassword);
      await waitForPath(page, "/");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "settings: the idle minutes field cannot take a value the backend would refuse",
    async ({ page, url, problems }) => {
      await page.goto(url);
      await authForm(page);
      await createPassword(page, oldPassword);
      await waitForPath(page, "/");
      await sidebarEntry(page, "Settings").click();
      const minutes = page.getByLabel(/Lock after this many minutes/);
      await minutes.waitFor();
      for (const [typed, held] of [
        ["5000", "1440"],
        ["-5", "5"],
        ["1.5", "15"],
        ["ten", ""],
      ]) {
        await minutes.fill("");
        await minutes.pressSequentially(typed);
        assert.equal(await minutes.inputValue(), held, `after typing ${typed}`);
      }
      await minutes.fill("5000");
      await page.getByRole("button", { name: "SAVE" }).click();
      await page.getByRole("status").getByText("Lock settings saved").waitFor();
      assert.equal(await errorBox(page).count(), 0);
      assert.equal((await page.evaluate(() => window.nivra.app.App.GetLockSettings())).idleLockMinutes, 1440);
      assert.deepEqual(problems, []);
    },
  ],
];
