// Reads the snapshot's envelope text away from the page's thread (a classic
// worker: it imports nothing) and tells the page, article by article, which
// of its own objects it may keep. It keeps nothing between two readings: the
// page hands over, with the text, its record of the articles it holds.
//
// From the page: { id, part } any number of times, the text in pieces, then
// { id, text, prior }, where text is the whole text or null for the pieces
// sent before it, in order, and prior is null or, for "items" and
// "saved", { count, guids, hashes }: the guids of the page's articles in
// order, joined by U+0000 ("" where an article had no usable guid), and
// three numbers per article (its size and two hashes of its content,
// independent of each other: see digest).
//
// To the page, for that id:
//   { id, list, entries }           a batch of a list's articles, in order,
//                                   as a JSON text of an array: a number is
//                                   the index of the page's own article in
//                                   its current list, unchanged; anything
//                                   else is the article anew. (The engine
//                                   copies a text across and reads it as
//                                   JSON sooner than it copies the objects.)
//   { id, done, shape, counts }     the snapshot without the batched lists
//                                   (null in their place), and how many
//                                   articles each of them had
//   { id, record }                  the last message: the record of what was
//                                   delivered, for the next reading. It is
//                                   made after the articles are sent where
//                                   it compares nothing (the first reading,
//                                   and articles new to the page), so that
//                                   the page has the library sooner
//   { id, refused, error }          the shell refused the command
//   { id, unread }                  the text is no envelope; the page reads
//                                   it itself and fails as a call would

'use strict';

const LISTS = ['items', 'saved'];
// A batch ends at this many articles, or once the articles sent whole in it
// come to this many characters of JSON: the page reads each batch in one
// task, and reading whole articles is what costs it time.
const BATCH = 5000;
const BATCH_WEIGHT = 250_000;
const SEPARATOR = '\u0000';

// Two 32-bit hashes of an article's content, and how many units went into
// them, in one walk over its fields: FNV-1a, and a multiply-and-shift mix
// with a different seed and multiplier, over each key and value in order
// with its kind and length ahead of it (so that no two different articles
// give the same stream). Making the article's JSON text to hash it cost
// twice as long again. With the size beside them, two articles would have
// to agree on 64 bits by chance.
const P1 = 0x01000193;
const P2 = 0x5bd1e995;
let ha = 0;
let hb = 0;
let units = 0;
const float = new Float64Array(1);
const halves = new Uint32Array(float.buffer);

function mixUnit(c) {
  ha = Math.imul(ha ^ c, P1);
  hb = Math.imul(hb ^ c, P2);
  hb ^= hb >>> 15;
  units += 1;
}

// A string's length (above every UTF-16 unit), then its units.
function mixString(text) {
  mixUnit(0x10000 + text.length);
  let a = ha;
  let b = hb;
  for (let i = 0; i < text.length; i += 1) {
    const c = text.charCodeAt(i);
    a = Math.imul(a ^ c, P1);
    b = Math.imul(b ^ c, P2);
    b ^= b >>> 15;
  }
  ha = a;
  hb = b;
  units += text.length;
}

function mixValue(value) {
  if (typeof value === 'string') {
    mixUnit(0x20001);
    mixString(value);
  } else if (typeof value === 'number') {
    mixUnit(0x20002);
    float[0] = value;
    mixUnit(halves[0]);
    mixUnit(halves[1]);
  } else if (value === true) {
    mixUnit(0x20003);
  } else if (value === false) {
    mixUnit(0x20004);
  } else if (value === null) {
    mixUnit(0x20005);
  } else if (Array.isArray(value)) {
    mixUnit(0x20006);
    mixUnit(value.length);
    for (const each of value) mixValue(each);
  } else {
    mixUnit(0x20007);
    for (const key in value) {
      mixString(key);
      mixValue(value[key]);
    }
    mixUnit(0x20008);
  }
}

function digest(article) {
  ha = 0x811c9dc5;
  hb = 0x9747b28c;
  units = 0;
  mixValue(article);
  return [units >>> 0, ha >>> 0, hb >>> 0];
}

const isArticle = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

