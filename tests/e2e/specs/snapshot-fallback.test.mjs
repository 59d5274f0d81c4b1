// The snapshot loader under Node's own test runner: without a worker it reads
// the text itself, and with the worker's script run in a stand-in worker it
// keeps exactly the unchanged articles, over several batches, and trusts
// nothing after a worker failed. ui/ has no package.json, so the modules are
// loaded from their text, each test with a loader of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const uiUrl = (name) => new URL(`../../../ui/${name}`, import.meta.url);
const text = (name) => readFileSync(uiUrl(name), 'utf8');
const asModule = (source) => `data:text/javascript,${encodeURIComponent(source)}`;

// The shell's answer to the next `snapshot` calls: an envelope's text,
// handed over in pieces of a megabyte. The shell's envelope is ASCII, so
// none of its cuts falls inside a pair of surrogates; nor do these.
let answers = [];
function inPieces(text, length = 1 << 20) {
  const out = [];
  for (let at = 0; at < text.length; ) {
    let end = Math.min(at + length, text.length);
    if (end < text.length && /[\ud800-\udbff]/.test(text[end - 1])) end += end - 1 > at ? -1 : 1;
    out.push(text.slice(at, end));
    at = end;
  }
  return out.length > 0 ? out : [''];
}
let pieceLength = 1 << 20;
globalThis.window = { tavlo: { invokePieces: async () => inPieces(answers.shift(), pieceLength) } };
const bridgeUrl = asModule(text('bridge.js'));

// The idle worker's timer must not hold the test run open.
const setTimer = globalThis.setTimeout;
globalThis.setTimeout = (run, ms, ...rest) => {
  const timer = setTimer(run, ms, ...rest);
  if (ms >= 1000) timer.unref();
  return timer;
};

let loaders = 0;
async function freshLoader() {
  loaders += 1;
  const source = text('snapshot-loader.js')
    .replace(/from '\.\/bridge\.js'/, `from ${JSON.stringify(bridgeUrl)}`)
    .replace('import.meta.url', JSON.stringify(uiUrl('snapshot-loader.js').href));
  return import(asModule(`${source}\n// loader ${loaders}`));
}

// A worker that runs the page's worker script in this thread, each message a
// task of its own; `control.failAt` makes the nth message of a reading an
// error event instead, and `control.sent` counts a reading's messages.
const workerSource = text('snapshot-worker.js');
// The lengths of the pieces of text posted to stand-in workers, and how
// many of them ended inside a pair of surrogates.
const pieces = Object.assign([], { cutInPairs: 0 });
function standInWorker({ control = { failAt: Infinity }, made = [] } = {}) {
  let sent = 0;
  return class StandIn extends EventTarget {
    constructor(url) {
      super();
      sent = 0;
      made.push(String(url));
      const deliver = (event) => setTimer(() => this.dispatchEvent(event), 0);
      this.scope = {
        postMessage: (data, transfer) => {
          sent += 1;
          control.sent = sent;
          if (sent === control.failAt) return deliver(new Event('error'));
          const event = new Event('message');
          event.data = structuredClone(data, { transfer });
          deliver(event);
        },
      };
      new Function('self', workerSource)(this.scope);
    }

    postMessage(data) {
      // A reading's messages follow its beginning.
      if (data.begin || typeof data.text === 'string') sent = 0;
      if (typeof data.part === 'string') {
        pieces.push(data.part.length);
        if (/[\ud800-\udbff]$/.test(data.part)) pieces.cutInPairs += 1;
      }
      const copy = structuredClone(data);
      setTimer(() => this.scope.onmessage({ data: copy }), 0);
    }

    terminate() {}
  };
}

const envelope = (value) => JSON.stringify({ ok: true, value });
const article = (guid, fields = {}) => ({ guid, title: `Story ${guid}`, isRead: false, note: null, ...fields });
const snapshotOf = (items, saved = []) => ({ sources: [{ address: 'a' }], items, saved, lists: [], syncFolder: null, lastSync: 5 });

async function load(loader, value, current) {
  answers.push(envelope(value));
  return loader.loadSnapshot(current);
}

