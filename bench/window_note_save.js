const bench = window.__bench;
const $ = (selector) => document.querySelector(selector);
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const until = async (test, what, limit = 300000) => {
  for (const started = Date.now(); !test(); await sleep(5))
    if (Date.now() - started > limit) throw new Error("gave up waiting for " + what);
};
const out = {};
// The first gap runs from the input, so that a frame held back from the
// press on counts.
const meter = bench.holdMeter();
const watch = () => meter.watch(true);
const held = meter.held;
// The time after the input of the first frame painted with `shown` true.
const frameWith = (shown, began) =>
  new Promise((done, fail) => {
    const look = () => {
      if (shown()) return setTimeout(() => done(performance.now() - began), 0);
      if (performance.now() - began > 300000) return fail(new Error("no frame showed it in five minutes"));
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
const reloads = () => performance.getEntriesByName("tavlo:reloaded").length;
const noteBlock = () => $("#article-body").shadowRoot?.querySelector(".article-note") ?? null;
await until(() => reloads() > 0 && $("#refresh") && !$("#refresh").disabled, "the launch");
await sleep(1000);
$('.nav[data-scope="saved"]').click();
await until(() => $('#list [data-guid="bench-plain"]'), "the saved articles");
const saveNote = async (name, guid, title, typed) => {
  $(`#list [data-guid="${guid}"]`).click();
  await until(() => $("#article-title").textContent === title, title);
  await sleep(1500);
  let began = performance.now();
  $("#note").click();
  out[name + "_box"] = await frameWith(() => $("#note-dialog").open, began);
  await sleep(500);
  if (typed !== null) $("#note-text").value = typed;
  const seen = reloads();
  watch();
  began = performance.now();
  $("#note-save").click();
  out[name + "_drawn"] = await frameWith(
    () => !$("#note-dialog").open && (typed === null || noteBlock()?.textContent === "Note" + typed), began);
  await until(() => reloads() > seen, "the reload after the save");
  await sleep(1000);
  out[name + "_held"] = held();
};
await saveNote("unchanged", "bench-note", "A 1 MB note", null);
await saveNote("edited", "bench-plain", "Plain article",
  "An ordinary note on the article, a sentence or two long, written again and saved: " + Date.now());
return JSON.stringify(out);
