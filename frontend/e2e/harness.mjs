// The end-to-end harness: starts nivra-devhost in a throw-away home, drives
// Debian's chromium through playwright-core, and runs the flows handed to it.
// Flows get a fresh page each; what they see is saved under the output folder.

// First of all: it points TMPDIR at the run's own folder before anything
// below is loaded.
import { removeRunTemp } from "./scratch.mjs";

import { spawn } from "node:child_process";
import { accessSync, constants, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { delimiter, join } from "node:path";
import { createInterface } from "node:readline";

import { chromium } from "playwright-core";

const FLOW_TIMEOUT_MS = 60_000;

// Users' browsers may live elsewhere: NIVRA_CHROMIUM names one explicitly.
export function findChromium() {
  if (process.env.NIVRA_CHROMIUM) return process.env.NIVRA_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      try {
        accessSync(candidate, constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error("no chromium on PATH (scripts/install-deps installs Debian's)");
}

export function freshHome() {
  const root = mkdtempSync(join(tmpdir(), "nivra-e2e-"));
  const env = {
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_STATE_HOME: join(root, "state"),
    XDG_DATA_DIRS: join(root, "sysdata"),
    XDG_CONFIG_DIRS: join(root, "sysconfig"),
  };
  mkdirSync(env.HOME, { recursive: true });
  return { root, env, remove: () => rmSync(root, { recursive: true, force: true }) };
}

// Starts the host and resolves with its address once it has said it.
export function startDevhost(binary, env, extraArgs = []) {
  const childEnv = { ...process.env, ...env };
  delete childEnv.XDG_DOCUMENTS_DIR;
  const child = spawn(binary, ["--test-hooks", ...extraArgs], {
    env: childEnv,
    stdio: ["ignore", "pipe", "inherit"],
  });
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error("nivra-devhost said nothing")), 30_000);
    child.once("exit", (code) => reject(new Error(`nivra-devhost ended with ${code}`)));
    lines.once("line", (line) => {
      clearTimeout(timer);
      const match = /^listening on (http:\/\/127\.0\.0\.1:\d+\/)$/.exec(line);
      if (!match) return reject(new Error(`unexpected first line: ${line}`));
      resolve({ url: match[1], stop: () => child.kill("SIGTERM") });
    });
  });
}

export async function launchBrowser() {
  const isRoot = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    // The sandbox cannot run as root; everyone else keeps it.
    chromiumSandbox: !isRoot,
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--no-first-run",
      "--disable-gpu",
    ],
  });
}

function withTimeout(promise, ms, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} did not finish within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// Runs each flow on a fresh host and page; prints one line per flow and the
// closing count. Resolves with the number of failures. A flow may come with
// a third element, { devhostArgs }, the host's options beyond --test-hooks.
export async function runFlows(flows, { devhost, output }) {
  mkdirSync(output, { recursive: true });
  const browser = await launchBrowser();
  let passed = 0;
  let failed = 0;
  try {
    // NIVRA_E2E_ONLY=text runs only the flows whose name holds that text.
    const only = process.env.NIVRA_E2E_ONLY;
    for (const [name, flow, setup = {}] of flows) {
      if (only && !name.includes(only)) continue;
      const home = freshHome();
      let host;
      let context;
      try {
        host = await startDevhost(devhost, home.env, setup.devhostArgs);
        // A new context is a new, empty profile: nothing carries over.
        context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
        // The browser's own timers, kept before a flow can install a clock
        // of its own: the checks below run on them.
        await context.addInitScript(() => {
          window.nivraTimers = { setTimeout: window.setTimeout, clearTimeout: window.clearTimeout };
        });
        const page = await context.newPage();
        const problems = watchPage(page);
        await withTimeout(flow({ page, url: host.url, home, output, problems }), FLOW_TIMEOUT_MS, name);
        passed++;
        console.log(`ok    ${name}`);
      } catch (err) {
        failed++;
        console.log(`FAIL  ${name}\n      ${String(err?.stack ?? err).replaceAll("\n", "\n      ")}`);
      } finally {
        await context?.close();
        host?.stop();
        home.remove();
      }
    }
  } finally {
    await browser.close();
    removeRunTemp();
  }
  console.log(`e2e: ${passed} passed, ${failed} failed`);
  return failed;
}

// Console errors and policy violations, which no flow should cause unless it
// means to.
function watchPage(page) {
  const problems = [];
  page.on("console", (message) => {
    if (message.type() === "error") problems.push(`console: ${message.text()}`);
  });
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  return problems;
}