// Which articles of `loaded` are the objects of `current` (the first of a
// guid there), by guid.
const keptOf = (loaded, current, name = 'items') => {
  const before = new Map();
  for (const item of current?.[name] ?? []) if (!before.has(item.guid)) before.set(item.guid, item);
  return loaded[name].filter((item) => before.get(item.guid) === item).map((item) => item.guid);
};

test('without a worker the text is read here, every article anew, refusals as a call gives them', async () => {
  delete globalThis.Worker;
  const loader = await freshLoader();
  const value = snapshotOf([article('a'), article('b')], [article('a', { isSaved: true })]);
  const first = await load(loader, value, null);
  assert.deepEqual(first, value);
  assert.deepEqual(Object.keys(first), Object.keys(value));
  const second = await load(loader, value, first);
  assert.deepEqual(second, value);
  assert.deepEqual(keptOf(second, first), []);
  answers.push(JSON.stringify({ ok: false, error: 'the library is busy' }));
  await assert.rejects(loader.loadSnapshot(second), (error) => error === 'the library is busy');
  answers.push('not an envelope');
  await assert.rejects(loader.loadSnapshot(second), SyntaxError);
});

// Steps against the worker's script: each the next snapshot, and the guids
// that must be kept from the one delivered before.
// Enough articles, and long enough, for several batches both when they come
// whole and when they are kept.
const many = Array.from({ length: 12_000 }, (_, i) => article(`g${i}`, { summary: `${i} `.repeat(30) }));
const cases = [
  { name: 'the first reading', items: many, keep: [] },
  { name: 'nothing changed, over several batches', items: many, keep: many.map((a) => a.guid) },
  {
    name: 'one read mark, one new article ahead of all, one gone',
    items: [article('new'), ...many.slice(0, 4000).map((a) => (a.guid === 'g7' ? { ...a, isRead: true } : a))],
    keep: many.slice(0, 4000).map((a) => a.guid).filter((g) => g !== 'g7'),
  },
  {
    name: 'a field added and a field taken away are changes; a reorder is not',
    items: [article('g9', { note: 'n' }), ...many.slice(10, 20).reverse(), { guid: 'g8', title: 'Story g8', isRead: false }],
    keep: many.slice(10, 20).reverse().map((a) => a.guid),
  },
  {
    name: 'a text sent in pieces: a body of 2.5 million characters, pairs of surrogates across the cuts',
    items: [article('long', { content: 'ü'.repeat(2_500_000) + '😀'.repeat(800_000) }), ...many.slice(10, 20).reverse()],
    keep: many.slice(10, 20).reverse().map((a) => a.guid),
  },
  {
    name: 'the long body again, and one changed at its end',
    items: [
      article('long', { content: 'ü'.repeat(2_500_000) + '😀'.repeat(800_000) }),
      article('longer', { content: 'ü'.repeat(2_500_000) }),
      ...many.slice(10, 20),
    ],
    keep: ['long', ...many.slice(10, 20).map((a) => a.guid)],
  },
  {
    name: 'articles without a guid of their own always come anew',
    items: [many[10], many[10], { title: 'no guid' }, article(''), article('x\u0000y'), many[11]],
    keep: ['g10', 'g11'],
  },
  {
    name: 'the same again: only the first of a guid, and only with a usable guid, is kept',
    items: [many[10], many[10], { title: 'no guid' }, article(''), article('x\u0000y'), many[11]],
    keep: ['g10', 'g11'],
  },
  {
    name: 'articles whose fields could run together',
    items: [
      article('s1', { a: 'xb', c: 1 }),
      article('s2', { a: '1' }),
      article('s3', { a: null }),
      article('s4', { a: true }),
      article('s5', { authors: ['ab'] }),
      article('s6', { a: 0.3 }),
      article('s7', { a: 1, b: 2 }),
      article('s8', { a: 'same' }),
    ],
    keep: [],
  },
  {
    name: 'each changed so that only its fields\' bounds or kinds differ, but the last',
    items: [
      article('s1', { a: 'x', bc: 1 }),
      article('s2', { a: 1 }),
      article('s3', { a: 'null' }),
      article('s4', { a: 1 }),
      article('s5', { authors: ['a', 'b'] }),
      article('s6', { a: 0.1 + 0.2 }),
      article('s7', { b: 2, a: 1 }),
      article('s8', { a: 'same' }),
    ],
    keep: ['s8'],
  },
];

