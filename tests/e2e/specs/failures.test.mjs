// Every action that fails says so, in the command's own words: in the
// dialogs' error lines, in the sidebar's sync line, or in the page's message
// box; none ends silently, and none shows a success. The test host refuses
// the chosen call with a text of the test's own.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, libraryFolder, recordCalls, relaunch, rss, settle, startFeedServer, texts, waitForCalls, failing as failingWith } from "../library.mjs";

const MIN = 60000;
const now = Date.now();

let s;
let feedServer;
let calls;
let folder;
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer({
    "/alpha.xml": rss({
      title: "Alpha News",
      link: "https://alpha.example/",
      items: [1, 2, 3].map((n) => ({ guid: `alpha-${n}`, title: `Alpha story ${n}`, published: now - n * MIN })),
    }),
  });
  folder = libraryFolder({});
  s = await openPage();
  calls = recordCalls(s.page);
  assert.equal((await invoke(page(), "add_source", { input: feedServer.url("/alpha.xml") })).ok, true);
  assert.equal((await invoke(page(), "create_list", { name: "Project" })).ok, true);
  await relaunch(page(), calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

const failing = (command, text, act) => failingWith(s.host, page(), command, text, act);

const answerPrompt = (answer) => page().once("dialog", (dialog) => dialog.accept(answer));

test("failed actions without a line of their own are told in the message box", async () => {
  const cases = [
    ["mark_all_read", "Mark all read", () => page().click("#mark-all")],
    [
      "mark_all_read",
      "a card's mark button",
      async () => {
        await page().click('.nav[data-scope="today"]');
        await page().click("#list [data-mark]");
      },
    ],
    [
      "create_list",
      "a new reading list",
      async () => {
        answerPrompt("Other");
        await page().click("#new-list");
      },
    ],
    [
      "snapshot",
      "the reload after a new reading list",
      async () => {
        answerPrompt("Second");
        await page().click("#new-list");
      },
    ],
    [
      "delete_list",
      "deleting a list",
      async () => {
        await s.host.queueConfirm(true);
        await page().click('#lists [data-list="Project"]', { button: "right" });
      },
    ],
    [
      "delete_source",
      "unsubscribing",
      async () => {
        await s.host.queueConfirm(true);
        await page().click("#sources .feed", { button: "right" });
      },
    ],
    [
      "article",
      "opening an article",
      async () => {
        await page().click('.nav[data-scope="all"]');
        await page().click('#list [data-guid="alpha-2"]');
      },
    ],
    ["snapshot", "the reload after Refresh", () => page().click("#refresh")],
  ];
  for (const [command, name, act] of cases) {
    const text = `${command} refused while testing ${name}`;
    assert.deepEqual(await failing(command, text, act), [text], name);
  }
  // The failed commands changed nothing: the list and the feed are there,
  // nothing was marked read, and no article opened.
  await page().click("#refresh");
  await waitForCalls(calls, (names) => names.includes("refresh"));
  await settle(page());
  assert.deepEqual(await texts(page(), "#lists .title"), ["Project", "Second"]);
  assert.deepEqual(await texts(page(), "#sources .feed .title"), ["Alpha News"]);
  assert.equal(await page().textContent("#count-all"), "3");
  assert.equal(await page().isHidden("#article"), true);
});

test("the settings dialog: a folder that cannot be set, a sync that fails; the sidebar's line says so too", async () => {
  await page().click("#open-settings");
  // The picker starts where the shell starts it while no folder is chosen.
  await s.host.queueFolder(folder);
  await s.host.fail("set_sync_folder", "the folder could not be set here");
  await page().click("#choose-folder");
  await page().waitForFunction(() => document.getElementById("settings-error").textContent !== "");
  assert.equal(await page().textContent("#settings-error"), "the folder could not be set here");
  assert.equal(await page().$eval("#settings-error", (e) => e.style.color), "");
  assert.equal(await page().textContent("#sync-status"), "Not syncing with the phone");

  await s.host.fail("sync_now", "the shared file could not be read here");
  await page().click("#sync-confirm");
  await page().waitForFunction(() => document.getElementById("settings-error").textContent !== "");
  assert.equal(await page().textContent("#settings-error"), "the shared file could not be read here");
  assert.equal(await page().textContent("#sync-status"), "the shared file could not be read here");
  assert.equal(await page().$eval("#sync-status", (e) => e.classList.contains("failed")), true);

  // A folder chosen: that failure was not this folder's.
  await s.host.queueFolder(folder);
  calls.clear();
  await page().click("#choose-folder");
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.equal(await page().textContent("#sync-status"), "Folder chosen, not synced yet");
  assert.equal(await page().$eval("#sync-status", (e) => e.classList.contains("failed")), false);
  // From then on the picker starts at the chosen folder.
  await s.host.queueFolder(null);
  await page().click("#choose-folder");
  await settle(page());
  assert.deepEqual((await s.host.log()).folderStarts.slice(-3), [null, null, folder]);
  await page().click('#settings-dialog button[value="cancel"]');
});

test("a sync that fails during Refresh: the message box, then the sync line, until a sync succeeds", async () => {
  const messages = await failing("sync_now", "the shared file is locked here", () => page().click("#refresh"));
  assert.deepEqual(messages, ["the shared file is locked here"]);
  await page().waitForFunction(() => document.getElementById("refresh").textContent === "Refresh");
  await settle(page());
  assert.equal(await page().textContent("#sync-status"), "the shared file is locked here");

  await page().click("#open-settings");
  await page().click("#sync-confirm");
  await page().waitForFunction(() => document.getElementById("settings-error").textContent.startsWith("Brought"));
  assert.equal(await page().textContent("#sync-status"), "Synced now");
  assert.equal(await page().$eval("#sync-status", (e) => e.classList.contains("failed")), false);
  await page().click('#settings-dialog button[value="cancel"]');
});

test("a library that cannot be read at launch is told, and no refresh follows", async () => {
  const before = (await s.host.log()).messages.length;
  await s.host.fail("snapshot", "the database refused: disk I/O error");
  calls.clear();
  await page().reload();
  for (let waited = 0; (await s.host.log()).messages.length === before; waited += 25) {
    if (waited > 15000) throw new Error("no message at launch");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  await settle(page());
  assert.deepEqual((await s.host.log()).messages.slice(before), ["the database refused: disk I/O error"]);
  assert.deepEqual(calls.names(), ["snapshot"]);
  await relaunch(page(), calls);
  assert.deepEqual(await texts(page(), "#sources .feed .title"), ["Alpha News"]);
});
