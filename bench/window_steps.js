// The table of steps (mode "steps"), the memory over a long session (mode
// "memory") and the empty window's memory (mode "bare"): the body of an
// async function that the window benchmark runs once the page has loaded,
// with `mode` and `cfg` (the driver's figures) declared before it. Nothing
// here looks at how the page reads its snapshot: the launch and every reload
// are seen by the page's marks, the effects by the page's elements, at
// animation frames.
const bench = window.__bench;
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
const frame = () => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
const until = async (test, what, limit) => {
  for (const began = Date.now(); ; await sleep(10)) {
    let ok = false;
    try { ok = test(); } catch { ok = false; }
    if (ok) return;
    if (Date.now() - began > limit) throw new Error(`no ${what} in ${Math.round(limit / 1000)} s`);
  }
};
const marked = (name, since) => performance.getEntriesByName(name, "mark").some((e) => e.startTime >= since);
const out = {};

// The ticker: a chain of setTimeout(0) and one of animation frames. The
// longest time the page's thread was held is the largest gap between two
// timeout ticks less the timer's own 4 ms, or between two frames less one
// frame, whichever is larger. The first gap runs from the start, so that
// the input's own handler, run before the first tick, counts.
// `recent` is the same since it was last taken.
const chain = () => ({ last: 0, gap: 0, recent: 0 });
const tick = { turn: 0, timeout: chain(), frame: chain() };
const startHeld = () => {
  const turn = ++tick.turn;
  const now = performance.now();
  // A chain notes the gap since its last beat, then beats again by `next`.
  const beat = (c, next) => {
    Object.assign(c, { last: now, gap: 0, recent: 0 });
    const on = () => {
      if (tick.turn !== turn) return;
      const now = performance.now();
      if (c.last) {
        c.gap = Math.max(c.gap, now - c.last);
        c.recent = Math.max(c.recent, now - c.last);
      }
      c.last = now;
      next(on);
    };
    next(on);
  };
  beat(tick.timeout, (on) => setTimeout(on, 0));
  beat(tick.frame, (on) => requestAnimationFrame(on));
};
let frameMs = 1000 / 60;
const heldNow = () => Math.max(0, tick.timeout.gap - 4, tick.frame.gap - frameMs);
const takeRecent = () => {
  const held = Math.max(0, tick.timeout.recent - 4, tick.frame.recent - frameMs);
  tick.timeout.recent = 0;
  tick.frame.recent = 0;
  return held;
};
const stopHeld = () => {
  const held = heldNow();
  ++tick.turn;
  return held;
};

// The page is quiet once no tick is held past 50 ms for `calm` ms; false
// when it was not within `limit` ms (a loaded machine).
const quiet = async (calm = 1000, limit = 30000) => {
  const began = performance.now();
  for (;;) {
    startHeld();
    await sleep(calm);
    const held = stopHeld();
    if (held <= 50) return true;
    if (performance.now() - began > limit) return false;
  }
};