test('the worker keeps exactly the articles whose content did not change', async () => {
  const made = [];
  globalThis.Worker = standInWorker({ made });
  const loader = await freshLoader();
  let current = null;
  for (const step of cases) {
    const value = snapshotOf(step.items.map((a) => structuredClone(a)), [article('g11', { isSaved: true })]);
    const loaded = await load(loader, value, current);
    assert.deepEqual(loaded, value, step.name);
    assert.deepEqual(Object.keys(loaded), Object.keys(value), step.name);
    const kept = keptOf(loaded, current);
    // A guid that comes twice is kept once, at its first place.
    assert.deepEqual(kept, step.keep, step.name);
    if (current) assert.deepEqual(keptOf(loaded, current, 'saved'), ['g11'], step.name);
    current = loaded;
  }
  assert.ok(pieces.length >= 8, `pieces: ${pieces.length}`);
  assert.equal(pieces.cutInPairs, 0);
  // The saved article and the listed one of the same guid stay two objects.
  assert.notEqual(current.saved[0], current.items.find((a) => a.guid === 'g11'));
  assert.ok(made.length >= 1 && made.every((url) => url.endsWith('/ui/snapshot-worker.js')), made.join());
});

test('only the snapshot delivered last is compared against, and a refusal changes nothing', async () => {
  globalThis.Worker = standInWorker();
  const loader = await freshLoader();
  const value = snapshotOf([article('a'), article('b')]);
  const first = await load(loader, value, null);
  assert.deepEqual(keptOf(await load(loader, value, structuredClone(first)), first), []);
  const delivered = await load(loader, value, first);
  answers.push(JSON.stringify({ ok: false, error: 'the library is busy' }));
  await assert.rejects(loader.loadSnapshot(delivered), (error) => error === 'the library is busy');
  assert.deepEqual(keptOf(await load(loader, value, delivered), delivered), ['a', 'b']);
  // A list the page changed in length is not compared against.
  const again = await load(loader, value, delivered);
  again.items.pop();
  assert.deepEqual(keptOf(await load(loader, value, again), again), []);
});

test('after a worker failed, the text is read here and nothing of the record is trusted', async () => {
  const many = Array.from({ length: 4500 }, (_, i) => article(`f${i}`, { summary: 'x'.repeat(300) }));
  const value = snapshotOf(many);
  const changed = snapshotOf(many.map((a) => ({ ...a, isRead: true })));
  // Every article changed: several batches, the snapshot's message and the
  // record's. The worker fails at the first batch, the third, the
  // snapshot's message, or the record's (after the snapshot is delivered).
  const counting = { failAt: Infinity };
  globalThis.Worker = standInWorker({ control: counting });
  const counted = await freshLoader();
  await load(counted, changed, await load(counted, value, null));
  const messages = counting.sent;
  assert.ok(messages >= 5, `messages: ${messages}`);
  for (const failAt of [1, 3, messages - 1, messages]) {
    const control = { failAt: Infinity };
    globalThis.Worker = standInWorker({ control });
    const loader = await freshLoader();
    const base = await load(loader, value, null);
    control.failAt = failAt;
    const failed = await load(loader, changed, base);
    assert.deepEqual(failed, changed, `fail at ${failAt}`);
    control.failAt = Infinity;
    const after = await load(loader, changed, failed);
    assert.deepEqual(after, changed);
    assert.deepEqual(keptOf(after, failed), [], `fail at ${failAt}: the record was reset`);
    assert.equal(keptOf(await load(loader, changed, after), after).length, many.length, `fail at ${failAt}`);
  }
});

