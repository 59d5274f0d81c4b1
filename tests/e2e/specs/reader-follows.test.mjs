// The reader pane shows and acts on what the library holds: after a sync
// the open article's note, saved state and lists are the stored ones, also
// in the note dialog, which says so when the note changes while it is open;
// an article that left the library says so and offers no change; a note
// saved unchanged draws nothing, an edited one only its block, broken as on
// an open; long feed texts keep the head's buttons in the pane; and in
// Today by feed the search narrows the cards to what Mark all read marks.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, libraryFolder, recordCalls, relaunch, rss, savedItem, settle, startFeedServer, waitForCalls } from "../library.mjs";

const MIN = 60000;
const now = Date.now();
const LONG = 10000;

const story = (guid, title, n, extra = {}) => ({ guid, title, published: now - n * MIN, content: `<p>The body of ${title}.</p>`, ...extra });
const feeds = {
  "/news.xml": rss({
    title: "Morning News",
    link: "https://news.example/",
    items: [story("news-1", "Morning cortex story", 1), story("news-2", "Morning plain story", 2), story("news-3", "Note story", 3)],
  }),
  "/other.xml": rss({
    title: "Evening Post",
    link: "https://other.example/",
    items: [story("other-1", "Evening cortex report", 4), story("other-2", "Evening weather", 5)],
  }),
  "/third.xml": rss({ title: "Quiet Weekly", link: "https://third.example/", items: [story("third-1", "Nothing to find", 6)] }),
  "/long.xml": rss({
    title: "S".repeat(LONG),
    link: "https://long.example/",
    items: [story("long-1", "T".repeat(LONG), 7, { author: "A".repeat(LONG) })],
  }),
};

// The phone's library: one saved article with a note, and a list without it.
const PHONE_GUID = "phone-1";
const phoneRecord = (fields) =>
  savedItem({
    guid: PHONE_GUID,
    title: "Phone story",
    content: "<p>The body of the phone story.</p><p>Its second paragraph.</p>",
    link: "https://phone.example/1",
    sourceAddress: "https://phone.example/feed",
    sourceTitle: "Phone Feed",
    ...fields,
  });
const weekend = (items, updatedAt) => ({ name: "Weekend", createdAt: now, items, updatedAt, deletedAt: null });

let s;
let feedServer;
let calls;
let folder;
const page = () => s.page;
// Each newer record from the phone is newer than anything the desktop stored.
let clock = Date.now() + 60 * MIN;
const later = () => (clock += MIN);

function phoneWrites({ saved = [], lists = [] }) {
  writeFileSync(path.join(folder, "tavlo-library.json"), JSON.stringify({ version: 2, savedAt: later(), sources: [], lists, saved }));
}

const bodyRoot = "document.getElementById('article-body').shadowRoot";
const noteText = () => page().evaluate(`${bodyRoot}.querySelector('.article-note')?.textContent ?? null`);
const choices = () => page().$$eval("#save-choices .save-choice", (nodes) => nodes.map((node) => node.textContent));
async function open(scope, guid, title) {
  await page().click(`.nav[data-scope="${scope}"]`);
  await page().uncheck("#unread-only");
  await page().click(`#list [data-guid="${guid}"]`);
  await page().waitForFunction((t) => document.getElementById("article-title").textContent === t, title);
  await settle(page());
}

// A sync from the page, as the launch's or a press of Refresh brings it.
async function syncFromPage(done, arg = null) {
  await page().evaluate(() => document.getElementById("refresh").click());
  await page().waitForFunction(done, arg, { timeout: 15000 });
  await settle(page());
}

// Marks the body's elements, to find out later whether they were drawn anew.
const markBody = () =>
  page().evaluate(`(() => { const root = ${bodyRoot}; window.__kept = [...root.querySelector('.article-text').children].filter((e) => !e.classList.contains('article-note')); window.__note = root.querySelector('.article-note'); return window.__kept.length; })()`);
const bodyKept = () =>
  page().evaluate(`(() => { const root = ${bodyRoot}; return window.__kept.every((e) => root.contains(e)); })()`);
