// Helpers of the page tests: feeds served from the test's own loopback
// server, a shared library file to seed from, the bridge calls the page
// made, and waiting for the launch's refresh to end.
//
// Every wait here ends: after WAIT_MS at most it fails, saying what it was
// waiting for, so that a page that never gets there fails its test at once
// rather than holding the file until CTest's time-out.
import assert from "node:assert/strict";
import http from "node:http";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const xml = (text) =>
  String(text).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]);

// An RSS 2.0 document; each item may carry a body, an author and a DOI.
export function rss({ title, link, items }) {
  const entries = items
    .map(
      (item) =>
        "<item>" +
        `<title>${xml(item.title)}</title>` +
        `<guid isPermaLink="false">${xml(item.guid)}</guid>` +
        `<link>${xml(item.link ?? `https://example.org/${item.guid}`)}</link>` +
        `<pubDate>${new Date(item.published).toUTCString()}</pubDate>` +
        `<description>${xml(item.summary ?? "")}</description>` +
        (item.content ? `<content:encoded>${xml(item.content)}</content:encoded>` : "") +
        (item.author ? `<dc:creator>${xml(item.author)}</dc:creator>` : "") +
        (item.doi ? `<prism:doi>${xml(item.doi)}</prism:doi>` : "") +
        "</item>",
    )
    .join("");
  return (
    '<?xml version="1.0" encoding="utf-8"?>' +
    '<rss version="2.0" xmlns:content="http://purl.org/rss/1.0/modules/content/" ' +
    'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:prism="http://prismstandard.org/namespaces/basic/2.0/">' +
    `<channel><title>${xml(title)}</title><link>${xml(link)}</link>${entries}</channel></rss>`
  );
}

