// The page shell against the real backend: the password screens, the route
// guards, the sidebar with its lock button and the question before leaving
// nearby sharing. Every flow starts with a fresh home, so the first load is
// always a first run.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";

import { checkAccessibility, checkKeyboardReach } from "./harness.mjs";
import { useFreePort } from "./send.mjs";

export { useFreePort };

const goodPassword = "correct horse";

export function pathOf(page) {
  return new URL(page.url()).pathname;
}

// A picture of what the user sees once nothing moves any more.
export async function shot(page, output, name) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState === "finished"));
  await page.screenshot({ path: join(output, name) });
  await checkAccessibility(page, name);
  await checkKeyboardReach(page, name);
}

// The authentication screen once the first-run answer is in.
export async function authForm(page) {
  await page.locator("h1").waitFor();
  return (await page.locator("h1").textContent()).trim();
}

export function errorBox(page) {
  return page.getByRole("alert");
}

export async function createPassword(page, password, confirmation = password) {
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByLabel("Confirm Password").fill(confirmation);
  await page.getByRole("button", { name: "SAVE" }).click();
}

export async function logIn(page, password) {
  await page.getByLabel("Password", { exact: true }).fill(password);
  await page.getByRole("button", { name: "LOG IN" }).click();
}

// What "/" shows while the vault holds nothing.
function emptyVault(page) {
  return page.getByText("This is where the files you receive will be displayed.", { exact: false });
}

export async function waitForPath(page, pathname) {
  await page.waitForURL((u) => u.pathname === pathname);
}

// Client-side navigation, as a link inside the page would do it: a reload
// would start the page locked again.
async function pushPath(page, pathname) {
  await page.evaluate((p) => {
    history.pushState(null, "", p);
    dispatchEvent(new PopStateEvent("popstate"));
  }, pathname);
}

export function sidebarEntry(page, name) {
  return page.getByRole("navigation").getByRole("link", { name });
}

async function activeEntries(page) {
  return page.getByRole("navigation").locator("[aria-current=page]").allTextContents();
}

export function serverRunning(page) {
  return page.evaluate(() => window.nivra.app.App.IsServerRunning());
}

async function startServer(page) {
  await page.getByRole("button", { name: "GET STARTED" }).click();
  await page.getByText("Show this QR code for the sender to scan.").waitFor();
  assert.equal(await serverRunning(page), true);
}

export const exitDialog = (page) => page.getByRole("dialog", { name: "Exit Nearby Sharing?" });

