// The page's ages at their bounds, the Today badge at its cap, and the
// buttons that wait on a command: disabled and relabelled until it answers.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, texts, waitForCalls } from "../library.mjs";

const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;
// Whole seconds, since a feed's dates carry no finer part.
const T = Math.floor(Date.now() / SEC) * SEC;

const AGES = [
  ["future", -5 * MIN, "now"],
  ["s29", 29 * SEC, "now"],
  ["s30", 30 * SEC, "1 min"],
  ["m59s29", 59 * MIN + 29 * SEC, "59 min"],
  ["m59s30", 59 * MIN + 30 * SEC, "1 h"],
  ["h23m29", 23 * HOUR + 29 * MIN, "23 h"],
  ["h23m30", 23 * HOUR + 30 * MIN, "1 d"],
  ["d6h11m29", 6 * DAY + 11 * HOUR + 29 * MIN, "6 d"],
  ["d6h11m30", 6 * DAY + 11 * HOUR + 30 * MIN, null],
];

const many = (prefix, count) =>
  Array.from({ length: count }, (_, n) => ({ guid: `${prefix}-${n}`, title: `${prefix} ${n}`, published: T - (n + 1) * MIN }));

const documents = {
  "/ages.xml": rss({
    title: "Ages",
    link: "https://ages.example/",
    items: AGES.map(([guid, elapsed]) => ({ guid, title: guid, published: T - elapsed })),
  }),
  "/hundred.xml": rss({ title: "Hundred", link: "https://hundred.example/", items: many("h", 100) }),
  "/ninety-nine.xml": rss({ title: "Ninety-nine", link: "https://nn.example/", items: many("n", 99) }),
  "/slow.xml": rss({ title: "Slow", link: "https://slow.example/", items: many("s", 1) }),
};

// A loopback server that holds back the slow feed while `gate` is shut.
let gate = null;
const server = http.createServer(async (request, response) => {
  const name = new URL(request.url, "http://127.0.0.1").pathname;
  if (name === "/slow.xml" && gate) await gate.promise;
  const body = documents[name];
  if (body === undefined) {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, { "Content-Type": "application/rss+xml; charset=utf-8" });
  response.end(body);
});
let base;
const feed = (name) => `${base}${name}`;
const shut = () => {
  let open;
  gate = { promise: new Promise((resolve) => (open = resolve)) };
  gate.open = () => {
    const g = gate;
    gate = null;
    open();
    return g;
  };
};

let s;
let calls;
const page = () => s.page;

before(async () => {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  assert.ok(base.startsWith("http://127.0.0.1:"));
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(s.page, calls);
});

after(async () => {
  gate?.open();
  await s?.close();
  await new Promise((resolve) => server.close(resolve));
});

test("ages at their bounds, in the rows and against the page's clock", async () => {
  const added = await invoke(page(), "add_source", { input: feed("/ages.xml") });
  assert.equal(added.ok, true, JSON.stringify(added));
  await page().clock.setFixedTime(T);
  await relaunch(page(), calls);
  await page().uncheck("#group-today");
  await page().click("#open-settings");
  await page().click('#layout-row [data-choice="titles"]');
  await page().click('#settings-dialog button[value="cancel"]');

  const rows = await page().$$eval("#list .entry.titles", (nodes) =>
    nodes.map((node) => [node.dataset.guid, node.querySelector(".when").textContent]),
  );
  assert.deepEqual(
    rows.map(([guid]) => guid),
    AGES.map(([guid]) => guid),
    "newest first",
  );
  const when = new Map(rows);
  for (const [guid, , text] of AGES) {
    if (text !== null) assert.equal(when.get(guid), text, guid);
  }
  // From 6 days 11 hours 30 minutes on: the date, with neither year nor time.
  const date = when.get("d6h11m30");
  const day = new Date(T - AGES.at(-1)[1]).getDate();
  assert.ok(date.includes(String(day)), date);
  assert.ok(!date.includes(":") && !/\d{4}/.test(date) && !/ago|min|\bh\b|\bd\b/.test(date), date);
});

test("Today's badge reads 99+ above 99; See all counts every article", async () => {
  for (const name of ["/hundred.xml", "/ninety-nine.xml"]) {
    const added = await invoke(page(), "add_source", { input: feed(name) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
  await relaunch(page(), calls);
  await page().check("#group-today");
  assert.equal(await page().textContent('[data-group$="/hundred.xml"] .badge'), "99+");
  assert.equal(await page().textContent('[data-group$="/ninety-nine.xml"] .badge'), "99");
  assert.equal(await page().textContent('[data-group$="/hundred.xml"] .feed-more'), "See all 100");
  assert.equal(await page().textContent('[data-group$="/hundred.xml"] .mark'), "\u2713\u2713");
  assert.deepEqual(await texts(page(), '[data-group$="/hundred.xml"] .peek-title'), ["h 0", "h 1", "h 2"]);
});

test("Add reads Adding… and is disabled until its command and the reload have answered", async () => {
  shut();
  await page().click("#add-source");
  await page().click('.tab[data-tab="web"]');
  await page().fill("#add-address", feed("/slow.xml"));
  calls.clear();
  await page().click("#add-confirm");
  await waitForCalls(calls, (names) => names.includes("add_source"));
  assert.equal(await page().textContent("#add-confirm"), "Adding\u2026");
  assert.equal(await page().isDisabled("#add-confirm"), true);
  assert.equal(await page().textContent("#add-error"), "");
  gate.open();
  await page().waitForFunction(() => document.getElementById("add-confirm").textContent === "Add");
  await settle(page());
  assert.deepEqual(calls.names(), ["add_source", "snapshot"]);
  assert.equal(await page().isDisabled("#add-confirm"), false);
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), false);
  assert.equal(await page().inputValue("#add-address"), "");
});

test("Refresh reads Refreshing… and is disabled until refresh has answered, then reloads", async () => {
  shut();
  calls.clear();
  await page().click("#refresh");
  await waitForCalls(calls, (names) => names.includes("refresh"));
  assert.equal(await page().textContent("#refresh"), "Refreshing\u2026");
  assert.equal(await page().isDisabled("#refresh"), true);
  // A second press while it runs starts nothing.
  await page().$eval("#refresh", (b) => b.click());
  gate.open();
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls.names(), ["refresh", "snapshot"], "no sync without a folder");
  assert.equal(await page().textContent("#refresh"), "Refresh");
  assert.equal(await page().isDisabled("#refresh"), false);
  assert.deepEqual(s.errors, []);
});