// A loopback server answering fixed documents by path.
export async function startFeedServer(documents) {
  const server = http.createServer((request, response) => {
    const body = documents[new URL(request.url, "http://127.0.0.1").pathname];
    if (body === undefined) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": "application/rss+xml; charset=utf-8" });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  assert.ok(base.startsWith("http://127.0.0.1:"));
  return {
    url: (name) => `${base}${name}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// A temporary folder holding a shared library file of the given records.
export function libraryFolder({ sources = [], lists = [], saved = [] }) {
  const folder = mkdtempSync(path.join(tmpdir(), "tavlo-shared-"));
  const library = { version: 2, savedAt: Date.now(), sources, lists, saved };
  writeFileSync(path.join(folder, "tavlo-library.json"), JSON.stringify(library, null, 2));
  return folder;
}

export function source(fields) {
  return {
    address: "",
    title: "",
    siteUrl: null,
    kind: "web",
    repository: null,
    folder: null,
    muted: false,
    updatedAt: Date.now(),
    deletedAt: null,
    ...fields,
  };
}

export function savedItem(fields) {
  const now = Date.now();
  return {
    guid: "",
    title: "",
    summary: "",
    content: "",
    author: "",
    link: null,
    imageUrl: null,
    published: now,
    isRead: false,
    isSaved: true,
    savedAt: now,
    note: null,
    doi: null,
    pmid: null,
    journal: null,
    pdfUrl: null,
    citationCount: 0,
    isOpenAccess: false,
    sourceAddress: "",
    sourceTitle: "",
    sourceIconUrl: null,
    isPaper: false,
    updatedAt: now,
    deletedAt: null,
    ...fields,
  };
}

// Long enough for a sanitised build on a busy machine to answer and draw.
export const WAIT_MS = 15000;

// `promise`, or a failure naming `what` once `ms` have passed without it.
async function within(promise, what, ms = WAIT_MS) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`still waiting after ${ms} ms for ${what}`)), ms);
  });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Checks `done` every 25 ms until it answers true; fails naming `what`, with
// what `seen` then tells, once `ms` have passed.
async function until(done, what, { ms = WAIT_MS, seen = () => "" } = {}) {
  const start = Date.now();
  while (!(await done())) {
    if (Date.now() - start > ms) {
      const told = await seen();
      throw new Error(`still waiting after ${ms} ms for ${what}${told ? ` (${told})` : ""}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// The host that serves each page (harness.mjs tells it): settle asks it
// which calls it holds back.
const hosts = new WeakMap();

export function servedBy(page, host) {
  hosts.set(page, host);
}

// A command called from the test through the page's bridge.
export function invoke(page, command, args) {
  return within(
    page.evaluate(
      ([c, a]) =>
        window.tavlo.invoke(c, a).then(
          (value) => ({ ok: true, value }),
          (error) => ({ ok: false, error }),
        ),
      [command, args],
    ),
    `the answer to ${command}`,
  );
}

// Records the names and arguments of the program's commands that the page
// sends (the shell's facilities, such as the confirmation box, are left out;
// the host's log holds those). A new document starts a new record.
const recorders = new WeakMap();

export function recordCalls(page) {
  const calls = [];
  const pending = new Set();
  const done = (request) => pending.delete(request);
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  page.on("request", (request) => {
    if (request.method() !== "POST" || !request.url().endsWith("/ipc")) return;
    pending.add(request);
    try {
      const message = JSON.parse(request.postData());
      if (!message.cmd.includes(".")) calls.push({ cmd: message.cmd, args: message.args });
    } catch {
      // not a bridge call
    }
  });
  page.on("framenavigated", (frame) => {
    if (frame === page.mainFrame()) calls.clear();
  });
  page.on("pageerror", (error) => calls.errors.push(String(error)));
  calls.errors = [];
  calls.names = () => calls.map((entry) => entry.cmd);
  calls.clear = () => calls.splice(0, calls.length);
  calls.pending = pending;
  recorders.set(page, calls);
  return calls;
}

// Waits until the launch (snapshot, refresh, maybe sync, snapshot) has
// drawn: the Refresh button is back and the closing snapshot has answered.
export async function waitForLaunch(page, calls) {
  await page.waitForFunction(
    () => {
      const button = document.getElementById("refresh");
      return button.textContent === "Refresh" && !button.disabled;
    },
    null,
    { timeout: WAIT_MS },
  ).catch((error) => {
    throw new Error(`still waiting after ${WAIT_MS} ms for the launch's Refresh to end (calls seen: ${calls.names().join(", ")})`, { cause: error });
  });
  await waitForCalls(calls, (names) => {
    const refresh = names.indexOf("refresh");
    return refresh >= 0 && names.indexOf("snapshot", refresh) > refresh;
  });
  await settle(page);
}

export function waitForCalls(calls, done, timeout = WAIT_MS) {
  return until(() => done(calls.names()), "the calls asked for", { ms: timeout, seen: () => `calls seen: ${calls.names().join(", ")}` });
}

const messageOf = (request) => {
  try {
    return JSON.stringify(JSON.parse(request.postData()));
  } catch {
    return String(request.postData());
  }
};

// The calls in flight that the host does not hold back, as their messages.
async function unheld(pending, host) {
  if (pending.size === 0) return [];
  const held = new Map();
  for (const call of host ? await host.held() : []) {
    const text = JSON.stringify(call);
    held.set(text, (held.get(text) ?? 0) + 1);
  }
  const waiting = [];
  for (const request of pending) {
    const text = messageOf(request);
    const left = held.get(text) ?? 0;
    if (left > 0) held.set(text, left - 1);
    else waiting.push(text);
  }
  return waiting;
}

// Lets the bridge answers in flight arrive and the page act on them, until
// nothing has been in flight for a while. A call the host holds back is not
// waited for: its answer comes when the test releases it.
// A snapshot whose text has come is read aside, in a worker, while no call
// is in flight: it counts as in flight until the page marks it read. A
// change's command is sent in the task after the frame that shows it: the
// next frame and its task come first, so that such a command is in flight.
export async function settle(page) {
  const pending = recorders.get(page)?.pending ?? new Set();
  const host = hosts.get(page);
  const start = Date.now();
  await within(
    page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))),
    "the page's next frame",
  );
  let quiet = 0;
  let waiting = [];
  let reading = false;
  while (quiet < 4) {
    if (Date.now() - start > WAIT_MS) {
      const what = [...waiting.map((text) => `the answer to ${text}`), ...(reading ? ["the snapshot read aside"] : [])];
      throw new Error(`settle: still waiting after ${WAIT_MS} ms for ${what.join(", ") || "a quiet page"}`);
    }
    reading = await within(
      page.evaluate(
        () =>
          new Promise((resolve) =>
            setTimeout(() => {
              const count = (name) => performance.getEntriesByName(name).length;
              resolve(count("tavlo:snapshot-text") > count("tavlo:snapshot-read"));
            }, 25),
          ),
      ),
      "the page's next task",
    );
    waiting = await unheld(pending, host);
    quiet = waiting.length === 0 && !reading ? quiet + 1 : 0;
  }
}

// Loads the page anew and waits for its launch; the call record restarts.
export async function relaunch(page, calls) {
  calls.clear();
  await page.reload();
  await waitForLaunch(page, calls);
}

export const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));

// Refuses the next call of `command` with `text`, runs `act`, and answers the
// message box's new texts once one has come and the page has settled.
export async function failing(host, page, command, text, act) {
  const before = (await host.log()).messages.length;
  await host.fail(command, text);
  await act();
  await until(async () => (await host.log()).messages.length > before, `the message box to tell ${command}'s failure`);
  await settle(page);
  return (await host.log()).messages.slice(before);
}