const noteKept = () => page().evaluate(`window.__note !== null && ${bodyRoot}.contains(window.__note)`);
const noteBreaks = () => page().evaluate(`${bodyRoot}.querySelectorAll('.article-note wbr').length`);

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  calls = recordCalls(s.page);
  for (const name of ["/news.xml", "/other.xml", "/third.xml", "/long.xml"]) {
    assert.equal((await invoke(page(), "add_source", { input: feedServer.url(name) })).ok, true, name);
  }
  folder = libraryFolder({ saved: [phoneRecord({ note: "Written on the desktop" })], lists: [weekend([], now)] });
  assert.equal((await invoke(page(), "set_sync_folder", { folder })).ok, true);
  assert.equal((await invoke(page(), "create_list", { name: "Project" })).ok, true);
  await relaunch(page(), calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

test("in Today by feed the search narrows the cards, and Mark all read and a card's mark mark what they show", async () => {
  await page().click('.nav[data-scope="today"]');
  await page().check("#group-today");
  const cards = () =>
    page().$$eval("#list [data-group]", (groups) =>
      groups.map((group) => [group.querySelector(".name").textContent, [...group.querySelectorAll(".feed-peek")].map((peek) => peek.dataset.guid)]),
    );
  assert.equal((await cards()).length, 4);
  await page().fill("#search", "  CORTEX ");
  await settle(page());
  assert.deepEqual(await cards(), [
    ["Morning News", ["news-1"]],
    ["Evening Post", ["other-1"]],
  ]);
  assert.deepEqual(await page().$$eval("#list .badge", (badges) => badges.map((badge) => badge.textContent)), ["1", "1"]);
  calls.clear();
  await page().click("#mark-all");
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls.find((call) => call.cmd === "mark_all_read").args.guids.toSorted(), ["news-1", "other-1"]);

  // A card's own mark, under a search: the card's articles only.
  await page().fill("#search", "plain");
  await settle(page());
  assert.deepEqual(await cards(), [["Morning News", ["news-2"]]]);
  calls.clear();
  await page().click('#list [data-mark] ');
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls.find((call) => call.cmd === "mark_all_read").args.guids, ["news-2"]);

  // No search: every feed's card again, with what was not shown still unread.
  await page().fill("#search", "");
  await settle(page());
  assert.equal((await cards()).length, 4);
  const unread = await page().$$eval("#list .feed-peek:not(.read)", (peeks) => peeks.map((peek) => peek.dataset.guid).toSorted());
  assert.deepEqual(unread, ["long-1", "news-3", "other-2", "third-1"]);
});

test("a sync that changes the open article's note, saved state and lists: the pane and the note dialog follow, the body stays", async () => {
  await open("saved", PHONE_GUID, "Phone story");
  assert.equal(await noteText(), "NoteWritten on the desktop");
  assert.equal(await markBody(), 2);

  const phoneNote = "Written on the desktop\nand a line from the phone";
  phoneWrites({ saved: [phoneRecord({ note: phoneNote, updatedAt: later() })], lists: [weekend([PHONE_GUID], later())] });
  calls.clear();
  await syncFromPage((note) => document.getElementById("article-body").shadowRoot.querySelector(".article-note")?.textContent === note, `Note${phoneNote}`);
  assert.ok(calls.names().includes("sync_now"), calls.names().join());
  assert.equal(await bodyKept(), true, "the body is kept");
  assert.equal(await page().textContent("#save"), "Saved");
  await page().click("#save");
  assert.deepEqual((await choices()).slice(0, 3), ["+ Read later", "\u2713 Weekend", "+ Project"]);
  await page().keyboard.press("Escape");
  await page().click("#note");
  assert.equal(await page().inputValue("#note-text"), phoneNote, "the dialog opens with the stored note");
  assert.equal(await page().isHidden("#note-newer"), true);
  await page().click("#note-cancel");

  // Unsaved and out of the list on the phone.
  phoneWrites({
    saved: [phoneRecord({ note: phoneNote, isSaved: false, savedAt: null, updatedAt: later() })],
    lists: [weekend([], later())],
  });
  await syncFromPage(() => document.getElementById("save").textContent === "Save");
  await page().click("#save");
  assert.deepEqual((await choices()).slice(0, 3), ["+ Read later", "+ Weekend", "+ Project"]);
  await page().keyboard.press("Escape");
  assert.equal(await bodyKept(), true, "the body is kept");
  assert.equal(await page().isHidden("#article-gone"), true);
});

test("the note dialog open while the stored note changes says so, keeps both texts, and Save writes the box's text", async () => {
  await open("all", PHONE_GUID, "Phone story");
  await page().click("#note");
  await page().fill("#note-text", "Typed on the desktop meanwhile");
  const phoneNote = "The phone wrote this last";
  phoneWrites({ saved: [phoneRecord({ note: phoneNote, updatedAt: later() })] });
  await syncFromPage(() => !document.getElementById("note-newer").hidden);
  assert.equal(await page().$eval("#note-dialog", (dialog) => dialog.open), true);
  assert.match(await page().textContent("#note-newer"), /changed elsewhere/);
  assert.equal(await page().textContent("#note-newer .note-newer-text"), phoneNote);
  assert.equal(await page().inputValue("#note-text"), "Typed on the desktop meanwhile");
  assert.equal(await noteText(), `Note${phoneNote}`, "the pane shows the stored note");

  calls.clear();
  await page().click("#note-save");
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "set_note", args: { guid: PHONE_GUID, note: "Typed on the desktop meanwhile" } });
  assert.equal(await noteText(), "NoteTyped on the desktop meanwhile");
  await page().click("#note");
  assert.equal(await page().isHidden("#note-newer"), true, "no notice for a box opened on the stored note");
  await page().click("#note-cancel");
});

