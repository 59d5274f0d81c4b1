// Before the window closes it asks the page to hand on its changes: a change
// on screen whose command still waits for its frame is sent at once, and the
// page answers only once every change shown has its commands answered, the
// second of a change made of two (a new list, then the article in it)
// included. The host holds the first command's answer back meanwhile.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer } from "../library.mjs";

const now = Date.now();
const feeds = {
  "/close.xml": rss({
    title: "Closing News",
    link: "https://closing.example/",
    items: Array.from({ length: 30 }, (_, n) => ({ guid: `close-${n}`, title: `Story ${n}`, published: now - n * 60000 })),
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
  await relaunch(page(), calls);
  const added = await invoke(page(), "add_source", { input: feedServer.url("/close.xml") });
  assert.equal(added.ok, true, JSON.stringify(added));
});

after(async () => {
  await s?.host.hold(null);
  await s?.close();
  await feedServer?.close();
});

// Runs `act` in the page and then, in the same task, the window's closing;
// answers once the host holds a call of `command`, with whether the closing
// had answered by then.
async function closeRightAfter(command, act) {
  await s.host.hold(command);
  // Not waited for here: the closing waits for the answer held.
  await page().evaluate(`window.__closed = false; (${act})(); window.tavlo.closing().then(() => { window.__closed = true; }); null`);
  for (let waited = 0; !(await s.host.held()).some((call) => call.cmd === command); waited += 25) {
    if (waited > 15000) throw new Error(`${command} was not sent`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  const closedEarly = await page().evaluate(() => window.__closed);
  await s.host.hold(null);
  await s.host.release(1);
  await page().waitForFunction(() => window.__closed === true);
  return closedEarly;
}

test("closing sends Mark all read at once and answers once it is stored", async () => {
  await relaunch(page(), calls);
  await page().click('.nav[data-scope="all"]');
  await page().uncheck("#unread-only");
  await settle(page());
  const early = await closeRightAfter("mark_all_read", () => document.getElementById("mark-all").click());
  assert.equal(early, false, "the closing answered before Mark all read did");
  const snapshot = await invoke(page(), "snapshot");
  assert.equal(snapshot.ok, true);
  assert.equal(snapshot.value.items.length, 30);
  assert.deepEqual(snapshot.value.items.filter((item) => !item.isRead), []);
});

test("closing waits for both commands of a new list with the article in it", async () => {
  await relaunch(page(), calls);
  await page().click('.nav[data-scope="all"]');
  await page().uncheck("#unread-only");
  await page().click('#list [data-guid="close-3"]');
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "Story 3");
  await settle(page());
  await page().click("#save");
  page().once("dialog", (dialog) => dialog.accept("Weekend"));
  const early = await closeRightAfter("create_list", () => document.querySelector('#save-choices [data-new="true"]').click());
  assert.equal(early, false, "the closing answered before the new list did");
  const names = calls.names();
  assert.equal(names.lastIndexOf("add_to_list") > names.lastIndexOf("create_list"), true, names.join(", "));
  const snapshot = await invoke(page(), "snapshot");
  assert.deepEqual(
    snapshot.value.lists.map((list) => [list.name, list.items]),
    [["Weekend", ["close-3"]]],
  );
});
