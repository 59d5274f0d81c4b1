// The library afresh, read off the page's thread. loadSnapshot(current)
// answers the snapshot the `snapshot` command gives, in which every article
// (of `items`, and apart from them of `saved`) that is as it was in the last
// snapshot delivered here is the page's own object from `current`: caches
// kept by object live on, and a redraw can tell what changed by identity.
//
// The envelope's text comes from the shell in pieces of half a megabyte
// (one hand-over of the whole text held the window and the page for
// hundreds of milliseconds) and goes to a worker (snapshot-worker.js) a
// piece at a time as it comes, so that the copying is done by the time the
// last piece is in. The worker reads it and answers in batches of a few
// thousand articles, each its own task on the page, so that the page is
// never held long, and then its record of what it delivered, for the next
// reading to compare against. Where no worker can be made, or one fails,
// the text is read here at once and every article is new.
//
// The delivered articles must be left as they came: an object changed in
// place is still kept while the shell's article is as it was delivered.

import { call, callPieces } from './bridge.js';

// A worker idle this long is ended, and its whole heap with it; the next
// reading starts one afresh. The record stays with the page, so nothing of
// the articles' identity is lost by it.
const IDLE_MS = 1_000;
// After this many failures of a worker in a row, no further one is tried.
const GIVE_UP = 3;

const LISTS = ['items', 'saved'];
// A text longer than this goes to the worker in pieces of this length, one
// task each: copying a whole 90 MB text to it at once holds the page for
// more than a second in the web view, a piece of 256 K characters a few ms.
const PIECE = 1 << 18;

// The next task of the page's thread (a timer may wait longer).
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

let worker = null;
let idle = 0;
let failures = 0;
let serial = 0;
// What the last delivered snapshot held: the snapshot, its two lists and,
// for each, the worker's record of their articles. Null after a reading
// that was not the worker's. The snapshot and its lists are held weakly: a
// page that let go of them keeps no second library alive here.
let record = null;

const weakly = (value) => (typeof WeakRef === 'function' ? new WeakRef(value) : { deref: () => value });
// One reading at a time: a second waits for the first, and then knows
// whether `current` is what the first delivered.
let queue = Promise.resolve();

export function loadSnapshot(current) {
  const reading = queue.then(() => load(current));
  // The next reading waits until this one has its record, which comes a
  // little after its snapshot.
  queue = reading.then(
    (read) => read.ended,
    () => {},
  );
  return reading.then((read) => read.snapshot);
}

// The text read on this thread, as `call` would read it.
function settle(text) {
  const answer = JSON.parse(text);
  if (answer.ok) return answer.value;
  throw answer.error;
}

// A refusal by the shell, and a text that is no envelope, kept apart from a
// worker that failed.
class Refused {
  constructor(error) {
    this.error = error;
  }
}
class Unread {}

function makeWorker() {
  if (worker) return worker;
  if (failures >= GIVE_UP || typeof Worker !== 'function') return null;
  try {
    worker = new Worker(new URL('./snapshot-worker.js', import.meta.url));
  } catch {
    failures = GIVE_UP;
    return null;
  }
  return worker;
}

function dropWorker() {
  clearTimeout(idle);
  if (worker) worker.terminate();
  worker = null;
}

function restLater() {
  clearTimeout(idle);
  idle = setTimeout(dropWorker, IDLE_MS);
}

// The record the worker may compare against: only when `current` is the
// snapshot delivered last, its lists untouched in length.
function priorFor(current) {
  if (!record || current === null || current === undefined || record.snapshot.deref() !== current) return null;
  const prior = {};
  for (const name of LISTS) {
    const kept = record.lists[name];
    if (!kept) continue;
    const array = kept.array.deref();
    if (current[name] !== array || array.length !== kept.count) return null;
    prior[name] = { count: kept.count, guids: kept.guids, hashes: kept.hashes };
  }
  return prior;
}