export const shellFlows = [
  [
    "first run: create a password, see the sidebar, lock, and log in again",
    async ({ page, url, home, output, problems }) => {
      await page.goto(url);
      assert.equal(await authForm(page), "Welcome to Nivra");
      assert.equal(pathOf(page), "/auth");
      assert.deepEqual(await page.locator("main p").allTextContents(), [
        "Create a password to log into Nivra and access your files. Your password must be at least 6 characters long.",
        "Make sure to store your password in a safe place. If you lose your password, there is no way of recovering your files.",
      ]);
      assert.deepEqual(
        await page.locator("input").evaluateAll((inputs) => inputs.map((i) => [i.type, i.placeholder, i.maxLength])),
        [
          ["password", "Enter password", 1000],
          ["password", "Confirm password", 1000],
        ],
      );
      await shot(page, output, "auth-create-password.png");

      // The page's own rule stops a short password before the backend sees it.
      await createPassword(page, "12345");
      assert.equal(await errorBox(page).textContent(), "Password must be at least 6 characters long");
      await shot(page, output, "auth-create-password-error.png");
      assert.equal(existsSync(join(home.env.XDG_DATA_HOME, "Nivra", ".nvault")), false);

      await createPassword(page, goodPassword);
      await waitForPath(page, "/");
      await emptyVault(page).waitFor();
      assert.deepEqual(await page.getByRole("navigation").getByRole("link").allTextContents(), [
        "Received",
        "Nearby Sharing",
        "Settings",
      ]);
      assert.deepEqual(await activeEntries(page), ["Received"]);
      assert.equal(existsSync(join(home.env.XDG_DATA_HOME, "Nivra", ".nvault")), true);
      await shot(page, output, "received.png");

      await page.getByRole("button", { name: "Lock" }).click();
      await waitForPath(page, "/auth");
      assert.equal(await authForm(page), "Nivra");
      assert.equal(await page.locator("main p").textContent(), "Enter your password to log in");
      await shot(page, output, "auth-login.png");

      await page.getByRole("button", { name: "LOG IN" }).click();
      assert.equal(await errorBox(page).textContent(), "Please enter your password");

      await logIn(page, "wrong horse");
      await errorBox(page).getByText("That password is not right.").waitFor();
      assert.equal(await errorBox(page).textContent(), "That password is not right.");
      assert.equal(await page.getByLabel("Password", { exact: true }).inputValue(), "wrong horse");
      assert.equal(pathOf(page), "/auth");
      await shot(page, output, "auth-login-error.png");

      await logIn(page, goodPassword);
      await waitForPath(page, "/");
      await emptyVault(page).waitFor();
      // The backend is unlocked too: the (empty) vault can be listed.
      assert.equal(await page.evaluate(() => window.nivra.app.App.GetStoredFolders()), null);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "password lengths are counted in UTF-16 units on the page and in bytes by the backend",
    async ({ page, url, problems }) => {
      await page.goto(url);
      await authForm(page);
      // Three two-byte characters are six bytes but three units: the page refuses them.
      await createPassword(page, "ééé");
      assert.equal(await errorBox(page).textContent(), "Password must be at least 6 characters long");
      // 600 two-byte characters pass the page and meet the backend's byte limit.
      const long = "é".repeat(600);
      await createPassword(page, long);
      await errorBox(page).getByText("The password can have at most 1000 characters.").waitFor();
      assert.equal(await errorBox(page).textContent(), "The password can have at most 1000 characters.");
      assert.equal(await page.getByLabel("Password", { exact: true }).inputValue(), long);
      assert.equal(await page.getByRole("button", { name: "SAVE" }).isEnabled(), true);
      assert.equal(pathOf(page), "/auth");
      // A mismatch is reported only once the lengths are fine.
      await createPassword(page, "abc", "abd");
      assert.equal(await errorBox(page).textContent(), "Password must be at least 6 characters long");
      await createPassword(page, "abcdef", "abcdeg");
      assert.equal(await errorBox(page).textContent(), "Passwords do not match");
      assert.deepEqual(problems, []);
    },
  ],
  [
    "while locked every guarded path leads to /auth, and unlocking lands on /",
    async ({ page, url, problems }) => {
      await page.goto(new URL("/folder/3", url).href);
      await waitForPath(page, "/auth");
      await authForm(page);
      // The redirect replaces the entry it leaves instead of adding one.
      const entries = await page.evaluate(() => history.length);
      await pushPath(page, "/nearby-sharing");
      await waitForPath(page, "/auth");
      assert.equal(await page.evaluate(() => history.length), entries + 1);
      await createPassword(page, goodPassword);
      await waitForPath(page, "/");
      // The listing has its answer before the page is left.
      await emptyVault(page).waitFor();

      // A load is a new page, and a new page starts locked.
      for (const path of ["/nearby-sharing", "/folder/3", "/settings", "/"]) {
        await page.goto(new URL(path, url).href);
        await waitForPath(page, "/auth");
        assert.equal(await authForm(page), "Nivra", path);
      }
      await page.goto(new URL("/nearby-sharing", url).href);
      await authForm(page);
      await logIn(page, goodPassword);
      await waitForPath(page, "/");
      assert.deepEqual(await activeEntries(page), ["Received"]);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "while unlocked /auth and paths outside the table lead to /, and the sidebar follows the path",
    async ({ page, url, output, problems }) => {
      await page.goto(url);
      await authForm(page);
      await createPassword(page, goodPassword);
      await waitForPath(page, "/");

      const visits = [
        ["/auth", "/", ["Received"]],
        ["/no-such-screen", "/", ["Received"]],
        ["/settings", "/settings", ["Settings"]],
        ["/folder/1", "/folder/1", ["Received"]],
        ["/nearby-sharing", "/nearby-sharing", ["Nearby Sharing"]],
      ];
      for (const [asked, landed, active] of visits) {
        await pushPath(page, asked);
        await waitForPath(page, landed);
        assert.deepEqual(await activeEntries(page), active, asked);
      }
      assert.equal(await page.locator("main h2").textContent(), "Nearby Sharing: Receive Files");
      await shot(page, output, "nearby-sharing.png");

      // With the server stopped, leaving nearby sharing asks nothing.
      await sidebarEntry(page, "Received").click();
      await waitForPath(page, "/");
      await sidebarEntry(page, "Nearby Sharing").click();
      await waitForPath(page, "/nearby-sharing");
      assert.equal(await exitDialog(page).isVisible(), false);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "leaving nearby sharing while the server runs asks first, and EXIT stops the server",
    async ({ page, url, home, output, problems }) => {
      await useFreePort(home);
      await page.goto(url);
      await authForm(page);
      await createPassword(page, goodPassword);
      await waitForPath(page, "/");
      await sidebarEntry(page, "Nearby Sharing").click();
      await waitForPath(page, "/nearby-sharing");
      await startServer(page);

      // Its own entry never asks.
      await sidebarEntry(page, "Nearby Sharing").click();
      assert.equal(await exitDialog(page).isVisible(), false);

      // Every way of staying keeps the screen and the server.
      const stayings = [
        ["CONTINUE NEARBY SHARING", () => exitDialog(page).getByRole("button", { name: "CONTINUE NEARBY SHARING" }).click()],
        ["Escape", () => page.keyboard.press("Escape")],
        ["a click beside the dialog", () => page.mouse.click(10, 10)],
      ];
      for (const [how, stay] of stayings) {
        await sidebarEntry(page, "Received").click();
        await exitDialog(page).waitFor();
        if (how === "CONTINUE NEARBY SHARING") {
          assert.equal(
            await exitDialog(page).textContent(),
            "Exit Nearby Sharing?If you exit Nearby Sharing, you will have to restart the process from the beginning. CONTINUE NEARBY SHARINGEXIT",
          );
          await shot(page, output, "exit-nearby-sharing.png");
        }
        await stay();
        await exitDialog(page).waitFor({ state: "hidden" });
        assert.equal(pathOf(page), "/nearby-sharing", how);
        assert.equal(await serverRunning(page), true, how);
      }

      await sidebarEntry(page, "Received").click();
      await exitDialog(page).getByRole("button", { name: "EXIT" }).click();
      await waitForPath(page, "/");
      assert.equal(await exitDialog(page).isVisible(), false);
      // EXIT does not wait for the stop; it has been asked for, so it ends.
      while (await serverRunning(page)) await page.waitForTimeout(20);

      // Enter answers the question too, with EXIT; the dialog remembered the
      // entry it was opened for.
      await sidebarEntry(page, "Nearby Sharing").click();
      await startServer(page);
      await sidebarEntry(page, "Received").click();
      await exitDialog(page).waitFor();
      await page.keyboard.press("Enter");
      await waitForPath(page, "/");
      while (await serverRunning(page)) await page.waitForTimeout(20);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "Lock on nearby sharing with the server running stops it and asks nothing",
    async ({ page, url, home, problems }) => {
      await useFreePort(home);
      await page.goto(url);
      await authForm(page);
      await createPassword(page, goodPassword);
      await waitForPath(page, "/");
      await sidebarEntry(page, "Nearby Sharing").click();
      await startServer(page);

      await page.getByRole("button", { name: "Lock" }).click();
      await waitForPath(page, "/auth");
      assert.equal(await authForm(page), "Nivra");
      assert.equal(await serverRunning(page), false);
      // The backend is locked as well, not only the page.
      const listing = await page.evaluate(() => window.nivra.app.App.GetStoredFolders().catch((e) => e));
      assert.equal(listing, "file service not initialized");

      // The controller knew the server stopped: the next start really starts it.
      await logIn(page, goodPassword);
      await waitForPath(page, "/");
      await sidebarEntry(page, "Nearby Sharing").click();
      await startServer(page);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the password field has the keyboard at start and after Lock, and a refused password is typed over",
    async ({ page, url, output, problems }) => {
      const focusedField = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          return el instanceof HTMLInputElement
            ? { label: el.labels[0]?.textContent, start: el.selectionStart, end: el.selectionEnd, length: el.value.length }
            : null;
        });
      await page.goto(url);
      assert.equal(await authForm(page), "Welcome to Nivra");
      assert.equal((await focusedField())?.label, "Password");
      // No click: the keys go where the focus is.
      await page.keyboard.type("correct horse");
      await page.keyboard.press("Tab");
      await page.keyboard.press("Tab");
      assert.equal((await focusedField())?.label, "Confirm Password");
      await page.keyboard.type("correct horse");
      await page.keyboard.press("Enter");
      await waitForPath(page, "/");

      await page.getByRole("button", { name: "Lock" }).click();
      await waitForPath(page, "/auth");
      assert.equal(await authForm(page), "Nivra");
      assert.equal((await focusedField())?.label, "Password");
      await page.keyboard.type("wrong horse");
      await page.keyboard.press("Enter");
      await errorBox(page).waitFor();
      // Back in the field once it is enabled again, the refused text selected.
      await page.waitForFunction(() => document.activeElement instanceof HTMLInputElement);
      assert.deepEqual(await focusedField(), { label: "Password", start: 0, end: 11, length: 11 });

      // Typed over; the characters shown on request say so.
      await page.keyboard.type("correct horse");
      const field = page.getByLabel("Password", { exact: true });
      const reveal = page.getByRole("button", { name: "Show password" });
      await reveal.click();
      assert.deepEqual([await field.getAttribute("type"), await reveal.getAttribute("aria-pressed")], ["text", "true"]);
      assert.equal(await field.inputValue(), "correct horse");
      await shot(page, output, "login-revealed.png");
      await reveal.click();
      assert.equal(await field.getAttribute("type"), "password");
      await field.press("Enter");
      await waitForPath(page, "/");
      assert.deepEqual(problems, []);
    },
  ],
];
