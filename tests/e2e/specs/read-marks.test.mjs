// Read marks shown before the store has them, run by Node's own test runner:
// every copy of an article is marked (in `items` and in `saved`, a guid
// listed twice too), taking one change back leaves the others' marks, and a
// change still pending is laid over the next snapshot's own objects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../../../ui/changes.js', import.meta.url), 'utf8');
const { applyChanges, readChange, takeBack, prepareIndex } = await import(
  `data:text/javascript,${encodeURIComponent(source)}`
);

const article = (guid, isRead = false) => ({ guid, isRead, title: `Story ${guid}` });
const snapshot = (items, saved = []) => ({ sources: [], items, saved, lists: [] });
const readOf = (list) => list.filter((item) => item.isRead).map((item) => item.guid);

// As the page does: the pending changes laid over the snapshot, in order.
const show = (base, changes) => applyChanges(base, changes).state;

test('a read change marks every copy of its articles, and taking it back unmarks only what it marked', () => {
  const cases = [
    { name: 'items and saved', items: ['a', 'b', 'c', 'd'], saved: ['b', 'e'], reads: ['b', 'e', 'x'], read: ['a'] },
    { name: 'a guid listed twice', items: ['a', 'b', 'a', 'c'], saved: ['c', 'c'], reads: ['a', 'c'], read: [] },
    { name: 'nothing to mark', items: ['a'], saved: [], reads: ['a'], read: ['a'] },
  ];
  for (const { name, items, saved, reads, read } of cases) {
    for (const indexed of [false, true]) {
      const base = snapshot(
        items.map((guid) => article(guid, read.includes(guid))),
        saved.map((guid) => article(guid, read.includes(guid))),
      );
      if (indexed) assert.equal(prepareIndex(base), true);
      const change = readChange(reads);
      show(base, [change]);
      const wanted = (guids) => guids.filter((guid) => reads.includes(guid) || read.includes(guid));
      assert.deepEqual(readOf(base.items), wanted(items), `${name}: items`);
      assert.deepEqual(readOf(base.saved), wanted(saved), `${name}: saved`);
      takeBack(change);
      assert.deepEqual(readOf(base.items), items.filter((guid) => read.includes(guid)), `${name}: items taken back`);
      assert.deepEqual(readOf(base.saved), saved.filter((guid) => read.includes(guid)), `${name}: saved taken back`);
    }
  }
});

test('changes that mark the same articles keep each other marked when one is taken back', () => {
  const base = snapshot(['a', 'b', 'c'].map((guid) => article(guid)), [article('b')]);
  const first = readChange(['a', 'b']);
  const second = readChange(['b', 'c']);
  for (const [gone, stays, left] of [
    [first, second, ['b', 'c']],
    [second, first, ['a', 'b']],
  ]) {
    show(base, [first, second]);
    takeBack(gone);
    show(base, [stays]);
    assert.deepEqual(readOf(base.items), left);
    assert.deepEqual(readOf(base.saved), ['b']);
    takeBack(stays);
    assert.deepEqual(readOf(base.items), []);
  }
});

test('a pending change is laid over the next snapshot, whose objects are its own', () => {
  const old = snapshot([article('a'), article('b')]);
  const change = readChange(['b']);
  show(old, [change]);
  // The reload keeps a's object and brings a new one for b, and a new article.
  const next = snapshot([article('n'), old.items[0], article('b')]);
  show(next, [change]);
  assert.deepEqual(readOf(next.items), ['b']);
  takeBack(change);
  assert.deepEqual(readOf(next.items), []);
});