// The time after which the first animation frame that found `shown` true
// was painted, or null past `limit` ms. Looked at in each frame's callback:
// what is true then is what that frame paints. When `seen` is given,
// `seen.frame` tells when that frame's callbacks began.
const untilShown = (shown, limit, seen = {}) =>
  new Promise((resolve) => {
    const began = performance.now();
    const look = () => {
      let ok = false;
      try { ok = shown(); } catch { ok = false; }
      if (ok) {
        seen.frame = performance.now();
        return setTimeout(() => resolve(performance.now()), 0);
      }
      if (performance.now() - began > limit) return resolve(null);
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });

// One timed step: from the input to the frame that shows its effect, and
// the longest hold from the input until the page is quiet again (work
// deferred past the frame, a reload after an optimistic change, counts).
const timed = async (input, shown, what, limit = 60000) => {
  startHeld();
  const began = performance.now();
  const epoch = bench.epoch();
  await input();
  const seen = {};
  const drawn = await untilShown(shown, limit, seen);
  if (drawn === null) {
    stopHeld();
    throw new Error(`no frame showed ${what} in ${limit / 1000} s`);
  }
  const calmBegan = performance.now();
  takeRecent();
  // Quiet: no hold over 50 ms for a second, at most 30 s.
  for (let calm = performance.now(); performance.now() - calm < 1000 && performance.now() - calmBegan < 30000; ) {
    await sleep(100);
    if (takeRecent() > 50) calm = performance.now();
  }
  const held = stopHeld();
  // The window's first draw of the view once that frame began: when it reached the screen.
  const windowAt = await bench.probe(`draw-after:${performance.timeOrigin + seen.frame}`);
  const result = { ms: drawn - began, held, began, epoch, drawn };
  if (windowAt !== null) Object.assign(result, { windowAt, window: windowAt - epoch });
  return result;
};

const steps = {};
const step = async (name, run) => {
  try {
    if (!(await quiet())) out.unquiet = (out.unquiet ?? 0) + 1;
    const r = await run();
    for (const [key, value] of Object.entries(r)) if (typeof value === "number") out[`${name}.${key}`] = value;
  } catch (error) {
    out[`na.${name}`] = String(error?.message ?? error);
  }
};

const rowsDrawn = () => $$("#list [data-guid]");
const entries = () => rowsDrawn().filter((row) => !row.closest(".feed-group"));
const titleOf = (row) => (row.querySelector(".headline") ?? row).textContent.trim();
const rowOf = (guid) => $(`#list [data-guid="${CSS.escape(guid)}"]`);
const inAll = () => $("#stream-title")?.textContent.trim() === "All articles" && !$("#list .feed-group") && entries().length > 0;
const memory = async (name) => {
  await sleep(2000);
  for (const [key, value] of Object.entries(await bench.probe("memory"))) out[`${name}.${key}`] = value;
};

// The launch: the first view, then its refresh and the reload after it.
// A page that skips the reload after a refresh that brought nothing is
// taken as launched five seconds after its first view, Refresh enabled.
await until(() => marked("tavlo:first-view", 0) && $("#refresh") && !$("#refresh").disabled &&
  (performance.getEntriesByName("tavlo:reloaded", "mark").length >= 2 ||
   performance.now() - performance.getEntriesByName("tavlo:first-view", "mark")[0].startTime > 5000),
  "launch (first view, refresh, reload)", 600000);
out.first_view = performance.timeOrigin + performance.getEntriesByName("tavlo:first-view", "mark")[0].startTime;
await quiet(1000, 120000);
{
  // The frame time at rest.
  const gaps = [];
  let last = 0;
  await new Promise((done) => {
    const look = (now) => {
      if (last) gaps.push(now - last);
      last = now;
      if (gaps.length < 30) requestAnimationFrame(look);
      else done();
    };
    requestAnimationFrame(look);
  });
  gaps.sort((a, b) => a - b);
  frameMs = gaps[15];
  out.frame_ms = frameMs;
}

const goAll = async () => {
  $('.nav[data-scope="all"]').click();
  await until(inAll, "All articles", 60000);
  await frame();
};

if (mode === "steps") {
  await step("switch_all", () =>
    timed(() => $('.nav[data-scope="all"]').click(), inAll, "All articles' rows"));
  if (!inAll()) await goAll().catch(() => {});

  await step("open", async () => {
    const row = entries()[2];
    if (!row) throw new Error("no row to open");
    const title = titleOf(row);
    return timed(() => row.click(), () => $("#article-title").textContent.trim() === title, "the article's title");
  });

  await step("save", async () => {
    const row = entries().find((r, k) => k > 3 && !/\u00b7 saved/.test(r.textContent));
    if (!row) throw new Error("no unsaved row drawn");
    const guid = row.dataset.guid;
    const title = titleOf(row);
    row.click();
    await until(() => $("#article-title").textContent.trim() === title && !$("#article").hidden, "article to save", 60000);
    await quiet();
    $("#save").click();
    const readLater = () => $('.save-choice[data-where=""]:not([data-new])');
    await until(readLater, "save choices", 30000);
    await frame();
    const before = rowOf(guid)?.querySelector(".meta")?.textContent ?? null;
    return timed(() => readLater().click(), () => {
      if ($("#save").textContent.trim() !== "Saved") return false;
      const now = rowOf(guid);
      if (!now) return true;  // the row went out of the drawn rows: the button tells
      const meta = now.querySelector(".meta")?.textContent ?? now.textContent;
      return /\u00b7 saved/.test(meta) || (before !== null && meta !== before);
    }, '"Saved" and the row saved');
  });

  await step("search", async () => {
    const field = $("#search");
    const unread = $("#unread-only");
    // Every article of All, so that what the list shows for each key is known.
    if (unread.checked) {
      unread.checked = false;
      unread.dispatchEvent(new Event("change", { bubbles: true }));
    }
    $(".stream").scrollTop = 0;
    await until(inAll, "All articles", 60000);
    await quiet();
    const query = cfg.query;
    const expect = cfg.expect;  // the first five rows for each key
    const shownKey = () => {
      const first = rowsDrawn().slice(0, 5).map((r) => r.dataset.guid).join("\n");
      for (let k = sent - 1; k >= 0; --k) if (expect[k].join("\n") === first) return k;
      return -1;
    };
    let sent = 0;
    const at = [];
    const caught = [];
    let lastFrame = 0;  // when the frame that first showed the last key began
    startHeld();
    const t0 = performance.now() + 10;
    await new Promise((done) => {
      const press = () => {
        at[sent] = t0 + 150 * sent;
        field.value = query.slice(0, sent + 1);
        ++sent;
        field.dispatchEvent(new Event("input", { bubbles: true }));
        if (sent < query.length) setTimeout(press, Math.max(0, t0 + 150 * sent - performance.now()));
      };
      setTimeout(press, Math.max(0, t0 - performance.now()));
      const look = () => {
        const k = shownKey();
        if (k >= 0) {
          const now = performance.now();
          if (k === query.length - 1 && lastFrame === 0) lastFrame = now;
          setTimeout(() => {
            const painted = performance.now();
            for (let j = 0; j <= k; ++j) if (caught[j] === undefined) caught[j] = painted;
          }, 0);
        }
        if (caught[query.length - 1] !== undefined) return done();
        if (performance.now() - t0 > 60000) return done();
        requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    });
    await sleep(20);
    const last = query.length - 1;
    if (caught[last] === undefined) {
      stopHeld();
      throw new Error(`the list never showed "${query}" in 60 s`);
    }
    await sleep(1000);
    const held = stopHeld();
    let worst = 0;
    for (let j = 0; j <= last; ++j) worst = Math.max(worst, (caught[j] ?? caught[last]) - at[j]);
    const same = expect.filter((e, k) => k > 0 && e.join() === expect[k - 1].join()).length;
    // The list as it was.
    field.value = "";
    field.dispatchEvent(new Event("input", { bubbles: true }));
    unread.checked = true;
    unread.dispatchEvent(new Event("change", { bubbles: true }));
    await until(inAll, "All articles again", 60000);
    const windowAt = await bench.probe(`draw-after:${performance.timeOrigin + lastFrame}`);
    const result = { ms: caught[last] - at[last], worst, held, same };
    if (windowAt !== null) result.window = windowAt - (performance.timeOrigin + at[last]);
    return result;
  });

  await step("refresh_scroll", async () => {
    const pane = $(".stream");
    pane.scrollTop = 0;
    let scrolling = true;
    const scroll = () => {
      if (!scrolling) return;
      pane.scrollTop = pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 2 ? 0 : pane.scrollTop + 40;
      requestAnimationFrame(scroll);
    };
    requestAnimationFrame(scroll);
    await sleep(500);
    let began = 0;
    let enabled = null;
    try {
      return await timed(() => {
        began = performance.now();
        $("#refresh").click();
        untilShown(() => !$("#refresh").disabled, 60000).then((at) => { enabled = at; });
      }, () => marked("tavlo:reloaded", began) && !$("#refresh").disabled, 'the "tavlo:reloaded" mark');
    } catch (error) {
      const when = enabled === null ? "never" : `${Math.round(enabled - began)} ms after the click`;
      throw new Error(`${error.message} (Refresh enabled again: ${when})`);
    } finally {
      scrolling = false;
    }
  });

  await step("mark_all", async () => {
    if (!inAll()) await goAll();
    $(".stream").scrollTop = 0;
    await frame();
    if (!$("#unread-only").checked) throw new Error("Unread only is off");
    if (!entries().some((r) => !r.classList.contains("read"))) throw new Error("no unread row drawn");
    return timed(() => $("#mark-all").click(), () =>
      ($("#list").textContent.includes("Nothing unread here.")) ||
      (entries().length > 0 && entries().every((r) => r.classList.contains("read"))), "the rows read");
  });

  await step("unsubscribe", async () => {
    const selector = `#sources [data-source="${CSS.escape(cfg.big)}"]`;
    const row = $(selector);
    if (!row) throw new Error("the large feed's row is not drawn");
    // The window's process answers the confirmation box with OK as soon as
    // it shows, and tells when it did.
    await bench.probe("confirm");
    const r = await timed(() => row.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })),
      () => !$(selector), "the feed's row gone", 120000);
    const answered = await bench.probe("confirmed");
    if (!answered) throw new Error("the confirmation box was never answered");
    // From the answer in the box: the question's own time is the person's.
    const result = { ms: r.drawn - (answered - performance.timeOrigin), from_menu: r.ms, held: r.held };
    if (r.windowAt !== undefined) result.window = r.windowAt - answered;
    return result;
  });
}

