// The launch, the scope switches and the reader's table: the body of an
// async function that the window benchmark runs once the page has loaded,
// with `mode` ("empty", "launch", "library" or "reader") declared before it.
const bench = window.__bench;
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, what) => {
  for (const began = Date.now(); !test(); await sleep(10))
    if (Date.now() - began > 600000) throw new Error("waited ten minutes for " + what);
};
const out = {};
const mark = (name, after) => bench.marks.find((m) => m.name === name && m.at >= after);
// The launch: snapshot, drawing, refresh, snapshot again; seen by the parse
// hook, or by the page's marks when the hook sees no parse (a page that
// skips the reload after an empty refresh counts as launched five seconds
// after its first view).
const reloads = () => bench.marks.filter((m) => m.name === "tavlo:reloaded").length;
await until(() => $("#refresh") && !$("#refresh").disabled &&
  ((bench.parses.length >= 2 && bench.parses[1].drawn > 0) ||
   (mark("tavlo:first-view", 0) && (reloads() >= 2 || bench.epoch() - mark("tavlo:first-view", 0).at > 5000))),
  "the launch");
const marked = mark("tavlo:first-view", 0) !== undefined;
const first = bench.parses[0] ?? null;
out.page_start = performance.timeOrigin;
out.first_view = marked ? mark("tavlo:first-view", 0).at : first.drawn;
out.marked = marked ? 1 : 0;
// The page's own marks up to its first view, each at its first time.
for (const m of bench.marks)
  if (m.at <= out.first_view && !(("mark:" + m.name) in out)) out["mark:" + m.name] = m.at;
