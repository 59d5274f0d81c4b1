// The page's markup, appearance and feed marks as the window serves them:
// the embedded page files under the real policy, the bridge through the real
// dispatcher on a temporary database. A library comes in the way a phone's
// would, through the shared file and sync_now.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { openPage } from "../harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const shotDir = process.env.TAVLO_E2E_SHOTS || path.resolve(here, "../../../build/e2e-shots");

let s;
let folder;

before(async () => {
  s = await openPage();
  folder = mkdtempSync(path.join(tmpdir(), "tavlo-pagelook-"));
});
after(async () => {
  await s?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

const invoke = (command, args) =>
  s.page.evaluate(
    ([c, a]) =>
      window.tavlo.invoke(c, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: String(error) }),
      ),
    [command, args],
  );

const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(", ")})`;

test("the page loads whole under the window's policy, with nothing refused", async () => {
  assert.equal(s.response.status(), 200);
  assert.match(s.response.headers()["content-security-policy"], /^default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; script-src 'self'/);
  await s.page.waitForFunction(() => document.getElementById("sources").childElementCount > 0);
  // Every file the page references is among the embedded ones.
  const files = ["app.css", "app.js", "today.js", "marks.js",
    ...["science", "nature", "nejm", "lancet", "annals", "pnas", "cellpress", "aga", "pubmed"].map((k) => `logos/${k}.png`)];
  const answers = await s.page.evaluate(
    (files) => Promise.all(files.map((f) => fetch(f).then((r) => [f, r.status, r.headers.get("content-type")]))),
    files,
  );
  for (const [file, status, type] of answers) {
    assert.equal(status, 200, file);
    const want = file.endsWith(".png") ? /^image\/png/ : file.endsWith(".css") ? /^text\/css/ : /javascript/;
    assert.match(type, want, file);
  }
  const styled = await s.page.evaluate(() => getComputedStyle(document.querySelector(".app")).display);
  assert.equal(styled, "grid", "the style sheet applies");
  assert.deepEqual(s.errors, [], "no policy violation and no script error");
});

test("the empty library shows the skeleton's notes and empty counts", async () => {
  const facts = await s.page.evaluate(() => ({
    counts: ["count-today", "count-all", "count-saved", "count-papers"].map((id) => document.getElementById(id).textContent),
    lists: document.getElementById("lists").textContent,
    sources: document.getElementById("sources").textContent,
    readerEmpty: getComputedStyle(document.getElementById("reader-empty")).display !== "none",
    article: getComputedStyle(document.getElementById("article")).display,
    root: { ...document.documentElement.dataset },
  }));
  assert.deepEqual(facts.counts, ["", "", "", ""]);
  assert.equal(facts.lists, "No lists yet");
  assert.equal(facts.sources, "Nothing subscribed yet");
  assert.equal(facts.readerEmpty, true);
  assert.equal(facts.article, "none");
  assert.deepEqual(facts.root, { palette: "blue", theme: "system", layout: "comfortable" });
});

test("appearance choices are stored and come back after a reload", async () => {
  await s.page.click("#open-settings");
  await s.page.click('#palette-row button[data-palette="plum"]');
  await s.page.click('#theme-row .choice[data-choice="sepia"]');
  await s.page.click('#layout-row .choice[data-choice="cards"]');
  assert.equal(await s.page.evaluate(() => document.getElementById("settings-dialog").open), true);
  await s.page.reload();
  await s.page.waitForFunction(() => document.getElementById("sources").childElementCount > 0);
  const after = await s.page.evaluate(() => ({
    root: { ...document.documentElement.dataset },
    stored: ["tavlo.theme", "tavlo.palette", "tavlo.layout"].map((k) => localStorage.getItem(k)),
    bg: getComputedStyle(document.documentElement).getPropertyValue("--bg").trim(),
    accent: getComputedStyle(document.getElementById("refresh")).backgroundColor,
    stream: document.querySelector(".stream").getBoundingClientRect().width,
  }));
  assert.deepEqual(after.root, { palette: "plum", theme: "sepia", layout: "cards" });
  assert.deepEqual(after.stored, ["sepia", "plum", "cards"]);
  assert.equal(after.bg, "#f5eddc");
  assert.equal(after.accent, rgb("#7a3e9d"), "sepia keeps the light accent");
  assert.equal(after.stream, 440);
  // Back to the defaults for the specs below.
  await s.page.evaluate(() => localStorage.clear());
});

// A shared library file with feeds whose marks are known. Every address that
// the launch's Refresh would fetch is a closed loopback port or a topic.
function writeLibrary() {
  const now = Date.now();
  const src = (address, title, kind = "web", repository = null) => ({
    address, title, siteUrl: null, kind, repository, folder: null, muted: false, updatedAt: now, deletedAt: null,
  });
  const icon = "data:image/svg+xml," + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16" fill="#f0a030"/></svg>');
  const saved = (guid, source, sourceIconUrl = null) => ({
    guid, title: `Saved ${guid}`, summary: "A saved article.", content: "<p>Body</p>", author: "", link: null,
    imageUrl: null, published: now - 7200000, isRead: false, isSaved: true, savedAt: now, note: null, doi: null,
    pmid: null, journal: null, pdfUrl: null, citationCount: 0, isOpenAccess: false, sourceAddress: source.address,
    sourceTitle: source.title, sourceIconUrl, isPaper: false, updatedAt: now, deletedAt: null,
  });
  const sources = [
    src("tavlo-topic://europePMC?q=&journal=BMJ", "BMJ", "paper", "europePMC"),
    src("tavlo-topic://arxiv?q=graphs", "graphs", "paper", "arxiv"),
    src("http://127.0.0.1:9/abc.xml", "abc"),
    src("http://127.0.0.1:9/icon.xml", "Icon blog"),
  ];
  for (const s of sources) assert.ok(s.address.startsWith("tavlo-topic://") || s.address.startsWith("http://127.0.0.1:"));
  const library = { version: 2, savedAt: now, sources, lists: [], saved: [saved("g-icon", sources[3], icon), saved("g-abc", sources[2])] };
  writeFileSync(path.join(folder, "tavlo-library.json"), JSON.stringify(library, null, 2));
}

test("a synced library's feeds get a logo or a monogram with its colour", async () => {
  writeLibrary();
  assert.deepEqual(await invoke("set_sync_folder", { folder }), { ok: true, value: null });
  const report = await invoke("sync_now");
  assert.equal(report.ok, true, report.error);
  assert.equal(report.value.sourcesIn, 4);
  await s.page.reload();
  await s.page.waitForFunction(() => document.querySelectorAll("#sources .row-button.feed").length === 4);
  await s.page.waitForFunction(() => {
    const img = document.querySelector("#sources .source-mark.logo img");
    return img && img.complete && img.naturalWidth > 0;
  });
  const marks = await s.page.$$eval("#sources .row-button.feed", (rows) =>
    Object.fromEntries(
      rows.map((row) => {
        const mark = row.querySelector(".source-mark");
        const img = mark.querySelector("img");
        return [row.dataset.source, {
          classes: mark.className,
          src: img ? img.getAttribute("src") : null,
          natural: img ? img.naturalWidth : 0,
          letter: mark.classList.contains("monogram") ? mark.firstChild.textContent : null,
          background: getComputedStyle(mark).backgroundColor,
          width: Math.round(mark.getBoundingClientRect().width),
        }];
      }),
    ),
  );
  const pubmed = marks["tavlo-topic://europePMC?q=&journal=BMJ"];
  assert.equal(pubmed.classes, "source-mark logo");
  assert.equal(pubmed.src, "logos/pubmed.png");
  assert.equal(pubmed.natural, 341, "the embedded PubMed logo loads");
  assert.equal(pubmed.background, "rgb(255, 255, 255)");
  assert.equal(pubmed.width, 54);

  const arxiv = marks["tavlo-topic://arxiv?q=graphs"];
  assert.equal(arxiv.classes, "source-mark monogram");
  assert.equal(arxiv.letter, "G");
  assert.equal(arxiv.src, null, "a topic's articles carry no favicon");
  assert.equal(arxiv.background, rgb("#1f8fa8"));

  const abc = marks["http://127.0.0.1:9/abc.xml"];
  assert.equal(abc.letter, "A");
  assert.equal(abc.background, rgb("#d9457a"));

  const icon = marks["http://127.0.0.1:9/icon.xml"];
  assert.equal(icon.letter, "I");
  assert.ok(icon.src && icon.src.startsWith("data:image/svg+xml"), "the saved article's favicon is the feed's");
  assert.ok(icon.natural > 0, "a data favicon is allowed by the policy");

});

test("a look at the window with the synced library", async () => {
  mkdirSync(shotDir, { recursive: true });
  await s.page.click('.nav[data-scope="saved"]');
  await s.page.waitForSelector('#list [data-guid="g-icon"]');
  await s.page.click('#list [data-guid="g-icon"]');
  await s.page.waitForSelector("#article:not([hidden])");
  const source = await s.page.$eval("#article-source .source-mark", (m) => m.className);
  assert.equal(source, "source-mark monogram");
  await s.page.screenshot({ path: path.join(shotDir, "host-saved.png") });
  await s.page.emulateMedia({ colorScheme: "dark" });
  await s.page.screenshot({ path: path.join(shotDir, "host-saved-dark.png") });
  await s.page.emulateMedia({ colorScheme: "light" });
});
