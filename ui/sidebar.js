// The left pane: the four navigation counts, the reading lists, the feeds
// and the sync line at its foot.

import { unreadBySource, everythingNewCount } from './today.js';
import { $, view, call, escape, ageOf, originOf, sourceIcons, sourceMark, reload } from './page.js';
import { go } from './stream.js';

// The navigation buttons, taken once at start like every control of the page.
let navButtons = [];

function setCount(id, count) {
  $(id).textContent = count > 0 ? String(count) : '';
}

function unreadCounts(items) {
  let all = 0;
  let papers = 0;
  for (const item of items) {
    if (item.isRead) continue;
    all += 1;
    if (item.isPaper) papers += 1;
  }
  return { all, papers };
}

export function renderSidebar() {
  const { state, scope } = view;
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
          `<span class="title">${escape(list.name)}</span><span class="count">${list.items.length}</span></button>`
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
    const icons = sourceIcons();
    sources.innerHTML = state.sources
      .map((source) => {
        const selected = scope.kind === 'source' && scope.address === source.address ? ' selected' : '';
        const count = unread.get(source.address) || 0;
        const failure = failureOf(source);
        const tooltip = failure === null ? source.title : `${source.title}\n${failure}`;
        return (
          `<button type="button" class="row-button feed${selected}${failure === null ? '' : ' failed'}" data-source="${escape(source.address)}" title="${escape(tooltip)}">` +
          sourceMark(source.address, source.title, icons.get(source.address)) +
          `<span class="feed-text"><span class="title">${escape(source.title)}</span>` +
          `<span class="origin">${escape(originOf(source))}</span></span>` +
          (failure === null ? '' : `<span class="failed-mark" role="img" aria-label="${escape(failure)}">!</span>`) +
          `<span class="count">${count > 0 ? count : ''}</span></button>`
        );
      })
      .join('');
  }
  bindRows(sources, 'data-source', (address) => go({ kind: 'source', address }), unsubscribe);
}

// What a feed row says of a source whose last refresh failed (the snapshot
// carries the stored error text); null for one whose last fetch succeeded.
function failureOf(source) {
  if (source.lastError === null || source.lastError === undefined) return null;
  return `The last refresh failed: ${source.lastError}`;
}

// A click on a row opens it; a right click, instead of the web view's own
// menu, offers to delete it.
function bindRows(container, attribute, open, remove) {
  for (const row of container.querySelectorAll(`[${attribute}]`)) {
    const value = row.getAttribute(attribute);
    row.addEventListener('click', () => open(value));
    row.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      remove(value);
    });
  }
}

async function deleteList(name) {
  if (!(await confirm(`Delete the list \u201c${name}\u201d? The articles stay saved.`))) return;
  try {
    await call('delete_list', { name });
  } catch {
    return;
  }
  go({ kind: 'saved' });
  await reload().catch(() => {});
}

async function unsubscribe(address) {
  if (!(await confirm('Unsubscribe? Saved articles from it stay saved.'))) return;
  try {
    await call('delete_source', { address });
  } catch {
    return;
  }
  go({ kind: 'today' });
  await reload().catch(() => {});
}

export function renderSyncStatus() {
  const { state } = view;
  const folder = state.syncFolder;
  let text;
  if (!folder) {
    text = 'Not syncing with the phone';
  } else if (state.lastSync === null || state.lastSync === undefined) {
    text = 'Folder chosen, not synced yet';
  } else {
    const age = ageOf(state.lastSync);
    if (age.kind === 'now') text = 'Synced now';
    else if (age.kind === 'date') text = `Synced ${age.text}`;
    else text = `Synced ${age.text} ago`;
  }
  $('sync-status').textContent = text;
  $('sync-folder').value = folder ?? '';
}

export function bindSidebar() {
  navButtons = [...document.querySelectorAll('.nav')];
  for (const button of navButtons) {
    button.addEventListener('click', () => go({ kind: button.dataset.scope }));
  }
}