out.parsed = first ? 1 : 0;
if (first) {
  out.parse_start = first.start;
  out.parse_end = first.end;
  out.snapshot_chars = first.length;
}
const replies = await bench.probe("replies");
// The snapshot crosses in pieces: the answer that asked for them (the last
// small one called before the first piece), then the pieces. Of the
// answers called before the first parse (or the first view): the
// snapshot's size is the pieces' sum, its native time the asking answer's,
// and its hand-over ends with the last piece; none when the probe's record
// came late.
const before = first ? first.start : out.first_view;
const called = replies.filter((r) => r[1] / 1000 <= before).sort((a, b) => a[1] - b[1]);
const firstPiece = called.findIndex((r) => r[0] >= 1 << 18);
const pieces = firstPiece < 0 ? [] : called.slice(firstPiece);
const head = firstPiece > 0 ? called[firstPiece - 1] : pieces[0] ?? [0, 0, 0, 0];
out.snapshot_bytes = pieces.reduce((sum, r) => sum + r[0], 0);
out.snapshot_pieces = pieces.length;
[out.called, out.ready] = [head[1] / 1000, head[2] / 1000];
out.handed = pieces.reduce((last, r) => Math.max(last, r[3] / 1000), head[3] / 1000);
const memory = async (name) => {
  await sleep(3000);
  for (const [key, value] of Object.entries(await bench.probe("memory"))) out[name + "_" + key] = value;
};
await memory("loaded");
const timed = async (act) => {
  const began = performance.now();
  act();
  await bench.frame();
  return performance.now() - began;
};
const all = () => $('.nav[data-scope="all"]').click();
const today = () => $('.nav[data-scope="today"]').click();
if (mode === "library") {
  out.switch_all = await timed(all);
  const pane = $(".stream");
  out.scroll_end = await timed(() => { pane.scrollTop = pane.scrollHeight; });
  for (let tries = 0; pane.scrollTop + pane.clientHeight < pane.scrollHeight - 2 && tries < 100; ++tries)
    out.scroll_end += await timed(() => { pane.scrollTop = pane.scrollHeight; });
  out.switch_today = await timed(today);
  await memory("one_round");
  for (let k = 0; k < 3; ++k) {
    await timed(all);
    await timed(today);
  }
  await memory("four_rounds");
}
if (mode === "refresh") {
  // A refresh of the feeds the driver serves: when every healthy feed's
  // two new articles are in the page's library, when the refresh ends, the
  // longest the page's thread was held meanwhile, and the window's memory
  // at rest and at its peak (read every quarter of a second).
  const { view } = await import(new URL("state.js", location.href).href);
  const fresh = () => view.state.items.reduce((n, item) => n + (item.guid.startsWith("bench-news-") ? 1 : 0), 0);
  await memory("rest");
  const meter = bench.holdMeter();
  meter.watch();
  let peak = 0;
  const began = performance.now();
  const beganAt = bench.epoch();
  $("#refresh").click();
  await sleep(50);
  while ($("#refresh").disabled) {
    if (!out.news_shown && fresh() >= cfg_news) out.news_shown = performance.now() - began;
    if (!out.progress_shown && /\d+ of \d+/.test($("#refresh").textContent)) out.progress_shown = performance.now() - began;
    peak = Math.max(peak, (await bench.probe("memory")).pss);
    await sleep(250);
    if (performance.now() - began > 300000) throw new Error("the refresh took five minutes");
  }
  out.refresh_end = performance.now() - began;
  await until(() => mark("tavlo:reloaded", beganAt) && fresh() >= cfg_news, "the refresh's closing redraw");
  if (!out.news_shown) out.news_shown = performance.now() - began;
  peak = Math.max(peak, (await bench.probe("memory")).pss);
  out.held = meter.held();
  out.peak_pss = peak;
}
if (mode === "reader") {
  // The longest the page's thread is held (window_page_base.js).
  const { watch, held } = bench.holdMeter();
  out.longtask_api = bench.longTasks ? 1 : 0;
  // The body is in once its last node is the closing paragraph every
  // article here ends with (looked up by its title when the page adds
  // something after the body).
  const lastText = (node) => {
    while (node && node.lastChild) node = node.lastChild;
    return node ? node.textContent : "";
  };
  const bodyIn = (polls) => {
    const root = $("#article-body").shadowRoot;
    if (!root) return false;
    if (lastText(root) === "The end." || root.querySelector(".article-clipped")) return true;
    return polls % 20 === 19 && root.querySelector('[title="bench-end"]') !== null;
  };
  await until(() => (bench.parses.length >= 1 || mark("tavlo:first-view", 0)) && $("#refresh") &&
    !$("#refresh").disabled, "the launch");
  await sleep(1000);
  $('.nav[data-scope="saved"]').click();
  await until(() => $('#list [data-guid="bench-plain"]'), "the saved articles");
  const open = async (guid, title) => {
    await sleep(300);
    const row = $(`#list [data-guid="${guid}"]`);  // the stream is drawn anew on each open
    await bench.probe("peak-reset");
    watch();
    const began = performance.now();
    row.click();
    let polls = 0;
    for (const started = Date.now(); !($("#article-title").textContent === title && bodyIn(polls++)); await sleep(5))
      if (Date.now() - started > 900000) throw new Error("waited fifteen minutes for " + title);
    await bench.frame();
    const drawn = performance.now() - began;
    await sleep(500);  // a hold just after the frame counts too
    return [drawn, held(), (await bench.probe("memory")).web_peak];
  };
  const shapes = [["plain", "Plain article"], ["word", "One 1 MB word"], ["spans", "50,000 spans"],
    ["ordinary", "A 5 MB body"], ["note", "A 1 MB note"], ...BODY_LIMITS];
  for (const [name, title] of shapes) {
    if (name !== "plain") await open("bench-plain", "Plain article");
    [out[name + "_drawn"], out[name + "_held"], out[name + "_peak"]] = await open("bench-" + name, title);
  }
  // The pictures asked for while their article is open, and once it is left.
  await sleep(2000);
  out.pictures_open = await bench.probe("pictures");
  await open("bench-plain", "Plain article");
  const left = await bench.probe("pictures");
  await sleep(2500);  // three seconds after leaving, with the open's 500 ms
  out.pictures_leaving = (await bench.probe("pictures")) - left;
  await sleep(7000);
  out.pictures_left = (await bench.probe("pictures")) - left - out.pictures_leaving;
  // Listen on a 30,000-character article: the press, and the longest hold
  // in the two seconds after it.
  await open("bench-listen", "Thirty thousand characters");
  await sleep(500);
  watch();
  const pressed = performance.now();
  $("#listen").click();
  out.listen_press = performance.now() - pressed;
  await sleep(2000);
  out.listen_held = Math.max(held(), out.listen_press);
  out.listen_speaking = window.speechSynthesis?.speaking ? 1 : 0;
  if (out.listen_speaking) $("#listen").click();
}
if (mode === "library" || mode === "launch") {
  // One save (or unsave), from the reader pane: Save, then Read later.
  $("#list [data-guid]").click();
  await until(() => !$("#article").hidden, "the article");
  await sleep(1000);
  $("#save").click();
  const readLater = () => $('.save-choice[data-where=""]:not([data-new])');
  await until(readLater, "the save choices");
  const parses = bench.parses.length;
  const began = bench.epoch();
  readLater().click();
  if (marked) await until(() => mark("tavlo:reloaded", began), "the reload's mark");
  else await until(() => bench.parses.length > parses && bench.parses[parses].drawn > 0, "the reload");
  out.reload_after_save = (marked ? mark("tavlo:reloaded", began).at : bench.parses[parses].drawn) - began;
}
return JSON.stringify(out);
