// The add dialog's two tabs with their error lines, the explainer and the
// journal suggestions; the settings dialog's folder, Sync now and its result
// line; Refresh with the sync on launch; a paper read as an abstract, and the
// journal banner of a journal-only topic.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import {
  libraryFolder,
  recordCalls,
  relaunch,
  rss,
  savedItem,
  settle,
  source,
  startFeedServer,
  texts,
  waitForCalls,
} from "../library.mjs";

const TOPIC = "tavlo-topic://europePMC?q=&journal=Lancet";

let s;
let feedServer;
let calls;
let folder;
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer({
    "/gamma.xml": rss({
      title: "Gamma Daily",
      link: "https://gamma.example/",
      items: [{ guid: "gamma-1", title: "Gamma one", summary: "G", published: Date.now() - 60000 }],
    }),
  });
  folder = libraryFolder({
    sources: [source({ address: TOPIC, title: "Lancet", kind: "paper", repository: "europePMC" })],
    saved: [
      savedItem({
        guid: "paper-1",
        title: "A trial of things",
        summary: "Short abstract",
        content: "Background: one.\nMethods: two.",
        author: "Ann Smith, Bo Lee",
        doi: "10.1/x",
        pmid: "123",
        journal: "Lancet",
        citationCount: 12,
        isOpenAccess: true,
        isPaper: true,
        sourceAddress: TOPIC,
        sourceTitle: "Lancet",
      }),
    ],
  });
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(s.page, calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

// The first call of that command since the last clear.
const callOf = (name) => calls.find((entry) => entry.cmd === name);

async function addClick() {
  calls.clear();
  await page().click("#add-confirm");
  await page().waitForFunction(() => {
    const button = document.getElementById("add-confirm");
    return button.textContent === "Add" && !button.disabled;
  });
  await settle(page());
}

test("the web tab: an empty address and a missing feed show the command's text; a feed is added", async () => {
  await page().click("#add-source");
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);
  await addClick();
  assert.deepEqual(callOf("add_source"), { cmd: "add_source", args: { input: "" } });
  assert.equal(await page().textContent("#add-error"), "that does not look like a web address");
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);

  await page().fill("#add-address", feedServer.url("/missing.xml"));
  await addClick();
  assert.equal(await page().textContent("#add-error"), "the server answered 404");
  assert.equal(await page().inputValue("#add-address"), feedServer.url("/missing.xml"));

  await page().fill("#add-address", ` ${feedServer.url("/gamma.xml")} `);
  await addClick();
  assert.deepEqual(callOf("add_source"), { cmd: "add_source", args: { input: ` ${feedServer.url("/gamma.xml")} ` } });
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), false);
  assert.equal(await page().inputValue("#add-address"), "");
  assert.deepEqual(await texts(page(), "#sources .feed .title"), ["Gamma Daily"]);
});

test("Enter in a field adds as Add does; Escape closes without adding and keeps the text; opening clears the error", async () => {
  await page().click("#add-source");
  await page().fill("#add-address", "not added");
  calls.clear();
  await page().press("#add-address", "Enter");
  await waitForCalls(calls, (names) => names.includes("add_source"));
  await page().waitForFunction(() => document.getElementById("add-error").textContent !== "");
  assert.deepEqual(callOf("add_source"), { cmd: "add_source", args: { input: "not added" } });
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);
  // The keyboard stays in the field Enter was pressed in.
  assert.equal(await page().evaluate(() => document.activeElement?.id), "add-address");
  calls.clear();
  await page().keyboard.press("Escape");
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), false);
  await settle(page());
  assert.deepEqual(calls.names(), []);
  await page().click("#add-source");
  assert.equal(await page().inputValue("#add-address"), "not added");
  assert.equal(await page().textContent("#add-error"), "");
  await page().click('#add-dialog button[value="cancel"]');
});

