// The page from the keyboard: the stream is one Tab stop with the arrow keys
// between its rows, so that Tab goes on to the reader; everything in Today
// by feed is a button the keys reach; a row's right-click action is also a
// menu the page draws on the Menu key and Shift+F10; and the focus stays
// somewhere visible after the page redraws.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer, waitForCalls } from "../library.mjs";

const MIN = 60000;
const now = Date.now();

const feeds = {
  "/alpha.xml": rss({
    title: "Alpha News",
    link: "https://alpha.example/",
    items: [1, 2, 3, 4, 5].map((n) => ({
      guid: `alpha-${n}`,
      title: `Alpha story ${n}`,
      summary: `Summary ${n}`,
      content: `<p>Body ${n}</p>`,
      published: now - n * MIN,
    })),
  }),
  "/beta.xml": rss({
    title: "Beta Journal",
    link: "https://beta.example/",
    items: [1, 2].map((n) => ({ guid: `beta-${n}`, title: `Beta story ${n}`, published: now - (10 + n) * MIN })),
  }),
};

let s;
let feedServer;
let calls;
const page = () => s.page;

// What names the focused element: its id, or its kind and its article or feed.
const focused = () =>
  page().evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    if (a.id) return `#${a.id}`;
    const value = a.dataset.guid ?? a.dataset.open ?? a.dataset.mark ?? a.dataset.source ?? a.dataset.list ?? a.dataset.scope ?? "";
    return `${a.getAttribute("role") ?? a.classList[0]}|${value}`;
  });