test("an article whose feed is unsubscribed says so in its head and offers no change", async () => {
  await open("all", "news-2", "Morning plain story");
  assert.equal(await page().isHidden("#article-gone"), true);
  const saved = await page().textContent("#count-saved");
  await page().click(`#sources [data-source="${feedServer.url("/news.xml")}"]`, { button: "right" });
  await page().waitForFunction(() => !document.getElementById("article-gone").hidden);
  await settle(page());
  assert.equal(await page().textContent("#article-gone"), "This article is no longer in the library.");
  assert.equal(await page().textContent("#article-title"), "Morning plain story");
  const disabled = await page().$$eval("#listen, #save, #open-original, #add-to-list, #note", (buttons) =>
    buttons.map((button) => [button.id, button.disabled]),
  );
  assert.deepEqual(disabled, [
    ["listen", false],
    ["save", true],
    ["open-original", false],
    ["add-to-list", true],
    ["note", true],
  ]);
  calls.clear();
  await page().click("#save", { force: true });
  await page().click("#note", { force: true });
  await settle(page());
  assert.deepEqual(calls.names(), []);
  assert.equal(await page().isHidden("#save-sheet"), true);
  assert.equal(await page().$eval("#note-dialog", (dialog) => dialog.open), false);
  assert.equal(await page().textContent("#count-saved"), saved);

  // Another article opened is alive again.
  await open("all", "other-2", "Evening weather");
  assert.equal(await page().isHidden("#article-gone"), true);
  assert.equal(await page().$eval("#save", (button) => button.disabled), false);
});

test("a note saved unchanged draws nothing; an edited one only its block, broken as on an open", async () => {
  const long = "n".repeat(20000);
  assert.equal((await invoke(page(), "set_note", { guid: "other-2", note: long })).ok, true);
  await relaunch(page(), calls);
  await open("all", "other-2", "Evening weather");
  const opened = await noteBreaks();
  assert.ok(opened >= 240, `${opened} breaks on an open`);
  await markBody();

  await page().click("#note");
  calls.clear();
  await page().click("#note-save");
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());
  assert.deepEqual(calls.names(), ["set_note", "snapshot", "article"]);
  assert.equal(await noteKept(), true, "the same note block");
  assert.equal(await bodyKept(), true, "the same body");
  assert.equal(await noteBreaks(), opened);

  const edited = `${"e".repeat(15000)} and ${"d".repeat(9000)}`;
  await page().click("#note");
  await page().fill("#note-text", edited);
  await page().click("#note-save");
  await waitForCalls(calls, (names) => names.filter((name) => name === "article").length === 2);
  await settle(page());
  assert.equal(await noteText(), `Note${edited}`);
  assert.equal(await noteKept(), false, "a new note block");
  assert.equal(await bodyKept(), true, "the same body");
  const saved = await noteBreaks();
  // The same article opened afresh breaks its note at the same places.
  await open("all", "other-1", "Evening cortex report");
  await open("all", "other-2", "Evening weather");
  assert.equal(await noteBreaks(), saved);
  assert.ok(saved >= 290, `${saved} breaks`);
});

test("unbroken 10,000-letter titles, source titles and authors keep the head's buttons in the pane", async () => {
  await open("all", "long-1", "T".repeat(LONG));
  const look = await page().evaluate(() => {
    const reader = document.getElementById("reader");
    const pane = reader.getBoundingClientRect();
    const buttons = [...document.querySelectorAll(".article-actions button:not([hidden])")].map((button) => button.getBoundingClientRect());
    const breaks = (selector) => document.querySelector(selector).querySelectorAll("wbr").length;
    const title = document.getElementById("article-title");
    return {
      sideways: reader.scrollWidth - reader.clientWidth,
      page: document.documentElement.scrollWidth - document.documentElement.clientWidth,
      inPane: buttons.every((box) => box.left >= pane.left && box.right <= pane.right && box.bottom <= pane.bottom),
      breaks: [breaks(".article-source-text"), breaks("#article-author"), breaks("#article-title")].map((n) => n >= 120),
      titleCut: title.scrollHeight > title.clientHeight,
    };
  });
  assert.deepEqual(look, { sideways: 0, page: 0, inPane: true, breaks: [true, true, true], titleCut: true });
  // The whole title on hover.
  await page().hover("#article-title");
  assert.equal(await page().getAttribute("#article-title", "title"), "T".repeat(LONG));
});
