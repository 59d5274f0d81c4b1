// What the page does: every command it calls, the reload after a command,
// the one change of scope, and how a failure is shown. The views call these
// and draw what the state then holds; nothing here touches an element.

import { call, openUrl as openWithHost, errorText } from './bridge.js';
import { view, update } from './state.js';
import { loadSnapshot } from './snapshot-loader.js';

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

// One action of the page: `command`, then `then` (given the command's
// answer), then the reload, then `after`. With `reload: false` there is no
// reload (nor `after`); with a null command, only the reload and `after`.
// A failure of any step ends the action and goes to `fail`; act answers the
// command's answer, or what `fail` returns.
export async function act(command, args, { fail = tellFailure, then, reload: reloads = true, after } = {}) {
  let answer;
  if (command !== null) {
    try {
      answer = await run(command, args);
      if (then) await then(answer);
    } catch (error) {
      return fail(error);
    }
  }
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

// The library afresh: the snapshot goes into the state, and the views redraw
// (the sidebar, the stream, the sync line).
export async function reload() {
  const state = await loadSnapshot(view.state);
  update({ state }, 'library');
  performance.mark('tavlo:reloaded');
}

// The one change of scope.
export function go(scope) {
  update({ scope }, 'scope');
}

// The page never waits for the opener; when it cannot open the address (no
// browser, an address it may not open), its own words reach the message box.
export function openUrl(address) {
  openWithHost(address).catch(tellFailure);
}

// A refresh, and a sync when a folder is chosen; `settle` runs once both have
// ended, however they ended, and the reload follows it.
export async function refresh(settle) {
  await act('refresh', undefined, { then: () => (view.state.syncFolder ? syncNow() : undefined), reload: false });
  settle();
  await act(null);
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

// A command that takes away the row of a scope (a list, a feed), then the
// move to `kind` and the reload. Answers whether the command was carried out.
export async function removeThenGo(command, args, kind) {
  let moved = false;
  await act(command, args, {
    then: () => {
      go({ kind });
      moved = true;
    },
  });
  return moved;
}

function markReadHere(guid) {
  for (const item of view.state.items) if (item.guid === guid) item.isRead = true;
  for (const item of view.state.saved) if (item.guid === guid) item.isRead = true;
}

// Opens an article in the reader, marking it read; a failure to mark it read
// goes to the console, and the article opens all the same. Other failures go
// to the caller.
export async function openArticle(guid) {
  const item = await ask('article', { guid });
  if (!item) return;
  await view.readerReady;
  view.openGuid = guid;
  view.opened.add(guid);
  if (!item.isRead) {
    await act('set_read', { guid, read: true }, {
      reload: false,
      then: () => markReadHere(guid),
      fail: toConsole('could not mark read'),
    });
  }
  update({ article: item }, 'article');
}