// The page's articles by guid (the first of a guid), or an empty map when
// the record does not hold together.
function previous(prior) {
  const at = new Map();
  if (!prior || typeof prior.guids !== 'string' || !(prior.hashes instanceof Uint32Array)) return at;
  const guids = prior.count === 0 ? [] : prior.guids.split(SEPARATOR);
  if (guids.length !== prior.count || prior.hashes.length !== 3 * prior.count) return at;
  guids.forEach((guid, index) => {
    if (guid !== '' && !at.has(guid)) at.set(guid, index);
  });
  return at;
}

// About the length of an article's JSON text, without making it: what a
// batch weighs where nothing of it is compared.
function weightOf(article) {
  let weight = 2;
  for (const key in article) {
    const value = article[key];
    weight += key.length + 4;
    if (typeof value === 'string') weight += value.length;
    else if (Array.isArray(value)) for (const each of value) weight += typeof each === 'string' ? each.length + 3 : 8;
    else weight += 8;
  }
  return weight;
}

// The size and hashes of an article, into the record at i.
function recordAt(record, i, article) {
  const [size, a, b] = digest(article);
  record[3 * i] = size;
  record[3 * i + 1] = a;
  record[3 * i + 2] = b;
  return size;
}

// Sends a list's articles in batches; answers its record, whose entries for
// the articles in `later` (those compared with nothing) are yet to be made.
function sendList(id, name, list, prior) {
  const before = previous(prior);
  const old = prior ? prior.hashes : null;
  const guids = [];
  const record = new Uint32Array(3 * list.length);
  const later = [];
  const seen = new Set();
  let entries = [];
  let weight = 0;
  list.forEach((article, i) => {
    const guid = article.guid;
    // An article is only matched by a guid of its own: a second article of
    // the same guid, or one without, always comes anew.
    const usable = typeof guid === 'string' && guid !== '' && !guid.includes(SEPARATOR) && !seen.has(guid);
    if (usable) seen.add(guid);
    guids.push(usable ? guid : '');
    const j = usable ? before.get(guid) : undefined;
    let same = false;
    if (j === undefined) {
      later.push(i);
      weight += weightOf(article);
    } else {
      const length = recordAt(record, i, article);
      same = old[3 * j] === length && old[3 * j + 1] === record[3 * i + 1] && old[3 * j + 2] === record[3 * i + 2];
      if (!same) weight += length;
    }
    entries.push(same ? j : article);
    if (entries.length === BATCH || weight >= BATCH_WEIGHT) {
      self.postMessage({ id, list: name, entries: JSON.stringify(entries) });
      entries = [];
      weight = 0;
    }
  });
  if (entries.length > 0) self.postMessage({ id, list: name, entries: JSON.stringify(entries) });
  return { list, later, kept: { count: list.length, guids: guids.join(SEPARATOR), hashes: record } };
}

function read({ id, text, prior }) {
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    return self.postMessage({ id, unread: true });
  }
  if (!answer || typeof answer !== 'object') return self.postMessage({ id, unread: true });
  if (!answer.ok) return self.postMessage({ id, refused: true, error: answer.error });
  const value = answer.value;
  const sent = {};
  const counts = {};
  if (isArticle(value)) {
    for (const name of LISTS) {
      const list = value[name];
      if (!Array.isArray(list) || !list.every(isArticle)) continue;
      sent[name] = sendList(id, name, list, prior ? prior[name] : null);
      counts[name] = list.length;
      value[name] = null;
    }
  }
  self.postMessage({ id, done: true, shape: value, counts });
  const record = {};
  const moved = [];
  for (const [name, { list, later, kept }] of Object.entries(sent)) {
    for (const i of later) recordAt(kept.hashes, i, list[i]);
    record[name] = kept;
    moved.push(kept.hashes.buffer);
  }
  self.postMessage({ id, record }, moved);
}

// The pieces of the text being sent, and the reading they belong to; a new
// reading drops the pieces of one the page gave up.
let pieces = [];
let piecesOf = null;

self.onmessage = (event) => {
  const message = event.data;
  if (!message) return;
  if (message.id !== piecesOf) {
    pieces = [];
    piecesOf = message.id;
  }
  if (typeof message.part === 'string') {
    pieces.push(message.part);
    return;
  }
  const text = typeof message.text === 'string' ? message.text : pieces.join('');
  pieces = [];
  piecesOf = null;
  try {
    read({ id: message.id, text, prior: message.prior });
  } catch {
    self.postMessage({ id: message.id, unread: true });
  }
};
