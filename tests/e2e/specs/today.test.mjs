// Table-driven tests of the Today rules, run by Node's own test runner.
// ui/ has no package.json, so the module is loaded from its text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../../../ui/today.js', import.meta.url), 'utf8');
const today = await import(`data:text/javascript,${encodeURIComponent(source)}`);
const { liveAddresses, unreadBySource, newestFirst, feedGroups, everythingNew, unreadTally } = today;

const A = 'https://a.example/feed';
const B = 'https://b.example/feed';
const C = 'https://c.example/feed';
const GONE = 'https://gone.example/feed';

const src = (address, muted = false) => ({ address, title: address, muted });
const item = (guid, sourceAddress, published, isRead = false) => ({ guid, sourceAddress, published, isRead });
const paper = (guid, sourceAddress, published, isRead = false) => ({ ...item(guid, sourceAddress, published, isRead), isPaper: true });
const guids = (items) => items.map((entry) => entry.guid);
const groupView = (groups) =>
  groups.map((group) => ({
    address: group.source.address,
    unread: group.unread,
    items: guids(group.items),
    newest: guids(group.newest),
    latest: group.latest,
  }));

test('an empty snapshot gives empty answers', () => {
  assert.deepEqual([...liveAddresses([])], []);
  assert.equal(unreadBySource([]).size, 0);
  assert.deepEqual(feedGroups([], []), []);
  assert.deepEqual(everythingNew([], []), []);
  assert.deepEqual(unreadTally([], []), { bySource: new Map(), today: 0, all: 0, papers: 0 });
});

test('liveAddresses leaves out muted feeds', () => {
  assert.deepEqual([...liveAddresses([src(A), src(B, true), src(C)])], [A, C]);
});

test('unreadBySource counts every feed, muted and unsubscribed included', () => {
  const items = [item('1', A, 5), item('2', A, 4, true), item('3', B, 3), item('4', GONE, 2), item('5', C, 1, true)];
  const counts = unreadBySource(items);
  assert.deepEqual([...counts.entries()], [[A, 1], [B, 1], [GONE, 1]]);
  assert.equal(counts.has(C), false);
});

test('newestFirst is a stable copy', () => {
  const items = [item('x', A, 1), item('y', A, 3), item('z', A, 3), item('w', A, 2)];
  const before = guids(items);
  assert.deepEqual(guids(newestFirst(items)), ['y', 'z', 'w', 'x']);
  assert.deepEqual(guids(items), before);
});

const groupCases = [
  {
    name: 'feeds with unread articles first, by their newest unread article',
    sources: [src(A), src(B), src(C)],
    items: [item('a1', A, 900, true), item('b1', B, 500), item('a2', A, 300), item('c1', C, 100, true)],
    want: [
      { address: B, unread: 1, items: ['b1'], newest: ['b1'], latest: 500 },
      { address: A, unread: 1, items: ['a1', 'a2'], newest: ['a2', 'a1'], latest: 300 },
      { address: C, unread: 0, items: ['c1'], newest: ['c1'], latest: 100 },
    ],
  },
  {
    name: 'all-read feeds ordered by their newest article; ties keep the source order',
    sources: [src(A), src(B), src(C)],
    items: [item('c1', C, 50, true), item('b1', B, 70, true), item('a1', A, 50, true)],
    want: [
      { address: B, unread: 0, items: ['b1'], newest: ['b1'], latest: 70 },
      { address: A, unread: 0, items: ['a1'], newest: ['a1'], latest: 50 },
      { address: C, unread: 0, items: ['c1'], newest: ['c1'], latest: 50 },
    ],
  },
  {
    name: 'muted, empty and unknown feeds have no group',
    sources: [src(A, true), src(B), src(C)],
    items: [item('a1', A, 10), item('g1', GONE, 20), item('b1', B, 5)],
    want: [{ address: B, unread: 1, items: ['b1'], newest: ['b1'], latest: 5 }],
  },
  {
    name: 'dates below zero give latest 0',
    sources: [src(A)],
    items: [item('a1', A, -5), item('a2', A, -1, true)],
    want: [{ address: A, unread: 1, items: ['a1', 'a2'], newest: ['a1', 'a2'], latest: 0 }],
  },
  {
    name: 'newest holds every article, unread before read, equal dates in input order',
    sources: [src(A)],
    items: [
      item('r1', A, 9, true),
      item('u1', A, 7),
      item('u2', A, 7),
      item('r2', A, 7, true),
      item('u3', A, 1),
      item('u4', A, 8),
    ],
    want: [
      {
        address: A,
        unread: 4,
        items: ['r1', 'u1', 'u2', 'r2', 'u3', 'u4'],
        newest: ['u4', 'u1', 'u2', 'u3', 'r1', 'r2'],
        latest: 8,
      },
    ],
  },
];

