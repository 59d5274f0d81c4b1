// The window at its sizes, in its themes and palettes and with the keyboard,
// over a real library: an open article's room and the search field's width
// at every width in every layout, the contrast of every text drawn on the
// accent, the journal field's suggestion list, the focus on an opened row
// across the stream's redraw, and error lines that stay inside their dialog.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, libraryFolder, recordCalls, relaunch, rss, savedItem, settle, source, startFeedServer, texts, waitForCalls } from "../library.mjs";

const TOPIC = "tavlo-topic://europePMC?q=&journal=Lancet";
const LAYOUTS = { comfortable: [300, 380], titles: [300, 420], cards: [320, 440], magazine: [380, 560] };
const THEMES = ["system", "light", "dark", "sepia", "black"];
const PALETTES = ["blue", "teal", "forest", "plum", "rose", "amber", "slate"];
const now = Date.now();

let s;
let feedServer;
let calls;
const page = () => s.page;

before(async () => {
  feedServer = await startFeedServer({
    "/alpha.xml": rss({
      title: "Alpha News",
      link: "https://alpha.example/",
      items: [1, 2, 3, 4].map((n) => ({
        guid: `alpha-${n}`,
        title: `Alpha story ${n} with a headline long enough to wrap in a narrow stream`,
        summary: `Summary of alpha ${n}`,
        content: `<p>Body ${n}</p>`,
        published: now - n * 3600000,
      })),
    }),
  });
  const folder = libraryFolder({
    sources: [source({ address: TOPIC, title: "Lancet", kind: "paper", repository: "europePMC" })],
    saved: [
      savedItem({
        guid: "paper-1",
        title: "A trial of things",
        content: "Background: one.",
        isPaper: true,
        isRead: false,
        sourceAddress: TOPIC,
        sourceTitle: "Lancet",
      }),
    ],
  });
  s = await openPage();
  calls = recordCalls(s.page);
  assert.equal((await invoke(page(), "add_source", { input: feedServer.url("/alpha.xml") })).ok, true);
  assert.equal((await invoke(page(), "set_sync_folder", { folder })).ok, true);
  await relaunch(page(), calls);
});

after(async () => {
  await s?.close();
  await feedServer?.close();
});

async function openFirstOf(scope) {
  await page().click(`.nav[data-scope="${scope}"]`);
  await page().click("#list [data-guid]");
  await page().waitForSelector("#article:not([hidden])");
  await settle(page());
}

// As the reader chooses it, so that the stream is drawn in it.
async function chooseLayout(layout) {
  await page().click("#open-settings");
  await page().click(`#layout-row [data-choice="${layout}"]`);
  await page().click('#settings-dialog button[value="cancel"]');
  await settle(page());
}

// The three panes and the search field, as wide as they are drawn, and
// whether the field's placeholder fits in it whole.
const measure = () =>
  page().evaluate(() => {
    const width = (selector) => document.querySelector(selector).getBoundingClientRect().width;
    const search = document.getElementById("search");
    const style = getComputedStyle(search);
    const context = document.createElement("canvas").getContext("2d");
    context.font = style.font;
    const room = search.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return {
      sidebar: width(".sidebar"),
      stream: width(".stream"),
      reader: width(".reader"),
      search: width("#search"),
      placeholderFits: context.measureText(search.placeholder).width <= room,
    };
  });

function checkWidths(width, layout, got) {
  const [least, most] = LAYOUTS[layout];
  const at = `${layout} at ${width}px: ${JSON.stringify(got)}`;
  assert.ok(got.reader >= 320, `the reader keeps 320px, ${at}`);
  assert.ok(got.search >= 160, `the search field keeps 160px, ${at}`);
  assert.ok(Math.abs(got.sidebar + got.stream + got.reader - width) < 1, `the panes fill the window, ${at}`);
  if (width >= 240 + least + 320) assert.ok(got.stream >= least && got.sidebar === 240, `the layout keeps its least, ${at}`);
  if (width >= 240 + most + 320) assert.equal(got.stream, most, `the layout keeps its widest, ${at}`);
  assert.ok(got.sidebar >= 200, at);
}

test("at the smallest and the first window size, each layout chosen leaves the reader and the search field their room", async () => {
  await openFirstOf("all");
  for (const [width, height] of [[720, 520], [1180, 800]]) {
    await page().setViewportSize({ width, height });
    for (const layout of Object.keys(LAYOUTS)) {
      await chooseLayout(layout);
      const got = await measure();
      checkWidths(width, layout, got);
      // The open article's row is drawn, and the article in its column.
      assert.equal(await page().isVisible("#list .entry.selected"), true, `${layout} at ${width}`);
      const article = await page().$eval("#article", (a) => a.getBoundingClientRect().width);
      assert.ok(article >= 320 && article <= 720, `${layout} at ${width}: article ${article}`);
      if (width === 1180) assert.equal(got.placeholderFits, true, `the whole placeholder shows in ${layout}`);
    }
  }
  await chooseLayout("comfortable");
});