test('the pieces go to the worker as the shell hands them over, and the reading is the same', async () => {
  globalThis.Worker = standInWorker();
  const loader = await freshLoader();
  const plain = globalThis.window.tavlo.invokePieces;
  const value = snapshotOf(many, [article('g11', { isSaved: true })]);
  let handed = 0;
  let postedMeanwhile = [];
  const posted = pieces.length;
  // The shell's pieces, a task apart, each given as it comes.
  globalThis.window.tavlo.invokePieces = async (command, args, onPiece) => {
    const parts = inPieces(answers.shift(), 1 << 18);
    for (const [index, part] of parts.entries()) {
      await new Promise((resolve) => setTimer(resolve, 0));
      onPiece(index, part);
      handed += 1;
      postedMeanwhile.push(pieces.length - posted);
    }
    return parts;
  };
  try {
    const first = await load(loader, value, null);
    assert.deepEqual(first, value);
    assert.ok(handed >= 8, `pieces: ${handed}`);
    // Each piece went to the worker when it came, and none went twice.
    assert.deepEqual(postedMeanwhile, Array.from({ length: handed }, (_, i) => i + 1));
    assert.equal(pieces.length - posted, handed);
    // The record made after the snapshot was delivered serves the next one.
    const second = await load(loader, value, first);
    assert.deepEqual(second, value);
    assert.equal(keptOf(second, first).length, many.length);
    // A shell that hands over only some of them one by one: the rest go at the end.
    globalThis.window.tavlo.invokePieces = async (command, args, onPiece) => {
      const parts = inPieces(answers.shift(), 1 << 18);
      onPiece(0, parts[0]);
      onPiece(2, parts[2]);
      return parts;
    };
    const third = await load(loader, value, second);
    assert.deepEqual(third, value);
    assert.equal(keptOf(third, second).length, many.length);
  } finally {
    globalThis.window.tavlo.invokePieces = plain;
  }
});

// Envelopes of hard shapes, each handed over in pieces of many lengths
// (down to one character, so that a cut falls everywhere, inside escapes
// too): what is read equals JSON.parse of the whole text, and a second
// reading of the same text keeps every article of a usable guid.
const hard = {
  sources: [{ address: 'a', title: 'items ] } [ {' }],
  items: [
    article('q1', { title: 'a "quoted" title', summary: '\\"} ], {"guid":"fake"}' }),
    article('q2', { summary: '\\\\', note: '\\' }),
    article('q3', { summary: '\\\\\\"', authors: ['a', { items: [1, { saved: [] }] }] }),
    article('q4', { items: [{ guid: 'inner' }], saved: { items: [] }, value: { items: [2] } }),
    article('q5', { summary: '😀 ü \u0000 \n' }),
    { guid: 'q6' },
  ],
  saved: [article('q1', { title: 'a "quoted" title', isSaved: true })],
  lists: [{ name: 'items', items: ['q1', 'q2'] }],
  syncFolder: '[{"items":[]}]',
  lastSync: 5,
};
// The shell's own layout: each article of the two lists on a line.
const lines = (list) => (list.length === 0 ? '[]' : `[\n${list.map((item) => JSON.stringify(item)).join(',\n')}\n]`);
const lined = (value) =>
  JSON.stringify({ ok: true, value: { ...value, items: '@items', saved: '@saved' } })
    .replace('"@items"', () => lines(value.items))
    .replace('"@saved"', () => lines(value.saved));
const texts = [
  { name: 'the shell\'s own shape', text: lined(hard) },
  { name: 'the shell\'s shape, compact', text: envelope(hard) },
  { name: 'lines, one list empty', text: lined({ ...hard, saved: [] }) },
  { name: 'lines, a list of lines inside another value', text: lined(hard).replace('"lists":[{"name":"items","items":[', '"lists":[{"name":"items","items":[\n') },
  { name: 'lines, and the list again after them', text: lined(hard).replace('"lists":', '"items":[],"lists":') },
  { name: 'lines, two articles on one', text: lined(hard).replace(',\n{"guid":"q2"', ',{"guid":"q2"') },
  { name: 'lines, a number among the articles', text: lined({ ...hard, items: [article('n1'), article('n2'), 1, article('n3')] }) },
  { name: 'spaces and new lines between everything', text: JSON.stringify({ ok: true, value: hard }, null, 2) },
  { name: 'empty lists, and no saved', text: envelope({ ...hard, items: [], saved: undefined }) },
  { name: 'items null', text: envelope({ ...hard, items: null }) },
  { name: 'items of numbers', text: envelope({ ...hard, items: [1, 2] }) },
  { name: 'an article that is an array', text: envelope({ ...hard, items: [[1], article('x')] }) },
  { name: 'a list key written with an escape', text: envelope(hard).replace('"items":[{', '"\\u0069tems":[{') },
  { name: 'the list twice', text: envelope(hard).replace('"lists":', '"items":[],"lists":') },
  { name: 'ok first or last', text: JSON.stringify({ value: hard, ok: true }) },
];