before(async () => {
  feedServer = await startFeedServer(feeds);
  s = await openPage();
  calls = recordCalls(s.page);
  for (const name of ["/alpha.xml", "/beta.xml"]) {
    assert.equal((await invoke(page(), "add_source", { input: feedServer.url(name) })).ok, true);
  }
  assert.equal((await invoke(page(), "create_list", { name: "Project" })).ok, true);
  await relaunch(page(), calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

test("the stream is one Tab stop: the arrows move between rows, and Tab goes on to the reader's buttons", async () => {
  await page().click('.nav[data-scope="all"]');
  const rows = await page().$$eval("#list [data-guid]", (nodes) => nodes.map((node) => node.dataset.guid));
  assert.ok(rows.length >= 7, JSON.stringify(rows));
  // From the head's last control, one Tab reaches the first row in view.
  await page().focus("#group-today");
  await page().keyboard.press("Tab");
  assert.equal(await focused(), `entry|${rows[0]}`);
  await page().keyboard.press("ArrowDown");
  await page().keyboard.press("ArrowDown");
  await page().keyboard.press("ArrowUp");
  assert.equal(await focused(), `entry|${rows[1]}`);
  calls.clear();
  await page().keyboard.press("Enter");
  await waitForCalls(calls, (names) => names.includes("article"));
  await settle(page());
  assert.equal(await page().textContent("#article-title"), "Alpha story 2");
  assert.equal(await focused(), `entry|${rows[1]}`);
  // The next Tab leaves the stream for the reader; Shift+Tab comes back to the same row.
  await page().keyboard.press("Tab");
  assert.equal(await focused(), "#listen");
  await page().keyboard.press("Shift+Tab");
  assert.equal(await focused(), `entry|${rows[1]}`);
  assert.deepEqual(
    await page().$$eval("#list [tabindex='0']", (nodes) => nodes.map((node) => node.dataset.guid)),
    [rows[1]],
    "one row takes Tab",
  );
  // At either end the arrows stay put.
  await page().keyboard.press("Home");
  await page().keyboard.press("ArrowUp");
  assert.equal(await focused(), `entry|${rows[0]}`);
});

test("Today by feed: names, mark buttons, previews and See all are buttons the arrows reach and Enter uses", async () => {
  await page().click('.nav[data-scope="today"]');
  const controls = await page().$$eval("#list button", (nodes) =>
    nodes.map((node) => `${node.classList[0]}|${node.dataset.guid ?? node.dataset.open ?? node.dataset.mark}`),
  );
  const alpha = feedServer.url("/alpha.xml");
  const beta = feedServer.url("/beta.xml");
  // Alpha has the newest unread article; article 2 was read above.
  assert.deepEqual(controls, [
    `name|${alpha}`,
    `mark|${alpha}`,
    "feed-peek|alpha-1",
    "feed-peek|alpha-3",
    "feed-peek|alpha-4",
    `feed-more|${alpha}`,
    `name|${beta}`,
    `mark|${beta}`,
    "feed-peek|beta-1",
    "feed-peek|beta-2",
  ]);
  await page().focus("#group-today");
  await page().keyboard.press("Tab");
  for (const [at, control] of controls.entries()) {
    assert.equal(await focused(), control, `control ${at}`);
    await page().keyboard.press("ArrowDown");
  }
  assert.equal(await focused(), controls.at(-1), "the last control keeps the focus");

  // Enter on See all and on a name goes to the feed; on a preview it opens the article.
  for (const [control, title] of [
    [`feed-more|${alpha}`, "Alpha News"],
    [`name|${beta}`, "Beta Journal"],
  ]) {
    await page().click('.nav[data-scope="today"]');
    await page().focus(`#list button[data-open="${control.split("|")[1]}"].${control.split("|")[0]}`);
    await page().keyboard.press("Enter");
    assert.equal(await page().textContent("#stream-title"), `${title} ${title === "Alpha News" ? 4 : 2} unread`);
  }
  await page().click('.nav[data-scope="today"]');
  await page().focus('#list [data-guid="beta-2"]');
  await page().keyboard.press("Enter");
  await page().waitForFunction(() => document.getElementById("article-title").textContent === "Beta story 2");
  await settle(page());
  assert.equal(await focused(), "feed-peek|beta-2");

  // Enter on a mark button marks the feed read; its card keeps the focus.
  calls.clear();
  await page().focus(`#list [data-mark="${beta}"]`);
  await page().keyboard.press("Enter");
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.deepEqual(calls[0], { cmd: "mark_all_read", args: { guids: ["beta-1"] } });
  assert.equal(await page().$(`#list [data-mark="${beta}"]`), null);
  assert.equal(await focused(), `name|${beta}`);
});

test("a row's action from the keyboard: the Menu key and Shift+F10 open the page's menu; Escape gives the row back", async () => {
  const cases = [
    {
      key: "ContextMenu",
      row: '#lists [data-list="Project"]',
      label: "Delete list\u2026",
      question: "Delete the list \u201cProject\u201d? The articles stay saved.",
      call: { cmd: "delete_list", args: { name: "Project" } },
      scope: "saved",
    },
    {
      key: "Shift+F10",
      row: `#sources [data-source="${feedServer.url("/beta.xml")}"]`,
      label: "Unsubscribe\u2026",
      question: "Unsubscribe? Saved articles from it stay saved.",
      call: { cmd: "delete_source", args: { address: feedServer.url("/beta.xml") } },
      scope: "today",
    },
  ];
  const menu = () =>
    page().evaluate(() => {
      const element = document.getElementById("row-menu");
      return element.hidden ? null : [...element.querySelectorAll('[role="menuitem"]')].map((item) => item.textContent);
    });
  for (const c of cases) {
    const rowName = await page().$eval(c.row, (row) => `row-button|${row.dataset.list ?? row.dataset.source}`);
    await page().focus(c.row);
    calls.clear();
    await page().keyboard.press(c.key);
    assert.deepEqual(await menu(), [c.label], c.key);
    assert.equal(await focused(), `menuitem|`);
    await page().keyboard.press("Escape");
    assert.equal(await menu(), null);
    assert.equal(await focused(), rowName, "Escape gives the row its focus back");

    // Cancelled in the confirmation box: nothing is called, the row keeps the focus.
    await s.host.queueConfirm(false);
    await page().keyboard.press(c.key);
    await page().keyboard.press("Enter");
    await settle(page());
    assert.equal((await s.host.log()).confirms.at(-1), c.question);
    assert.deepEqual(calls.names(), []);
    assert.equal(await focused(), rowName);

    // Confirmed: the action runs, and the focus lands on the scope moved to.
    await s.host.queueConfirm(true);
    await page().keyboard.press(c.key);
    await page().keyboard.press("Enter");
    await waitForCalls(calls, (names) => names.includes("snapshot"));
    await settle(page());
    assert.deepEqual(calls[0], c.call);
    assert.equal(await page().$(c.row), null);
    assert.equal(await focused(), `nav|${c.scope}`);
  }
  assert.deepEqual(s.errors, []);
});

test("a redraw keeps the keyboard on its sidebar row, and Refresh from the keyboard on its button", async () => {
  const alpha = `#sources [data-source="${feedServer.url("/alpha.xml")}"]`;
  await page().focus(alpha);
  await page().keyboard.press("Enter");
  assert.equal(await page().textContent("#stream-title"), "Alpha News 4 unread");
  assert.equal(await focused(), `row-button|${feedServer.url("/alpha.xml")}`);

  calls.clear();
  await page().focus("#refresh");
  await page().keyboard.press("Enter");
  await waitForCalls(calls, (names) => names.includes("snapshot"));
  await settle(page());
  assert.equal(await page().textContent("#refresh"), "Refresh");
  assert.equal(await focused(), "#refresh");
});
