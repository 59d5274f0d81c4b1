// The stream keeps the reader's place in a long list: the row at the top of
// the view stays there when the window's width changes, when pictures of
// the rows above it fail late and are removed, and when a search comes and
// goes; and the list's memory of heights stays bounded, however many lists
// of new rows it is shown.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer } from "../library.mjs";

const MIN = 60000;
const now = Date.now();
const FEEDS = 12;
const PER_FEED = 250;
// Every article has a picture at this address; the test answers for it
// (nothing leaves the machine), at once with a 404 or, while it holds
// them, when it lets them go.
const PICTURES = "https://pictures.example/";

const feeds = {};
for (let f = 0; f < FEEDS; f += 1) {
  const items = [];
  for (let n = 0; n < PER_FEED; n += 1) {
    // Titles of different lengths, so that rows wrap differently at each width.
    items.push({
      guid: `f${f}-${n}`,
      title: `Feed ${f} story ${n} ${"with a longer headline ".repeat((n * 7 + f) % 4)}`.trim(),
      summary: `Summary of story ${n} from feed ${f}`,
      content: `<p>Body ${n}</p><p><img src="${PICTURES}${f}/${n}.png"></p>`,
      published: now - (n * FEEDS + f + 1) * MIN,
    });
  }
  feeds[`/f${f}.xml`] = rss({ title: `Feed ${String(f).padStart(2, "0")}`, link: `https://f${f}.example/`, items });
}

let s;
let feedServer;
let order;
let holding = false;
const held = [];
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  await s.page.route(`${PICTURES}**`, (route) => {
    if (holding) held.push(route);
    else route.fulfill({ status: 404, body: "" });
  });
  const calls = recordCalls(s.page);
  await relaunch(s.page, calls);
  for (let f = 0; f < FEEDS; f += 1) {
    const added = await invoke(page(), "add_source", { input: feedServer.url(`/f${f}.xml`) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
  await relaunch(page(), calls);
  const snapshot = await invoke(page(), "snapshot");
  order = snapshot.value.items.map((item) => item.guid);
  assert.equal(order.length, FEEDS * PER_FEED);
  assert.ok(snapshot.value.items.every((item) => item.imageUrl?.startsWith(PICTURES)));
  await page().setViewportSize({ width: 1180, height: 800 });
  // Chromium would keep the rows in place by itself: this test checks the list's own work.
  await page().addStyleTag({ content: ".stream { overflow-anchor: none !important; }" });
  await page().click('.nav[data-scope="all"]');
});

after(async () => {
  for (const route of held.splice(0)) await route.abort().catch(() => {});
  await s?.close();
  await feedServer?.close();
});

// Waits two frames, so that a scroll's or a resize's redraw has happened.
const frames = () =>
  page().evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));

// The row at the top of the stream's view, as the reader sees it (below the
// stream's head, which stays over the view's top), and how far its top is
// above the view's top (0: it starts right there).
const topRow = () =>
  page().evaluate(() => {
    const stream = document.querySelector(".stream");
    const top = Math.max(stream.getBoundingClientRect().top + stream.clientTop, document.querySelector(".stream-head").getBoundingClientRect().bottom);
    const row = [...document.querySelectorAll("#list [data-guid]")].find((candidate) => candidate.getBoundingClientRect().bottom > top + 0.5);
    return row ? { guid: row.dataset.guid, into: top - row.getBoundingClientRect().top } : null;
  });

const streamWidth = () => page().$eval(".stream", (stream) => stream.offsetWidth);

async function chooseLayout(layout) {
  await page().click("#open-settings");
  await page().click(`#layout-row [data-choice="${layout}"]`);
  await page().click('#settings-dialog button[value="cancel"]');
  await settle(page());
}

