// The page over a real library: loading and the sidebar, Today by feed, the
// scopes of the stream, opening an article, saving, lists, notes, search,
// Unread only, Mark all read and the sidebar's delete actions.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer, texts, waitForCalls } from "../library.mjs";

const MIN = 60000;
const now = Date.now();

const alphaItems = [1, 2, 3, 4, 5].map((n) => ({
  guid: `alpha-${n}`,
  title: `Alpha story ${n}`,
  summary: `Summary of alpha ${n}`,
  published: now - n * 60 * MIN,
  content:
    n === 1
      ? '<p>Body of the first story with <a href="https://example.org/elsewhere">a link</a>.</p>' +
        '<meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/">'
      : `<p>Body ${n}</p>`,
}));

const feeds = {
  "/alpha.xml": rss({ title: "Alpha News", link: "https://www.alpha.example/news/", items: alphaItems }),
  "/beta.xml": rss({
    title: "Beta Journal",
    link: "https://beta.example/",
    items: [
      {
        guid: "beta-1",
        title: "Beta paper one",
        summary: "Abstract one",
        author: "Ann Smith, Bo Lee, Cy Diaz, Di Wong.",
        doi: "10.1000/beta.1",
        published: now - 30 * MIN,
      },
      {
        guid: "beta-2",
        title: "Beta paper two",
        summary: "Abstract two",
        author: "Ed Park",
        doi: "10.1000/beta.2",
        published: now - 3 * 60 * MIN,
      },
    ],
  }),
  "/quiet.xml": rss({
    title: "Quiet Blog",
    link: "https://quiet.example/",
    items: [{ guid: "quiet-1", title: "The quiet post", summary: "Hush", published: now - 10 * MIN }],
  }),
  "/muted.xml": rss({
    title: "Muted Feed",
    link: "https://muted.example/",
    items: [{ guid: "muted-1", title: "Muted news", summary: "Shh", published: now - 5 * MIN }],
  }),
};

let s;
let feedServer;
let calls;
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(s.page, calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

test("an empty library: empty counts, the empty notes, and a refresh without sync at launch", async () => {
  for (const id of ["count-today", "count-all", "count-saved", "count-papers"]) {
    assert.equal(await page().textContent(`#${id}`), "", id);
  }
  assert.equal(await page().textContent("#lists"), "No lists yet");
  assert.equal(await page().textContent("#sources"), "Nothing subscribed yet");
  assert.equal(await page().textContent("#sync-status"), "Not syncing with the phone");
  assert.equal(await page().textContent("#list"), "Nothing here yet.");
  assert.deepEqual(calls.names(), ["snapshot", "refresh", "snapshot"]);
});

test("the sidebar counts and rows of a subscribed library", async () => {
  for (const name of ["/alpha.xml", "/beta.xml", "/quiet.xml", "/muted.xml"]) {
    const added = await invoke(page(), "add_source", { input: feedServer.url(name) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
  assert.equal((await invoke(page(), "set_muted", { address: feedServer.url("/muted.xml"), muted: true })).ok, true);
  await relaunch(page(), calls);

  assert.equal(await page().textContent("#count-today"), "8");
  assert.equal(await page().textContent("#count-all"), "9");
  assert.equal(await page().textContent("#count-papers"), "2");
  assert.equal(await page().textContent("#count-saved"), "");
  assert.deepEqual(await texts(page(), "#sources .feed .title"), ["Alpha News", "Beta Journal", "Muted Feed", "Quiet Blog"]);
  assert.deepEqual(await texts(page(), "#sources .feed .origin"), ["alpha.example", "beta.example", "muted.example", "quiet.example"]);
  assert.deepEqual(await texts(page(), "#sources .feed .count"), ["5", "2", "1", "1"]);
  assert.equal(await page().getAttribute("#sources .feed", "title"), "Alpha News");
  assert.equal(await page().textContent("#sources .feed .source-mark"), "A");
  assert.ok(await page().$eval('.nav[data-scope="today"]', (b) => b.classList.contains("selected")));
});

test("favicons that fail to load are removed, leaving the letter", async () => {
  await page().waitForFunction(() => document.querySelectorAll("img.favicon").length === 0);
});

test("Today by feed: groups ordered by their newest unread article, badges, previews and See all", async () => {
  assert.deepEqual(await texts(page(), ".feed-group .name"), ["Quiet Blog", "Beta Journal", "Alpha News"]);
  assert.deepEqual(await texts(page(), ".feed-group .badge"), ["1", "2", "5"]);
  assert.deepEqual(await texts(page(), '[data-group$="/alpha.xml"] .peek-title'), [
    "Alpha story 1",
    "Alpha story 2",
    "Alpha story 3",
  ]);
  assert.deepEqual(await texts(page(), ".feed-more"), ["See all 5"]);
  assert.equal(await page().textContent('[data-group$="/alpha.xml"] .feed-origin'), "From alpha.example");
});

test("a group's mark button marks that feed read; the group moves after the unread ones", async () => {
  calls.clear();
  await page().click('[data-group$="/quiet.xml"] button.mark');
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "mark_all_read", args: { guids: ["quiet-1"] } });
  assert.deepEqual(await texts(page(), ".feed-group .name"), ["Beta Journal", "Alpha News", "Quiet Blog"]);
  assert.equal(await page().$('[data-group$="/quiet.xml"] .badge'), null);
  assert.equal(await page().textContent("#count-today"), "7");
});

test("flat Today lists unread articles of live feeds newest first, and By feed is remembered", async () => {
  await page().uncheck("#group-today");
  assert.equal(await page().evaluate(() => localStorage.getItem("tavlo.groupToday")), "false");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), [
    "Beta paper one",
    "Alpha story 1",
    "Alpha story 2",
    "Beta paper two",
    "Alpha story 3",
    "Alpha story 4",
    "Alpha story 5",
  ]);
  await relaunch(page(), calls);
  assert.equal(await page().isChecked("#group-today"), false);
  assert.equal(await page().isChecked("#unread-only"), true);
  assert.equal(await page().$$eval("#list .entry", (rows) => rows.length), 7);
});

