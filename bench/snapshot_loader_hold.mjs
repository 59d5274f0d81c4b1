// How long the page's thread is held while the snapshot loader reads a large
// library, in headless Chromium through the test host: the page's `snapshot`
// call is answered with a generated envelope of N articles (about 900 bytes
// of JSON each, some of it outside Latin-1). For each N it prints
//  - JSON.parse of the text on the page's thread, for comparison;
//  - posting the text to a worker (the structured copy, on the page's thread);
//  - a first reading (every article anew) and a reading after one change
//    (every article but one kept): the whole time, and the longest the
//    page's thread was held meanwhile (the longest gap between two turns of
//    a MessageChannel ping-pong).
// Then the memory of the browser's processes over 200 readings.
//
//   cd tests/e2e && TAVLO_TEST_HOST=../../build/release/tests/e2e/tavlo_test_host \
//     node ../../bench/snapshot_loader_hold.mjs [N ...]
import { openPage } from "../tests/e2e/harness.mjs";
import { execFileSync } from "node:child_process";

const sizes = process.argv.slice(2).map(Number).filter(Boolean);
if (sizes.length === 0) sizes.push(50_000, 100_000);

const base = Date.UTC(2026, 0, 1);
function article(i, read = false) {
  return {
    guid: `https://journal${i % 300}.example.org/articles/${i}`,
    title: `A study of item ${i} \u2014 \u03b1\u03b2\u03b3 and more`,
    summary: "Observations of the near-infrared excess near 2.3 \u00b5m that the authors attribute to \u201cdust\u201d in the outer disc, with a model fitted to three epochs. ".repeat(3),
    content: "",
    author: "Nguyen T, M\u00fcller K, Okafor C",
    link: `https://journal${i % 300}.example.org/articles/${i}`,
    imageUrl: null,
    published: base - i * 60_000,
    isRead: read,
    isSaved: false,
    savedAt: null,
    note: null,
    doi: `10.1000/j.${i}`,
    pmid: null,
    journal: `Journal ${i % 300}`,
    pdfUrl: null,
    citationCount: i % 17,
    isOpenAccess: i % 3 === 0,
    sourceAddress: `https://journal${i % 300}.example.org/feed`,
    sourceTitle: `Journal ${i % 300}`,
    sourceIconUrl: null,
    isPaper: true,
  };
}
function envelope(n, changed = -1) {
  const items = [];
  for (let i = 0; i < n; i += 1) items.push(article(i, i === changed));
  const sources = Array.from({ length: 300 }, (_, k) => ({ address: `https://journal${k}.example.org/feed`, title: `Journal ${k}` }));
  return JSON.stringify({ ok: true, value: { sources, items, saved: items.slice(0, 2000), lists: [], syncFolder: null, lastSync: null } });
}

// The resident memory, in MB, of this program's Chromium processes: all of
// them, and the renderers (the page's process, its workers' threads in it).
function browserMemory() {
  const table = execFileSync("ps", ["-e", "-o", "pid=,ppid=,rss=,args="], { encoding: "utf8" })
    .trim()
    .split("\n")
    .map((line) => {
      const [pid, ppid, rss, ...args] = line.trim().split(/\s+/);
      return { pid: Number(pid), ppid: Number(ppid), rss: Number(rss), args: args.join(" ") };
    });
  const mine = new Set([process.pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const row of table) if (!mine.has(row.pid) && mine.has(row.ppid)) grew = mine.add(row.pid) && true;
  }
  const chromium = table.filter((row) => mine.has(row.pid) && row.args.includes("chromium"));
  const sum = (rows) => Math.round(rows.reduce((total, row) => total + row.rss, 0) / 1024);
  return `${sum(chromium)} MB (renderers ${sum(chromium.filter((row) => row.args.includes("--type=renderer")))} MB)`;
}

const s = await openPage();
let body = null;
await s.page.route("**/ipc", async (route) => {
  const message = JSON.parse(route.request().postData());
  if (message.cmd === "snapshot" && body !== null) return route.fulfill({ status: 200, contentType: "application/json", body });
  return route.continue();
});

const measure = (what) =>
  s.page.evaluate(async (what) => {
    const loader = await import(new URL("snapshot-loader.js", location.href).href);
    // The longest gap between two turns of a ping-pong on the page's thread.
    let longest = 0;
    let last = performance.now();
    let running = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    const began = performance.now();
    const current = what === "first" ? null : window.__loaded;
    window.__loaded = await loader.loadSnapshot(current);
    const took = performance.now() - began;
    running = false;
    return { took: Math.round(took), held: Math.round(longest) };
  }, what);

const figures = [];
for (const n of sizes) {
  body = envelope(n);
  const megabytes = Math.round(body.length / 1e6);
  const plain = await s.page.evaluate(async () => {
    const text = await window.tavlo.invokeText("snapshot");
    let began = performance.now();
    JSON.parse(text);
    const parse = performance.now() - began;
    const worker = new Worker(new URL("snapshot-worker.js", location.href));
    began = performance.now();
    worker.postMessage({ id: 0, text: "", prior: null, probe: text });
    const post = performance.now() - began;
    worker.terminate();
    return { parse: Math.round(parse), post: Math.round(post) };
  });
  const first = await measure("first");
  body = envelope(n, 7);
  const second = await measure("again");
  figures.push({ n, megabytes, ...plain, first, second });
  console.log(
    `${n} articles (${megabytes} MB): JSON.parse ${plain.parse} ms; posting the text ${plain.post} ms; ` +
      `first reading ${first.took} ms (held ${first.held} ms); after one change ${second.took} ms (held ${second.held} ms)`,
  );
}

// Memory over 200 readings of the smallest size, one article changed each time.
const n = Math.min(...sizes);
const rounds = 200;
const memory = [];
body = envelope(n);
await measure("first");
memory.push(`loaded: ${browserMemory()}`);
for (let round = 1; round <= rounds; round += 1) {
  body = envelope(n, round % n);
  await measure("again");
  if (round === 1 || round % 50 === 0) {
    await new Promise((r) => setTimeout(r, 12_000 * (round === rounds)));
    memory.push(`${round}: ${browserMemory()}`);
  }
}
console.log(`memory of the browser's processes over ${rounds} readings of ${n} articles (last after 12 s idle): ${memory.join(", ")}`);
await s.close();