test("after a failed Add the focus is on Add again, enabled; Enter while an add runs adds nothing more", async () => {
  await page().click("#add-source");
  await page().fill("#add-address", "");
  await s.host.hold("add_source");
  calls.clear();
  await page().focus("#add-confirm");
  await page().keyboard.press("Enter");
  await page().waitForFunction(() => document.getElementById("add-confirm").disabled);
  await page().focus("#add-address");
  await page().keyboard.press("Enter");
  await page().keyboard.press("Enter");
  await s.host.release(10);
  await s.host.hold(null);
  await page().waitForFunction(() => !document.getElementById("add-confirm").disabled);
  await settle(page());
  assert.deepEqual(calls.names(), ["add_source"]);
  assert.equal(await page().textContent("#add-error"), "that does not look like a web address");
  // The field had the focus when the add ended: it keeps it.
  assert.equal(await page().evaluate(() => document.activeElement?.id), "add-address");
  // A click on Add leaves the focus on Add once it is enabled again.
  await page().click("#add-confirm");
  await page().waitForFunction(() => document.getElementById("add-confirm").textContent === "Add");
  assert.equal(await page().evaluate(() => document.activeElement?.id), "add-confirm");
  await page().keyboard.press("Tab");
  assert.notEqual(await page().evaluate(() => document.activeElement?.id ?? document.activeElement?.tagName), "BODY");
});

test("the research tab's explainer follows the two fields", async () => {
  await page().click('.tab[data-tab="research"]');
  assert.equal(await page().isVisible('.tab-body[data-body="research"]'), true);
  assert.equal(await page().isHidden('.tab-body[data-body="web"]'), true);

  const explainer = (text) =>
    page().waitForFunction((t) => document.getElementById("research-explainer").textContent === t, text);

  await page().fill("#add-journal", "The Lancet");
  await explainer("Everything The Lancet publishes, straight from thelancet.com.");
  await page().fill("#add-journal", "Journal of Tests");
  await explainer("Everything Journal of Tests publishes, through PubMed \u2014 Tavlo has no feed from the journal itself.");
  calls.clear();
  await page().fill("#add-keywords", "  sepsis ");
  await explainer("New papers in Journal of Tests about \u201csepsis\u201d.");
  await settle(page());
  assert.equal(calls.names().includes("journal_feed"), false);

  await page().fill("#add-journal", "");
  await explainer("New papers about \u201csepsis\u201d, from any journal.");
  await page().fill("#add-keywords", "Lancet");
  await page().waitForSelector("#keyword-journal:not([hidden])");
  assert.equal(await page().textContent("#keyword-journal"), "Follow the journal The Lancet instead");
  calls.clear();
  await page().click("#keyword-journal");
  await explainer("Everything The Lancet publishes, straight from thelancet.com.");
  assert.equal(await page().inputValue("#add-journal"), "Lancet");
  assert.equal(await page().inputValue("#add-keywords"), "");
  assert.equal(await page().isHidden("#keyword-journal"), true);
  assert.equal(calls.names().includes("journal_suggestions"), false);
});

test("journal suggestions: three characters or more, labelled with their own site, with the legend", async () => {
  await page().fill("#add-journal", "");
  calls.clear();
  await page().fill("#add-journal", " La");
  await settle(page());
  assert.equal(calls.names().includes("journal_suggestions"), false);
  await page().fill("#add-journal", "Lanc");
  await waitForCalls(calls, (names) => names.includes("journal_suggestions"));
  await page().waitForFunction(() => document.querySelectorAll("#journal-list [role=option]").length > 0);
  const options = await page().$$eval("#journal-list [role=option]", (nodes) =>
    nodes.map((o) => [o.querySelector(".suggestion-value").textContent, o.querySelector(".suggestion-label").textContent]),
  );
  assert.ok(options.some(([value, label]) => value === "Lancet" && label === "The Lancet \u2014 from thelancet.com"), JSON.stringify(options));
  assert.equal(await page().isVisible("#journal-legend"), true);
});

