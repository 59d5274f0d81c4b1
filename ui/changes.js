// What the reader's changes do to a snapshot, so that the page shows each at
// once, before the store has it, and shows it again over every snapshot that
// arrives until one holds it. A snapshot is not changed in place, but for
// read marks: what a change touches is copied, the rest is shared.
//
// A change is { fields, edit, reads }: `fields` maps a guid to the fields
// that change on every copy of that article (in `items` and in `saved`);
// `edit`, when there is one, takes a snapshot to a new one (lists, sources,
// what is saved); `reads`, when there are any, are the guids it marks read.
// A read mark is made on the articles themselves, each remembered so that
// it can be taken back: copying every article that Mark all read touched
// was the longest part of it. The articles to mark are found by guid in an
// index of the snapshot, made once for it (the page makes it in idle
// moments after a load): a pass over all 50,000 for one opened article,
// or a set of Mark all read's 25,000 guids, held the click.

function change(fields, edit = null) {
  return { fields: fields ?? new Map(), edit, reads: null, readSet: null, marked: [] };
}

function withFields(item, fields) {
  for (const name in fields) {
    if (item[name] !== fields[name]) {
      const copy = { ...item };
      for (const field in fields) copy[field] = fields[field];
      return copy;
    }
  }
  return item;
}

function patched(items, patches) {
  let copy = null;
  for (let index = 0; index < items.length; index += 1) {
    const fields = patches.get(items[index].guid);
    if (fields === undefined) continue;
    const item = withFields(items[index], fields);
    if (item === items[index]) continue;
    copy ??= items.slice();
    copy[index] = item;
  }
  return copy ?? items;
}

// Each snapshot's articles by guid, in `items` and in `saved`, made in
// steps: `at` counts the articles of both lists taken so far. A snapshot
// that lists one guid twice in a list is marked by a pass over it instead.
const indexes = new WeakMap();

function indexOf(base) {
  let index = indexes.get(base);
  if (index === undefined) {
    index = { items: new Map(), saved: new Map(), at: 0, unique: true };
    indexes.set(base, index);
  }
  return index;
}

// Adds to the index of `base` for at most `budget` milliseconds (all of
// it when there is none); answers whether the index is whole.
export function prepareIndex(base, budget = Infinity) {
  const index = indexOf(base);
  const until = performance.now() + budget;
  const total = base.items.length + base.saved.length;
  while (index.at < total) {
    if (index.at % 256 === 0 && performance.now() > until) return false;
    const inItems = index.at < base.items.length;
    const item = inItems ? base.items[index.at] : base.saved[index.at - base.items.length];
    const map = inItems ? index.items : index.saved;
    if (map.has(item.guid)) index.unique = false;
    else map.set(item.guid, item);
    index.at += 1;
  }
  return true;
}

function mark(item, change) {
  if (item === undefined || item.isRead) return;
  item.isRead = true;
  change.marked.push(item);
}

// Marks read, in place, the articles of the snapshot that the change marks read.
function markRead(base, change) {
  prepareIndex(base);
  const index = indexOf(base);
  if (index.unique) {
    for (const guid of change.reads) {
      mark(index.items.get(guid), change);
      mark(index.saved.get(guid), change);
    }
    return;
  }
  change.readSet ??= new Set(change.reads);
  for (const list of [base.items, base.saved]) {
    for (const item of list) if (!item.isRead && change.readSet.has(item.guid)) mark(item, change);
  }
}

// Takes back the read marks a change made; the caller then lays the changes
// still pending over the snapshot again.
export function takeBack(change) {
  for (const item of change.marked) item.isRead = false;
  change.marked = [];
}

// Forgets what a change held by the store marked.
export function settled(change) {
  change.marked = [];
}

