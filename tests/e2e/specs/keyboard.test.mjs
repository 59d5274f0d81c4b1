// The window with the keyboard alone: the journal field's suggestion list,
// and the focus on an opened row across the stream's redraw.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, startFeedServer, texts, waitForCalls } from "../library.mjs";

let s;
let feedServer;
let calls;
const page = () => s.page;
const now = Date.now();

before(async () => {
  feedServer = await startFeedServer({
    "/alpha.xml": rss({
      title: "Alpha News",
      link: "https://alpha.example/",
      items: [1, 2, 3, 4].map((n) => ({
        guid: `alpha-${n}`,
        title: `Alpha story ${n}`,
        summary: `Summary ${n}`,
        published: now - n * 3600000,
      })),
    }),
  });
  s = await openPage();
  calls = recordCalls(s.page);
  assert.equal((await invoke(page(), "add_source", { input: feedServer.url("/alpha.xml") })).ok, true);
  await relaunch(page(), calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

const listShown = () => page().isVisible("#journal-list");
const activeOption = () =>
  page().evaluate(() => {
    const field = document.getElementById("add-journal");
    const active = [...document.querySelectorAll("#journal-list .active")];
    return {
      index: active.map((option) => Number(option.dataset.index)),
      described: field.getAttribute("aria-activedescendant") === (active[0]?.id ?? null),
      expanded: field.getAttribute("aria-expanded"),
    };
  });

test("the journal suggestions show their labels in the page's own list, driven by the keyboard", async () => {
  const answer = await invoke(page(), "journal_suggestions", { prefix: "Lanc" });
  assert.equal(answer.ok, true);
  const suggestions = answer.value;
  assert.ok(suggestions.length >= 3 && suggestions.some((x) => x.fromSite), JSON.stringify(suggestions));

  await page().click("#add-source");
  await page().click('.tab[data-tab="research"]');
  await page().focus("#add-journal");
  calls.clear();
  await page().keyboard.type("Lanc");
  await page().waitForSelector("#journal-list:not([hidden])");
  await settle(page());
  assert.equal(calls.filter((c) => c.cmd === "journal_suggestions").at(-1).args.prefix, "Lanc");
  // Every suggestion, in the answer's order: its label, and the abbreviation that a choice puts in the field.
  assert.deepEqual(await texts(page(), "#journal-list .suggestion-label"),
    suggestions.map((x) => (x.fromSite ? `${x.title} \u2014 from ${x.fromSite}` : x.title)));
  assert.deepEqual(await texts(page(), "#journal-list .suggestion-value"), suggestions.map((x) => x.abbreviation));
  assert.ok((await texts(page(), "#journal-list .suggestion-label")).includes("The Lancet \u2014 from thelancet.com"));
  assert.equal(await page().isVisible("#journal-legend"), true);
  assert.deepEqual(await activeOption(), { index: [], described: true, expanded: "true" });

  // Down and up move through the list and wrap at its ends.
  const last = suggestions.length - 1;
  const moves = [["ArrowDown", 0], ["ArrowDown", 1], ["ArrowUp", 0], ["ArrowUp", last], ["ArrowDown", 0], ["ArrowDown", 1]];
  for (const [key, index] of moves) {
    await page().keyboard.press(key);
    assert.deepEqual(await activeOption(), { index: [index], described: true, expanded: "true" }, `${key} to ${index}`);
  }

  // Enter takes the marked journal's abbreviation; the dialog stays open and nothing is added.
  calls.clear();
  await page().keyboard.press("Enter");
  assert.equal(await page().inputValue("#add-journal"), suggestions[1].abbreviation);
  assert.equal(await listShown(), false);
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);
  await settle(page());
  assert.deepEqual(calls.names().filter((name) => name !== "journal_feed"), []);
  assert.match(await page().textContent("#research-explainer"), new RegExp(`^Everything .*${suggestions[1].abbreviation.split(" ")[0]}`));

  // Down opens the list again; Escape closes the list only, a second Escape the dialog.
  await page().keyboard.press("ArrowDown");
  assert.deepEqual(await activeOption(), { index: [0], described: true, expanded: "true" });
  await page().keyboard.press("Escape");
  assert.equal(await listShown(), false);
  assert.deepEqual(await activeOption(), { index: [], described: true, expanded: "false" });
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);
  await page().keyboard.press("Escape");
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), false);

  // Enter with nothing marked still closes the dialog through Cancel, as in any field.
  await page().click("#add-source");
  await page().focus("#add-journal");
  await page().keyboard.press("ArrowDown");
  await page().keyboard.press("Escape");
  await page().keyboard.press("Enter");
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), false);

  // The pointer picks one too, and leaving the field closes the list.
  await page().click("#add-source");
  await page().fill("#add-journal", "Lance");
  await page().waitForSelector("#journal-list:not([hidden])");
  await page().click("#journal-list [data-index='0']");
  assert.equal(await page().inputValue("#add-journal"), (await invoke(page(), "journal_suggestions", { prefix: "Lance" })).value[0].abbreviation);
  assert.equal(await listShown(), false);
  await page().keyboard.press("ArrowDown");
  assert.equal(await listShown(), true);
  await page().keyboard.press("Tab");
  assert.equal(await listShown(), false);
  await page().click('#add-dialog button[value="cancel"]');
});

test("after Enter opens a row, the focus stays on it across the redraw and Tab goes to the next row", async () => {
  await page().click('.nav[data-scope="all"]');
  const guids = await page().$$eval("#list [data-guid]", (rows) => rows.map((row) => row.dataset.guid));
  assert.deepEqual(guids, ["alpha-1", "alpha-2", "alpha-3", "alpha-4"]);
  for (const [at, guid] of guids.slice(0, 3).entries()) {
    if (at === 0) await page().focus(`#list [data-guid="${guid}"]`);
    calls.clear();
    await page().keyboard.press("Enter");
    await waitForCalls(calls, (names) => names.includes("article"));
    await page().waitForFunction((g) => document.querySelector("#list .entry.selected")?.dataset.guid === g, guid);
    await settle(page());
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.guid ?? null), guid, `focus after opening ${guid}`);
    assert.equal(await page().evaluate(() => document.activeElement.classList.contains("read")), true);
    await page().keyboard.press("Tab");
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.guid ?? null), guids[at + 1]);
  }
});