test("research adds: both blank, and keywords whose service cannot be reached, show the error line", async () => {
  await page().fill("#add-journal", "");
  await page().fill("#add-keywords", "");
  await addClick();
  assert.deepEqual(callOf("add_topic"), { cmd: "add_topic", args: { keywords: "", journal: "", repository: "arxiv" } });
  assert.equal(await page().textContent("#add-error"), "give a journal, some keywords, or both");

  await page().fill("#add-keywords", " sepsis ");
  await addClick();
  assert.deepEqual(callOf("add_topic"), { cmd: "add_topic", args: { keywords: "sepsis", journal: "", repository: "arxiv" } });
  assert.notEqual(await page().textContent("#add-error"), "");
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);
  assert.equal(await page().inputValue("#add-keywords"), " sepsis ");
  await page().click('#add-dialog button[value="cancel"]');
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), false);
});

test("settings: Sync now without a folder shows the error in the error colour", async () => {
  await page().click("#open-settings");
  assert.equal(await page().$eval("#settings-dialog", (d) => d.open), true);
  await page().click("#sync-confirm");
  await page().waitForFunction(() => document.getElementById("settings-error").textContent !== "");
  assert.equal(await page().textContent("#settings-error"), "no shared folder has been chosen yet");
  assert.equal(await page().$eval("#settings-error", (e) => e.style.color), "");
});

test("settings: a cancelled picker calls nothing; a chosen folder is stored without a sync", async () => {
  await s.host.queueFolder(null);
  calls.clear();
  await page().click("#choose-folder");
  await settle(page());
  assert.deepEqual(calls.names(), []);
  assert.equal((await s.host.log()).folderDialogs.at(-1), "Choose the folder both devices share");

  await s.host.queueFolder(folder);
  await page().click("#choose-folder");
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls.names(), ["set_sync_folder", "snapshot"]);
  assert.deepEqual(calls[0].args, { folder });
  assert.equal(await page().inputValue("#sync-folder"), folder);
  assert.equal(await page().textContent("#sync-status"), "Folder chosen, not synced yet");
});

test("settings: Sync now reports its counts in the muted colour; reopening empties the line", async () => {
  await page().click("#sync-confirm");
  await page().waitForFunction(() => document.getElementById("settings-error").textContent.startsWith("Brought"));
  assert.equal(await page().textContent("#settings-error"), "Brought in 1 saved articles and 1 feeds; wrote back 1.");
  assert.equal(await page().$eval("#settings-error", (e) => e.style.color), "var(--muted)");
  assert.equal(await page().textContent("#sync-status"), "Synced now");
  assert.deepEqual(await texts(page(), "#sources .feed .title"), ["Gamma Daily", "Lancet"]);
  await page().click('#settings-dialog button[value="cancel"]');
  await page().click("#open-settings");
  assert.equal(await page().textContent("#settings-error"), "");
});

test("settings: theme, colour and layout choices apply, are stored and leave the dialog open", async () => {
  await page().click('#theme-row [data-choice="dark"]');
  assert.equal(await page().getAttribute("html", "data-theme"), "dark");
  assert.equal(await page().textContent("#theme-hint"), "Always dark, whatever the system is set to.");
  await page().click('#palette-row [data-palette="teal"]');
  assert.equal(await page().getAttribute("html", "data-palette"), "teal");
  assert.deepEqual(await texts(page(), "#palette-row .selected"), [""]);
  assert.equal(await page().getAttribute("#palette-row .selected", "data-palette"), "teal");
  await page().click('#layout-row [data-choice="titles"]');
  assert.equal(await page().getAttribute("#list", "data-layout"), "titles");
  assert.equal(await page().textContent("#layout-hint"), "Headlines only \u2014 the most on one screen.");
  assert.deepEqual(
    await page().evaluate(() => ["theme", "palette", "layout"].map((k) => localStorage.getItem(`tavlo.${k}`))),
    ["dark", "teal", "titles"],
  );
  assert.equal(await page().$eval("#settings-dialog", (d) => d.open), true);
  await page().click('#layout-row [data-choice="comfortable"]');
  await page().click('#theme-row [data-choice="system"]');
  await page().click('#settings-dialog button[value="cancel"]');
});

