// How long the page's thread is held while the snapshot loader reads a large
// library, in headless Chromium through the test host: the host's library is
// seeded, through a shared library file and a sync, with N saved articles
// (each in the snapshot twice, among the articles and the saved ones; some
// text outside Latin-1), sizes in increasing order. For each N it prints
//  - JSON.parse of the text on the page's thread, for comparison;
//  - posting the text to a worker (the structured copy, on the page's thread);
//  - the text alone, as the test host hands it over (a fetch);
//  - a first reading (every article anew) and a reading after one change
//    (every article but one kept): the whole time, the longest the page's
//    thread was held meanwhile (the longest gap between two turns of a
//    MessageChannel ping-pong), and the longest after the text was in (the
//    loader's own part).
// Then the memory of the browser's processes over 200 readings (ROUNDS=n
// for another count; PLAIN=1 reads them with JSON.parse on the page's
// thread instead, to compare).
//
//   cd tests/e2e && TAVLO_TEST_HOST=../../build/release/tests/e2e/tavlo_test_host \
//     node ../../bench/snapshot_loader_hold.mjs [N ...]
import { openPage } from "../tests/e2e/harness.mjs";
import { invoke, libraryFolder, savedItem, source } from "../tests/e2e/library.mjs";
import { execFileSync } from "node:child_process";

const sizes = process.argv.slice(2).map(Number).filter(Boolean);
if (sizes.length === 0) sizes.push(50_000, 100_000);

// A shared library of n saved articles, about 900 bytes of JSON each in the
// snapshot (twice: among the articles and the saved ones).
function seeded(n) {
  const now = Date.now();
  const sources = Array.from({ length: 300 }, (_, k) => source({ address: `http://127.0.0.1:9/journal${k}.xml`, title: `Journal ${k}` }));
  const saved = [];
  for (let i = 0; i < n; i += 1) {
    saved.push(
      savedItem({
        guid: `https://journal${i % 300}.example.org/articles/${i}`,
        title: `A study of item ${i} \u2014 \u03b1\u03b2\u03b3 and more`,
        summary: "Observations of the near-infrared excess near 2.3 \u00b5m that the authors attribute to \u201cdust\u201d in the outer disc. ".repeat(2),
        author: "Nguyen T, M\u00fcller K, Okafor C",
        link: `https://journal${i % 300}.example.org/articles/${i}`,
        published: now - i * 60_000,
        savedAt: now - i * 1000,
        doi: `10.1000/j.${i}`,
        journal: `Journal ${i % 300}`,
        sourceAddress: `http://127.0.0.1:9/journal${i % 300}.xml`,
        sourceTitle: `Journal ${i % 300}`,
        isPaper: true,
      }),
    );
  }
  return libraryFolder({ sources, saved });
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
// `what` run on the page, timed, with the longest gap between two turns of
// a ping-pong on the page's thread meanwhile.
const measure = (what) =>
  s.page.evaluate(async (what) => {
    const loader = await import(new URL("snapshot-loader.js", location.href).href);
    const gaps = [];
    let last = performance.now();
    let running = true;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const now = performance.now();
      gaps.push([last, now - last]);
      last = now;
      if (running) channel.port2.postMessage(0);
    };
    channel.port2.postMessage(0);
    const began = performance.now();
    if (what === "text") await window.tavlo.invokeText("snapshot");
    else if (what === "plain") window.__loaded = JSON.parse(await window.tavlo.invokeText("snapshot")).value;
    else window.__loaded = await loader.loadSnapshot(what === "first" ? null : window.__loaded);
    const took = performance.now() - began;
    running = false;
    // A port with a listener lives on until closed, and its record of gaps
    // with it.
    channel.port1.close();
    // The loader's own holds: those that began after the text was in.
    const marks = performance.getEntriesByName("tavlo:snapshot-text");
    const textAt = what === "text" || marks.length === 0 ? 0 : marks[marks.length - 1].startTime;
    const longest = (from) => Math.round(gaps.reduce((most, [at, gap]) => (at >= from && gap > most ? gap : most), 0));
    return { took: Math.round(took), held: longest(0), loaderHeld: longest(textAt) };
  }, what);

// Only the articles seeded so far are in the library: the sizes grow.
let seededSoFar = 0;
let round = 0;
const change = async () => {
  round += 1;
  const guid = "https://journal7.example.org/articles/7";
  const done = await invoke(s.page, "set_read", { guid, read: round % 2 === 1 });
  if (!done.ok) throw new Error(done.error);
};
for (const n of sizes.sort((x, y) => x - y)) {
  const folder = seeded(n);
  for (const command of ["set_sync_folder", "sync_now"]) {
    const done = await invoke(s.page, command, command === "sync_now" ? {} : { folder });
    if (!done.ok) throw new Error(`${command}: ${done.error}`);
  }
  seededSoFar = n;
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
    return { parse: Math.round(parse), post: Math.round(post), megabytes: Math.round(text.length / 1e6) };
  });
  const text = await measure("text");
  const first = await measure("first");
  await change();
  const second = await measure("again");
  console.log(
    `${n} saved articles (${plain.megabytes} million characters): on the page's thread JSON.parse ${plain.parse} ms, posting the whole text ${plain.post} ms; ` +
      `the text alone from the host ${text.took} ms (held ${text.held} ms); ` +
      `first reading ${first.took} ms (held ${first.held} ms, after the text was in ${first.loaderHeld} ms); ` +
      `after one change ${second.took} ms (held ${second.held} ms, after the text was in ${second.loaderHeld} ms)`,
  );
}

// Memory over the readings, one article changed before each; the last
// figure after the idle worker has gone. Beside the processes' resident
// memory, the page's JavaScript heap in use after a full collection: what
// the page really keeps, apart from what the allocators have not yet given
// back.
const rounds = Number(process.env.ROUNDS ?? 200);
const cdp = await s.page.context().newCDPSession(s.page);
const sample = async () => {
  await cdp.send("HeapProfiler.collectGarbage");
  const heap = await s.page.evaluate(() => Math.round(performance.memory.usedJSHeapSize / 1e6));
  return `${browserMemory()}, page heap ${heap} MB`;
};
const memory = [`loaded: ${await sample()}`];
let longestHold = 0;
for (let at = 1; at <= rounds; at += 1) {
  await change();
  const reading = await measure(process.env.PLAIN ? "plain" : "again");
  longestHold = Math.max(longestHold, reading.loaderHeld);
  if (at === 1 || at % 50 === 0 || at === rounds) memory.push(`${at}: ${await sample()}`);
}
await new Promise((r) => setTimeout(r, 12_000));
memory.push(`idle: ${await sample()}`);
console.log(`memory of the browser's processes over ${rounds} readings of ${seededSoFar} saved articles: ${memory.join(", ")}`);
console.log(`the longest hold of the loader in those readings, after the text was in: ${longestHold} ms`);
await s.close();
