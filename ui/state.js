// The page's one state object, the redraws it asks for, and the choices the
// page remembers across starts. The views draw from `view`; whatever changes
// it says what changed through `changed`, and app.js's subscription redraws.

export function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the choice still applies to this page.
  }
}

const EMPTY = { sources: [], items: [], saved: [], lists: [], syncFolder: null, lastSync: null };

export const view = {
  // The last snapshot as the store gave it, and what the page shows: that
  // snapshot with the reader's changes still on their way to the store
  // (actions.js), and the fields those changes give each article.
  base: EMPTY,
  state: EMPTY,
  patches: new Map(),
  // Counts the states shown: read marks change the articles of a snapshot in
  // place, so what is kept for its arrays is kept for one revision.
  revision: 0,
  scope: { kind: 'today' },
  openGuid: null,
  // The article the reader shows, as the `article` command answered it.
  article: null,
  unreadOnly: true,
  groupToday: readStored('tavlo.groupToday') !== 'false',
  query: '',
  layout: 'comfortable',
  opened: new Set(),
  scrollMemory: new Map(),
  // The text of the last sync that failed, until a sync succeeds or another
  // folder is chosen: the sync line says so rather than the last good time.
  syncError: null,
  // The row menu shown from the keyboard: its row and entries, or null.
  menu: null,
  // Opening an article waits for this: the reader's style sheet.
  readerReady: Promise.resolve(),
};

// What changed, named for the redraw it needs:
//   'library'  a new snapshot (the sidebar, the stream, the sync line)
//   'news'     what a refresh stored, laid over the snapshot (as 'library'
//              but for the stream, which is only made ready: the caller
//              redraws it a frame later)
//   'scope'    another scope (the sidebar, the stream)
//   'article'  an article opened (the reader; the stream and the sidebar
//              two frames later)
//   'change'   a change of the reader's shown before the store has it (the
//              sidebar, the stream, the reader's head and note)
//   'list'     what the stream shows or how (search, filters, layout)
//   'sync'     the sync line
//   'menu'     the row menu opened or closed
const subscribers = [];

export function subscribe(subscriber) {
  subscribers.push(subscriber);
}

export function changed(what) {
  for (const subscriber of subscribers) subscriber(what);
}

export function update(values, what) {
  Object.assign(view, values);
  changed(what);
}
