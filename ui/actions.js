// What the page does: `act`, through which every command a view names is
// called, the page's own calls (opening an article, Refresh and its sync),
// the reload after a command (the `snapshot` call itself is the loader's,
// snapshot-loader.js), the one change of scope, and how a failure is shown.
// The views call these and draw what the state then holds; nothing here
// touches an element.

import { call, openUrl as openWithHost, errorText, whenClosing } from './bridge.js';
import { view, update, changed } from './state.js';
import { applyChanges, readChange, settled, takeBack } from './changes.js';
import { loadNews, loadSnapshot, newsSince } from './snapshot-loader.js';

export { pickFolder, errorText } from './bridge.js';

// How a failure is shown, for `act`'s `fail`: the message box (for an action
// that has no line of its own), passed on to the caller, or the console.
export function tellFailure(error) {
  alert(errorText(error));
}

export function rethrow(error) {
  throw error;
}

export function toConsole(what) {
  return (error) => console.error(what, error);
}

// A sync, remembered for the sidebar's sync line: its failure stays there
// until a sync succeeds. The failure passes on to the caller.
async function syncNow() {
  try {
    const report = await call('sync_now');
    view.syncError = null;
    return report;
  } catch (error) {
    view.syncError = errorText(error);
    throw error;
  }
}

function run(command, args) {
  return command === 'sync_now' ? syncNow() : call(command, args);
}

// Changes the reader made that the page shows before the store has them,
// each with the number of the first load that holds it: none yet while its
// command runs (Infinity), then the first load asked for after it was
// stored. Every snapshot that arrives is shown with the changes still
// pending on it, so a load that was on its way meanwhile takes nothing back.
const pending = new Map();
let loadsAsked = 0;

function showChanges() {
  const { state, patches } = applyChanges(view.base, [...pending.keys()]);
  view.state = state;
  view.patches = patches;
  // Read marks change articles in place: what is kept for the arrays of a
  // snapshot is kept for this revision of it only.
  view.revision += 1;
}

// The changes shown whose commands have not all answered yet.
const unanswered = new Set();
// Once the window closes, no change waits for its frame.
let closing = false;
const framesAwaited = new Set();

// The task after the next frame, or a tenth of a second at most: a hidden
// window holds its frames back. At once when the window closes.
function afterFrame() {
  if (closing) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      framesAwaited.delete(done);
      resolve();
    };
    const timer = setTimeout(done, 100);
    framesAwaited.add(done);
    requestAnimationFrame(() => setTimeout(done, 0));
  });
}

// The window is closing: a change on screen lives only here until its
// command is sent. Each is sent now, and this answers once every change
// shown has its commands answered, stored or failed.
async function handOn() {
  closing = true;
  for (const done of [...framesAwaited]) done();
  while (unanswered.size > 0) await Promise.allSettled([...unanswered]);
}
whenClosing(handOn);

// One action of the page: `change` shown at once (what it does to the
// snapshot, see changes.js; `shows` names the redraw), then, once the frame
// that shows it is painted, `command` (sending Mark all read's 25,000 guids
// held that frame back), then `then` (given the command's answer), then the
// reload, then `after`. With `reload: false` there is no reload (nor
// `after`); with a null command, only the reload and `after`. A failure of
// any step ends the action and goes to `fail`, and a change whose command
// failed is taken back; act answers the command's answer, or what `fail`
// returns.
export async function act(
  command,
  args,
  { change, shows = 'change', fail = tellFailure, then, reload: reloads = true, after } = {},
) {
  let answer;
  if (change) {
    pending.set(change, Infinity);
    showChanges();
    changed(shows);
  }
  if (command !== null) {
    const steps = (async () => {
      if (change) await afterFrame();
      answer = await run(command, args);
      if (then) await then(answer);
    })();
    if (change) {
      unanswered.add(steps);
      steps.catch(() => {}).finally(() => unanswered.delete(steps));
    }
    try {
      await steps;
    } catch (error) {
      if (change) {
        pending.delete(change);
        takeBack(change);
        showChanges();
        changed(shows);
      }
      return fail(error);
    }
  }
  if (change) pending.set(change, loadsAsked + 1);
  if (!reloads) return answer;
  try {
    await reload();
    if (after) await after(answer);
  } catch (error) {
    return fail(error);
  }
  return answer;
}

// A command whose answer is only shown: no reload, and its failure goes to
// the caller.
export function ask(command, args) {
  return act(command, args, { fail: rethrow, reload: false });
}

async function loadOnce() {
  loadsAsked += 1;
  const serial = loadsAsked;
  // Articles that did not change keep their objects (snapshot-loader.js).
  view.base = await loadSnapshot(view.base);
  for (const [change, from] of pending) {
    if (serial < from) continue;
    pending.delete(change);
    settled(change);
  }
  showChanges();
  changed('library');
  performance.mark('tavlo:reloaded');
}