test("papers show their authors shortened; All leaves out the muted feed but counts it", async () => {
  const papers = await page().$$eval("#list .entry", (rows) =>
    rows.filter((row) => row.dataset.guid.startsWith("beta")).map((row) => row.querySelector(".summary")?.textContent),
  );
  assert.deepEqual(papers, ["Ann Smith, Bo Lee \u2026 Di Wong", "Ed Park"]);

  await page().click('.nav[data-scope="all"]');
  assert.equal(await page().textContent("#stream-title"), "All articles");
  const guids = await page().$$eval("#list .entry", (rows) => rows.map((row) => row.dataset.guid));
  assert.equal(guids.includes("muted-1"), false);
  assert.equal(guids.length, 7);

  await page().click('.nav[data-scope="papers"]');
  assert.equal(await page().textContent("#stream-title"), "Papers");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["Beta paper one", "Beta paper two"]);

  await page().click("#sources .feed >> text=Muted Feed");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["Muted news"]);
  assert.equal(await page().textContent("#stream-title"), "Muted Feed 1 unread");
});

test("each layout draws its own rows", async () => {
  await page().click('.nav[data-scope="all"]');
  const layoutTo = async (value) => {
    await page().click("#open-settings");
    await page().click(`#layout-row [data-choice="${value}"]`);
    await page().click('#settings-dialog button[value="cancel"]');
    assert.equal(await page().getAttribute("#list", "data-layout"), value);
  };
  await layoutTo("titles");
  assert.equal(await page().$$eval("#list .entry.titles", (rows) => rows.length), 7);
  assert.equal(await page().$("#list .meta"), null);
  assert.equal(await page().getAttribute('[data-guid="alpha-1"]', "title"), "Alpha story 1");
  await layoutTo("cards");
  assert.equal(await page().textContent('[data-guid="beta-1"] .summary.more'), "Abstract one");
  assert.equal(await page().$('[data-guid="alpha-1"] .summary.more'), null);
  await layoutTo("magazine");
  assert.equal(await page().textContent('[data-guid="alpha-1"] .tile-top .source-mark'), "A");
  await layoutTo("comfortable");
  assert.match(await page().textContent('[data-guid="alpha-1"] .meta-text'), /^Alpha News · 1 h$/);
});