// axe-core's checks of WCAG 2.1 A and AA, run on what the page shows at the
// moment: every screen a flow takes a picture of passes through here. The
// engine goes in through the debugging protocol, which the page's content
// policy does not govern, once per loaded document.
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
const axeTags = ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa"];

export async function checkAccessibility(page, screen) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async (tags) => {
    // The engine waits on timers, which must run while a flow holds the
    // page's clock.
    const held = { setTimeout: window.setTimeout, clearTimeout: window.clearTimeout };
    Object.assign(window, window.nivraTimers ?? held);
    let results;
    try {
      results = await window.axe.run(document, {
        runOnly: { type: "tag", values: tags },
        resultTypes: ["violations"],
      });
    } finally {
      Object.assign(window, held);
    }
    return results.violations
      .filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => ({
        rule: `${v.id} (${v.impact}): ${v.help}`,
        nodes: v.nodes.slice(0, 5).map((n) => `${n.target.join(" ")}: ${n.failureSummary?.replaceAll("\n", " ")}`),
      }));
  }, axeTags);
  if (violations.length > 0) {
    const lines = violations.flatMap((v) => [v.rule, ...v.nodes.map((n) => `  ${n}`)]);
    throw new Error(`accessibility of ${screen}:\n${lines.join("\n")}`);
  }
}

// A report that goes by itself after a few seconds (a toast) goes by the
// page's clock, and a slow machine can spend that long on one picture and
// its checks. A flow that looks at one installs Playwright's clock before
// the page loads (page.clock.install(), which lets it run as usual) and
// holds it still from before the report is asked for; the returned
// function lets it run again. The clock cannot be held at a moment already
// past, so it jumps a minute ahead as it stops: timers due by then (an
// earlier report's) fire once.
export async function holdPageClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 60_000);
  return () => page.clock.resume();
}

// Tab goes round the screen (or the open dialog) once: every control a user
// can see is a stop, every stop shows a focus ring, and an open dialog keeps
// every stop inside it. The focus ends
// where it was, so the flow goes on undisturbed. A control out of the Tab
// order on purpose (tabindex -1, as the checkboxes inside a list's rows,
// whose row is the stop) is not looked for.
export async function checkKeyboardReach(page, screen) {
  const start = await page.evaluateHandle(() => document.activeElement);
  const problems = [];
  try {
    for (let presses = 0; ; presses++) {
      if (presses > 100) throw new Error(`accessibility of ${screen}: Tab never came round`);
      await page.keyboard.press("Tab");
      const step = await page.evaluate(() => {
        const el = document.activeElement;
        const dialogs = [...document.querySelectorAll("[role=dialog][aria-modal=true]")];
        const dialog = dialogs.filter((d) => d.checkVisibility()).at(-1);
        if (dialog && !dialog.contains(el)) return { escaped: true };
        if (!el || el === document.body) return { outside: true };
        const seen = (window.__nivraStops ??= []);
        if (seen.includes(el)) return { again: true };
        seen.push(el);
        const style = getComputedStyle(el);
        // An outline, or the fields' own ring drawn as a shadow.
        const outlined = style.outlineStyle !== "none" && parseFloat(style.outlineWidth) >= 2;
        const ring = outlined || style.boxShadow !== "none";
        const text = el.textContent.trim() || el.getAttribute("placeholder") || el.tagName;
        const name = el.getAttribute("aria-label") ?? text;
        return { ring, name };
      });
      if (step.again) break;
      if (step.escaped) {
        problems.push("Tab left the open dialog");
        break;
      }
      if (!step.outside && !step.ring) problems.push(`no visible focus ring on ${step.name}`);
    }
    const missed = await page.evaluate(() => {
      const dialogs = [...document.querySelectorAll("[role=dialog][aria-modal=true]")];
      const scope = dialogs.filter((d) => d.checkVisibility()).at(-1) ?? document;
      const controls = scope.querySelectorAll("a[href], button, input, select, textarea, [tabindex]");
      return [...controls]
        .filter((el) => !el.disabled && el.tabIndex >= 0 && el.checkVisibility({ visibilityProperty: true }))
        .filter((el) => !(window.__nivraStops ?? []).includes(el))
        .map((el) => el.getAttribute("aria-label") ?? (el.textContent.trim() || el.tagName));
    });
    problems.push(...missed.map((name) => `Tab never reaches ${name}`));
  } finally {
    await page.evaluate((el) => {
      delete window.__nivraStops;
      if (el instanceof HTMLElement && el !== document.body) el.focus();
      else document.activeElement?.blur?.();
    }, start);
    await start.dispose();
  }
  if (problems.length > 0) throw new Error(`keyboard on ${screen}:\n  ${problems.join("\n  ")}`);
}
