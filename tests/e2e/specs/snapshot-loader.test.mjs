// The snapshot read by the page's loader: the same content as the command's
// answer, the page's own article objects kept where nothing of them
// changed, refusals passed on untouched, and the reading done in the worker.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { openPage } from "../harness.mjs";
import { invoke, recordCalls, rss, startFeedServer, waitForLaunch } from "../library.mjs";

const DAY = 86_400_000;
const now = Date.now();
const article = (guid, age, fields = {}) => ({ guid, title: `Story ${guid}`, summary: `About ${guid}`, published: now - age * DAY, ...fields });

// Feed A gains an article (the newest of all, so every other one moves down
// a place) in one step of the table below.
const feedA = { title: "Feed A", link: "https://a.example/", items: [article("a1", 1), article("a2", 2), article("a3", 3)] };
const feedB = { title: "Feed B", link: "https://b.example/", items: [article("b1", 1.5), article("b2", 2.5)] };
const documents = {};
const serve = () => {
  documents["/a.xml"] = rss(feedA);
  documents["/b.xml"] = rss(feedB);
};

let s;
let feeds;
before(async () => {
  serve();
  feeds = await startFeedServer(documents);
  s = await openPage();
  const calls = recordCalls(s.page);
  await s.page.reload();
  await waitForLaunch(s.page, calls);
  for (const name of ["/a.xml", "/b.xml"]) {
    const added = await invoke(s.page, "add_source", { input: feeds.url(name) });
    assert.equal(added.ok, true, JSON.stringify(added));
  }
});
after(async () => {
  await s?.close();
  await feeds?.close();
});

// One reading by the loader in the page, against the command's own answer:
// `from` names the snapshot passed as the page's current one ("last": the
// one the loader delivered last; "copy": a deep copy of it; "none": null).
// Answers the content check, which articles are the page's own objects, which
// of them had changed in content, and how often the worker read the text.
function load(from = "last") {
  return s.page.evaluate(async (from) => {
    const loader = await import(new URL("snapshot-loader.js", location.href).href);
    const previous = window.__loaded ?? null;
    const current = from === "last" ? previous : from === "copy" ? structuredClone(previous) : null;
    const marks = performance.getEntriesByName("tavlo:parsed-aside").length;
    let loaded;
    try {
      loaded = await loader.loadSnapshot(current);
    } catch (error) {
      return { rejected: error };
    }
    const answer = JSON.parse(await window.tavlo.invokeText("snapshot"));
    const same = JSON.stringify(loaded) === JSON.stringify(answer.value);
    const lists = {};
    for (const name of ["items", "saved"]) {
      const before = new Map((current?.[name] ?? []).map((item) => [item.guid, item]));
      const kept = [];
      const unchanged = [];
      for (const item of loaded[name]) {
        const was = before.get(item.guid);
        if (was === item) kept.push(item.guid);
        if (was !== undefined && JSON.stringify(was) === JSON.stringify(item)) unchanged.push(item.guid);
      }
      lists[name] = { guids: loaded[name].map((item) => item.guid), kept, unchanged };
    }
    window.__loaded = loaded;
    return {
      same,
      keys: Object.keys(loaded).join(","),
      answerKeys: Object.keys(answer.value).join(","),
      lists,
      parsedAside: performance.getEntriesByName("tavlo:parsed-aside").length - marks,
    };
  }, from);
}

const guidOf = async (title) => {
  const answer = await invoke(s.page, "snapshot");
  return answer.value.items.find((item) => item.title === title).guid;
};

