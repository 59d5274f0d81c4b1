// The page as assistive technology reads it and as the keyboard walks it:
// every control is named in words, the appearance choices and the scope say
// which is current, the keyboard keeps its place after a choice, on opening
// the Add dialog and after a Today preview, Tab never lands on nothing, and
// the usual keys refresh and search.
import assert from "node:assert/strict";
import { after, afterEach, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, libraryFolder, recordCalls, relaunch, rss, savedItem, settle, source } from "../library.mjs";
import { startFeedServer, waitForCalls } from "../library.mjs";

const MIN = 60000;
const now = Date.now();

// A feed of `count` articles named "{word} story {n}", the first `minutes`
// and one minutes old, each a minute older than the one before.
const feed = (title, slug, count, minutes) =>
  rss({
    title,
    link: `https://${slug}.example/`,
    items: Array.from({ length: count }, (_, at) => ({
      guid: `${slug}-${at + 1}`,
      title: `${title.split(" ")[0]} story ${at + 1}`,
      published: now - (minutes + at + 1) * MIN,
    })),
  });

const documents = {
  "/alpha.xml": feed("Alpha News", "alpha", 5, 0),
  "/beta.xml": feed("Beta Journal", "beta", 2, 10),
  "/flaky.xml": feed("Flaky", "flaky", 1, 30),
};

// A feed from the shared library file whose server is gone (the closed
// loopback port the test host's services point at too), with one saved
// article unread.
const goneAddress = "http://127.0.0.1:9/gone.xml";

let s;
let feedServer;
let calls;
let cdp;
const page = () => s.page;

// What the accessibility tree says of each element `selector` matches: role,
// name, value, and the states asked of it.
async function axOf(selector) {
  const { root } = await cdp.send("DOM.getDocument", { depth: 0 });
  const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector });
  const out = [];
  for (const nodeId of nodeIds) {
    const { nodes } = await cdp.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
    const node = nodes[0];
    const property = (name) => node.properties?.find((entry) => entry.name === name)?.value.value;
    out.push({
      ignored: node.ignored,
      role: node.role?.value,
      name: node.name?.value ?? "",
      value: node.value?.value,
      pressed: property("pressed"),
      selected: property("selected"),
    });
  }
  return out;
}

async function nameOf(selector) {
  const [node] = await axOf(selector);
  assert.ok(node, `no element for ${selector}`);
  return node.name;
}

// Every control drawn in `scope` (the page, or an open dialog): a name with a
// letter in it. A name of symbols alone ("+", "✓✓") fails.
async function assertNamedInWords(scope, least) {
  const controls = `${scope} :is(button, input, select, textarea, a[href], [role="tab"], [role="option"])`;
  const nodes = await axOf(controls);
  const shown = nodes.filter((node) => !node.ignored);
  assert.ok(shown.length >= least, `${scope}: ${shown.length} controls`);
  const unnamed = shown.filter((node) => !/\p{L}/u.test(node.name));
  assert.deepEqual(unnamed, [], `${scope}: controls without a name in words`);
}

// What names the focused element: its id, or its kind and its article or feed.
const focused = () =>
  page().evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return "body";
    if (a.id) return `#${a.id}`;
    if (a.dataset.palette) return `swatch|${a.dataset.palette}`;
    const value = a.dataset.guid ?? a.dataset.open ?? a.dataset.mark ?? a.dataset.source ?? a.dataset.list ??
      a.dataset.scope ?? a.dataset.choice ?? "";
    return `${a.classList[0]}|${value}`;
  });

// A layout chosen with the settings dialog closed.
const chooseLayout = (value) =>
  page().evaluate((choice) => document.querySelector(`#layout-row [data-choice="${choice}"]`).click(), value);

async function pressRefresh() {
  calls.clear();
  await page().click("#refresh");
  await waitForCalls(calls, (names) => names.includes("refresh") && names.lastIndexOf("snapshot") > names.indexOf("refresh"));
  await page().waitForFunction(() => !document.getElementById("refresh").disabled);
  await settle(page());
}

before(async () => {
  feedServer = await startFeedServer(documents);
  s = await openPage();
  calls = recordCalls(s.page);
  cdp = await page().context().newCDPSession(page());
  await cdp.send("Accessibility.enable");
  for (const name of ["/alpha.xml", "/beta.xml", "/flaky.xml"]) {
    assert.equal((await invoke(page(), "add_source", { input: feedServer.url(name) })).ok, true);
  }
  assert.equal((await invoke(page(), "create_list", { name: "Project" })).ok, true);
  const folder = libraryFolder({
    sources: [source({ address: goneAddress, title: "Gone Weekly" })],
    saved: [savedItem({ guid: "gone-1", title: "Gone story", sourceAddress: goneAddress, sourceTitle: "Gone Weekly" })],
  });
  assert.equal((await invoke(page(), "set_sync_folder", { folder })).ok, true);
  assert.equal((await invoke(page(), "sync_now", {})).ok, true);
  await relaunch(page(), calls);
  // The flaky feed's server goes: its next refresh fails with a 404.
  delete documents["/flaky.xml"];
  await pressRefresh();
});

