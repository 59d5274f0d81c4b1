// A change the reader makes shows at once, before its command answers, and
// is taken back with its error shown when the command fails; loads asked for
// while one is on its way become one; and the search, which keeps work
// between keys, lists exactly what the plain rule lists on a library far
// taller than the window.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer, texts, waitForCalls, failing as failingWith } from "../library.mjs";

const MIN = 60000;
const now = Date.now();
const FEEDS = 8;
const PER_FEED = 150;
// Words the search is tried with, some with case mappings beyond ASCII.
const WORDS = ["Cortex", "cortical", "ÉCLAIR", "éclairs", "Straße", "kelvin"];

const feeds = {
  "/alpha.xml": rss({
    title: "Alpha News",
    link: "https://alpha.example/",
    items: [1, 2, 3].map((n) => ({ guid: `alpha-${n}`, title: `Alpha story ${n}`, published: now - n * MIN })),
  }),
};
for (let f = 0; f < FEEDS; f += 1) {
  const items = [];
  for (let n = 0; n < PER_FEED; n += 1) {
    const word = WORDS[(n * 7 + f) % WORDS.length];
    items.push({
      guid: `f${f}-${n}`,
      title: n % 3 === 0 ? `Story ${n} on the ${word}` : `Story ${n} of feed ${f}`,
      summary: n % 5 === 0 ? `A summary naming the ${WORDS[(n + f) % WORDS.length].toUpperCase()}` : `Summary ${n}`,
      published: now - (n * FEEDS + f + 10) * MIN,
    });
  }
  feeds[`/f${f}.xml`] = rss({ title: `Tall ${f} \u212a`, link: `https://f${f}.example/`, items });
}