test("at every width from 720px the stream gives way before the reader, and wide windows keep the layout's widths", async () => {
  for (let width = 720; width <= 1500; width += 20) {
    await page().setViewportSize({ width, height: 700 });
    for (const layout of Object.keys(LAYOUTS)) {
      await page().evaluate((l) => {
        document.documentElement.dataset.layout = l;
      }, layout);
      checkWidths(width, layout, await measure());
    }
  }
  await page().evaluate(() => {
    document.documentElement.dataset.layout = "comfortable";
  });
  await page().setViewportSize({ width: 1180, height: 800 });
});

// In the page: for every theme and palette, every visible text whose
// background is drawn from the accent (found by drawing the page again with
// another accent), with its contrast against what lies under it. Answers the
// failures and the kinds of surfaces that were looked at.
function accentContrasts({ themes, palettes }) {
  const root = document.documentElement;
  const parse = (text) => {
    const m = text.match(/^rgba?\(([^)]*)\)$/) ?? text.match(/^color\(srgb ([^)]*)\)$/);
    if (!m) throw new Error(`an unread colour: ${text}`);
    const parts = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    const scale = text.startsWith("color(") ? 255 : 1;
    return { r: parts[0] * scale, g: parts[1] * scale, b: parts[2] * scale, a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a),
    g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a),
    a: 1,
  });
  const luminance = ({ r, g, b }) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (x, y) => {
    const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
    return (hi + 0.05) / (lo + 0.05);
  };
  const texts = [...document.querySelectorAll("body *")].filter(
    (el) =>
      [...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "") &&
      el.getClientRects().length > 0 &&
      getComputedStyle(el).visibility === "visible" &&
      !el.closest(":disabled"),
  );
  const chain = (el) => {
    const layers = [];
    for (let at = el; at; at = at.parentElement) layers.push(at);
    return layers;
  };
  const backgrounds = () => new Map([...document.querySelectorAll("*")].map((el) => [el, getComputedStyle(el).backgroundColor]));
  const failures = [];
  const surfaces = new Set();
  for (const theme of themes) {
    for (const palette of palettes) {
      root.dataset.theme = theme;
      root.dataset.palette = palette;
      const drawn = backgrounds();
      root.style.setProperty("--accent-light", "#ff00ff");
      root.style.setProperty("--accent-dark", "#ff00ff");
      const probed = backgrounds();
      root.style.removeProperty("--accent-light");
      root.style.removeProperty("--accent-dark");
      for (const el of texts) {
        // The layers under the text, up to the first opaque one.
        const layers = [];
        for (const at of chain(el)) {
          const colour = parse(drawn.get(at));
          if (colour.a > 0) layers.push([at, colour]);
          if (colour.a >= 1) break;
        }
        const onAccent = layers.find(([at]) => drawn.get(at) !== probed.get(at));
        if (!onAccent) continue;
        surfaces.add(onAccent[0].className || onAccent[0].tagName);
        let under = { r: 255, g: 255, b: 255, a: 1 };
        for (const [, colour] of layers.reverse()) under = over(colour, under);
        const ink = over(parse(getComputedStyle(el).color), under);
        const contrast = ratio(ink, under);
        if (contrast < 4.5) {
          failures.push(`${theme} ${palette}: "${el.textContent.trim().slice(0, 30)}" (${el.className}) ${contrast.toFixed(2)}`);
        }
      }
    }
  }
  return { failures: [...new Set(failures)], surfaces: [...surfaces] };
}

