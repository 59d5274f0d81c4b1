// What every browser test shares: the test host (the page files and the
// bridge over a temporary database) and Debian's Chromium driven by
// playwright-core, each started fresh for a test file.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { afterEach } from "node:test";
import { chromium } from "playwright-core";
import { WAIT_MS, servedBy } from "./library.mjs";

export const CHROMIUM = "/usr/bin/chromium";
export const CHROMIUM_FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// Starts the host program that CTest names in TAVLO_TEST_HOST.
export async function startHost() {
  const program = process.env.TAVLO_TEST_HOST;
  assert.ok(program, "TAVLO_TEST_HOST must name the tavlo_test_host program");
  const child = spawn(program, [], {
    stdio: ["pipe", "pipe", "inherit"],
    env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
  });
  const url = await new Promise((resolve, reject) => {
    let seen = "";
    // Generous: a sanitised build on a busy machine starts slowly.
    const timer = setTimeout(() => reject(new Error("the test host did not start")), 60000);
    child.stdout.on("data", (chunk) => {
      seen += chunk;
      const m = seen.match(/listening (http:\/\/127\.0\.0\.1:\d+\/t\/[0-9a-f]{32}\/)/);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`the test host ended (${code})`)));
  });
  assert.ok(url.startsWith("http://127.0.0.1:"));
  const control = async (name, init) => {
    const response = await fetch(new URL(name, url), { ...init, signal: AbortSignal.timeout(WAIT_MS) });
    return response.json();
  };
  const release = (count) => control("__test/release", { method: "POST", body: String(count) });
  const host = {
    // The page's folder: index.html and the other page files are under it.
    url,
    origin: new URL(url).origin,
    // What the page asked of the facilities: {opened, messages, confirms, folderDialogs, folderStarts}.
    log: () => control("__test/log"),
    // The folder picker's next answer: a path, or null for a cancelled dialog.
    queueFolder: (folder) => control("__test/folder", { method: "POST", body: JSON.stringify(folder) }),
    // The confirmation box's next answer (it answers true when nothing is queued).
    queueConfirm: (yes) => control("__test/confirm", { method: "POST", body: JSON.stringify(Boolean(yes)) }),
    // Answers to the calls of `command` are held back from now on, except
    // calls whose message holds the text `unless` (null: no further calls
    // are held); `held()` lists the calls waiting ({cmd, args}), oldest
    // first; `release(n)` hands over the oldest n answers.
    hold: (command, { unless = "" } = {}) =>
      control("__test/hold", { method: "POST", body: JSON.stringify(command === null ? null : { cmd: command, unless }) }),
    held: () => control("__test/held"),
    release,
    // No further calls held, and every answer held back handed over.
    releaseAll: async () => {
      await control("__test/hold", { method: "POST", body: "null" });
      await release(Number.MAX_SAFE_INTEGER);
    },
    // The next call of `command` is refused with `error`, without running.
    fail: (command, error) => control("__test/fail", { method: "POST", body: JSON.stringify({ cmd: command, error }) }),
    // The URL opener's next answer is a failure with `error` (as when the
    // desktop has no browser to open); the address is still logged.
    failOpener: (error) => control("__test/fail-opener", { method: "POST", body: JSON.stringify(error) }),
    // Closing its input ends the host; one that hangs all the same is killed
    // rather than holding the test file open until CTest's time-out.
    stop: () =>
      new Promise((resolve) => {
        running.delete(host);
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        const kill = setTimeout(() => child.kill("SIGKILL"), 10000);
        child.on("exit", () => {
          clearTimeout(kill);
          resolve();
        });
        child.stdin.end();
      }),
  };
  running.add(host);
  return host;
}

// The hosts started and not yet stopped. When a test ends, passed or failed,
// whatever it held back with `hold` is let go: no later test, and not the
// end of the file, waits for an answer that a failed test never released.
const running = new Set();

afterEach(async () => {
  for (const host of running) await host.releaseAll();
});

// Chromium with a new empty profile.
export async function launchBrowser() {
  const profile = mkdtempSync(path.join(tmpdir(), "tavlo-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_FLAGS,
    viewport: { width: 1180, height: 800 },
  });
  // Waits (navigation, selectors, functions) may take longer than the
  // library's 30 s on a slow or busy machine; this only delays a failure.
  context.setDefaultTimeout(90000);
  context.setDefaultNavigationTimeout(90000);
  // Nothing the page does may leave the machine: only the host answers.
  await context.route(/.*/, (route) => {
    const address = route.request().url();
    if (address.startsWith("http://127.0.0.1:") || address.startsWith("data:")) return route.fallback();
    return route.abort();
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The host, a browser and the page loaded in it. `errors` gathers the
// page's uncaught errors and console errors.
export async function openPage({ page: file = "index.html" } = {}) {
  const host = await startHost();
  const browser = await launchBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  servedBy(page, host);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => {
    if (m.type() === "error") errors.push(m.text());
  });
  const response = await page.goto(new URL(file, host.url).href);
  return {
    host,
    page,
    response,
    errors,
    close: async () => {
      await browser.close();
      await host.stop();
    },
  };
}
