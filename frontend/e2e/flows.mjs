// The flows of the page that run against nivra-devhost: the bridge itself
// here, the screens in their own files.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";

import { browseFlows } from "./browse-flows.mjs";
import { layoutFlows } from "./layout-flows.mjs";
import { lockFlows } from "./lock-flows.mjs";
import { nearbyFlows } from "./nearby-flows.mjs";
import { settingsFlows } from "./settings-flows.mjs";
import { shellFlows } from "./shell-flows.mjs";
import { viewerFlows } from "./viewer-flows.mjs";

// The operations that bridge.ts declares, read from its BoundApp interface,
// so a backend operation the page has no wrapper for is noticed here.
function declaredOperations() {
  const source = readFileSync(new URL("../src/bridge.ts", import.meta.url), "utf8");
  const body = /export interface BoundApp \{([\s\S]*?)\n\}/.exec(source)[1];
  return [...body.matchAll(/^\s+(\w+)\(/gm)].map((m) => m[1]).sort();
}

// Loaded once the authentication screen has its answer from the backend.
async function openPage(page, url) {
  await page.goto(url);
  await page.locator("h1").waitFor();
}

const bridgeFlows = [
  [
    "the page loads from the host, routes to /auth and reaches the backend",
    async ({ page, url, problems }) => {
      await openPage(page, url);
      assert.equal(new URL(page.url()).pathname, "/auth");
      assert.equal(await page.title(), "Nivra-Desktop");
      // The first-run answer came back: no vault yet.
      assert.equal(await page.locator("h1").textContent(), "Welcome to Nivra");
      // Exactly one script bundle and one stylesheet of the page's own under /assets/.
      const assets = await page.evaluate(() => ({
        scripts: [...document.scripts].map((s) => new URL(s.src).pathname),
        styles: [...document.querySelectorAll("link[rel=stylesheet]")].map((l) => new URL(l.href).pathname),
      }));
      assert.deepEqual(assets.scripts.filter((p) => p.startsWith("/assets/")).length, 1);
      assert.match(assets.scripts[0], /^\/bridge\/runtime\.js$/);
      assert.equal(assets.styles.length, 1);
      assert.match(assets.styles[0], /^\/assets\/[\w-]+\.[\w-]+\.css$/);
      assert.deepEqual(problems, []);
    },
  ],
  [
    "a reload on a client route gets the document back",
    async ({ page, url, problems }) => {
      const response = await page.goto(new URL("/folder/3", url).href);
      assert.equal(response.status(), 200);
      await page.waitForURL((u) => u.pathname === "/auth");
      await page.locator("h1").waitFor();
      assert.deepEqual(problems, []);
    },
  ],
  [
    "the page sees every bound operation that it declares",
    async ({ page, url }) => {
      await openPage(page, url);
      const published = await page.evaluate(() =>
        Object.keys(window.nivra.app.App).filter((name) => !name.startsWith("Test")),
      );
      const expected = declaredOperations();
      assert.deepEqual(published.sort(), expected);
      assert.equal(await page.evaluate(() => Object.isFrozen(window.nivra.app.App)), true);
    },
  ],
  [
    "calls resolve with their results and reject with exactly the error text",
    async ({ page, url }) => {
      await openPage(page, url);
      const outcomes = await page.evaluate(async () => {
        const App = window.nivra.app.App;
        const settle = (promise) =>
          promise.then(
            (value) => ({ resolved: value === undefined ? "undefined" : value }),
            (reason) => ({ rejected: reason, type: typeof reason }),
          );
        return {
          firstRun: await settle(App.IsFirstTimeSetup()),
          port: await settle(App.GetDefaultPort()),
          create: await settle(App.CreatePassword("correct horse")),
          lock: await settle(App.LockApp()),
          wrong: await settle(App.VerifyPassword("wrong horse")),
          listingLocked: await settle(App.GetStoredFolders()),
          badArgument: await settle(App.GetFilesInFolder("3")),
          fraction: await settle(App.StartServer(1.5)),
          right: await settle(App.VerifyPassword("correct horse")),
          pin: await settle(App.GetServerPIN()),
        };
      });
      assert.deepEqual(outcomes, {
        firstRun: { resolved: true },
        port: { resolved: 53320 },
        create: { resolved: "undefined" },
        lock: { resolved: "undefined" },
        wrong: { rejected: "invalid password", type: "string" },
        listingLocked: { rejected: "file service not initialized", type: "string" },
        badArgument: {
          rejected: "error parsing arguments: argument 1: expected an integer, got a string",
          type: "string",
        },
        fraction: {
          rejected: "error parsing arguments: argument 1: expected an integer, got the fraction 1.5",
          type: "string",
        },
        right: { resolved: "undefined" },
        pin: { resolved: "" },
      });
      // The page itself sees the new state after a reload: the log-in form.
      await openPage(page, url);
      assert.equal(await page.locator("h1").textContent(), "Nivra");
    },
  ],
  [
    "events reach the listeners registered at that moment, and only those",
    async ({ page, url }) => {
      await openPage(page, url);
      const heard = await page.evaluate(async () => {
        const { App } = window.nivra.app;
        const { on } = window.nivra.events;
        const heard = { early: [], removed: [], kept: [] };
        // A marker event, delivered after everything emitted before it.
        let markers = 0;
        on("file-received", () => markers++);
        const flush = async () => {
          const want = markers + 1;
          await App.TestEmit("file-received", { sessionId: "marker", fileId: "", fileName: "", fileSize: 0 });
          while (markers < want) await new Promise((r) => setTimeout(r, 10));
        };
        // The page's event stream opens as the page loads; wait until the
        // host counts it, which the marker's delivery proves.
        while ((await App.TestEmit("ping-received", {})) < 1) await new Promise((r) => setTimeout(r, 10));
        await flush();

        await App.TestEmit("certificate-hash", "emitted-before-anyone-listened");
        await flush();
        const offEarly = on("certificate-hash", (hash) => heard.early.push(hash));
        const offRemoved = on("certificate-hash", (hash) => heard.removed.push(hash));
        on("certificate-hash", (hash) => heard.kept.push(hash));
        await App.TestEmit("certificate-hash", "first");
        await flush();
        offRemoved();
        await App.TestEmit("certificate-hash", "second");
        await flush();
        offEarly();
        return heard;
      });
      assert.deepEqual(heard, { early: ["first", "second"], removed: ["first"], kept: ["first", "second"] });
    },
  ],
  [
    "a call that waits does not hold back the ones after it",
    async ({ page, url }) => {
      await openPage(page, url);
      const overlap = await page.evaluate(async () => {
        const { App } = window.nivra.app;
        const held = App.TestHold().then(() => "answered");
        let released = 0;
        // The hold may reach the host a moment after the release is sent.
        // Release counts the calls it found waiting: one means the held call
        // was still running while Release ran beside it.
        while (released === 0) released = await App.TestRelease();
        return { released, held: await held };
      });
      assert.deepEqual(overlap, { released: 1, held: "answered" });
    },
  ],
  [
    "the page can reach nothing but its own origin",
    async ({ page, url }) => {
      await openPage(page, url);
      // A loopback address of another origin: refused by the policy before any
      // connection is tried, and harmless if the policy were missing.
      const blocked = await page.evaluate(async () => {
        const violations = [];
        document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
        const fetched = await fetch("http://127.0.0.1:9/").then(
          () => "fetched",
          () => "refused",
        );
        const img = document.createElement("img");
        const loaded = new Promise((resolve) => {
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("refused");
        });
        img.src = "http://127.0.0.1:9/x.png";
        document.body.append(img);
        const script = document.createElement("script");
        script.textContent = "window.inlineRan = true";
        document.body.append(script);
        const imgResult = await loaded;
        // Each refusal is reported by an event of its own, which may come
        // after the refusal itself; a missing one is given ten seconds.
        const since = performance.now();
        while (violations.length < 3 && performance.now() - since < 10_000) await new Promise((r) => setTimeout(r, 10));
        return { fetched, imgResult, inlineRan: window.inlineRan === true, violations: violations.sort() };
      });
      assert.equal(blocked.fetched, "refused");
      assert.equal(blocked.imgResult, "refused");
      assert.equal(blocked.inlineRan, false);
      assert.deepEqual(blocked.violations, ["connect-src", "img-src", "script-src-elem"]);
    },
  ],
];

export const flows = [
  ...bridgeFlows,
  ...shellFlows,
  ...settingsFlows,
  ...browseFlows,
  ...layoutFlows,
  ...nearbyFlows,
  ...lockFlows,
  ...viewerFlows,
];