// Each change, then a reading: the content is the command's, and exactly the
// articles whose content did not change are the page's own objects.
const steps = [
  { name: "the first reading, with nothing to keep", from: "none", change: async () => [] },
  { name: "a reading with nothing changed", change: async () => [] },
  {
    name: "a note",
    change: async () => {
      const guid = await guidOf("Story a2");
      assert.equal((await invoke(s.page, "set_note", { guid, note: "kept for later" })).ok, true);
      return [guid];
    },
  },
  {
    name: "a read mark",
    change: async () => {
      const guid = await guidOf("Story b1");
      assert.equal((await invoke(s.page, "set_read", { guid, read: true })).ok, true);
      return [guid];
    },
  },
  {
    name: "a saved article, which joins the saved ones",
    change: async () => {
      const guid = await guidOf("Story a3");
      assert.equal((await invoke(s.page, "set_saved", { guid, saved: true })).ok, true);
      return [guid];
    },
  },
  {
    name: "a new article from a refresh, ahead of all others",
    change: async () => {
      feedA.items.unshift(article("a0", 0.5));
      serve();
      assert.equal((await invoke(s.page, "refresh")).ok, true);
      return [];
    },
    added: ["Story a0"],
  },
  {
    name: "an unsubscribe",
    change: async () => {
      assert.equal((await invoke(s.page, "delete_source", { address: feeds.url("/b.xml") })).ok, true);
      return [];
    },
    gone: ["Story b1", "Story b2"],
  },
];

test("each reading holds what the command answers, and keeps exactly the unchanged articles", async () => {
  let previous = null;
  for (const step of steps) {
    const changedGuids = await step.change();
    const result = await load(step.from ?? "last");
    assert.equal(result.rejected, undefined, step.name);
    assert.ok(result.same, `${step.name}: the content differs from the command's answer`);
    assert.equal(result.keys, result.answerKeys, step.name);
    assert.equal(result.parsedAside, 1, `${step.name}: the worker did not read the text`);
    for (const name of ["items", "saved"]) {
      const list = result.lists[name];
      assert.deepEqual(list.kept, list.unchanged, `${step.name}: ${name} kept`);
    }
    const items = result.lists.items;
    if (step.from === "none") assert.deepEqual(items.kept, []);
    if (previous) {
      // What the step changed is new; every other article that stayed is kept.
      for (const guid of changedGuids) assert.ok(!items.kept.includes(guid), `${step.name}: ${guid} kept`);
      const stayed = previous.filter((guid) => items.guids.includes(guid) && !changedGuids.includes(guid));
      assert.deepEqual(items.kept, stayed, `${step.name}: the unchanged articles`);
    }
    if (step.added) assert.equal(items.guids.length, previous.length + step.added.length, step.name);
    if (step.gone) assert.equal(items.guids.length, previous.length - step.gone.length, step.name);
    previous = items.guids;
  }
  // The saved article's two objects: one in the saved ones, another in items.
  const distinct = await s.page.evaluate(() => {
    const saved = window.__loaded.saved[0];
    return saved !== undefined && window.__loaded.items.find((item) => item.guid === saved.guid) !== saved;
  });
  assert.ok(distinct);
  assert.deepEqual(s.errors, []);
});

test("a reading against anything but the snapshot delivered last keeps nothing", async () => {
  const copied = await load("copy");
  assert.ok(copied.same);
  assert.deepEqual(copied.lists.items.kept, []);
  assert.ok(copied.lists.items.unchanged.length > 0);
  // ... and the next reading against that one keeps everything again.
  const again = await load("last");
  assert.deepEqual(again.lists.items.kept, again.lists.items.guids);
  assert.deepEqual(again.lists.saved.kept, again.lists.saved.guids);
});

test("a refused snapshot rejects with its text, and the next reading still keeps what it may", async () => {
  await s.host.fail("snapshot", "the library is busy");
  const refused = await load("last");
  assert.deepEqual(refused, { rejected: "the library is busy" });
  const guid = await guidOf("Story a1");
  assert.equal((await invoke(s.page, "set_read", { guid, read: true })).ok, true);
  const next = await load("last");
  assert.ok(next.same);
  assert.equal(next.parsedAside, 1);
  assert.deepEqual(
    next.lists.items.kept,
    next.lists.items.guids.filter((g) => g !== guid),
  );
});

test("the page's own reload goes through the loader and keeps the stream's articles", async () => {
  // The page's reload once, so that its state is what the loader delivered
  // last, then again.
  const kept = await s.page.evaluate(async () => {
    const actions = await import(new URL("actions.js", location.href).href);
    const { view } = await import(new URL("state.js", location.href).href);
    await actions.reload();
    const marks = performance.getEntriesByName("tavlo:parsed-aside").length;
    const before = view.state.items.slice();
    await actions.reload();
    const after = view.state.items;
    return {
      parsedAside: performance.getEntriesByName("tavlo:parsed-aside").length - marks,
      allKept: after.length === before.length && after.every((item, i) => item === before[i]),
    };
  });
  assert.deepEqual(kept, { parsedAside: 1, allKept: true });
  assert.deepEqual(s.errors, []);
});