test("every text on an accent or a badge has a contrast of 4.5:1 or more, in every theme and palette", async () => {
  const seen = new Set();
  const sweep = async (what, colourSchemes = ["light", "dark"]) => {
    for (const colorScheme of colourSchemes) {
      await page().emulateMedia({ colorScheme });
      const themes = colorScheme === "light" ? THEMES : ["system"];
      const { failures, surfaces } = await page().evaluate(accentContrasts, { themes, palettes: PALETTES });
      assert.deepEqual(failures, [], `${what} on a ${colorScheme} system`);
      for (const surface of surfaces) seen.add(surface);
    }
  };
  const stored = await page().evaluate(() => [localStorage.getItem("tavlo.theme"), localStorage.getItem("tavlo.palette")]);

  // Today by feed with its badges; the selected scope; Refresh.
  await page().click('.nav[data-scope="today"]');
  if (!(await page().isChecked("#group-today"))) await page().check("#group-today");
  await page().waitForSelector("#list .badge");
  await sweep("Today by feed");

  // A selected feed with its banner, and the open article's row in each layout.
  await page().click("#sources .feed >> text=Lancet");
  await page().waitForSelector("#journal-banner:not([hidden])");
  await page().click('#list [data-guid="paper-1"]');
  await page().waitForSelector("#article:not([hidden])");
  for (const layout of Object.keys(LAYOUTS)) {
    await chooseLayout(layout);
    await sweep(`an open article in ${layout}`);
  }

  // The add dialog on its research tab, with a suggestion picked out.
  await page().click("#add-source");
  await page().click('.tab[data-tab="research"]');
  await page().fill("#add-journal", "Lanc");
  await page().waitForSelector("#journal-list:not([hidden])");
  await page().press("#add-journal", "ArrowDown");
  await sweep("the add dialog");
  await page().press("#add-journal", "Escape");
  await page().click('#add-dialog button[value="cancel"]');

  // The settings dialog with its selected choices.
  await page().click("#open-settings");
  await sweep("the settings dialog");
  await page().click('#settings-dialog button[value="cancel"]');

  for (const surface of ["badge", "nav selected", "row-button feed selected", "action", "journal-banner", "tab active",
    "primary", "choice selected", "active"]) {
    assert.ok([...seen].some((name) => name === surface || name.endsWith(` ${surface}`)), `${surface} in ${[...seen]}`);
  }
  for (const layout of ["titles", "comfortable", "card", "tile"]) {
    assert.ok(seen.has(`entry ${layout} read selected`), `the ${layout} row in ${[...seen]}`);
  }
  await page().emulateMedia({ colorScheme: "light" });
  await page().evaluate(([theme, palette]) => {
    Object.assign(document.documentElement.dataset, { theme, palette });
  }, stored);
  await chooseLayout("comfortable");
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
  await page().fill("#add-journal", "");
  await page().focus("#add-journal");
  calls.clear();
  await page().keyboard.type("Lanc");
  await page().waitForSelector("#journal-list:not([hidden])");
  // The service is asked once typing pauses: that answer comes too.
  const asked = () => calls.filter((c) => c.cmd === "journal_suggestions" && !c.args.catalogueOnly);
  await waitForCalls(calls, () => asked().length > 0);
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

  // Enter with nothing marked adds, as in any field (a journal the catalogue
  // does not know: PubMed, on a closed port here, refuses it).
  await page().click("#add-source");
  await page().fill("#add-journal", "Journal of Tests");
  await page().focus("#add-journal");
  await page().keyboard.press("ArrowDown");
  calls.clear();
  await page().keyboard.press("Enter");
  await waitForCalls(calls, (names) => names.includes("add_topic"));
  await page().waitForFunction(() => document.getElementById("add-confirm").textContent === "Add");
  assert.deepEqual(calls.find((c) => c.cmd === "add_topic").args, { keywords: "", journal: "Journal of Tests", repository: "europePMC" });
  assert.equal(await page().$eval("#add-dialog", (d) => d.open), true);
  assert.notEqual(await page().textContent("#add-error"), "");
  await page().click('#add-dialog button[value="cancel"]');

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

test("after Enter opens a row, the focus stays on it across the redraw and Down goes to the next row", async () => {
  await page().click('.nav[data-scope="all"]');
  const guids = await page().$$eval("#list [data-guid]", (rows) => rows.map((row) => row.dataset.guid));
  assert.ok(guids.length >= 4, JSON.stringify(guids));
  for (const [at, guid] of guids.slice(0, 3).entries()) {
    if (at === 0) await page().focus(`#list [data-guid="${guid}"]`);
    calls.clear();
    await page().keyboard.press("Enter");
    await waitForCalls(calls, (names) => names.includes("article"));
    await page().waitForFunction((g) => document.querySelector("#list .entry.selected")?.dataset.guid === g, guid);
    await settle(page());
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.guid ?? null), guid, `focus after opening ${guid}`);
    assert.equal(await page().evaluate(() => document.activeElement.classList.contains("read")), true);
    await page().keyboard.press("ArrowDown");
    assert.equal(await page().evaluate(() => document.activeElement?.dataset.guid ?? null), guids[at + 1]);
  }
});

test("a long error without spaces wraps inside its dialog", async () => {
  await page().setViewportSize({ width: 720, height: 520 });
  const inside = (dialog, line) =>
    page().evaluate(
      ([d, l]) => {
        const box = document.getElementById(d);
        const error = document.getElementById(l);
        const shown = error.getBoundingClientRect();
        return {
          long: error.textContent.length > 150,
          inside: shown.right <= box.getBoundingClientRect().right && error.scrollWidth <= error.clientWidth,
          noSideScroll: box.scrollWidth <= box.clientWidth,
        };
      },
      [dialog, line],
    );
  // A closed port: the error names the whole address.
  await page().click("#add-source");
  await page().click('.tab[data-tab="web"]');
  await page().fill("#add-address", `http://127.0.0.1:9/${"a".repeat(200)}.xml`);
  await page().click("#add-confirm");
  await page().waitForFunction(() => document.getElementById("add-error").textContent !== "");
  assert.deepEqual(await inside("add-dialog", "add-error"), { long: true, inside: true, noSideScroll: true });
  await page().click('#add-dialog button[value="cancel"]');

  // The sync's texts name no paths yet; the line shows any text unchanged.
  await page().click("#open-settings");
  await page().evaluate(() => {
    document.getElementById("settings-error").textContent = `/shared/${"b".repeat(200)}: could not be read`;
  });
  assert.deepEqual(await inside("settings-dialog", "settings-error"), { long: true, inside: true, noSideScroll: true });
  await page().click('#settings-dialog button[value="cancel"]');
  await page().setViewportSize({ width: 1180, height: 800 });
});
