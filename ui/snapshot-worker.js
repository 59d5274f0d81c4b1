// Reads the snapshot's envelope text away from the page's thread (a classic
// worker: it imports nothing) and tells the page, article by article, which
// of its own objects it may keep. It keeps nothing between two readings: the
// page hands over, before the text, its record of the articles it holds.
//
// From the page: { id, begin, prior }, then { id, part } any number of
// times, the text in pieces, then { id, end }; or { id, text, prior } with
// the whole text. prior is null or, for "items" and "saved", { count,
// guids, hashes }: the guids of the page's articles in order, joined by
// U+0000 ("" where an article had no usable guid), and three numbers per
// article (its size and two hashes of its content, independent of each
// other: see digest).
//
// To the page, for that id:
//   { id, list, entries }           a batch of a list's articles, in order,
//                                   as a JSON text of an array: a number is
//                                   the index of the page's own article in
//                                   its current list, unchanged; anything
//                                   else is the article anew. (The engine
//                                   copies a text across and reads it as
//                                   JSON sooner than it copies the objects.)
//   { id, again }                   forget the batches sent so far: the text
//                                   is read again, whole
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

// One list's articles to the page in batches, as they come; its record
// is made as they go where it compares them, and at the end (later) where
// it compares nothing.
class Sender {
  constructor(id, name, prior) {
    this.id = id;
    this.name = name;
    this.before = previous(prior);
    this.old = prior ? prior.hashes : null;
    this.list = [];
    this.guids = [];
    this.record = new Uint32Array(3 * 1024);
    this.later = [];
    this.seen = new Set();
    this.entries = [];
    this.weight = 0;
  }

  add(article) {
    const i = this.list.length;
    this.list.push(article);
    if (3 * i + 3 > this.record.length) {
      const larger = new Uint32Array(2 * this.record.length);
      larger.set(this.record);
      this.record = larger;
    }
    const guid = article.guid;
    // An article is only matched by a guid of its own: a second article of
    // the same guid, or one without, always comes anew.
    const usable = typeof guid === 'string' && guid !== '' && !guid.includes(SEPARATOR) && !this.seen.has(guid);
    if (usable) this.seen.add(guid);
    this.guids.push(usable ? guid : '');
    const j = usable ? this.before.get(guid) : undefined;
    let same = false;
    if (j === undefined) {
      this.later.push(i);
      this.weight += weightOf(article);
    } else {
      const { record, old } = this;
      const length = recordAt(record, i, article);
      same = old[3 * j] === length && old[3 * j + 1] === record[3 * i + 1] && old[3 * j + 2] === record[3 * i + 2];
      if (!same) this.weight += length;
    }
    this.entries.push(same ? j : article);
    if (this.entries.length === BATCH || this.weight >= BATCH_WEIGHT) this.flush();
  }

  flush() {
    if (this.entries.length > 0) self.postMessage({ id: this.id, list: this.name, entries: JSON.stringify(this.entries) });
    this.entries = [];
    this.weight = 0;
  }

  // The last batch; answers the list, the articles whose record is still
  // to be made, and the record.
  end() {
    this.flush();
    const count = this.list.length;
    return {
      list: this.list,
      later: this.later,
      kept: { count, guids: this.guids.join(SEPARATOR), hashes: this.record.slice(0, 3 * count) },
    };
  }
}