test("invokeText hands over the envelope's text unread, a refusal's too", async () => {
  await s.host.fail("snapshot", 'the library is "busy"');
  const texts = await s.page.evaluate(async () => [
    await window.tavlo.invokeText("snapshot"),
    await window.tavlo.invokeText("set_read", { guid: "g" }),
    await window.tavlo.invokeText("window.title"),
  ]);
  assert.equal(texts[0], JSON.stringify({ ok: false, error: 'the library is "busy"' }));
  assert.equal(JSON.parse(texts[1]).ok, false);
  assert.equal(texts[2], JSON.stringify({ ok: true, value: "Tavlo" }));
});

// Edits that leave an article's text as long as it was: only its content
// tells them apart, and such an article comes anew all the same.
const sameLength = [
  {
    name: "a note of the same length",
    before: (guid) => invoke(s.page, "set_note", { guid, note: "first note" }),
    after: (guid) => invoke(s.page, "set_note", { guid, note: "other note" }),
  },
  {
    name: "a title of the same length from a refresh",
    before: async () => ({ ok: true }),
    after: async () => {
      feedA.items.find((item) => item.guid === "a2").title = "Story A2";
      serve();
      return invoke(s.page, "refresh");
    },
  },
];

test("an article edited to a text of the same length is read anew, not kept", async () => {
  const textOf = async (guid) => JSON.stringify((await invoke(s.page, "snapshot")).value.items.find((item) => item.guid === guid));
  for (const { name, before, after } of sameLength) {
    const guid = await guidOf("Story a2");
    assert.equal((await before(guid)).ok, true, name);
    const first = await load("last");
    assert.ok(first.same, name);
    const was = await textOf(guid);
    assert.equal((await after(guid)).ok, true, name);
    const now = await textOf(guid);
    assert.ok(now !== was && now.length === was.length, `${name}: ${was} -> ${now}`);
    const result = await load("last");
    assert.ok(result.same, `${name}: the content differs from the command's answer`);
    const items = result.lists.items;
    assert.ok(!items.kept.includes(guid), `${name}: the edited article was kept`);
    assert.deepEqual(items.kept, items.unchanged, `${name}: kept`);
    assert.deepEqual(items.kept, items.guids.filter((g) => g !== guid), `${name}: the others kept`);
  }
  assert.deepEqual(s.errors, []);
});

test("invokePieces gives each piece as it comes, in order, and a failing taker fails the call", async () => {
  // Long summaries make the snapshot several of the host's pieces.
  documents["/long.xml"] = rss({
    title: "Long",
    link: "https://long.example/",
    items: Array.from({ length: 1200 }, (_, i) => article(`long${i}`, 0.2, { summary: `word${i} `.repeat(300) })),
  });
  assert.equal((await invoke(s.page, "add_source", { input: feeds.url("/long.xml") })).ok, true);
  const result = await s.page.evaluate(async () => {
    const given = [];
    const pieces = await window.tavlo.invokePieces("snapshot", undefined, (index, text) => given.push([index, text]));
    const calls = [];
    const thrown = await window.tavlo
      .invokePieces("snapshot", undefined, (index) => {
        calls.push(index);
        if (index === 1) throw new Error("the taker failed");
      })
      .then(() => "answered", (error) => String(error && error.message));
    // The other lanes' pieces come in meanwhile; none is given after the failure.
    await new Promise((resolve) => setTimeout(resolve, 500));
    return {
      count: pieces.length,
      inOrder: given.every(([index], at) => index === at),
      same: given.length === pieces.length && given.every(([, text], at) => text === pieces[at]),
      whole: JSON.parse(`{"ok":true,"value":${pieces.join("")}}`).ok,
      thrown,
      calls: calls.join(),
    };
  });
  assert.ok(result.count >= 3, `pieces: ${result.count}`);
  assert.deepEqual(
    { ...result, count: 0 },
    { count: 0, inOrder: true, same: true, whole: true, thrown: "the taker failed", calls: "0,1" },
  );
});
