// Cancel or Escape while an add runs ends the add: the slow site's feed is
// never stored, the dialog is free again at once, and the cancelled add's
// answer, held back and handed over later, changes nothing.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, relaunch, rss, settle, texts, waitForCalls } from "../library.mjs";

let s;
let calls;
let server;
let base;
// The slow site's answers wait until the test lets them go.
let letGo;
const slowAsked = [];
const page = () => s.page;

const feed = (title, guid) =>
  rss({ title, link: "https://example.org/", items: [{ guid, title: `${title} one`, published: Date.now() - 60000 }] });

before(async () => {
  const gate = new Promise((resolve) => {
    letGo = resolve;
  });
  server = http.createServer((request, response) => {
    const path = new URL(request.url, "http://127.0.0.1").pathname;
    const answer = (body) => {
      response.writeHead(200, { "Content-Type": "application/rss+xml; charset=utf-8" });
      response.end(body);
    };
    if (path.startsWith("/slow")) {
      slowAsked.push(path);
      gate.then(() => answer(feed("Slow Site", `slow-${path}`)));
    } else if (path === "/good.xml") {
      answer(feed("Good Site", "good-1"));
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  assert.ok(base.startsWith("http://127.0.0.1:"));
  s = await openPage();
  calls = recordCalls(s.page);
  await relaunch(page(), calls);
});

after(async () => {
  letGo?.();
  await s?.close();
  server?.closeAllConnections();
  await new Promise((resolve) => server?.close(resolve));
});

const button = () => page().$eval("#add-confirm", (b) => ({ text: b.textContent, disabled: b.disabled }));
const dialogOpen = () => page().$eval("#add-dialog", (d) => d.open);

async function startSlowAdd(path) {
  await page().click("#add-source");
  await page().fill("#add-address", `${base}${path}`);
  const asked = slowAsked.length;
  await page().click("#add-confirm");
  assert.deepEqual(await button(), { text: "Adding\u2026", disabled: true });
  const start = Date.now();
  while (slowAsked.length === asked) {
    assert.ok(Date.now() - start < 15000, "the slow site was never asked");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

for (const [how, close] of [
  ["Escape", () => page().keyboard.press("Escape")],
  ["Cancel", () => page().click("#add-dialog button[value=cancel]")],
]) {
  test(`${how} during an add ends it; the dialog is free again at once`, async () => {
    await startSlowAdd(`/slow-${how}.xml`);
    calls.clear();
    await close();
    assert.equal(await dialogOpen(), false);
    // The page tells the native side through a blank add, which cancels.
    await waitForCalls(calls, (names) => names.includes("add_source"));
    assert.deepEqual(calls.filter((c) => c.cmd === "add_source").map((c) => c.args), [{ input: "" }]);

    await page().click("#add-source");
    assert.deepEqual(await button(), { text: "Add", disabled: false });
    assert.equal(await page().inputValue("#add-address"), `${base}/slow-${how}.xml`);
    await settle(page());
    // The cancelled add ended without a word in the dialog.
    assert.equal(await page().textContent("#add-error"), "");
    await page().keyboard.press("Escape");
    const stored = await invoke(page(), "snapshot");
    assert.deepEqual(stored.value.sources, []);
  });
}

test("a cancelled add's late answer changes nothing, and the next add goes through", async () => {
  // The answers of the slow add and of the cancel are held back; the good
  // add's goes through.
  await s.host.hold("add_source", { unless: "good.xml" });
  await startSlowAdd("/slow-held.xml");
  await page().keyboard.press("Escape");
  await page().click("#add-source");
  assert.deepEqual(await button(), { text: "Add", disabled: false });
  await page().fill("#add-address", `${base}/good.xml`);
  await page().click("#add-confirm");
  await page().waitForFunction(() => !document.getElementById("add-dialog").open);
  await settle(page());
  assert.deepEqual(await texts(page(), "#sources .title"), ["Good Site"]);
  assert.equal(await page().inputValue("#add-address"), "");

  // Both held answers have their commands run: the slow add was cancelled.
  const start = Date.now();
  while ((await s.host.held()).length < 2) {
    assert.ok(Date.now() - start < 15000, "the held adds did not end");
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  letGo();
  await s.host.releaseAll();
  await settle(page());
  assert.equal(await dialogOpen(), false);
  assert.equal(await page().textContent("#add-error"), "");
  assert.equal(await page().inputValue("#add-address"), "");
  assert.deepEqual(await button(), { text: "Add", disabled: false });
  assert.deepEqual(await texts(page(), "#sources .title"), ["Good Site"]);
  const stored = await invoke(page(), "snapshot");
  assert.deepEqual(
    stored.value.sources.map((source) => source.title),
    ["Good Site"],
  );
  assert.deepEqual(s.errors, []);
});