// A case that failed with a dialog open leaves the next one the page.
afterEach(async () => {
  await page().evaluate(() => document.querySelectorAll("dialog[open]").forEach((dialog) => dialog.close()));
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

test("every control of the page is named in words", async () => {
  const alpha = feedServer.url("/alpha.xml");
  const flaky = feedServer.url("/flaky.xml");
  const cases = [
    ["#refresh", "Refresh"],
    ["#new-list", "New list"],
    ["#add-source", "Add"],
    ['#lists [data-list="Project"]', "Project 0"],
    [`#sources [data-source="${alpha}"]`, "Alpha News, 5 unread"],
    [`#sources [data-source="${flaky}"]`, "Flaky, 1 unread. The last refresh failed: the server answered 404"],
    ["#open-settings", "Sync & settings"],
    ["#search", "Search titles, abstracts, authors, notes"],
    ["#mark-all", "Mark all read"],
    ["#unread-only", "Unread only"],
    ["#group-today", "By feed"],
    [`#list .name[data-open="${alpha}"]`, "Alpha News"],
    [`#list [data-mark="${alpha}"]`, "Mark all read"],
    ['#list .feed-peek[data-guid="alpha-1"]', "Unread Alpha story 1"],
    [`#list .feed-more[data-open="${alpha}"]`, "See all 5"],
  ];
  await page().click('.nav[data-scope="today"]');
  for (const [selector, name] of cases) assert.equal(await nameOf(selector), name, selector);
  // An error that begins with the feed's address is told without it.
  const stored = (await invoke(page(), "snapshot", {})).value.sources.find((entry) => entry.address === goneAddress).lastError;
  assert.ok(stored.startsWith(`${goneAddress}: `), stored);
  const told = stored.slice(goneAddress.length + 2);
  const gone = await nameOf(`#sources [data-source="${goneAddress}"]`);
  const [head, error] = gone.split(". The last refresh failed: ");
  assert.equal(head, "Gone Weekly, 1 unread");
  if (told.length <= 80) assert.equal(error, told);
  else assert.ok(error.endsWith("\u2026") && told.startsWith(error.slice(0, -1)) && error.length <= 81, error);
  assert.match(await nameOf('.nav[data-scope="today"]'), /^Today/);
  await assertNamedInWords("body > .app", 20);

  // Article rows say whether they are read, in every layout.
  await page().click('.nav[data-scope="all"]');
  await page().click('#list [data-guid="alpha-2"]');
  await settle(page());
  await page().click("#unread-only");
  for (const layout of ["titles", "comfortable", "cards", "magazine"]) {
    await chooseLayout(layout);
    // The magazine tile has its headline first; the others their dot. A
    // feed's mark ("A") is no part of the name.
    const [unread, read] = layout === "magazine"
      ? [/^Alpha story 1 Unread Alpha News/, /^Alpha story 2 Read Alpha News/]
      : [/^Unread (Alpha News · \S+ min )?Alpha story 1\b/, /^Read (Alpha News · \S+ min )?Alpha story 2\b/];
    assert.match(await nameOf('#list [data-guid="alpha-1"]'), unread, layout);
    assert.match(await nameOf('#list [data-guid="alpha-2"]'), read, layout);
  }
  await chooseLayout("comfortable");
  await page().click("#unread-only");
  await assertNamedInWords("body > .app", 20);

  // The dialogs' controls, each open in turn.
  await page().click("#add-source");
  assert.deepEqual(
    (await axOf(".tabs [role=tab]")).map(({ name, selected }) => [name, selected]),
    [["Website", true], ["Research", false]],
  );
  assert.equal((await axOf(".tabs"))[0].role, "tablist");
  assert.equal(await nameOf("#add-address"), "Address");
  assert.equal(await nameOf("#add-confirm"), "Add");
  await assertNamedInWords("#add-dialog", 5);
  await page().keyboard.press("Escape");

  const folder = "/home/reader/Shared library";
  await s.host.queueFolder(folder);
  await page().click("#open-settings");
  await page().click("#choose-folder");
  await page().waitForFunction((f) => document.getElementById("sync-folder").value === f, folder);
  const [field] = await axOf("#sync-folder");
  assert.deepEqual([field.name, field.value], ["Shared folder", folder]);
  assert.equal(await nameOf("#choose-folder"), "Choose\u2026");
  await assertNamedInWords("#settings-dialog", 20);
  await page().keyboard.press("Escape");
  assert.deepEqual(s.errors, []);
});

test("the appearance groups and the sidebar say which choice is current", async () => {
  const pressed = async (row) =>
    (await axOf(`#${row} button`)).filter((node) => node.pressed === "true" || node.pressed === true).map((node) => node.name);
  await page().click("#open-settings");
  for (const row of ["theme-row", "palette-row", "layout-row"]) {
    assert.equal((await axOf(`#${row}`))[0].role, "group", row);
  }
  assert.equal(await nameOf("#theme-row"), "Theme");
  assert.equal(await nameOf("#palette-row"), "Colour");
  assert.equal(await nameOf("#layout-row"), "Layout");
  for (const [row, choice, name] of [
    ["theme-row", '[data-choice="sepia"]', "Sepia"],
    ["palette-row", '[data-palette="plum"]', "plum"],
    ["layout-row", '[data-choice="titles"]', "Titles"],
    ["theme-row", '[data-choice="system"]', "Automatic"],
    ["palette-row", '[data-palette="blue"]', "blue"],
    ["layout-row", '[data-choice="comfortable"]', "Comfortable"],
  ]) {
    await page().click(`#${row} ${choice}`);
    assert.deepEqual(await pressed(row), [name], row);
    assert.equal(await page().$$eval(`#${row} [aria-pressed="true"]`, (nodes) => nodes.length), 1, row);
  }
  await page().keyboard.press("Escape");

  const current = () => page().$$eval('.sidebar [aria-current="page"]', (nodes) =>
    nodes.map((node) => node.dataset.scope ?? node.dataset.list ?? node.dataset.source));
  const alpha = feedServer.url("/alpha.xml");
  for (const [selector, scope] of [
    ['.nav[data-scope="all"]', "all"],
    ['#lists [data-list="Project"]', "Project"],
    [`#sources [data-source="${alpha}"]`, alpha],
    ['.nav[data-scope="today"]', "today"],
  ]) {
    await page().click(selector);
    assert.deepEqual(await current(), [scope], selector);
  }
  assert.deepEqual(s.errors, []);
});

test("a choice from the keyboard keeps the focus on it: Dark, teal and Cards one after the other", async () => {
  await page().click("#open-settings");
  await page().focus('#theme-row [data-choice="system"]');
  // Tab presses from Automatic to each choice, in the dialog's order.
  const steps = [
    [2, "choice|dark"],
    [4, "swatch|teal"],
    [8, "choice|cards"],
  ];
  const element = () => page().evaluateHandle(() => document.activeElement);
  for (const [tabs, name] of steps) {
    for (let n = 0; n < tabs; n += 1) await page().keyboard.press("Tab");
    assert.equal(await focused(), name);
    const before = await element();
    await page().keyboard.press("Enter");
    assert.equal(await focused(), name, `${name} keeps the focus`);
    assert.equal(await page().evaluate((was) => was === document.activeElement && was.isConnected, before), true);
    assert.equal(await page().evaluate(() => document.activeElement.getAttribute("aria-pressed")), "true");
  }
  assert.deepEqual(
    await page().evaluate(() => ["theme", "palette", "layout"].map((key) => document.documentElement.dataset[key])),
    ["dark", "teal", "cards"],
  );
  // The next Tab goes on from the choice made.
  await page().keyboard.press("Tab");
  assert.equal(await focused(), "choice|magazine");
  for (const choice of ['#theme-row [data-choice="system"]', '#palette-row [data-palette="blue"]', '#layout-row [data-choice="comfortable"]']) {
    await page().click(choice);
  }
  await page().keyboard.press("Escape");
  assert.deepEqual(s.errors, []);
});

test("the Add dialog opens in its field; its tabs answer the arrow keys", async () => {
  await page().click("#add-source");
  assert.equal(await focused(), "#add-address");
  await page().keyboard.press("Shift+Tab");
  assert.equal(await focused(), "#add-tab-web");
  await page().keyboard.press("ArrowRight");
  assert.equal(await focused(), "#add-tab-research");
  assert.deepEqual(
    (await axOf(".tabs [role=tab]")).map(({ selected }) => selected),
    [false, true],
  );
  assert.equal(await page().isVisible("#add-journal"), true);
  assert.equal(await page().isHidden("#add-address"), true);
  // One Tab stop for the two tabs: the next goes into the research fields.
  await page().keyboard.press("Tab");
  assert.equal(await focused(), "#add-journal");
  await page().keyboard.press("Escape");
  await page().click("#add-source");
  assert.equal(await focused(), "#add-journal", "the tab last chosen opens in its first field");
  await page().focus("#add-tab-research");
  await page().keyboard.press("ArrowLeft");
  assert.equal(await page().isVisible("#add-address"), true);
  await page().keyboard.press("Escape");
  assert.deepEqual(s.errors, []);
});

test("after a Today preview opens, the keyboard stays at its place", async () => {
  const beta = feedServer.url("/beta.xml");
  await page().click('.nav[data-scope="today"]');
  const open = async (guid) => {
    await page().focus(`#list .feed-peek[data-guid="${guid}"]`);
    await page().keyboard.press("Enter");
    await page().waitForFunction((g) => document.querySelector(`#list [data-guid="${g}"].read`) !== null ||
      !document.querySelector(`#list [data-guid="${g}"]`), guid);
    await settle(page());
  };
  const cases = [
    // The first of five unread leaves the card: the next takes its place.
    ["alpha-1", "feed-peek|alpha-3"],
    ["alpha-3", "feed-peek|alpha-4"],
    // The first of two unread moves behind the other: that one is in its place.
    ["beta-1", "feed-peek|beta-2"],
    // The card's last unread one: the card moves behind the unread ones, and the keyboard with it.
    ["beta-2", `name|${beta}`],
  ];
  for (const [guid, after] of cases) {
    await open(guid);
    assert.equal(await focused(), after, guid);
  }
  assert.deepEqual(s.errors, []);
});

test("Tab goes round the page and round an open dialog, never landing on nothing", async () => {
  // A stop is an element one can see.
  const stop = () =>
    page().evaluate(() => {
      let a = document.activeElement;
      while (a?.shadowRoot?.activeElement) a = a.shadowRoot.activeElement;
      if (!a || a === document.body || a === document.documentElement) return null;
      const box = a.getBoundingClientRect();
      const seen = a.checkVisibility({ visibilityProperty: true }) && box.width > 0 && box.height > 0;
      return seen ? a.id || `${a.tagName.toLowerCase()}.${a.className}|${a.dataset.guid ?? a.dataset.scope ?? ""}` : `unseen ${a.outerHTML.slice(0, 80)}`;
    });
  const walk = async (start, key) => {
    await page().focus(start);
    const seen = [await stop()];
    for (let n = 0; n < 200; n += 1) {
      await page().keyboard.press(key);
      const at = await stop();
      if (at === seen[0]) return seen;
      seen.push(at);
    }
    throw new Error(`Tab did not come back: ${seen.join(", ")}`);
  };
  await page().click('.nav[data-scope="all"]');
  await page().click('#list [data-guid="alpha-5"]');
  await settle(page());
  for (const [start, key] of [["#refresh", "Tab"], ["#refresh", "Shift+Tab"]]) {
    const seen = await walk(start, key);
    assert.deepEqual(seen.filter((at) => at === null || at.startsWith("unseen")), [], `${key}: ${seen.join(", ")}`);
    assert.ok(seen.includes("note") && seen.includes("search"), seen.join(", "));
  }
  await page().click("#add-source");
  for (const key of ["Tab", "Shift+Tab"]) {
    const seen = await walk("#add-address", key);
    assert.deepEqual(seen.filter((at) => at === null || at.startsWith("unseen")), [], `${key}: ${seen.join(", ")}`);
    assert.ok(seen.includes("add-confirm"), seen.join(", "));
  }
  await page().keyboard.press("Escape");
  assert.deepEqual(s.errors, []);
});

test("F5 and Ctrl+R press Refresh, Ctrl+F goes to the search; not behind an open dialog", async () => {
  await page().evaluate(() => {
    window.__stayed = true;
  });
  for (const key of ["F5", "Control+r"]) {
    calls.clear();
    await page().focus("#mark-all");
    await page().keyboard.press(key);
    await waitForCalls(calls, (names) => names.includes("refresh"));
    await page().waitForFunction(() => !document.getElementById("refresh").disabled);
    await settle(page());
    assert.equal(calls.names().filter((name) => name === "refresh").length, 1, key);
  }
  await page().keyboard.press("Control+f");
  assert.equal(await focused(), "#search");

  await page().click("#add-source");
  calls.clear();
  await page().keyboard.press("F5");
  await page().keyboard.press("Control+f");
  await settle(page());
  assert.deepEqual(calls.names(), []);
  assert.equal(await focused(), "#add-address");
  await page().keyboard.press("Escape");
  assert.equal(await page().evaluate(() => window.__stayed), true, "the page was not loaded again");
  assert.deepEqual(s.errors, []);
});