test("each scope keeps its own scroll position", async () => {
  await page().setViewportSize({ width: 1180, height: 260 });
  const stream = (fn) => page().$eval(".stream", fn);
  await page().click('.nav[data-scope="all"]');
  await page().$eval(".stream", (el) => {
    el.scrollTop = 120;
  });
  const all = await stream((el) => el.scrollTop);
  assert.ok(all > 0);
  await page().click("#sources .feed >> text=Alpha News");
  assert.equal(await stream((el) => el.scrollTop), 0, "a feed opens at the top the first time");
  await page().click('.nav[data-scope="all"]');
  assert.equal(await stream((el) => el.scrollTop), all);
  await page().setViewportSize({ width: 1180, height: 800 });
});

test("opening an article marks it read, keeps its row, and draws the reader", async () => {
  await page().click("#sources .feed >> text=Alpha News");
  assert.equal(await page().textContent("#stream-title"), "Alpha News 5 unread");
  calls.clear();
  await page().click('[data-guid="alpha-1"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "Alpha story 1");
  await settle(page());
  assert.deepEqual(calls.names(), ["article", "set_read"]);
  assert.equal(await page().isHidden("#reader-empty"), true);
  assert.equal(await page().isVisible("#article"), true);
  assert.match(await page().textContent("#article-source"), /^AAlpha News · /);
  assert.equal(await page().textContent("#save"), "Save");
  assert.equal(await page().isHidden("#open-pubmed"), true);
  assert.equal(await page().$("#article-body meta"), null);
  assert.equal(await page().textContent("#stream-title"), "Alpha News 4 unread");
  assert.equal(await page().textContent('#sources [data-source$="/alpha.xml"] .count'), "4");
  const row = await page().$eval('[data-guid="alpha-1"]', (r) => r.className);
  assert.match(row, /\bread\b/);
  assert.match(row, /\bselected\b/);

  await page().click("#article-body a");
  await settle(page());
  assert.deepEqual((await s.host.log()).opened, ["https://example.org/elsewhere"]);
  assert.ok(page().url().startsWith(s.host.url), "the window stays on the page");

  calls.clear();
  await page().click('[data-guid="alpha-1"]');
  await settle(page());
  assert.deepEqual(calls.names(), ["article"], "a read article is not marked again");
});

test("Unread only off lists read articles; on, an opened article stays", async () => {
  await page().click("#sources .feed >> text=Quiet Blog");
  assert.equal(await page().textContent("#list"), "Nothing unread here.");
  await page().uncheck("#unread-only");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["The quiet post"]);
  await page().check("#unread-only");
  await page().click("#sources .feed >> text=Alpha News");
  assert.equal(await page().$$eval("#list .entry", (rows) => rows.length), 5);
});

test("the save sheet: Read later, then a new reading list, then the list scope", async () => {
  await page().click('[data-guid="alpha-2"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "Alpha story 2");
  await page().click("#save");
  assert.equal(await page().isVisible("#save-sheet"), true);
  assert.deepEqual(await texts(page(), "#save-choices .save-choice"), ["+ Read later", "+ New reading list\u2026"]);

  calls.clear();
  await page().click('#save-choices [data-where=""]:not([data-new])');
  await page().waitForFunction(() => document.getElementById("save").textContent === "Saved");
  assert.equal(await page().isHidden("#save-sheet"), true);
  assert.equal(await page().textContent("#count-saved"), "1");
  // "Saved" shows at once; the action goes on with the reload and the open.
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());

  page().once("dialog", (dialog) => {
    assert.equal(dialog.message(), "Name the reading list");
    dialog.accept("  Project X  ");
  });
  calls.clear();
  await page().click("#add-to-list");
  await page().click("#save-choices [data-new]");
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());
  assert.deepEqual(
    calls.slice(0, 2),
    [
      { cmd: "create_list", args: { name: "Project X" } },
      { cmd: "add_to_list", args: { name: "Project X", guid: "alpha-2" } },
    ],
  );
  assert.deepEqual(await texts(page(), "#lists .row-button .title"), ["Project X"]);
  assert.deepEqual(await texts(page(), "#lists .row-button .count"), ["1"]);
  await page().click("#save");
  assert.deepEqual(await texts(page(), "#save-choices .save-choice"), [
    "+ Read later",
    "\u2713 Project X",
    "+ New reading list\u2026",
  ]);
  await page().click("#save");

  await page().click('.nav[data-scope="saved"]');
  assert.equal(await page().textContent("#list"), "Nothing here yet.", "a filed article leaves Read later");
  await page().fill("#search", "  ALPHA story 2 ");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["Alpha story 2"]);
  await page().fill("#search", "");
  await page().click("#lists .row-button");
  assert.equal(await page().textContent("#stream-title"), "Project X");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["Alpha story 2"]);
});

