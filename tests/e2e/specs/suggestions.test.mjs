// The journal field's suggestions belong to the text now in the field: an
// answer for older text, however late it comes, is never shown or taken; the
// catalogue's own matches show at once, and the service (the NLM Catalog
// behind its request gate) is asked once typing pauses, not per keystroke.
// The test host holds answers back so that they arrive when the test says.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, settle, texts, waitForCalls } from "../library.mjs";

let s;
let calls;
const page = () => s.page;

const options = () => texts(page(), "#journal-list .suggestion-value");
const listShown = () => page().$eval("#journal-list", (list) => !list.hidden);
const suggestionCalls = () => calls.filter((c) => c.cmd === "journal_suggestions");

async function heldCount(count) {
  for (let waited = 0; ; waited += 25) {
    const held = await s.host.held();
    if (held.length >= count) return held;
    if (waited > 15000) throw new Error(`held: ${JSON.stringify(held)}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

// After a release: the answers handed over have arrived and been acted on,
// while the others are still held.
async function arrived() {
  for (let waited = 0; ; waited += 25) {
    const held = await s.host.held();
    if (calls.pending.size === held.length) break;
    if (waited > 15000) throw new Error(`${calls.pending.size} in flight, ${held.length} held`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  await page().evaluate(() => new Promise((resolve) => setTimeout(resolve, 50)));
}

before(async () => {
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(page(), calls);
  await page().click("#add-source");
  await page().click('.tab[data-tab="research"]');
});

after(async () => {
  await s.host?.hold(null);
  await s?.close();
});

test("answers for text no longer in the field are dropped, however late they come", async () => {
  const lancet = (await invoke(page(), "journal_suggestions", { prefix: "Lancet", catalogueOnly: true })).value;
  const nature = (await invoke(page(), "journal_suggestions", { prefix: "Nature Med", catalogueOnly: true })).value;
  assert.ok(lancet.length > 1 && nature.length > 0, JSON.stringify([lancet, nature]));
  assert.ok(!lancet.some((x) => nature.some((y) => y.abbreviation === x.abbreviation)));

  await s.host.hold("journal_suggestions");
  await page().focus("#add-journal");
  await page().fill("#add-journal", "Lancet");
  // The catalogue's answer at once, the whole one after the pause: both held.
  const first = await heldCount(2);
  assert.deepEqual(
    first.map((call) => call.args),
    [{ prefix: "Lancet", catalogueOnly: true }, { prefix: "Lancet" }],
  );
  await s.host.release(2);
  await arrived();
  assert.deepEqual(await options(), lancet.map((x) => x.abbreviation));
  assert.equal(await listShown(), true);

  // The field emptied, then new text: the old list goes at once, before any
  // answer for the new text, and Down takes nothing of it.
  await page().fill("#add-journal", "");
  assert.equal(await listShown(), false);
  assert.deepEqual(await options(), []);
  await page().fill("#add-journal", "Lance");
  await heldCount(2);
  // (The browser keeps at most six calls in flight to one host: each text
  // comes in one step here.)
  await page().fill("#add-journal", "Nature Med");
  await heldCount(4);
  await page().keyboard.press("ArrowDown");
  assert.equal(await page().$("#journal-list .active"), null);
  assert.equal(await page().inputValue("#add-journal"), "Nature Med");

  // The answers for the text typed before arrive late: still nothing shown.
  await s.host.release(2);
  await arrived();
  assert.equal(await listShown(), false);
  assert.deepEqual(await options(), []);
  await page().keyboard.press("ArrowDown");
  assert.equal(await page().inputValue("#add-journal"), "Nature Med");

  // The answers for the text in the field fill the list.
  await s.host.release(100);
  await page().waitForFunction(() => !document.getElementById("journal-list").hidden);
  await settle(page());
  assert.deepEqual(await options(), nature.map((x) => x.abbreviation));
  await s.host.hold(null);
  await page().keyboard.press("Escape");
});

test("the catalogue's matches show at once while the service is asked only after a pause", async () => {
  const catalogue = (await invoke(page(), "journal_suggestions", { prefix: "Lance", catalogueOnly: true })).value;
  // Only the whole answers are held: the catalogue's come straight back.
  await s.host.hold("journal_suggestions", { unless: '"catalogueOnly":true' });
  await page().fill("#add-journal", "");
  calls.clear();
  // Five inputs in one burst, faster than any pause.
  await page().$eval("#add-journal", (field) => {
    for (const text of ["L", "La", "Lan", "Lanc", "Lance"]) {
      field.value = text;
      field.dispatchEvent(new InputEvent("input", { bubbles: true }));
    }
  });
  await page().waitForFunction(() => !document.getElementById("journal-list").hidden);
  assert.deepEqual(await options(), catalogue.map((x) => x.abbreviation));
  assert.ok((await texts(page(), "#journal-list .suggestion-label")).includes("The Lancet \u2014 from thelancet.com"));
  const held = await heldCount(1);
  assert.deepEqual(held.map((call) => call.args), [{ prefix: "Lance" }], "one request to the service, for the text typed");
  assert.deepEqual(
    suggestionCalls().map((c) => c.args),
    [
      { prefix: "Lan", catalogueOnly: true },
      { prefix: "Lanc", catalogueOnly: true },
      { prefix: "Lance", catalogueOnly: true },
      { prefix: "Lance" },
    ],
  );
  await s.host.release(1);
  await settle(page());
  // No NLM answer here: the whole answer is the catalogue's again, and stays.
  assert.deepEqual(await options(), catalogue.map((x) => x.abbreviation));
  await s.host.hold(null);

  // Shortened below three characters: the list empties, nothing is asked.
  calls.clear();
  await page().fill("#add-journal", "La");
  await settle(page());
  assert.equal(await listShown(), false);
  assert.deepEqual(await options(), []);
  assert.deepEqual(suggestionCalls(), []);
  assert.equal(await page().isHidden("#journal-legend"), true);
});

test("a failed suggestion request says so in the dialog's error line", async () => {
  await s.host.fail("journal_suggestions", "job 7 failed: the catalogue could not be read");
  await page().fill("#add-journal", "Nature");
  await page().waitForFunction(() => document.getElementById("add-error").textContent !== "");
  assert.equal(await page().textContent("#add-error"), "job 7 failed: the catalogue could not be read");
  await page().click('#add-dialog button[value="cancel"]');
});
