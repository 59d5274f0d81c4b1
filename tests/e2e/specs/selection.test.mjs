// The stream's selection against the plain rule, run by Node's own test
// runner. ui/ has no package.json, so the modules are loaded from their text
// (selection.js imports today.js, handed to it by its data address).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const text = (name) => readFileSync(new URL(`../../../ui/${name}`, import.meta.url), 'utf8');
const asModule = (source) => `data:text/javascript,${encodeURIComponent(source)}`;
const todayUrl = asModule(text('today.js'));
const selectionSource = text('selection.js').replace(/from '\.\/today\.js'/, `from ${JSON.stringify(todayUrl)}`);
const { visibleItems } = await import(asModule(selectionSource));

const SEARCHED = ['title', 'summary', 'author', 'journal', 'note', 'sourceTitle'];

// The rule as it reads: every field lowered at every search.
const plainSearch = (items, query) => {
  const needle = query.trim().toLowerCase();
  if (!needle) return items;
  return items.filter((item) => SEARCHED.some((field) => (item[field] ?? '').toLowerCase().includes(needle)));
};

const WORDS = ['Cortex', 'ÉCOLE', 'straße', 'İstanbul', 'neuron', 'Δέλτα', 'ﬁsh', 'cortical', 'CORTEX'];

// A library far taller than any window, its texts drawn from words whose
// lower case is not plain ASCII lowering; some fields missing or null.
function library(count) {
  const items = [];
  for (let i = 0; i < count; i += 1) {
    const word = (k) => WORDS[(i * 7 + k * 3) % WORDS.length];
    items.push({
      guid: `g${i}`,
      title: `${word(0)} story ${i}`,
      summary: i % 5 === 0 ? null : `about ${word(1)}`,
      author: i % 3 === 0 ? undefined : word(2),
      journal: i % 4 === 0 ? word(3) : '',
      note: i % 11 === 0 ? `kept for ${word(4)}` : null,
      sourceTitle: `Feed ${i % 13}`,
      sourceAddress: `https://f${i % 13}.example/feed`,
      published: 1_700_000_000_000 - i * 60_000,
      isRead: i % 2 === 0,
      isSaved: false,
      isPaper: i % 6 === 0,
    });
  }
  return items;
}

const stateOf = (items) => ({ sources: [], items, saved: [], lists: [], syncFolder: null, lastSync: null });
const viewOf = (state, query) => ({ state, scope: { kind: 'all' }, unreadOnly: false, opened: new Set(), query });
const guids = (items) => items.map((item) => item.guid);

test('a search finds what the plain rule finds, key after key and after a reload', () => {
  // '1\nabout' runs from one field into the next: no article holds it.
  const queries = ['c', 'co', 'cor', 'cort', 'corte', 'cortex', '  CORTEX ', 'école', 'STRASSE', 'straße', 'i̇stanbul', 'δέλτα', 'fish', 'ﬁ', 'feed 1', 'kept', '', '   ', '1\nabout', 'story 1'];
  let state = stateOf(library(20_000));
  for (const query of queries) {
    assert.deepEqual(guids(visibleItems(viewOf(state, query))), guids(plainSearch(state.items, query)), query);
  }
  // A reload brings new objects: a note written meanwhile is found, an old one not.
  const items = state.items.map((item) => ({ ...item }));
  items[1].note = 'a fresh Cortex note';
  items[0].note = null;
  items[0].title = 'plain';
  state = stateOf(items);
  for (const query of ['fresh', 'cortex', 'kept for']) {
    assert.deepEqual(guids(visibleItems(viewOf(state, query))), guids(plainSearch(state.items, query)), query);
  }
  assert.ok(guids(visibleItems(viewOf(state, 'fresh cortex'))).includes('g1'));
});