test("a note is written, shown above the body and found by search", async () => {
  await page().click("#note");
  assert.equal(await page().textContent("#note-dialog h3"), "Your note on this article");
  assert.equal(await page().inputValue("#note-text"), "");
  await page().fill("#note-text", "Remember the <figures>");
  await page().click("#note-save");
  await page().waitForSelector("#article-body .article-note");
  assert.equal(await page().textContent("#article-body .article-note"), "NoteRemember the <figures>");
  // The note shows before its command is sent: the command, the reload and
  // the article opened again end here, not in the next test's record.
  await settle(page());
  await page().click('.nav[data-scope="all"]');
  await page().fill("#search", "FIGURES");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["Alpha story 2"]);
  await page().fill("#search", "   ");
  assert.equal(await page().$$eval("#list .entry", (rows) => rows.length), 7);
  await page().fill("#search", "");
});

test("Mark all read marks what the stream lists", async () => {
  await page().click("#sources .feed >> text=Beta Journal");
  calls.clear();
  await page().click("#mark-all");
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "mark_all_read", args: { guids: ["beta-1", "beta-2"] } });
  assert.equal(await page().textContent('#sources [data-source$="/beta.xml"] .count'), "");
  assert.equal(await page().textContent("#count-papers"), "");
});

test("deleting a list asks first; Cancel keeps it, OK deletes it and goes to Saved", async () => {
  await s.host.queueConfirm(false);
  calls.clear();
  await page().click("#lists .row-button", { button: "right" });
  await settle(page());
  assert.deepEqual(calls.names(), []);
  assert.deepEqual(await texts(page(), "#lists .row-button .title"), ["Project X"]);

  await s.host.queueConfirm(true);
  await page().click("#lists .row-button", { button: "right" });
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "delete_list", args: { name: "Project X" } });
  assert.equal(await page().textContent("#lists"), "No lists yet");
  assert.equal(await page().textContent("#stream-title"), "Saved");
  assert.deepEqual(await texts(page(), "#list .entry .headline"), ["Alpha story 2"]);
  const log = await s.host.log();
  assert.deepEqual(log.confirms.slice(-2), [
    "Delete the list \u201cProject X\u201d? The articles stay saved.",
    "Delete the list \u201cProject X\u201d? The articles stay saved.",
  ]);
});

test("unsubscribing asks first, then goes to Today; the saved article stays in All", async () => {
  await s.host.queueConfirm(true);
  calls.clear();
  await page().click('#sources [data-source$="/alpha.xml"]', { button: "right" });
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "delete_source", args: { address: feedServer.url("/alpha.xml") } });
  assert.equal((await s.host.log()).confirms.at(-1), "Unsubscribe? Saved articles from it stay saved.");
  assert.equal(await page().textContent("#stream-title"), "Today");
  assert.deepEqual(await texts(page(), "#sources .feed .title"), ["Beta Journal", "Muted Feed", "Quiet Blog"]);
  await page().click('.nav[data-scope="all"]');
  await page().uncheck("#unread-only");
  assert.ok((await texts(page(), "#list .entry .headline")).includes("Alpha story 2"));
  await page().check("#unread-only");
  assert.deepEqual(calls.errors, []);
});