// The envelope read whole.
function readWhole(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The envelope as its pieces come. The shell writes each article of the
// two lists on a line of its own ("[\n{...},\n{...}\n]"), and no string
// holds a raw line break: each run of whole articles is read as soon as
// its lines are in, while the rest of the text is still on its way. The
// rest of the envelope (the sources, the reading lists, ...) is read at the
// end, each of the two lists in it stood for by a marker of this reading's
// own. A text laid out otherwise, or anything in it that does not fit, is
// read whole at the end instead, as it came.
class Streamed {
  constructor(id, prior) {
    this.id = id;
    this.prior = prior;
    // Whether articles went to the lists' Senders, which may have sent
    // batches: a reading that then falls back to the whole text tells the
    // page to start its lists again.
    this.sentEarly = false;
    this.pieces = [];
    this.off = false;
    // The text after the last line break, in pieces (a text with no line
    // breaks is joined once, at the end).
    this.tail = [];
    this.shape = [];
    this.list = null;
    this.lists = new Map();
    this.comma = false;
    this.started = false;
    this.nonce = `\\u0000${Date.now()}.${Math.random()}`;
  }

  marker(name) {
    return `"${this.nonce} ${name}"`;
  }

  add(part) {
    this.pieces.push(part);
    if (this.off) return;
    try {
      this.take(part);
    } catch {
      this.off = true;
    }
  }

  take(part) {
    const first = part.indexOf('\n');
    if (first < 0) {
      this.tail.push(part);
      return;
    }
    this.tail.push(part.slice(0, first + 1));
    const text = this.tail.join('') + part.slice(first + 1);
    this.tail = [];
    let from = 0;
    let runFrom = -1;
    let runTo = -1;
    const flush = () => {
      if (runFrom < 0) return;
      const read = JSON.parse(`[${text.slice(runFrom, runTo)}]`);
      if (!read.every(isArticle)) throw new Error('not an article');
      const into = this.lists.get(this.list);
      for (const article of read) into.add(article);
      this.sentEarly = true;
      runFrom = -1;
    };
    for (let end = text.indexOf('\n'); end >= 0; end = text.indexOf('\n', from)) {
      if (this.list === null) {
        this.shapeLine(text, from, end);
      } else if (text.charCodeAt(from) === 0x5d) {
        // "]": the list ends; a comma after its last article would be one too many.
        flush();
        if (this.comma) throw new Error('a comma ends the list');
        this.list = null;
        this.shapeLine(text, from + 1, end);
      } else {
        // An article; the one before it must have ended with a comma.
        if (text.charCodeAt(from) !== 0x7b) throw new Error('not an article line');
        if (this.started && !this.comma) throw new Error('no comma between two articles');
        this.started = true;
        this.comma = text.charCodeAt(end - 1) === 0x2c;
        if (runFrom < 0) runFrom = from;
        runTo = this.comma ? end - 1 : end;
      }
      from = end + 1;
    }
    flush();
    this.tail.push(text.slice(from));
  }

  // A line outside the lists, its line break kept; one that ends where a
  // list of ours begins takes its marker for the list, whose lines follow.
  shapeLine(text, from, end) {
    let line = text.slice(from, end);
    for (const name of LISTS) {
      if (!line.endsWith(`"${name}":[`)) continue;
      if (this.lists.has(name)) throw new Error('a list twice');
      this.lists.set(name, new Sender(this.id, name, this.prior ? this.prior[name] : null));
      this.list = name;
      this.comma = false;
      this.started = false;
      line = line.slice(0, -1) + this.marker(name);
      break;
    }
    this.shape.push(line, '\n');
  }

  // The envelope (undefined where it is no JSON text), and the Senders of
  // the lists already sent; none when the text was read whole.
  answer() {
    // The text after the last line break: the end of a list, and what follows it.
    let last = this.tail.join('');
    if (this.list !== null && !this.off) {
      if (last.charCodeAt(0) !== 0x5d || this.comma) this.off = true;
      this.list = null;
      last = last.slice(1);
    }
    if (!this.off) {
      const answer = readWhole(this.shape.join('') + last);
      const value = answer && answer.ok ? answer.value : undefined;
      const marked = (name) => isArticle(value) && value[name] === JSON.parse(this.marker(name));
      if (this.lists.size === 0 || [...this.lists.keys()].every(marked)) return { answer, senders: this.lists };
    }
    if (this.sentEarly) self.postMessage({ id: this.id, again: true });
    return { answer: readWhole(this.pieces.join('')), senders: new Map() };
  }
}

function read(id, { answer, senders }, prior) {
  if (!answer || typeof answer !== 'object') return self.postMessage({ id, unread: true });
  if (!answer.ok) return self.postMessage({ id, refused: true, error: answer.error });
  const value = answer.value;
  const sent = {};
  const counts = {};
  if (isArticle(value)) {
    for (const name of LISTS) {
      const list = value[name];
      if (senders.has(name)) {
        sent[name] = senders.get(name).end();
      } else if (Array.isArray(list) && list.every(isArticle)) {
        const sender = new Sender(id, name, prior ? prior[name] : null);
        for (const article of list) sender.add(article);
        sent[name] = sender.end();
      } else {
        continue;
      }
      counts[name] = sent[name].list.length;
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

// The reading under way: its text comes after { id, begin, prior }.
let streamed = null;

self.onmessage = (event) => {
  const message = event.data;
  if (!message) return;
  const { id } = message;
  if (message.begin) {
    streamed = new Streamed(id, message.prior ?? null);
    return;
  }
  const whole = typeof message.text === 'string';
  if (whole) streamed = new Streamed(id, message.prior ?? null);
  // A piece or an end of a reading the page gave up, or that never began.
  if (streamed === null || streamed.id !== id) {
    if (!whole && typeof message.part !== 'string') self.postMessage({ id, unread: true });
    return;
  }
  if (typeof message.part === 'string') {
    streamed.add(message.part);
    return;
  }
  if (whole) streamed.add(message.text);
  const reading = streamed;
  streamed = null;
  try {
    read(id, reading.answer(), reading.prior);
  } catch {
    self.postMessage({ id, unread: true });
  }
};