// Scrolls to a share of the list, a little into a row, and lets the rows
// drawn there lose their pictures (each answered with a 404).
async function scrollInto(share, extra) {
  await page().$eval(".stream", (stream, to) => (stream.scrollTop = to * stream.scrollHeight), share);
  await frames();
  await page().$eval(".stream", (stream, by) => (stream.scrollTop += by), extra);
  await frames();
  await page().waitForFunction(() => document.querySelector("#list img.thumb, #list img.hero, #list img.tile-picture") === null);
  await frames();
}

test("the row at the top stays at the top when the window's width changes", async () => {
  await chooseLayout("comfortable");
  await scrollInto(0.5, 37);
  const start = await topRow();
  const index = order.indexOf(start.guid);
  assert.ok(index > order.length * 0.3 && index < order.length * 0.7, `row ${index} at the middle`);
  let width = await streamWidth();
  // Narrower, narrower still, and back: each a new width of the stream.
  for (const windowWidth of [850, 760, 1180]) {
    await page().setViewportSize({ width: windowWidth, height: 800 });
    // The stream takes its new width, and the frames after it redraw the list.
    await page().waitForFunction((was) => document.querySelector(".stream").offsetWidth !== was, width);
    await frames();
    await frames();
    width = await streamWidth();
    const now = await topRow();
    assert.equal(now.guid, start.guid, `at a window ${windowWidth} wide`);
    assert.ok(Math.abs(now.into - start.into) <= 3, `at ${windowWidth}: ${now.into} into the row, was ${start.into}`);
  }
  // The reader's next scroll starts from there: the rows right below are drawn.
  await page().$eval(".stream", (stream) => (stream.scrollTop += 200));
  await frames();
  const below = order.indexOf((await topRow()).guid);
  assert.ok(below >= index && below <= index + 4, `row ${below} after ${index}`);
});

test("pictures above the view that fail late leave the top row where it is on screen", async () => {
  await chooseLayout("cards");
  holding = true;
  try {
    await page().$eval(".stream", (stream) => (stream.scrollTop = 0.5 * stream.scrollHeight));
    await frames();
    await page().$eval(".stream", (stream) => (stream.scrollTop += 90));
    await frames();
    // The pictures of the rows drawn above the view are asked for, and wait.
    const above = () =>
      page().evaluate(() => {
        const top = document.querySelector(".stream").getBoundingClientRect().top;
        return [...document.querySelectorAll("#list .entry")]
          .filter((row) => row.getBoundingClientRect().bottom <= top)
          .map((row) => row.querySelector("img.hero") !== null);
      });
    const withPictures = () =>
      page().evaluate(() => {
        const top = document.querySelector(".stream").getBoundingClientRect().top;
        return [...document.querySelectorAll("#list .entry")]
          .filter((row) => row.getBoundingClientRect().bottom <= top && row.querySelector("img.hero") !== null)
          .map((row) => row.dataset.guid);
      });
    let waiting = await above();
    for (let tries = 0; tries < 100 && (held.length === 0 || waiting.filter(Boolean).length < 2); tries += 1) {
      await page().waitForTimeout(50);
      waiting = await above();
    }
    assert.ok(waiting.filter(Boolean).length >= 2, `rows above the view with their pictures: ${waiting}`);
    await frames();
    const pictured = await withPictures();
    const start = await topRow();
    // The pictures of the rows above the view fail, late, and are removed:
    // each of those rows shrinks by its picture. The others still wait.
    const addresses = new Set(pictured.map((guid) => `${PICTURES}${guid.slice(1).replace("-", "/")}.png`));
    const failing = held.filter((route) => addresses.has(route.request().url()));
    assert.equal(failing.length, pictured.length);
    for (const route of failing) {
      held.splice(held.indexOf(route), 1);
      await route.fulfill({ status: 404, body: "" });
    }
    await page().waitForFunction(
      (guids) => guids.every((guid) => document.querySelector(`#list [data-guid="${guid}"] img.hero`) === null),
      pictured,
    );
    const now = await topRow();
    assert.equal(now.guid, start.guid);
    assert.ok(Math.abs(now.into - start.into) <= 1, `${now.into} into the row, was ${start.into}`);
    await frames();
    const later = await topRow();
    assert.equal(later.guid, start.guid);
    assert.ok(Math.abs(later.into - start.into) <= 1, `a frame later: ${later.into} into the row, was ${start.into}`);
  } finally {
    holding = false;
    for (const route of held.splice(0)) await route.fulfill({ status: 404, body: "" });
  }
});