test('the text read as it comes equals the whole text read at once, cut anywhere', async () => {
  const made = [];
  globalThis.Worker = standInWorker({ made });
  const loader = await freshLoader();
  try {
    for (const { name, text } of texts) {
      const expected = JSON.parse(text).value;
      for (const length of [1, 2, 7, 64, 1 << 18]) {
        pieceLength = length;
        answers.push(text);
        const loaded = await loader.loadSnapshot(null);
        assert.deepEqual(loaded, expected, `${name}, pieces of ${length}`);
        answers.push(text);
        const again = await loader.loadSnapshot(loaded);
        assert.deepEqual(again, expected, `${name}, pieces of ${length}, again`);
        const articles = Array.isArray(expected.items) && expected.items.every((item) => item && typeof item === 'object' && !Array.isArray(item));
        if (articles) {
          const guids = [...new Set(expected.items.map((item) => item.guid))];
          assert.deepEqual(keptOf(again, loaded), guids, `${name}, pieces of ${length}: kept`);
        }
      }
    }
    // Texts that are not whole fail as a call would, cut anywhere.
    const broken = [
      envelope(hard).slice(0, -1),
      envelope(hard).slice(0, 200),
      envelope(hard) + 'x',
      lined(hard).slice(0, -1),
      lined(hard).replace('\n],"saved"', ',\n],"saved"'),
      lined(hard).replace('\n],"lists"', ',\n],"lists"'),
      lined(hard).replace(',\n{"guid":"q2"', '\n{"guid":"q2"'),
      lined(hard).replace(',\n{"guid":"q2"', ',\n1,\n{"guid":"q2"').replace('{"guid":"q2"', '{"guid":"q2"x'),
    ];
    for (const text of broken) {
      for (const length of [1, 64]) {
        pieceLength = length;
        answers.push(text);
        await assert.rejects(loader.loadSnapshot(null), SyntaxError);
      }
    }
    pieceLength = 5;
    answers.push(JSON.stringify({ ok: false, error: 'the library is "busy" [ {' }));
    await assert.rejects(loader.loadSnapshot(null), (error) => error === 'the library is "busy" [ {');
    // The worker read every one of them: none failed and left it to the page.
    assert.equal(made.length, 1);
  } finally {
    pieceLength = 1 << 20;
  }
});

test('a text that stops fitting after batches went ahead is read again whole, the batches dropped', async () => {
  const made = [];
  globalThis.Worker = standInWorker({ made });
  const loader = await freshLoader();
  // An article line that begins with a space: still JSON, not the shell's layout.
  const value = { ...hard, items: [...many.slice(0, 3000), article('after')] };
  const text = lined(value).replace('\n{"guid":"after"', '\n {"guid":"after"');
  try {
    pieceLength = 1 << 16;
    answers.push(text);
    const loaded = await loader.loadSnapshot(null);
    assert.deepEqual(loaded, JSON.parse(text).value);
    answers.push(lined(hard));
    const next = await loader.loadSnapshot(loaded);
    assert.deepEqual(next, hard);
    assert.equal(made.length, 1, 'no worker failed');
  } finally {
    pieceLength = 1 << 20;
  }
});

test('a worker that cannot be made leaves the reading to the page', async () => {
  globalThis.Worker = class {
    constructor() {
      throw new Error('refused by the policy');
    }
  };
  const loader = await freshLoader();
  const value = snapshotOf([article('a')]);
  assert.deepEqual(await load(loader, value, null), value);
  delete globalThis.Worker;
});