// A reading by the worker, begun before the text is asked for: `take`
// hands it each piece of the text as it comes from the shell, `finish` the
// rest of them and the end, and `drop` gives it up. `delivered` settles with
// the snapshot, or fails (a Refused, an Unread, or the worker failed);
// `ended` once the record of what was delivered is kept here, or the worker
// failed after delivering (it never fails).
function viaWorker(w, current) {
  const id = (serial += 1);
  // The record compared against, and the page's lists its indices are of,
  // as they are when the reading begins: the worker compares as the text
  // comes.
  const prior = priorFor(current);
  const from = {};
  const built = {};
  for (const name of LISTS) {
    from[name] = prior && prior[name] ? current[name] : [];
    built[name] = [];
  }
  let over = false;
  let sent = 0;
  let endedNow;
  const ended = new Promise((resolve) => {
    endedNow = resolve;
  });
  let deliver;
  let refuse;
  const delivered = new Promise((resolve, reject) => {
    deliver = resolve;
    refuse = reject;
  });
  // Nothing waits on `delivered` until the text is in: a failure before
  // then is not one left unhandled.
  delivered.catch(() => {});
  let snapshot = null;
  const stop = () => {
    over = true;
    w.removeEventListener('message', onMessage);
    w.removeEventListener('error', onError);
    w.removeEventListener('messageerror', onError);
  };
  const onError = (event) => {
    if (event && typeof event.preventDefault === 'function') event.preventDefault();
    if (over) return;
    stop();
    // Whatever the worker did, its record is not trusted again.
    failures += 1;
    record = null;
    dropWorker();
    if (snapshot === null) refuse(new Error('the snapshot worker failed'));
    endedNow();
  };
  const onMessage = (event) => {
    const m = event.data;
    if (!m || m.id !== id || over) return;
    if (m.again && snapshot === null) {
      // The worker reads the text again, whole: what it sent is sent anew.
      for (const name of LISTS) built[name] = [];
    } else if (m.list !== undefined && snapshot === null) {
      const out = built[m.list];
      const own = from[m.list];
      let entries;
      try {
        entries = JSON.parse(m.entries);
      } catch {
        return onError();
      }
      if (!out || !Array.isArray(entries)) return onError();
      for (const entry of entries) {
        if (typeof entry !== 'number') {
          out.push(entry);
        } else if (Number.isInteger(entry) && entry >= 0 && entry < own.length) {
          out.push(own[entry]);
        } else {
          return onError();
        }
      }
    } else if (m.done && snapshot === null) {
      const shape = m.shape;
      const counts = m.counts ?? {};
      for (const name of LISTS) {
        // The page's list changed in length meanwhile: its indices are not
        // the worker's.
        if (prior && prior[name] && from[name].length !== prior[name].count) return onError();
        if (counts[name] === undefined) continue;
        if (built[name].length !== counts[name]) return onError();
        shape[name] = built[name];
      }
      snapshot = shape;
      deliver(snapshot);
    } else if (m.record && snapshot !== null) {
      const lists = {};
      for (const name of LISTS) {
        const kept = m.record[name];
        if (!kept) continue;
        if (snapshot[name] !== built[name] || kept.count !== built[name].length) return onError();
        lists[name] = { array: weakly(built[name]), count: kept.count, guids: kept.guids, hashes: kept.hashes };
      }
      stop();
      failures = 0;
      record = { snapshot: weakly(snapshot), lists };
      restLater();
      endedNow();
    } else if (m.refused && snapshot === null) {
      stop();
      restLater();
      refuse(new Refused(m.error));
      endedNow();
    } else if (m.unread && snapshot === null) {
      stop();
      restLater();
      refuse(new Unread());
      endedNow();
    } else {
      onError();
    }
  };
  w.addEventListener('message', onMessage);
  w.addEventListener('error', onError);
  w.addEventListener('messageerror', onError);
  w.postMessage({ id, begin: true, prior });

  // A piece of the shell's, cut again to at most PIECE characters, none
  // between the two halves of a surrogate pair.
  const post = (text) => {
    for (let at = 0; at < text.length && !over; ) {
      let end = Math.min(at + PIECE, text.length);
      const last = text.charCodeAt(end - 1);
      if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
      w.postMessage({ id, part: text.slice(at, end) });
      at = end;
    }
  };
  const take = (index, text) => {
    if (over || index !== sent || typeof text !== 'string') return;
    sent += 1;
    try {
      post(text);
    } catch {
      onError();
    }
  };
  const finish = async (pieces) => {
    try {
      // The pieces the shell did not hand over one by one, a task each.
      for (; sent < pieces.length && !over; sent += 1) {
        post(pieces[sent]);
        await nextTask();
      }
      if (!over) w.postMessage({ id, end: true });
    } catch {
      onError();
    }
  };
  const drop = () => {
    if (over) return;
    stop();
    restLater();
    endedNow();
  };
  return { take, finish, drop, delivered, ended };
}

// When each snapshot delivered here (or laid over one) was asked for, by
// the page's clock: what the store changed after that has a higher revision
// (a revision is a time, store/revisions.h).
const askedAt = new WeakMap();

// The revision to ask news since for `snapshot`, a little before it was
// asked for (what is laid twice comes out the same), or null when unknown.
const CLOCK_SLACK_MS = 2000;
export function newsSince(snapshot) {
  const at = snapshot && typeof snapshot === 'object' ? askedAt.get(snapshot) : undefined;
  return at === undefined ? null : String(Math.max(0, Math.floor(at) - CLOCK_SLACK_MS));
}

async function load(current) {
  const asked = Date.now();
  const read = await readSnapshot(current);
  const snapshot = read.snapshot;
  if (snapshot && typeof snapshot === 'object') askedAt.set(snapshot, asked);
  return read;
}