test("in Magazine, an offset means the same row after many searches and back", async () => {
  await chooseLayout("magazine");
  await scrollInto(0, 0);
  await scrollInto(0.4, 0);
  const offset = await page().$eval(".stream", (stream) => stream.scrollTop);
  const start = await topRow();
  // Each search pairs the tiles anew (the articles of one feed, so that no
  // pair is one of All's: measuring one of those would rightly change where
  // the rows below it are); the lines drawn for each are measured. Each
  // ends at the top, where All's lines were measured already.
  for (const query of ["feed 3 story", "from feed 5", "feed 8 story", "from feed 10", "feed 11 story", "from feed 0"]) {
    await page().fill("#search", query);
    await settle(page());
    await scrollInto(0.3, 0);
    await scrollInto(0.7, 0);
    await scrollInto(0, 0);
  }
  await page().fill("#search", "");
  await settle(page());
  await frames();
  await page().$eval(".stream", (stream, to) => (stream.scrollTop = to), offset);
  await frames();
  const back = await topRow();
  assert.equal(back.guid, start.guid);
  assert.ok(Math.abs(back.into - start.into) <= 1, `${back.into} into the row, was ${start.into}`);
  // The pictures' 404s are the only errors of the page.
  assert.deepEqual(
    s.errors.filter((error) => !error.startsWith("Failed to load resource: the server responded with a status of 404")),
    [],
  );
});

// The list itself, over a fixture of small rows in the page: it keeps the
// heights it measured and nothing for the lines it only estimated, however
// many lists of new lines it is shown, and at most KEPT_HEIGHTS of them.
test("the memory of heights keeps only measured lines, and a bounded number of them", async () => {
  const found = await page().evaluate(async () => {
    const { WindowedList, KEPT_HEIGHTS } = await import(new URL("rows.js", document.baseURI).href);
    const scroller = document.createElement("div");
    scroller.style.cssText = "position: fixed; left: 0; top: 0; width: 300px; height: 400px; overflow-y: auto; z-index: 99";
    const container = document.createElement("div");
    container.style.cssText = "display: grid; grid-template-columns: 1fr 1fr";
    scroller.append(container);
    document.body.append(scroller);
    const list = new WindowedList(container, scroller);
    const items = Array.from({ length: 120000 }, (_, i) => ({ guid: `g${i}` }));
    const options = { key: "fixture", perLine: 2, html: (item) => `<div style="height: 2px">${item.guid}</div>`, keyOf: (item) => item.guid };
    const sizes = [];
    // Searches: the same list, its tiles paired anew each time.
    for (let turn = 0; turn < 8; turn += 1) {
      const shuffled = items.filter((_, i) => (i * 7919 + turn * 104729) % 5 !== 0);
      list.show(shuffled, options);
      scroller.scrollTop = 2000 * turn;
      list.update();
      sizes.push(list.sizes.byLine.size);
    }
    // Scrolled through more lines than it keeps.
    list.show(items, options);
    for (let at = 0; at < 110000; at += 1000) {
      scroller.scrollTop = at;
      list.update();
    }
    const bounded = list.sizes.byLine.size;
    list.showNote("");
    scroller.remove();
    return { sizes, bounded, kept: KEPT_HEIGHTS };
  });
  // A few views' worth of lines are drawn, and measured, at each turn.
  for (const size of found.sizes) assert.ok(size < 8 * 1500, `${size} heights kept after ${found.sizes.length} searches`);
  assert.ok(found.bounded <= found.kept, `${found.bounded} heights kept, at most ${found.kept}`);
  assert.ok(found.bounded > found.kept / 2, `${found.bounded} heights kept of the lines measured`);
});