// Once the reader stops, the window has the page's engine collect. The level
// after loading is read after the first collection that follows it, as the
// level after the idle minute is, so that the two compare.
const collected = async (since) => {
  for (let waited = 0; Number(await bench.probe("collects")) <= since && waited < 30000; waited += 250) await sleep(250);
};
if (mode === "memory" || mode === "bare") {
  await collected(Number(await bench.probe("collects")));
  await memory("loaded");
}

// Each phase ends with its figures; a phase that fails says why, and the
// figures before it stand.
if (mode === "memory") try {
  const limit = 120000;
  const feeds = $$("#sources [data-source]").filter((r) => r.dataset.source !== cfg.big).slice(0, 5).map((r) => r.dataset.source);
  let began = performance.now();
  for (let round = 0; round < cfg.rounds; ++round) {
    await goAll();
    $('.nav[data-scope="today"]').click();
    await until(() => $("#stream-title").textContent.trim() === "Today", "Today", limit);
    await frame();
    const address = feeds[round % feeds.length];
    const row = $(`#sources [data-source="${CSS.escape(address)}"]`);
    const name = row.querySelector(".title")?.textContent.trim() ?? "";
    row.click();
    await until(() => $("#stream-title").textContent.trim().startsWith(name), "heading of the feed", limit);
    await frame();
  }
  out.rounds_s = (performance.now() - began) / 1000;
  await memory("rounds");
  began = performance.now();
  for (let k = 0; k < cfg.reloads; ++k) {
    const at = performance.now();
    await until(() => !$("#refresh").disabled, "Refresh enabled", limit);
    $("#refresh").click();
    await until(() => marked("tavlo:reloaded", at) && !$("#refresh").disabled, "the reload", limit);
  }
  out.reloads_s = (performance.now() - began) / 1000;
  await memory("reloads");
  await goAll();
  began = performance.now();
  for (let k = 0; k < cfg.opens; ++k) {
    const rows = entries().slice(0, 20);
    const row = rows[k % rows.length];
    const title = titleOf(row);
    row.click();
    await until(() => $("#article-title").textContent.trim() === title, "the article", limit);
    // A different article each time: the same one again draws nothing new.
    if (rows.length < 2) throw new Error("fewer than two rows to open");
  }
  out.opens_s = (performance.now() - began) / 1000;
  await memory("opens");
  const beforeIdle = Number(await bench.probe("collects"));
  await sleep(60000);
  await memory("idle");
  out.idle_collects = Number(await bench.probe("collects")) - beforeIdle;
} catch (error) {
  out["na.memory"] = String(error?.message ?? error);
}
return JSON.stringify(out);