// The snapshot, and when the reading has ended (its record kept).
async function readSnapshot(current) {
  // The worker is made (or kept from its rest) before the text is asked
  // for, and takes its pieces as they come.
  const w = makeWorker();
  if (w) clearTimeout(idle);
  const reading = w ? viaWorker(w, current) : null;
  let pieces;
  performance.mark('tavlo:snapshot-asked');
  try {
    pieces = await callPieces('snapshot', reading ? reading.take : undefined);
  } catch (error) {
    if (reading) reading.drop();
    throw error;
  }
  // From here on the page's thread is the loader's: a measure of its holds
  // starts at this mark.
  performance.mark('tavlo:snapshot-text');
  try {
    return await readText(pieces, reading);
  } finally {
    // The text has been read, or its reading has failed.
    performance.mark('tavlo:snapshot-read');
  }
}

const done = Promise.resolve();

async function readText(pieces, reading) {
  if (reading) {
    reading.finish(pieces);
    try {
      const snapshot = await reading.delivered;
      performance.mark('tavlo:parsed-aside');
      return { snapshot, ended: reading.ended };
    } catch (error) {
      if (error instanceof Refused) throw error.error;
    }
  }
  // Read here, every article anew: nothing of the record matches what the
  // page will then hold.
  const snapshot = settle(pieces.join(''));
  record = null;
  return { snapshot, ended: done };
}

// What changed since a revision, laid over the page's library: the
// `snapshot` command with `since` (the revision as a decimal text, or empty
// for the refresh under way) answers the changed articles, the guids of
// those gone and, when they changed, the sources and the lists, with the
// revision now and how far the refresh is. Taken in turn with the readings
// above; `current` gives the library to lay them over once it is this one's
// turn. Answers { snapshot, revision, refresh, changed }; when nothing
// changed, the snapshot is `current`'s own.
export function loadNews(current, since) {
  const reading = queue.then(async () => {
    const base = current();
    const news = await call('snapshot', { since });
    const revision = news.revision;
    const refresh = news.refresh;
    if (unchanged(base, news)) return { snapshot: base, revision, refresh, changed: false };
    const snapshot = layNews(base, news);
    const at = askedAt.get(base);
    if (at !== undefined) askedAt.set(snapshot, at);
    return { snapshot, revision, refresh, changed: true };
  });
  queue = reading.catch(() => {});
  return reading;
}

const unchanged = (snapshot, news) =>
  news.items.length === 0 &&
  news.gone.length === 0 &&
  !news.sources &&
  !news.lists &&
  news.syncFolder === snapshot.syncFolder &&
  news.lastSync === snapshot.lastSync;

// Newest first, and an article new to the library before an older one of
// the same time, as the snapshot lists them.
const byPublished = (a, b) => b.published - a.published;
const bySaved = (a, b) => (b.savedAt ?? 0) - (a.savedAt ?? 0);

// `arrivals` merged into `kept`, both in `order`; an arrival goes before the
// kept articles it ties with.
function merge(kept, arrivals, order) {
  if (arrivals.length === 0) return kept;
  const out = [];
  let j = 0;
  for (const item of kept) {
    while (j < arrivals.length && order(arrivals[j], item) <= 0) out.push(arrivals[j++]);
    out.push(item);
  }
  while (j < arrivals.length) out.push(arrivals[j++]);
  return out;
}

// The snapshot that a full reading would give after the changes: the
// articles not touched keep their objects and places, a changed one keeps
// its place while its time is the same, and the others go where the
// snapshot's order puts them. Costs a pass over the lists, and nothing when
// no article changed.
export function layNews(snapshot, news) {
  const next = { ...snapshot, syncFolder: news.syncFolder, lastSync: news.lastSync };
  if (news.sources) next.sources = news.sources;
  if (news.lists) next.lists = news.lists;
  if (news.items.length === 0 && news.gone.length === 0) return next;
  const changed = new Map(news.items.map((item) => [item.guid, item]));
  const gone = new Set(news.gone);
  const placed = new Set();
  const kept = [];
  for (const item of snapshot.items) {
    if (gone.has(item.guid)) continue;
    const now = changed.get(item.guid);
    if (now === undefined) kept.push(item);
    else if (now.published === item.published && !placed.has(item.guid)) {
      kept.push(now);
      placed.add(item.guid);
    }
  }
  next.items = merge(
    kept,
    news.items.filter((item) => !placed.has(item.guid)),
    byPublished,
  );
  const saved = snapshot.saved.filter((item) => !gone.has(item.guid) && !changed.has(item.guid));
  next.saved = merge(
    saved,
    news.items.filter((item) => item.isSaved).map((item) => ({ ...item })).sort(bySaved),
    bySaved,
  );
  return next;
}
