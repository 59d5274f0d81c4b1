// A library far taller than the window: the stream draws only the rows near
// the view, yet shows the right rows at the top, in the middle and at the
// end, keeps each scope's place, and lets the keyboard walk past the rows
// drawn at first.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer } from "../library.mjs";

const MIN = 60000;
const now = Date.now();
const FEEDS = 12;
const PER_FEED = 200;

const feeds = {};
for (let f = 0; f < FEEDS; f += 1) {
  const items = [];
  for (let n = 0; n < PER_FEED; n += 1) {
    // Interleaved times, so that All mixes the feeds; one a minute apart.
    items.push({
      guid: `f${f}-${n}`,
      title: `Feed ${f} story ${n} — één ü`,
      summary: `Summary of story ${n} from feed ${f}`,
      published: now - (n * FEEDS + f + 1) * MIN,
    });
  }
  feeds[`/f${f}.xml`] = rss({ title: `Feed ${String(f).padStart(2, "0")}`, link: `https://f${f}.example/`, items });
}

let s;
let feedServer;
let calls;
let order;
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(s.page, calls);
  for (let f = 0; f < FEEDS; f += 1) {
    const added = await invoke(page(), "add_source", { input: feedServer.url(`/f${f}.xml`) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
  await relaunch(page(), calls);
  const snapshot = await invoke(page(), "snapshot");
  order = snapshot.value.items.map((item) => item.guid);
  assert.equal(order.length, FEEDS * PER_FEED);
  await page().setViewportSize({ width: 1180, height: 800 });
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

// Waits two frames, so that a scroll's redraw has happened.
const frames = () =>
  page().evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// What the stream holds: every drawn row's guid, and those in the view.
const drawn = () =>
  page().evaluate(() => {
    const stream = document.querySelector(".stream").getBoundingClientRect();
    const rows = [...document.querySelectorAll("#list [data-guid]")];
    const inView = rows.filter((row) => {
      const box = row.getBoundingClientRect();
      return box.bottom > stream.top + 1 && box.top < stream.bottom - 1;
    });
    return { all: rows.map((row) => row.dataset.guid), inView: inView.map((row) => row.dataset.guid) };
  });

// The drawn rows are a run of the list, in its order.
function assertRun(guids) {
  assert.ok(guids.length > 0);
  const start = order.indexOf(guids[0]);
  assert.deepEqual(guids, order.slice(start, start + guids.length));
  return start;
}

const scrollTo = async (where) => {
  await page().$eval(
    ".stream",
    (stream, target) => {
      stream.scrollTop = target === "end" ? stream.scrollHeight : target * stream.scrollHeight;
    },
    where,
  );
  await frames();
};

test("All articles draws a run of rows around the view: at the top, in the middle, at the end", async () => {
  await page().click('.nav[data-scope="all"]');
  await frames();
  let rows = await drawn();
  assert.ok(rows.all.length < 120, `drew ${rows.all.length} rows`);
  assert.equal(assertRun(rows.all), 0);
  assert.equal(rows.inView[0], order[0]);

  await scrollTo(0.5);
  rows = await drawn();
  assert.ok(rows.all.length < 120, `drew ${rows.all.length} rows`);
  const middle = assertRun(rows.all);
  assert.ok(middle > 0);
  const first = order.indexOf(rows.inView[0]);
  assert.ok(first > order.length * 0.3 && first < order.length * 0.7, `row ${first} at the middle`);
  assertRun(rows.inView);

  // The end may move a little as the last rows are measured: scroll until it stays.
  for (let i = 0; i < 5; i += 1) await scrollTo("end");
  rows = await drawn();
  assertRun(rows.all);
  assert.equal(rows.inView.at(-1), order.at(-1));
  await scrollTo(0);
  rows = await drawn();
  assert.equal(rows.inView[0], order[0]);
});

test("each layout draws the right rows in the middle of a long list", async () => {
  const layoutTo = async (value) => {
    await page().click("#open-settings");
    await page().click(`#layout-row [data-choice="${value}"]`);
    await page().click('#settings-dialog button[value="cancel"]');
  };
  for (const layout of ["titles", "cards", "magazine", "comfortable"]) {
    await layoutTo(layout);
    await scrollTo(0.25);
    await scrollTo(0.25);
    const rows = await drawn();
    assert.ok(rows.all.length < 160, `${layout}: drew ${rows.all.length} rows`);
    assertRun(rows.all);
    assertRun(rows.inView);
    const first = order.indexOf(rows.inView[0]);
    assert.ok(first > order.length * 0.1 && first < order.length * 0.4, `${layout}: row ${first} a quarter down`);
  }
});

test("a long list keeps its place across scopes, with the same rows in view", async () => {
  await page().click('.nav[data-scope="all"]');
  await scrollTo(0.6);
  const before = await drawn();
  const offset = await page().$eval(".stream", (stream) => stream.scrollTop);
  await page().click("#sources .feed >> text=Feed 07");
  await frames();
  assert.equal(await page().$eval(".stream", (stream) => stream.scrollTop), 0);
  await page().click('.nav[data-scope="today"]');
  await frames();
  await page().click('.nav[data-scope="all"]');
  await frames();
  assert.equal(await page().$eval(".stream", (stream) => stream.scrollTop), offset);
  assert.deepEqual((await drawn()).inView, before.inView);
});

test("Today by feed draws only the cards near the view, and reaches the last feed", async () => {
  await page().setViewportSize({ width: 1180, height: 520 });
  await page().click('.nav[data-scope="today"]');
  await frames();
  const cards = () => page().$$eval("#list [data-group]", (nodes) => nodes.map((node) => node.dataset.group));
  const first = await cards();
  assert.ok(first.length < FEEDS, `drew ${first.length} cards`);
  for (let i = 0; i < 5; i += 1) await scrollTo("end");
  const last = await cards();
  // The feed whose newest article is the oldest comes last.
  assert.equal(last.at(-1), feedServer.url(`/f${FEEDS - 1}.xml`));
  await scrollTo(0);
  assert.deepEqual(await cards(), first);
  await page().setViewportSize({ width: 1180, height: 800 });
});

test("the keyboard walks row by row past the rows drawn at first", async () => {
  await page().click('.nav[data-scope="all"]');
  await scrollTo(0);
  const drawnAtFirst = (await drawn()).all.length;
  await page().focus(`#list [data-guid="${order[0]}"]`);
  // The stream is one Tab stop: the arrow keys move from row to row.
  const steps = drawnAtFirst + 40;
  for (let i = 0; i < steps; i += 1) {
    await page().keyboard.press("ArrowDown");
    if (i % 20 === 19) await frames();
  }
  await frames();
  const focused = await page().evaluate(() => document.activeElement?.dataset?.guid ?? null);
  assert.equal(focused, order[steps]);
  const rows = await drawn();
  assert.ok(rows.inView.includes(focused), "the focused row is in view");
  // Enter opens it, and the focus stays on its row across the redraw.
  await page().keyboard.press("Enter");
  await settle(page());
  assert.equal(await page().textContent("#article-title"), (await invoke(page(), "article", { guid: focused })).value.title);
  assert.equal(await page().evaluate(() => document.activeElement?.dataset?.guid ?? null), focused);
  await page().keyboard.press("ArrowDown");
  assert.equal(await page().evaluate(() => document.activeElement?.dataset?.guid ?? null), order[steps + 1]);
});

test("Home and End reach the first and the last row of a long list, drawn where they are", async () => {
  await page().click('.nav[data-scope="all"]');
  await page().focus("#list [data-guid]");
  await page().keyboard.press("End");
  await frames();
  assert.equal(await page().evaluate(() => document.activeElement?.dataset?.guid ?? null), order.at(-1));
  assert.ok((await drawn()).inView.includes(order.at(-1)), "the last row is in view");
  await page().keyboard.press("ArrowUp");
  assert.equal(await page().evaluate(() => document.activeElement?.dataset?.guid ?? null), order.at(-2));
  await page().keyboard.press("Home");
  await frames();
  assert.equal(await page().evaluate(() => document.activeElement?.dataset?.guid ?? null), order[0]);
  assert.ok((await drawn()).inView.includes(order[0]), "the first row is in view");
  // Only the focused row takes Tab, wherever the list was scrolled to.
  const stops = await page().$$eval("#list [tabindex='0']", (nodes) => nodes.map((node) => node.dataset.guid));
  assert.deepEqual(stops, [order[0]]);
});
