// The vault locking by itself, against the real backend: the idle lock set
// on the Settings screen fires while the nearby-sharing server runs. The
// host counts the idle lock's minutes as seconds (--idle-lock-seconds).
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";

import {
  authForm,
  createPassword,
  pathOf,
  serverRunning,
  shot,
  sidebarEntry,
  useFreePort,
  waitForPath,
} from "./shell-flows.mjs";

const goodPassword = "correct horse";
// Short enough to wait for.
const idleSeconds = 8;

export const lockFlows = [
  [
    "the idle lock fires while the nearby-sharing server runs and the log-in form says so",
    async ({ page, url, home, output, problems }) => {
      const port = await useFreePort(home);
      await page.goto(url);
      assert.equal(await authForm(page), "Welcome to Nivra");
      await createPassword(page, goodPassword);
      await waitForPath(page, "/");

      await sidebarEntry(page, "Settings").click();
      await waitForPath(page, "/settings");
      const section = page.getByRole("region", { name: "Lock by itself" });
      const minutes = section.getByLabel("Lock after this many minutes without input (0 to 1440; 0: never)");
      // Enabled once the backend's values are in: the default first.
      await page.waitForFunction((input) => !input.disabled, await minutes.elementHandle());
      assert.equal(await minutes.inputValue(), "10");
      await minutes.fill(String(idleSeconds));
      // The user is busy until the server runs: activity is reported the
      // way the page reports input, a few times a second, so that the idle
      // clock starts only once the server runs, however long the steps up
      // to it take on this machine.
      await page.evaluate(() => {
        window.busy = setInterval(() => window.nivra.app.App.ReportActivity().catch(() => {}), 250);
      });
      await section.getByRole("button", { name: "SAVE" }).click();
      await page.getByText("Lock settings saved").waitFor();
      // The user's own lines stay; the new key joins them.
      const settings = readFileSync(join(home.env.XDG_CONFIG_HOME, "desktop-settings.toml"), "utf8");
      assert.match(settings, new RegExp(`^defaultPort = ${port}$`, "m"));
      assert.match(settings, new RegExp(`^idleLockMinutes = ${idleSeconds}$`, "m"));

      await sidebarEntry(page, "Nearby Sharing").click();
      await page.getByRole("button", { name: "GET STARTED" }).click();
      await page.getByText("Show this QR code for the sender to scan.").waitFor();
      assert.equal(await serverRunning(page), true);

      // No input from here on.
      await page.evaluate(() => clearInterval(window.busy));
      await page.getByText("Nivra locked itself").waitFor({ timeout: 30_000 });
      assert.equal(pathOf(page), "/auth");
      assert.equal((await page.getByRole("status").textContent()).trim(), "Nivra locked itselfReason: idle");
      assert.equal(await serverRunning(page), false);
      assert.equal(await page.evaluate(() => window.nivra.app.App.GetServerPIN()), "");
      await shot(page, output, "locked-itself-idle.png");

      await page.getByLabel("Password", { exact: true }).fill(goodPassword);
      await page.getByRole("button", { name: "LOG IN" }).click();
      await waitForPath(page, "/");
      assert.equal(await page.getByText("Nivra locked itself").count(), 0);
      assert.deepEqual(problems, []);
    },
    { devhostArgs: ["--idle-lock-seconds"] },
  ],
];
