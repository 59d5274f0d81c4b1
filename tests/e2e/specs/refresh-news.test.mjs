// A refresh shows what it has stored while it runs: what the page lays over
// its library from the store's news comes out as a whole reading would, step
// by step through a table of changes and all of them at once; and with one
// site held, the others' articles and the progress show before it ends, and
// the held one's failed mark when it fails.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle } from "../library.mjs";

const DAY = 86_400_000;
const now = Date.now();
const article = (guid, age, fields = {}) => ({
  guid,
  title: `Story ${guid}`,
  summary: `About ${guid}`,
  published: now - age * DAY,
  ...fields,
});

const feeds = {
  "/a.xml": { title: "Feed A", link: "https://a.example/", items: [article("a1", 1), article("a2", 2), article("old", 40)] },
  "/b.xml": { title: "Feed B", link: "https://b.example/", items: [article("b1", 1.5), article("b2", 2.5)] },
  "/c.xml": { title: "Feed C", link: "https://c.example/", items: [article("c1", 0.5)] },
};
// Paths answering 404 for now, and the held path's answers waiting.
const failing = new Set();
let held = null;
const waiting = [];

let s;
let calls;
let server;
let base;
const page = () => s.page;
const url = (path) => `${base}${path}`;

before(async () => {
  server = http.createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const answer = () => {
      if (failing.has(path) || !feeds[path]) {
        response.writeHead(404);
        response.end();
        return;
      }
      response.writeHead(200, { "Content-Type": "application/rss+xml; charset=utf-8" });
      response.end(rss(feeds[path]));
    };
    if (path === held) waiting.push(answer);
    else answer();
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  assert.ok(base.startsWith("http://127.0.0.1:"));
  s = await openPage();
  calls = recordCalls(page());
  for (const path of Object.keys(feeds)) {
    const added = await invoke(page(), "add_source", { input: url(path) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
  await relaunch(page(), calls);
});

after(async () => {
  for (const answer of waiting.splice(0)) answer();
  await s?.close();
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(resolve));
});

const must = async (command, args) => {
  const answer = await invoke(page(), command, args);
  assert.equal(answer.ok, true, `${command}: ${JSON.stringify(answer)}`);
};

// Each step changes the store through the commands; the news since the
// library read before it, laid over that library, must be the library read
// after it.
const steps = [
  [
    "new articles, a changed title and a newer time",
    async () => {
      feeds["/a.xml"].items.unshift(article("a0", 0.2));
      feeds["/b.xml"].items[0] = article("b1", 0.7, { title: "Story b1, corrected" });
      feeds["/c.xml"].items.push(article("c2", 3));
      await must("refresh");
    },
  ],
  ["a read mark", () => must("set_read", { guid: "a1", read: true })],
  ["Mark all read", () => must("mark_all_read", { guids: ["b2", "c1"] })],
  ["an unread mark", () => must("set_read", { guid: "c1", read: false })],
  ["a save", () => must("set_saved", { guid: "a2", saved: true })],
  ["a second save", () => must("set_saved", { guid: "c2", saved: true })],
  ["a note", () => must("set_note", { guid: "a2", note: "keep this" })],
  [
    "a reading list and an article filed in it",
    async () => {
      await must("create_list", { name: "Project" });
      await must("add_to_list", { name: "Project", guid: "c2" });
    },
  ],
  ["a save taken back", () => must("set_saved", { guid: "a2", saved: false })],
  [
    "a purge of an old read article",
    async () => {
      await must("set_read", { guid: "old", read: true });
      await must("refresh");
    },
  ],
  [
    "a source that fails",
    async () => {
      failing.add("/c.xml");
      await must("refresh");
    },
  ],
  ["a removed source", () => must("delete_source", { address: url("/b.xml") })],
];

// In the page: the library read whole, kept for the next comparison.
const readWhole = (name) =>
  page().evaluate(async (name) => {
    const loader = await import(new URL("snapshot-loader.js", location.href).href);
    window.__bases ??= {};
    window.__bases[name] = await loader.loadSnapshot(null);
    return window.__bases[name].items.length;
  }, name);

// In the page: the news since that library laid over it, against the
// library read whole now.
const layAndCompare = (name) =>
  page().evaluate(async (name) => {
    const loader = await import(new URL("snapshot-loader.js", location.href).href);
    const before = window.__bases[name];
    const news = await loader.loadNews(() => before, loader.newsSince(before));
    const whole = JSON.parse(await window.tavlo.invokeText("snapshot")).value;
    // The articles nothing changed keep the page's objects.
    const kept = news.snapshot.items.filter((item) => before.items.includes(item)).length;
    return { laid: JSON.stringify(news.snapshot), whole: JSON.stringify(whole), kept, count: whole.items.length };
  }, name);

test("laying the news over the library equals reading it whole, step by step and all at once", async () => {
  await readWhole("first");
  for (const [name, change] of steps) {
    await readWhole("step");
    await change();
    const result = await layAndCompare("step");
    assert.equal(result.laid, result.whole, name);
  }
  const all = await layAndCompare("first");
  assert.equal(all.laid, all.whole, "every step at once");
  // Once the news asked for no longer reaches back to the last refresh (the
  // page asks from a little before its reading), one read mark leaves every
  // other article the page's own object.
  await new Promise((resolve) => setTimeout(resolve, 2500));
  await readWhole("mark");
  await must("set_read", { guid: "a2", read: true });
  const mark = await layAndCompare("mark");
  assert.equal(mark.laid, mark.whole, "one read mark");
  assert.equal(mark.kept, mark.count - 1, "untouched articles keep their objects");
  failing.clear();
});

test("a held site: the others' articles and the progress show while it waits, its failed mark when it fails", async () => {
  const ended = () =>
    page().waitForFunction(() => document.getElementById("refresh").textContent === "Refresh", null, { timeout: 15000 });
  // A refresh with every site answering clears the marks of the steps above.
  await page().click("#refresh");
  await ended();
  await settle(page());
  assert.equal(await page().locator("#sources .failed-mark").count(), 0);
  await page().click('.nav[data-scope="all"]');
  await page().uncheck("#unread-only");
  feeds["/a.xml"].items.unshift(article("a-new", 0.01, { title: "Fresh from A" }));
  feeds["/c.xml"].items.unshift(article("c-new", 0.02, { title: "Fresh from C" }));
  held = "/c.xml";
  await page().click("#refresh");
  // Feed A is done while C waits: its article shows, and the count moves.
  await page().waitForSelector('#list [data-guid="a-new"]', { timeout: 15000 });
  await page().waitForFunction(() => /^Refreshing… \d+ of 2$/.test(document.getElementById("refresh").textContent), null, {
    timeout: 15000,
  });
  const label = await page().textContent("#refresh");
  assert.equal(label, "Refreshing… 1 of 2");
  assert.equal(await page().$eval("#refresh", (b) => b.disabled), true);
  assert.equal(await page().locator("#sources .failed-mark").count(), 0);

  // C fails now: its mark shows, and the refresh ends as before.
  failing.add("/c.xml");
  held = null;
  for (const answer of waiting.splice(0)) answer();
  await ended();
  await settle(page());
  const row = page().locator(`#sources [data-source="${url("/c.xml")}"]`);
  assert.equal(await row.locator(".failed-mark").count(), 1);
  assert.equal(await page().locator('#list [data-guid="a-new"]').count(), 1);
  assert.equal(await page().locator('#list [data-guid="c-new"]').count(), 0);
  assert.deepEqual(s.errors, []);
});