// The load under way, and the one asked for while it runs.
let loading = null;
let queued = null;

// The library afresh: the snapshot goes into the state, and the views redraw
// (the sidebar, the stream, the sync line). Loads asked for while one is on
// its way become one, which starts when that one has ended: each caller's
// load begins after its call, and a burst of changes costs two loads.
export function reload() {
  if (loading === null) {
    loading = loadOnce().finally(() => {
      loading = null;
    });
    return loading;
  }
  queued ??= loading
    .catch(() => {})
    .then(() => {
      queued = null;
      return reload();
    });
  return queued;
}

// The one change of scope; with `redraw` false the caller redraws.
export function go(scope, redraw = true) {
  if (redraw) update({ scope }, 'scope');
  else view.scope = scope;
}

// The page never waits for the opener; when it cannot open the address (no
// browser, an address it may not open), its own words reach the message box.
export function openUrl(address) {
  openWithHost(address).catch(tellFailure);
}

// How often a running refresh is asked what it has stored.
const FOLLOW_MS = 1500;

// What was stored since the revision `since`, laid over the library and
// drawn; answers the revision it reached and the refresh's
// progress. The refresh's closing one is marked as a reload is.
async function layNewsOver(since, closing = false) {
  const news = await loadNews(() => view.base, since);
  // A round that brought nothing redraws nothing. One that did is laid
  // over the library, then the sidebar is drawn, then the stream, each in
  // a task after the next frame: at 50,000 articles the three in one task
  // held the page for over 100 ms.
  if (news.changed) {
    view.base = news.snapshot;
    showChanges();
    await afterFrame();
    changed('news');
    await afterFrame();
    changed('list');
  }
  performance.mark(closing ? 'tavlo:reloaded' : 'tavlo:news');
  return news;
}

// A refresh followed while it runs: each source's articles and failed mark
// show within FOLLOW_MS or so of being stored, and `progress` hears how many
// sources are done of how many. The page takes only what changed.
function followRefresh(progress) {
  // Since the library the page holds was read; at the first load of the
  // page there is none.
  let since = newsSince(view.base);
  let timer = 0;
  let stopped = false;
  const round = async () => {
    if (since === null) return;
    try {
      const news = await layNewsOver(since);
      since = String(news.revision);
      if (!stopped && news.refresh && news.refresh.running) progress(news.refresh.done, news.refresh.total);
    } catch (error) {
      console.error('could not follow the refresh', error);
    }
    if (!stopped) timer = setTimeout(round, FOLLOW_MS);
  };
  timer = setTimeout(round, FOLLOW_MS);
  return {
    since: () => since,
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
  };
}

// A refresh, and a sync when a folder is chosen; `settle` runs once both have
// ended, however they ended. Then what they stored is laid over the library,
// in place of a reload, and a failure of that is told as a reload's would be.
export async function refresh(settle, progress = () => {}) {
  const follow = followRefresh(progress);
  await act('refresh', undefined, { then: () => (view.state.syncFolder ? syncNow() : undefined), reload: false });
  follow.stop();
  settle();
  if (follow.since() === null) await act(null);
  else await layNewsOver(follow.since(), true).catch(tellFailure);
}

// Another shared folder: a failure of the folder before is not this one's.
export function setSyncFolder(folder, fail) {
  return act(
    'set_sync_folder',
    { folder },
    {
      fail,
      then: () => {
        view.syncError = null;
      },
    },
  );
}

// Ends the additions under way on the native side: an add_source with a
// blank input cancels every one running before it, which then stores
// nothing. Its own answer is the refusal of a blank address; any other
// failure goes to the console.
export function cancelAdds() {
  return call('add_source', { input: '' }).catch((error) => {
    if (errorText(error) !== 'that does not look like a web address') console.error('could not cancel the add', error);
  });
}

// A command that takes away the row of a scope (a list, a feed): the move to
// `kind` and `change` show at once, then the command and the reload; when
// the command fails, the row and the scope come back and the failure is
// told. Answers whether the command was carried out.
export async function removeThenGo(command, args, kind, change) {
  const before = view.scope;
  let done = true;
  // The change's redraw shows the move too.
  go({ kind }, false);
  await act(command, args, {
    change,
    fail: (error) => {
      done = false;
      go(before);
      tellFailure(error);
    },
  });
  return done;
}

// Opens an article in the reader, marking it read: the mark shows at once,
// and a failure to store it goes to the console and takes it back; the
// article opens all the same. Other failures go to the caller.
export async function openArticle(guid) {
  const item = await ask('article', { guid });
  if (!item) return;
  await view.readerReady;
  view.openGuid = guid;
  view.opened.add(guid);
  view.article = item;
  if (!item.isRead) {
    await act('set_read', { guid, read: true }, {
      change: readChange([guid]),
      shows: 'article',
      reload: false,
      fail: toConsole('could not mark read'),
    });
  } else {
    changed('article');
  }
}