// The snapshot with every change on it, in order, and the fields each
// article has changed (for the open article, which is a copy of its own).
export function applyChanges(base, changes) {
  for (const change of changes) {
    if (change.reads !== null) markRead(base, change);
  }
  const patches = new Map();
  for (const { fields } of changes) {
    for (const [guid, values] of fields) {
      const prior = patches.get(guid);
      patches.set(guid, prior === undefined ? values : { ...prior, ...values });
    }
  }
  let state = base;
  if (patches.size > 0) {
    const items = patched(state.items, patches);
    const saved = patched(state.saved, patches);
    if (items !== state.items || saved !== state.saved) state = { ...state, items, saved };
  }
  for (const { edit } of changes) if (edit) state = edit(state);
  return { state, patches };
}

export function readChange(guids) {
  const read = change(null);
  read.reads = guids;
  return read;
}

// White space as the store trims a note: the characters of the Unicode
// White_Space property (JavaScript's trim also takes U+FEFF and leaves
// U+0085). All of them are single code units.
const WHITE_SPACE = /^\p{White_Space}$/u;

// `text` without white space at either end, in one pass over the ends.
function trimmed(text) {
  let start = 0;
  let end = text.length;
  while (start < end && WHITE_SPACE.test(text[start])) start += 1;
  while (end > start && WHITE_SPACE.test(text[end - 1])) end -= 1;
  return text.slice(start, end);
}

// The note as the store keeps it: trimmed, and none when nothing is left.
export function noteChange(guid, note) {
  const kept = trimmed(note);
  return change(new Map([[guid, { note: kept === '' ? null : kept }]]));
}

function withoutMember(lists, guid) {
  let copy = null;
  lists.forEach((list, index) => {
    if (!list.items.includes(guid)) return;
    copy ??= lists.slice();
    copy[index] = { ...list, items: list.items.filter((member) => member !== guid) };
  });
  return copy ?? lists;
}

// The article among the saved, newest saved first, as the store lists them.
function keptSaved(state, guid) {
  if (state.saved.some((item) => item.guid === guid)) return state.saved;
  const item = state.items.find((candidate) => candidate.guid === guid);
  return item ? [item, ...state.saved] : state.saved;
}

// Into Read later (saved, in no list), or out of it and of every list.
export function savedChange(guid, saved) {
  return change(new Map([[guid, { isSaved: saved }]]), (state) => ({
    ...state,
    lists: withoutMember(state.lists, guid),
    saved: saved ? keptSaved(state, guid) : state.saved.filter((item) => item.guid !== guid),
  }));
}

export function listAddChange(name, guid) {
  return change(new Map([[guid, { isSaved: true }]]), (state) => ({
    ...state,
    saved: keptSaved(state, guid),
    lists: state.lists.map((list) =>
      list.name === name && !list.items.includes(guid) ? { ...list, items: [...list.items, guid] } : list,
    ),
  }));
}

// Out of one list; the article stays saved.
export function listRemoveChange(name, guid) {
  return change(null, (state) => ({
    ...state,
    lists: state.lists.map((list) =>
      list.name === name && list.items.includes(guid) ? { ...list, items: list.items.filter((member) => member !== guid) } : list,
    ),
  }));
}

export function listCreateChange(name) {
  return change(null, (state) =>
    state.lists.some((list) => list.name === name) ? state : { ...state, lists: [...state.lists, { name, items: [] }] },
  );
}

// Both at once: a new list with the article in it.
export function listCreateAddChange(name, guid) {
  const create = listCreateChange(name);
  const add = listAddChange(name, guid);
  return change(add.fields, (state) => add.edit(create.edit(state)));
}

// The list goes; its articles stay saved.
export function listDeleteChange(name) {
  return change(null, (state) => ({ ...state, lists: state.lists.filter((list) => list.name !== name) }));
}

// The feed goes, with its articles that are not saved.
export function unsubscribeChange(address) {
  return change(null, (state) => ({
    ...state,
    sources: state.sources.filter((source) => source.address !== address),
    items: state.items.filter((item) => item.sourceAddress !== address || item.isSaved),
  }));
}
