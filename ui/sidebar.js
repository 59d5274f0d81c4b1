// The left pane: the four navigation counts, the reading lists, the feeds
// and the sync line at its foot.

import { unreadBySource, everythingNewCount } from './today.js';
import { sourceIcons } from './marks.js';
import { escape, ageOf, originOf, sourceMark } from './format.js';
import { unreadCounts } from './selection.js';
import { $, focusIfLost, isMenuKey } from './controls.js';
import { view, update } from './state.js';
import { go, removeThenGo, tellFailure } from './actions.js';

// The navigation buttons, taken once at start like every control of the page.
let navButtons = [];

function setCount(id, count) {
  $(id).textContent = count > 0 ? String(count) : '';
}

// The sidebar row that holds the keyboard focus, as its attribute and value,
// so that a redraw gives the focus back to the same row.
function focusedRow() {
  const active = document.activeElement;
  if (!(active instanceof Element)) return null;
  for (const attribute of ['data-list', 'data-source']) {
    if (active.hasAttribute(attribute) && active.closest('#lists, #sources')) return [attribute, active.getAttribute(attribute)];
  }
  return null;
}

function refocus(focused) {
  if (!focused) return;
  const [attribute, value] = focused;
  const container = $(attribute === 'data-list' ? 'lists' : 'sources');
  const row = [...container.querySelectorAll(`[${attribute}]`)].find((candidate) => candidate.getAttribute(attribute) === value);
  if (row) row.focus({ preventScroll: true });
}

export function renderSidebar() {
  const { state, scope } = view;
  const focused = focusedRow();
  const unreadTotals = unreadCounts(state.items);
  setCount('count-today', everythingNewCount(state.items, state.sources));
  setCount('count-all', unreadTotals.all);
  setCount('count-saved', state.saved.length);
  setCount('count-papers', unreadTotals.papers);

  for (const button of navButtons) {
    button.classList.toggle('selected', button.dataset.scope === scope.kind);
  }

  const lists = $('lists');
  if (state.lists.length === 0) {
    lists.innerHTML = '<div class="muted small" style="padding:4px 8px">No lists yet</div>';
  } else {
    lists.innerHTML = state.lists
      .map((list) => {
        const selected = scope.kind === 'list' && scope.name === list.name ? ' selected' : '';
        return (
          `<button type="button" class="row-button${selected}" data-list="${escape(list.name)}">` +
          `<span class="title"><bdi>${escape(list.name)}</bdi></span><span class="count">${list.items.length}</span></button>`
        );
      })
      .join('');
  }
  bindRows(lists, 'data-list', (name) => go({ kind: 'list', name }), deleteList);

  const sources = $('sources');
  if (state.sources.length === 0) {
    sources.innerHTML = '<div class="muted small" style="padding:4px 8px">Nothing subscribed yet</div>';
  } else {
    const unread = unreadBySource(state.items);
    const icons = sourceIcons(state.items);
    sources.innerHTML = state.sources
      .map((source) => {
        const selected = scope.kind === 'source' && scope.address === source.address ? ' selected' : '';
        const count = unread.get(source.address) || 0;
        const failure = failureOf(source);
        const tooltip = failure === null ? source.title : `${source.title}\n${failure}`;
        return (
          `<button type="button" class="row-button feed${selected}${failure === null ? '' : ' failed'}" data-source="${escape(source.address)}" title="${escape(tooltip)}">` +
          sourceMark(source.address, source.title, icons.get(source.address)) +
          `<span class="feed-text"><span class="title"><bdi>${escape(source.title)}</bdi></span>` +
          `<span class="origin"><bdi>${escape(originOf(source))}</bdi></span></span>` +
          (failure === null ? '' : `<span class="failed-mark" role="img" aria-label="${escape(failure)}">!</span>`) +
          `<span class="count">${count > 0 ? count : ''}</span></button>`
        );
      })
      .join('');
  }
  bindRows(sources, 'data-source', (address) => go({ kind: 'source', address }), unsubscribe);
  refocus(focused);
}

// What a feed row says of a source whose last refresh failed (the snapshot
// carries the stored error text); null for one whose last fetch succeeded.
function failureOf(source) {
  if (source.lastError === null || source.lastError === undefined) return null;
  return `The last refresh failed: ${source.lastError}`;
}

// A click on a row opens it; a right click, instead of the web view's own
// menu, offers to delete it. From the keyboard (the Menu key, Shift+F10) the
// same action is the one entry of a menu the page draws.
function bindRows(container, attribute, open, remove) {
  for (const row of container.querySelectorAll(`[${attribute}]`)) {
    const value = row.getAttribute(attribute);
    row.addEventListener('click', () => open(value));
    row.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      remove.run(value);
    });
    row.addEventListener('keydown', (event) => {
      if (!isMenuKey(event)) return;
      event.preventDefault();
      update({ menu: { anchor: row, entries: [{ label: remove.label, run: () => remove.run(value) }] } }, 'menu');
    });
  }
}

// A command, then the move and the reload; a failure of either is told, and
// the keyboard lands on the scope moved to when its row went away.
async function removeThen(command, args, scope) {
  if (await removeThenGo(command, args, scope)) {
    focusIfLost(navButtons.find((button) => button.dataset.scope === scope));
  }
}

// The confirmation box's answer; a box that cannot be shown is a failure told.
async function confirmed(question) {
  try {
    return await confirm(question);
  } catch (error) {
    tellFailure(error);
    return false;
  }
}

const deleteList = {
  label: 'Delete list\u2026',
  run: async (name) => {
    if (!(await confirmed(`Delete the list \u201c${name}\u201d? The articles stay saved.`))) return;
    await removeThen('delete_list', { name }, 'saved');
  },
};

const unsubscribe = {
  label: 'Unsubscribe\u2026',
  run: async (address) => {
    if (!(await confirmed('Unsubscribe? Saved articles from it stay saved.'))) return;
    await removeThen('delete_source', { address }, 'today');
  },
};

export function renderSyncStatus() {
  const { state } = view;
  const folder = state.syncFolder;
  let text;
  const line = $('sync-status');
  line.classList.toggle('failed', view.syncError !== null);
  if (view.syncError !== null) {
    // The last sync failed: its own words, not the age of an older one.
    text = view.syncError;
  } else if (!folder) {
    text = 'Not syncing with the phone';
  } else if (state.lastSync === null || state.lastSync === undefined) {
    text = 'Folder chosen, not synced yet';
  } else {
    const age = ageOf(state.lastSync);
    if (age.kind === 'now') text = 'Synced now';
    else if (age.kind === 'date') text = `Synced ${age.text}`;
    else text = `Synced ${age.text} ago`;
  }
  line.textContent = text;
  $('sync-folder').value = folder ?? '';
}

export function bindSidebar() {
  navButtons = [...document.querySelectorAll('.nav')];
  for (const button of navButtons) {
    button.addEventListener('click', () => go({ kind: button.dataset.scope }));
  }
}