for (const { name, sources, items, want } of groupCases) {
  test(`feedGroups: ${name}`, () => {
    const before = JSON.stringify({ sources, items });
    const groups = feedGroups(items, sources);
    assert.deepEqual(groupView(groups), want);
    for (const group of groups) assert.deepEqual(Object.keys(group), ['source', 'unread', 'items', 'newest', 'latest']);
    assert.equal(JSON.stringify({ sources, items }), before);
  });
}

test('groups sharing equal latest dates on the unread side keep the source order', () => {
  const sources = [src(A), src(B), src(C)];
  const items = [item('c1', C, 10), item('b1', B, 10), item('a1', A, 10)];
  assert.deepEqual(
    feedGroups(items, sources).map((group) => group.source.address),
    [A, B, C],
  );
});

const todayCases = [
  {
    name: 'unread articles of live feeds, newest first',
    keep: undefined,
    want: ['b2', 'a1', 'a3'],
  },
  {
    name: 'an opened article stays at its place after it was read',
    keep: new Set(['a2']),
    want: ['b2', 'a1', 'a2', 'a3'],
  },
  {
    name: 'keep does not bring back articles of muted or unknown feeds',
    keep: new Set(['m1', 'g1']),
    want: ['b2', 'a1', 'a3'],
  },
];

const todaySources = [src(A), src(B), src(C, true)];
const todayItems = [
  item('b2', B, 400),
  item('m1', C, 350),
  item('a1', A, 300),
  item('a2', A, 300, true),
  item('g1', GONE, 250),
  item('a3', A, 200),
  item('b1', B, 100, true),
];

for (const { name, keep, want } of todayCases) {
  test(`everythingNew: ${name}`, () => {
    const answer = keep === undefined ? everythingNew(todayItems, todaySources) : everythingNew(todayItems, todaySources, keep);
    assert.deepEqual(guids(answer), want);
  });
}

test('the badge counts unread articles of live feeds only, whatever was opened', () => {
  assert.equal(unreadTally(todayItems, todaySources).today, 3);
  assert.equal(unreadBySource(todayItems).get(C), 1);
  assert.equal(unreadBySource(todayItems).get(GONE), 1);
});

// The sidebar's counts from one pass: per feed as unreadBySource counts,
// Today's badge the live feeds' unread articles only, All and Papers every
// unread article, muted and unsubscribed feeds included.
const tallyCases = [
  {
    name: 'the Today articles',
    sources: todaySources,
    items: todayItems,
    want: { bySource: [[B, 1], [C, 1], [A, 2], [GONE, 1]], today: 3, all: 5, papers: 0 },
  },
  {
    name: 'papers of live, muted and unsubscribed feeds, read ones among them',
    sources: [src(A), src(B, true)],
    items: [paper('p1', A, 9), paper('p2', B, 8), paper('p3', A, 7, true), paper('p4', GONE, 6), item('w1', A, 5), item('w2', B, 4, true)],
    want: { bySource: [[A, 2], [B, 1], [GONE, 1]], today: 2, all: 4, papers: 3 },
  },
  {
    name: 'every article read',
    sources: [src(A)],
    items: [paper('p1', A, 2, true), item('w1', A, 1, true)],
    want: { bySource: [], today: 0, all: 0, papers: 0 },
  },
];

for (const { name, sources, items, want } of tallyCases) {
  test(`unreadTally: ${name}`, () => {
    const before = JSON.stringify({ sources, items });
    const tally = unreadTally(items, sources);
    assert.deepEqual({ ...tally, bySource: [...tally.bySource] }, want);
    assert.deepEqual([...tally.bySource], [...unreadBySource(items)]);
    assert.equal(JSON.stringify({ sources, items }), before);
  });
}
