// Helpers of the page tests: feeds served from the test's own loopback
// server, a shared library file to seed from, the bridge calls the page
// made, and waiting for the launch's refresh to end.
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

// A command called from the test through the page's bridge.
export function invoke(page, command, args) {
  return page.evaluate(
    ([c, a]) =>
      window.tavlo.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error }),
      ),
    [command, args],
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
  await page.waitForFunction(() => {
    const button = document.getElementById("refresh");
    return button.textContent === "Refresh" && !button.disabled;
  });
  await waitForCalls(calls, (names) => {
    const refresh = names.indexOf("refresh");
    return refresh >= 0 && names.indexOf("snapshot", refresh) > refresh;
  });
  await settle(page);
}

export async function waitForCalls(calls, done, timeout = 15000) {
  const start = Date.now();
  while (!done(calls.names())) {
    if (Date.now() - start > timeout) throw new Error(`calls seen: ${calls.names().join(", ")}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Lets the bridge answers in flight arrive and the page act on them, until
// nothing has been in flight for a while.
// A snapshot whose text has come is read aside, in a worker, while no call
// is in flight: it counts as in flight until the page marks it read. A
// change's command is sent in the task after the frame that shows it: the
// next frame and its task come first, so that such a command is in flight.
export async function settle(page) {
  const pending = recorders.get(page)?.pending ?? new Set();
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0))));
  let quiet = 0;
  while (quiet < 4) {
    const reading = await page.evaluate(
      () =>
        new Promise((resolve) =>
          setTimeout(() => {
            const count = (name) => performance.getEntriesByName(name).length;
            resolve(count("tavlo:snapshot-text") > count("tavlo:snapshot-read"));
          }, 25),
        ),
    );
    quiet = pending.size === 0 && !reading ? quiet + 1 : 0;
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
  for (let waited = 0; (await host.log()).messages.length === before; waited += 25) {
    if (waited > 15000) throw new Error(`no message for ${command}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  await settle(page);
  return (await host.log()).messages.slice(before);
}