test("launch with a folder: refresh, then sync, then the snapshot", async () => {
  await relaunch(page(), calls);
  assert.deepEqual(calls.names(), ["snapshot", "refresh", "sync_now", "snapshot"]);
  assert.equal(await page().textContent("#sync-status"), "Synced now");
});

test("a journal-only topic whose journal has its own feed shows the banner", async () => {
  await page().click("#sources .feed >> text=Lancet");
  await page().waitForSelector("#journal-banner:not([hidden])");
  assert.equal(
    await page().textContent("#journal-banner-text"),
    "This feed is read through PubMed, which is days behind the journal. The Lancet has a feed of its own.",
  );
  assert.equal(await page().textContent("#journal-banner-switch"), "Read from thelancet.com");
  assert.equal(await page().textContent("#sources .feed.selected .origin"), "PubMed");
  await page().click("#sources .feed >> text=Gamma Daily");
  assert.equal(await page().isHidden("#journal-banner"), true);
});

test("a topic's paper opens as an abstract with its pills and its outward buttons", async () => {
  await page().click('.nav[data-scope="saved"]');
  await page().click('[data-guid="paper-1"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "A trial of things");
  assert.equal(await page().textContent("#article-body h3"), "Abstract");
  assert.deepEqual(await texts(page(), "#article-body p"), ["Background: one.", "Methods: two."]);
  assert.deepEqual(await texts(page(), "#article-pills .pill"), ["Lancet", "Open access", "12 citations"]);
  assert.equal(await page().textContent("#article-author"), "Ann Smith, Bo Lee");
  assert.equal(await page().textContent("#save"), "Saved");
  assert.equal(await page().isVisible("#open-pubmed"), true);
  await page().click("#open-pubmed");
  await page().click("#open-original");
  await settle(page());
  // Two clicks, two requests: the host may take them in either order.
  assert.deepEqual((await s.host.log()).opened.slice(-2).sort(), ["https://doi.org/10.1/x", "https://pubmed.ncbi.nlm.nih.gov/123/"]);
});

test("a failed sync during Refresh shows its text in the message box and restores the button", async () => {
  const file = path.join(folder, "tavlo-library.json");
  writeFileSync(file, JSON.stringify({ version: 3, savedAt: 1, sources: [], lists: [], saved: [] }));
  await relaunch(page(), calls);
  assert.deepEqual(calls.names(), ["snapshot", "refresh", "sync_now", "snapshot"]);
  assert.equal((await s.host.log()).messages.at(-1), "the shared file was written by a newer version of Tavlo");
  assert.equal(await page().textContent("#refresh"), "Refresh");
  assert.equal(await page().isEnabled("#refresh"), true);
  assert.deepEqual(calls.errors, []);
});

test("Listen reads the title and the abstract aloud, and a second press stops it", async () => {
  // The web view's speech synthesis is replaced by a recorder before the page loads.
  await page().addInitScript(() => {
    const spoken = [];
    const speech = {
      speaking: false,
      speak(utterance) {
        spoken.push(utterance.text);
        this.speaking = true;
      },
      cancel() {
        this.speaking = false;
        spoken.push("<cancelled>");
      },
    };
    Object.defineProperty(window, "speechSynthesis", { value: speech, configurable: true });
    window.__spoken = spoken;
  });
  await relaunch(page(), calls);
  await page().click('.nav[data-scope="saved"]');
  await page().click('[data-guid="paper-1"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "A trial of things");
  await page().click("#listen");
  assert.equal(await page().textContent("#listen"), "Stop");
  await page().click("#listen");
  assert.equal(await page().textContent("#listen"), "Listen");
  assert.deepEqual(await page().evaluate(() => window.__spoken), [
    "A trial of things. Background: one.\nMethods: two.",
    "<cancelled>",
  ]);
});
