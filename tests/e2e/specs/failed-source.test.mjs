// A feed whose last refresh failed is marked in the sidebar, with the stored
// error text in its tooltip and in the name screen readers announce; the
// mark goes once a refresh reaches it again.
import assert from "node:assert/strict";
import http from "node:http";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, libraryFolder, recordCalls, relaunch, rss, settle, source, waitForCalls } from "../library.mjs";

const now = Date.now();
const feedOf = (name) =>
  rss({
    title: name,
    link: `https://${name.toLowerCase()}.example/`,
    items: [{ guid: `${name}-1`, title: `${name} story`, summary: "Text", published: now - 60000 }],
  });

// A feed server whose /flaky.xml answers 404 while `failing` is set.
let failing = false;
const server = http.createServer((request, response) => {
  const path = new URL(request.url, "http://127.0.0.1").pathname;
  if (path === "/flaky.xml" && failing) {
    response.writeHead(404);
    response.end("gone for now");
    return;
  }
  const body = { "/flaky.xml": feedOf("Flaky"), "/steady.xml": feedOf("Steady") }[path];
  response.writeHead(body ? 200 : 404, { "Content-Type": "application/rss+xml; charset=utf-8" });
  response.end(body ?? "");
});

let s;
let calls;
let base;
const page = () => s.page;

// A port nobody listens on: bound, noted, closed.
async function closedPort() {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

async function pressRefresh() {
  calls.clear();
  await page().click("#refresh");
  await waitForCalls(calls, (names) => {
    const refresh = names.indexOf("refresh");
    return refresh >= 0 && names.indexOf("snapshot", refresh) > refresh;
  });
  await page().waitForFunction(() => !document.getElementById("refresh").disabled);
  await settle(page());
}

const row = (address) => page().locator(`#sources .feed[data-source="${address}"]`);

before(async () => {
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  assert.ok(base.startsWith("http://127.0.0.1:"));
  s = await openPage();
  calls = recordCalls(s.page);
  // The first launch may be over before the calls are recorded: launch again.
  await relaunch(s.page, calls);
  for (const name of ["flaky", "steady"]) {
    const added = await invoke(page(), "add_source", { input: `${base}/${name}.xml` });
    assert.ok(added.ok, added.error);
  }
  await pressRefresh();
});

after(async () => {
  await s?.close();
  await new Promise((resolve) => server.close(resolve));
});

test("feeds whose fetch succeeded carry no mark", async () => {
  assert.equal(await page().locator("#sources .feed").count(), 2);
  assert.equal(await page().locator("#sources .failed-mark").count(), 0);
  assert.equal(await row(`${base}/flaky.xml`).getAttribute("title"), "Flaky");
  assert.deepEqual(s.errors, []);
});

test("a failed refresh marks its feed, with the error on hover and for screen readers", async () => {
  failing = true;
  await pressRefresh();
  const flaky = row(`${base}/flaky.xml`);
  const text = "The last refresh failed: the server answered 404";
  assert.match(await flaky.getAttribute("class"), /\bfailed\b/);
  assert.equal(await flaky.getAttribute("title"), `Flaky\n${text}`);
  assert.equal(await flaky.locator(".failed-mark").getAttribute("aria-label"), text);
  assert.ok(await flaky.locator(".failed-mark").isVisible());
  // The button's accessible name carries the failure.
  assert.equal(await page().getByRole("button", { name: new RegExp(`Flaky.*${text}`) }).count(), 1);
  // The healthy feed is untouched, and the feed's articles stay.
  assert.equal(await row(`${base}/steady.xml`).locator(".failed-mark").count(), 0);
  assert.doesNotMatch(await row(`${base}/steady.xml`).getAttribute("class"), /\bfailed\b/);
  const snapshot = await invoke(page(), "snapshot", {});
  assert.equal(snapshot.value.items.filter((item) => item.sourceAddress === `${base}/flaky.xml`).length, 1);
  assert.deepEqual(
    snapshot.value.sources.map((entry) => entry.lastError),
    ["the server answered 404", null],
  );
  // A failed feed is drawn like the others when it is the selected one.
  await flaky.click();
  assert.match(await flaky.getAttribute("class"), /\bselected\b/);
  assert.ok(await flaky.locator(".failed-mark").isVisible());
  assert.deepEqual(s.errors, []);
});

test("the mark goes once the feed is fetched again", async () => {
  failing = false;
  await pressRefresh();
  const flaky = row(`${base}/flaky.xml`);
  assert.equal(await flaky.locator(".failed-mark").count(), 0);
  assert.doesNotMatch(await flaky.getAttribute("class"), /\bfailed\b/);
  assert.equal(await flaky.getAttribute("title"), "Flaky");
  assert.deepEqual(s.errors, []);
});

test("an error text is shown as text, never as markup", async () => {
  // A feed from the shared file whose server is gone: its address, with
  // characters markup would read, comes back in the error text.
  const port = await closedPort();
  const address = `http://127.0.0.1:${port}/gone.xml?a=1&b=<2>`;
  const folder = libraryFolder({ sources: [source({ address, title: "Gone & <b>bold</b>" })] });
  assert.ok((await invoke(page(), "set_sync_folder", { folder })).ok);
  assert.ok((await invoke(page(), "sync_now", {})).ok);
  await pressRefresh();
  const snapshot = await invoke(page(), "snapshot", {});
  const stored = snapshot.value.sources.find((entry) => entry.title.startsWith("Gone")).lastError;
  assert.ok(stored.startsWith(`http://127.0.0.1:${port}/gone.xml?a=1&b=%3C2%3E: Connection Failed`), stored);
  const gone = page().locator("#sources .feed.failed", { hasText: "Gone & <b>bold</b>" });
  assert.equal(await gone.locator(".failed-mark").getAttribute("aria-label"), `The last refresh failed: ${stored}`);
  assert.equal(await gone.locator("b").count(), 0);
  assert.deepEqual(s.errors, []);
});