let s;
let feedServer;
let calls;
const page = () => s.page;
const alpha = () => feedServer.url("/alpha.xml");

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(page(), calls);
  for (const path of Object.keys(feeds)) {
    const added = await invoke(page(), "add_source", { input: feedServer.url(path) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
  await relaunch(page(), calls);
  await page().setViewportSize({ width: 1180, height: 800 });
});

after(async () => {
  await s?.host.hold(null);
  await s?.close();
  await feedServer?.close();
});

const heldNames = async () => (await s.host.held()).map((call) => call.cmd);

async function waitForHeld(command) {
  for (let waited = 0; !(await heldNames()).includes(command); waited += 25) {
    if (waited > 15000) throw new Error(`${command} was never held`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// Opens an article of a feed from the feed's own list.
async function openIn(address, guid) {
  await page().click(`#sources [data-source="${address}"]`);
  await page().click(`[data-guid="${guid}"]`);
  await page().waitForSelector(`[data-guid="${guid}"].selected`);
  await settle(page());
}

// Lets the held answers go, one at a time, until nothing more is held.
async function releaseAll() {
  await s.host.hold(null);
  while ((await s.host.held()).length > 0) await s.host.release(1);
  await settle(page());
}

test("a save, a note and Mark all read show before their commands answer", async () => {
  await openIn(alpha(), "alpha-1");

  await s.host.hold("set_saved");
  await page().click("#save");
  await page().click('#save-choices [data-where=""]:not([data-new])');
  await waitForHeld("set_saved");
  assert.equal(await page().textContent("#save"), "Saved");
  assert.equal(await page().textContent("#count-saved"), "1");
  assert.match(await page().textContent('[data-guid="alpha-1"] .meta-text'), / · saved$/);
  await releaseAll();
  assert.equal(await page().textContent("#save"), "Saved");
  assert.equal(await page().textContent("#count-saved"), "1");

  await s.host.hold("set_note");
  await page().click("#note");
  await page().fill("#note-text", "Shown at once");
  await page().click("#note-save");
  await waitForHeld("set_note");
  assert.equal(await page().textContent("#article-body .article-note"), "NoteShown at once");
  await releaseAll();
  assert.equal(await page().textContent("#article-body .article-note"), "NoteShown at once");

  await s.host.hold("mark_all_read");
  await page().click("#mark-all");
  await waitForHeld("mark_all_read");
  assert.equal(await page().textContent(`#sources [data-source="${alpha()}"] .count`), "");
  // Unread only: the two marked read leave the list, the open one stays, read.
  assert.deepEqual(
    await page().$$eval("#list [data-guid]", (rows) => rows.map((row) => [row.dataset.guid, row.classList.contains("read")])),
    [["alpha-1", true]],
  );
  await releaseAll();
  assert.equal(await page().textContent(`#sources [data-source="${alpha()}"] .count`), "");
  assert.deepEqual(calls.errors, []);
});

const failing = (command, text, act) => failingWith(s.host, page(), command, text, act);

test("a change whose command fails is taken back, and its error is shown", async () => {
  const tall = feedServer.url("/f0.xml");
  await openIn(tall, "f0-1");
  const feedRow = `#sources [data-source="${tall}"]`;
  const shown = async () => ({
    save: await page().textContent("#save"),
    saved: await page().textContent("#count-saved"),
    all: await page().textContent("#count-all"),
    feed: await page().textContent(`${feedRow} .count`),
    title: await page().textContent("#stream-title"),
    feeds: (await texts(page(), "#sources .feed .title")).length,
    note: await page().$$eval("#article-body .article-note", (notes) => notes.map((note) => note.textContent)),
  });
  const cases = [
    [
      "set_saved",
      async () => {
        await page().click("#save");
        await page().click('#save-choices [data-where=""]:not([data-new])');
      },
    ],
    [
      "set_note",
      async () => {
        await page().click("#note");
        await page().fill("#note-text", "Never stored");
        await page().click("#note-save");
      },
    ],
    ["mark_all_read", () => page().click("#mark-all")],
    [
      "delete_source",
      async () => {
        await s.host.queueConfirm(true);
        await page().click(feedRow, { button: "right" });
      },
    ],
  ];
  for (const [command, act] of cases) {
    const before = await shown();
    calls.clear();
    assert.deepEqual(await failing(command, `${command} refused: disk full`, act), [`${command} refused: disk full`], command);
    assert.deepEqual(await shown(), before, `${command} is taken back`);
    assert.ok(!calls.names().includes("snapshot"), `${command}: no reload after the failure`);
  }
  assert.deepEqual(calls.errors, []);
});

test("loads asked for while one is on its way become one", async () => {
  await settle(page());
  await s.host.hold("snapshot");
  calls.clear();
  const names = ["First", "Second", "Third"];
  const answers = [...names];
  const onDialog = (dialog) => dialog.accept(answers.shift());
  page().on("dialog", onDialog);
  try {
    for (const name of names) {
      await page().click("#new-list");
      await waitForCalls(calls, (seen) => seen.filter((cmd) => cmd === "create_list").length === names.indexOf(name) + 1);
    }
  } finally {
    page().off("dialog", onDialog);
  }
  await waitForHeld("snapshot");
  await page().waitForFunction((count) => document.querySelectorAll("#lists .row-button").length === count, names.length);
  // The new lists show while the first load is still held.
  assert.deepEqual(await texts(page(), "#lists .row-button .title"), names);
  assert.deepEqual(await heldNames(), ["snapshot"]);
  await s.host.release(1);
  await waitForCalls(calls, (seen) => seen.filter((cmd) => cmd === "snapshot").length === 2);
  await releaseAll();
  assert.equal(calls.names().filter((cmd) => cmd === "snapshot").length, 2, "three loads asked for, two made");
  // The store lists them in the order it took them: each call is a request
  // of its own, which the test host may take in either order.
  assert.deepEqual((await texts(page(), "#lists .row-button .title")).sort(), [...names].sort());
  assert.deepEqual(calls.errors, []);
});

// The articles the plain rule lists in All with Unread only off: those whose
// title, summary, author, journal, note or feed title holds the trimmed text,
// compared in lower case, in the snapshot's order.
function plainSearch(snapshot, query) {
  const needle = query.trim().toLowerCase();
  const fields = ["title", "summary", "author", "journal", "note", "sourceTitle"];
  return snapshot.items
    .filter((item) => !needle || fields.some((field) => (item[field] ?? "").toLowerCase().includes(needle)))
    .map((item) => item.guid);
}

// What the stream lists, whole: Mark all read is given exactly that, and a
// refusal of it changes nothing.
async function listed() {
  calls.clear();
  await failing("mark_all_read", "not now", () => page().click("#mark-all"));
  return calls.find((call) => call.cmd === "mark_all_read").args.guids;
}

test("the search lists what the plain rule lists, key after key and after a reload", async () => {
  await page().click('.nav[data-scope="all"]');
  await page().uncheck("#unread-only");
  let snapshot = (await invoke(page(), "snapshot")).value;
  assert.ok(snapshot.items.length > 1000);
  const typed = ["c", "co", "cor", "cort", "corte", "cortex", "corti", "", "  ÉCL ", "éclair", "straße", "STRASSE", "\u212a", "kelvin"];
  for (const query of typed) {
    await page().fill("#search", query);
    assert.deepEqual(await listed(), plainSearch(snapshot, query), JSON.stringify(query));
  }
  // A note that now matches, stored through the page's own dialog.
  await page().fill("#search", "");
  await page().click('[data-guid="f3-1"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "Story 1 of feed 3");
  await page().click("#note");
  await page().fill("#note-text", "About the cortex");
  await page().click("#note-save");
  await page().waitForSelector("#article-body .article-note");
  await settle(page());
  snapshot = (await invoke(page(), "snapshot")).value;
  for (const query of ["cortex", "about the"]) {
    await page().fill("#search", query);
    assert.deepEqual(await listed(), plainSearch(snapshot, query), JSON.stringify(query));
  }
  assert.ok((await listed()).includes("f3-1"));
  await page().fill("#search", "");
  await page().check("#unread-only");
  assert.deepEqual(calls.errors, []);
});

test("the sidebar redrawn in place after each change is the one a fresh page draws", async () => {
  await page().click('.nav[data-scope="today"]');
  await settle(page());
  // Each row's place, address or name, title, count and look but for the
  // selection, which a launch does not keep.
  const rows = () =>
    page().$$eval("#lists .row-button, #sources .feed", (buttons) =>
      buttons.map((b) => [
        b.dataset.list ?? b.dataset.source,
        b.querySelector(".title").textContent,
        b.querySelector(":scope > .count").textContent,
        b.className.replace(" selected", ""),
      ]),
    );
  const asFresh = async (what) => {
    const shown = await rows();
    await relaunch(page(), calls);
    await settle(page());
    assert.deepEqual(shown, await rows(), what);
  };
  const middle = feedServer.url(`/f${FEEDS / 2}.xml`);
  const row = `#sources [data-source="${middle}"]`;

  await page().click(`#sources [data-source="${feedServer.url("/f1.xml")}"]`);
  await page().click("#mark-all");
  await settle(page());
  await asFresh("counts after Mark all read");

  assert.deepEqual(
    await failing("delete_source", "not now", async () => {
      await s.host.queueConfirm(true);
      await page().click(row, { button: "right" });
    }),
    ["not now"],
  );
  await asFresh("a failed unsubscribe puts the row back in its place");

  const before = (await rows()).length;
  await s.host.queueConfirm(true);
  await page().click(row, { button: "right" });
  await page().waitForSelector(row, { state: "detached" });
  await settle(page());
  assert.equal((await rows()).length, before - 1);
  await asFresh("the rows left after an unsubscribe");
  assert.deepEqual(calls.errors, []);
});

test("a read mark taken back leaves the read marks of other changes in place", async () => {
  const feed = feedServer.url("/f6.xml");
  await page().click(`#sources [data-source="${feed}"]`);
  await settle(page());
  const unread = () => page().$$eval("#list [data-guid]", (rows) => rows.filter((r) => !r.classList.contains("read")).map((r) => r.dataset.guid));
  const [opened, other] = await unread();
  const count = await page().textContent(`#sources [data-source="${feed}"] .count`);

  // The open's mark is held while Mark all read fails.
  await s.host.hold("set_read");
  await page().click(`[data-guid="${opened}"]`);
  await waitForHeld("set_read");
  assert.deepEqual(await failing("mark_all_read", "not now", () => page().click("#mark-all")), ["not now"]);
  const shown = await unread();
  assert.ok(!shown.includes(opened) && shown.includes(other), "the open article stays read, the others are unread again");
  assert.equal(await page().textContent(`#sources [data-source="${feed}"] .count`), String(Number(count) - 1));
  await releaseAll();
  assert.deepEqual(await unread(), shown);
  await relaunch(page(), calls);
  await page().click(`#sources [data-source="${feed}"]`);
  await settle(page());
  const stored = await unread();
  assert.ok(!stored.includes(opened) && stored.includes(other), "the store holds the open's mark and not Mark all read's");
  assert.deepEqual(calls.errors, []);
});

test("one sidebar row is selected, the scope's, whatever redrew the rows", async () => {
  const selected = () =>
    page().$$eval("#lists .row-button.selected, #sources .row-button.selected", (rows) =>
      rows.map((row) => row.dataset.list ?? row.dataset.source),
    );
  const [first, second] = [feedServer.url("/f2.xml"), feedServer.url("/f3.xml")];
  await page().click(`#sources [data-source="${first}"]`);
  await settle(page());
  assert.deepEqual(await selected(), [first]);
  await page().click(`#sources [data-source="${second}"]`);
  await settle(page());
  assert.deepEqual(await selected(), [second], "a move leaves the row before unselected");
  // Every count changes, and the rows keep their elements.
  await page().click("#mark-all");
  await settle(page());
  assert.deepEqual(await selected(), [second], "after Mark all read");
  // A launch draws every row afresh.
  await relaunch(page(), calls);
  await page().click(`#sources [data-source="${second}"]`);
  await settle(page());
  assert.deepEqual(await selected(), [second], "after a launch");
  await page().click('.nav[data-scope="all"]');
  await settle(page());
  assert.deepEqual(await selected(), [], "a navigation scope selects no row");
  assert.deepEqual(calls.errors, []);
});

test("a load on its way when a change is stored does not take the change back", async () => {
  await settle(page());
  await s.host.hold("snapshot");
  calls.clear();
  const names = ["Fourth", "Fifth"];
  const answers = [...names];
  const onDialog = (dialog) => dialog.accept(answers.shift());
  page().on("dialog", onDialog);
  try {
    // The first list's load is held, its snapshot read before the second
    // list is stored.
    await page().click("#new-list");
    await waitForHeld("snapshot");
    await page().click("#new-list");
    await waitForCalls(calls, (seen) => seen.filter((cmd) => cmd === "create_list").length === 2);
    await settle(page());
  } finally {
    page().off("dialog", onDialog);
  }
  const shown = async () => (await texts(page(), "#lists .row-button .title")).filter((name) => names.includes(name));
  assert.deepEqual(await shown(), names);
  // That load arrives without the second list; the next one is held.
  await s.host.release(1);
  await waitForCalls(calls, (seen) => seen.filter((cmd) => cmd === "snapshot").length === 2);
  await waitForHeld("snapshot");
  await settle(page());
  assert.deepEqual(await shown(), names, "the second list stays while the load after it is on its way");
  await releaseAll();
  assert.deepEqual(await shown(), names);
  assert.deepEqual(calls.errors, []);
});

test("an unsubscribe takes the feed's articles out of All at once, but for the saved ones", async () => {
  await page().click('.nav[data-scope="all"]');
  await page().uncheck("#unread-only");
  await settle(page());
  const alphaListed = async () => (await listed()).filter((guid) => guid.startsWith("alpha-"));
  assert.deepEqual(await alphaListed(), ["alpha-1", "alpha-2", "alpha-3"]);
  assert.equal((await invoke(page(), "article", { guid: "alpha-1" })).value.isSaved, true);

  await s.host.hold("delete_source");
  await s.host.queueConfirm(true);
  await page().click(`#sources [data-source="${alpha()}"]`, { button: "right" });
  await waitForHeld("delete_source");
  await page().click('.nav[data-scope="all"]');
  assert.deepEqual(await alphaListed(), ["alpha-1"], "shown at once");
  await releaseAll();
  assert.deepEqual(await alphaListed(), ["alpha-1"], "as the store keeps it");
  await page().check("#unread-only");
  assert.deepEqual(calls.errors, []);
});
