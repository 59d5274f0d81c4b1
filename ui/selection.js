// Which articles the stream shows. A pure function over the page's state;
// the rules of Today are today.js's.

import { liveAddresses, everythingNew } from './today.js';

function listGuids(lists, name) {
  const list = lists.find((candidate) => candidate.name === name);
  return list ? new Set(list.items) : new Set();
}

function guidsInAnyList(lists) {
  const guids = new Set();
  for (const list of lists) for (const guid of list.items) guids.add(guid);
  return guids;
}

const SEARCHED = ['title', 'summary', 'author', 'journal', 'note', 'sourceTitle'];

// The searched fields of an article, lower-cased once and joined by a line
// break, which the search field cannot hold: lower-casing six fields of
// every article on every key held the page at 50,000 articles, and one text
// per article is one object for the collector where there were seven. Kept
// per article object, and a reload brings new objects, so a changed note or
// title is lowered afresh; the page changes only `isRead` in place.
const lowered = new WeakMap();

function searchedText(item) {
  let text = lowered.get(item);
  if (text === undefined) {
    text = SEARCHED.map((field) => (item[field] ?? '').toLowerCase()).join('\n');
    lowered.set(item, text);
  }
  return text;
}

// Whether one of the article's searched fields holds the lowered needle. A
// needle with a line break in it (pasted into the page by a script, say) is
// looked for in each field lowered afresh.
function holds(item, needle) {
  if (!needle.includes('\n')) return searchedText(item).includes(needle);
  return SEARCHED.some((field) => (item[field] ?? '').toLowerCase().includes(needle));
}

// Lowers the searched fields of the articles not lowered yet, for at most
// `budget` milliseconds; answers whether every one of them is done. The page
// runs it in idle moments after a load, so that the first key of a search
// finds the work done.
export function prepareSearch(items, budget) {
  const until = performance.now() + budget;
  for (let index = 0; index < items.length; index += 1) {
    if (index % 256 === 0 && performance.now() > until) return false;
    searchedText(items[index]);
  }
  return true;
}

// The articles of the scope, after the muted feeds and the Unread only
// filter, before the search.
function scopeItems({ state, scope, unreadOnly, opened }, searching) {
  let items;
  switch (scope.kind) {
    case 'today':
      if (unreadOnly) {
        items = everythingNew(state.items, state.sources, opened);
      } else {
        const live = liveAddresses(state.sources);
        items = state.items.filter((item) => live.has(item.sourceAddress));
      }
      break;
    case 'all':
      items = state.items;
      break;
    case 'papers':
      items = state.items.filter((item) => item.isPaper);
      break;
    case 'saved':
      if (searching) {
        items = state.saved;
      } else {
        const filed = guidsInAnyList(state.lists);
        items = state.saved.filter((item) => !filed.has(item.guid));
      }
      break;
    case 'source':
      items = state.items.filter((item) => item.sourceAddress === scope.address);
      break;
    case 'list': {
      const members = listGuids(state.lists, scope.name);
      items = state.saved.filter((item) => members.has(item.guid));
      break;
    }
    default:
      items = [];
  }

  if (scope.kind === 'today' || scope.kind === 'all') {
    const muted = new Set(state.sources.filter((source) => source.muted).map((source) => source.address));
    if (muted.size > 0) items = items.filter((item) => !muted.has(item.sourceAddress));
  }

  if (unreadOnly && scope.kind !== 'saved' && scope.kind !== 'list') {
    items = items.filter((item) => !item.isRead || opened.has(item.guid));
  }
  return items;
}

// The last answer, and what it was made from. The snapshot's arrays and
// articles are changed in place only by read marks, which count a revision,
// and the set of opened articles only grows, so the same inputs give the
// same answer:
// a key typed in the search filters the scope's articles already chosen,
// and a key that adds to the text filters the last result.
let last = null;

function sameScope(a, b) {
  return a.kind === b.kind && a.address === b.address && a.name === b.name;
}

function inputsOf({ state, revision, scope, unreadOnly, opened }, searching) {
  return {
    revision,
    items: state.items,
    saved: state.saved,
    lists: state.lists,
    sources: state.sources,
    scope,
    unreadOnly,
    opened,
    openedSize: opened.size,
    searching,
  };
}

function sameInputs(a, b) {
  return (
    a.revision === b.revision &&
    a.items === b.items &&
    a.saved === b.saved &&
    a.lists === b.lists &&
    a.sources === b.sources &&
    sameScope(a.scope, b.scope) &&
    a.unreadOnly === b.unreadOnly &&
    a.opened === b.opened &&
    a.openedSize === b.openedSize &&
    a.searching === b.searching
  );
}

// The articles of the current scope, after the Unread only filter and the search.
export function visibleItems(view) {
  const needle = view.query.trim().toLowerCase();
  const inputs = inputsOf(view, needle !== '');
  let chosen;
  let from;
  if (last !== null && sameInputs(last.inputs, inputs)) {
    chosen = last.chosen;
    from = last.needle !== '' && needle.includes(last.needle) ? last.found : chosen;
    if (needle === last.needle) return last.found;
  } else {
    chosen = scopeItems(view, needle !== '');
    from = chosen;
  }
  const found = needle === '' ? chosen : from.filter((item) => holds(item, needle));
  last = { inputs, chosen, needle, found };
  return found;
}

// Today by feed under a search: the articles of the snapshot, read or not,
// that the search leaves, of which the cards are then made (null when there
// is no search text). The cards, their counts, their Mark all read and the
// toolbar's Mark all read then cover the same articles. Kept for the same
// snapshot and text; a key that adds to the text filters the last result.
let lastToday = null;

export function searchedToday(view) {
  const needle = view.query.trim().toLowerCase();
  if (needle === '') return null;
  const items = view.state.items;
  const kept = lastToday !== null && lastToday.items === items ? lastToday : null;
  if (kept !== null && kept.needle === needle) return kept.found;
  const from = kept !== null && needle.includes(kept.needle) ? kept.found : items;
  const found = from.filter((item) => holds(item, needle));
  lastToday = { items, needle, found };
  return found;
}
