// The left pane: the four navigation counts, the reading lists, the feeds
// and the sync line at its foot.

import { unreadTally } from './today.js';
import { sourceIcons } from './marks.js';
import { escape, ageOf, isolated, originOf, sourceMark } from './format.js';
import { $, focusIfLost, isMenuKey } from './controls.js';
import { view, update } from './state.js';
import { go, removeThenGo, tellFailure } from './actions.js';
import { listDeleteChange, unsubscribeChange } from './changes.js';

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

// The counts of a snapshot, kept while its arrays and its read marks stay
// the same (a change of scope redraws the sidebar from the same library),
// and the feeds' marks while its arrays do.
let tallied = { items: null, sources: null, revision: -1, counts: null, icons: null };

function tallyOf(state, revision) {
  if (tallied.items !== state.items || tallied.sources !== state.sources) {
    tallied = { items: state.items, sources: state.sources, revision: -1, counts: null, icons: sourceIcons(state.items) };
  }
  if (tallied.revision !== revision) {
    tallied.revision = revision;
    tallied.counts = unreadTally(state.items, state.sources);
  }
  return tallied;
}

// The rows a container shows, by key and markup. A redraw replaces only the
// rows whose markup changed, and draws the whole container afresh only when
// the rows themselves are other ones (a list or feed added, removed, renamed
// or moved). A row whose count alone changed keeps its element and gets the
// new count's text: Mark all read changes the count of every feed, and
// remaking every row made the page lay all of them out again.
const drawnRows = new Map();

// A row's markup: the button's opening tag up to its name, then `lead`,
// its count and the end of the button. A feed's row is named `spoken` of
// its count (null: the row's text names it).
function sidebarRow(key, tag, lead, count, spoken = null) {
  const name = spoken === null ? '' : ` aria-label="${escape(spoken(count))}"`;
  return { key, lead: tag + lead, count, spoken, html: `${tag}${name}>${lead}<span class="count">${count}</span></button>` };
}

// The drawn rows that stay, when the new rows are the drawn ones with some
// taken out (an unsubscribe, a list deleted): the rows that go are removed
// from the container. Null when the rows are other ones.
function keptRows(container, drawn, rows) {
  if (drawn === undefined || container.children.length !== drawn.length || rows.length > drawn.length) return null;
  const gone = new Set();
  let next = 0;
  drawn.forEach((row, index) => {
    if (next < rows.length && rows[next].key === row.key) next += 1;
    else gone.add(index);
  });
  if (next < rows.length) return null;
  if (gone.size === 0) return drawn;
  const elements = [...container.children];
  for (const index of gone) elements[index].remove();
  return drawn.filter((_, index) => !gone.has(index));
}

function showRows(container, rows, emptyHTML) {
  const drawn = drawnRows.get(container);
  if (rows.length === 0) {
    if (drawn === undefined || drawn.length > 0) container.innerHTML = emptyHTML;
    drawnRows.set(container, []);
    return;
  }
  const kept = keptRows(container, drawn, rows);
  if (kept === null) {
    container.innerHTML = rows.map((row) => row.html).join('');
  } else {
    rows.forEach((row, index) => {
      const before = kept[index];
      if (row.html === before.html) return;
      const count = row.lead === before.lead ? container.children[index].querySelector(':scope > .count') : null;
      if (count !== null) {
        count.textContent = row.count;
        if (row.spoken !== null) container.children[index].setAttribute('aria-label', row.spoken(row.count));
        return;
      }
      const template = document.createElement('template');
      template.innerHTML = row.html;
      container.children[index].replaceWith(template.content);
    });
  }
  drawnRows.set(container, rows);
}

// The rows of the lists and the feeds, kept while what they are made of
// stays: a change of scope moves only the selection, which is marked on the
// drawn rows apart from their markup.
let madeRows = { lists: null, sources: null, counts: null, icons: null, listRows: [], sourceRows: [] };

function rowsOf(state, counts, icons) {
  const made = madeRows;
  if (made.lists !== state.lists) {
    made.lists = state.lists;
    made.listRows = state.lists.map((list) =>
      sidebarRow(
        list.name,
        `<button type="button" class="row-button" data-list="${escape(list.name)}"`,
        `<span class="title">${isolated(list.name)}</span>`,
        String(list.items.length),
      ),
    );
  }
  if (made.sources !== state.sources || made.counts !== counts || made.icons !== icons) {
    Object.assign(made, { sources: state.sources, counts, icons });
    made.sourceRows = state.sources.map((source) => {
      const count = counts.bySource.get(source.address) || 0;
      const failure = failureOf(source);
      const tooltip = failure === null ? source.title : `${source.title}\n${failure}`;
      return sidebarRow(
        source.address,
        `<button type="button" class="row-button feed${failure === null ? '' : ' failed'}" data-source="${escape(source.address)}" title="${escape(tooltip)}"`,
        sourceMark(source.address, source.title, icons.get(source.address)) +
          `<span class="feed-text"><span class="title">${isolated(source.title)}</span>` +
          `<span class="origin">${isolated(originOf(source))}</span></span>` +
          (failure === null ? '' : `<span class="failed-mark" role="img" aria-label="${escape(failure)}">!</span>`),
        count > 0 ? String(count) : '',
        (shown) => spokenFeed(source, shown),
      );
    });
  }
  return made;
}

// A feed row's name: its title, then its unread count, then a failed
// refresh's error in short, for the ear; the tooltip keeps the whole error.
function spokenFeed(source, count) {
  // A feed with no title is named as its row shows it, by its origin.
  let text = source.title || originOf(source);
  if (count !== '') text += `, ${count} unread`;
  if (failureOf(source) !== null) text += `. The last refresh failed: ${shortError(source.lastError)}`;
  return text;
}

// An error without the address it begins with (the feed's own, or where a
// redirect led), cut to a sentence's length.
const SHORT_ERROR = 80;

function shortError(error) {
  let text = String(error).replace(/^[a-z][a-z0-9+.-]*:\/\/\S*: /i, '').trim();
  if (text.length > SHORT_ERROR) text = `${text.slice(0, SHORT_ERROR).replace(/\s+\S*$/u, '')}\u2026`;
  return text;
}

// Marks the drawn row whose key is `key` selected, and no other; the
// selected one is the current scope for assistive technology too.
function markSelected(container, rows, key) {
  const index = key === null ? -1 : rows.findIndex((row) => row.key === key);
  const chosen = index < 0 ? null : container.children[index];
  for (const row of container.querySelectorAll(':scope > .selected')) {
    if (row === chosen) continue;
    row.classList.remove('selected');
    row.removeAttribute('aria-current');
  }
  if (chosen) {
    chosen.classList.add('selected');
    chosen.setAttribute('aria-current', 'page');
  }
}

export function renderSidebar() {
  const { state, scope } = view;
  const focused = focusedRow();
  const { counts, icons } = tallyOf(state, view.revision);
  setCount('count-today', counts.today);
  setCount('count-all', counts.all);
  setCount('count-saved', state.saved.length);
  setCount('count-papers', counts.papers);

  for (const button of navButtons) {
    const current = button.dataset.scope === scope.kind;
    button.classList.toggle('selected', current);
    if (current) button.setAttribute('aria-current', 'page');
    else button.removeAttribute('aria-current');
  }

  const { listRows, sourceRows } = rowsOf(state, counts, icons);
  showRows($('lists'), listRows, '<div class="muted small" style="padding:4px 8px">No lists yet</div>');
  markSelected($('lists'), listRows, scope.kind === 'list' ? scope.name : null);
  showRows($('sources'), sourceRows, '<div class="muted small" style="padding:4px 8px">Nothing subscribed yet</div>');
  markSelected($('sources'), sourceRows, scope.kind === 'source' ? scope.address : null);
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
// same action is the one entry of a menu the page draws. One set of handlers
// on the container serves every row it will ever hold.
function bindRows(container, attribute, open, remove) {
  const rowOf = (event) => {
    const row = event.target instanceof Element ? event.target.closest(`[${attribute}]`) : null;
    return row && container.contains(row) ? row : null;
  };
  container.addEventListener('click', (event) => {
    const row = rowOf(event);
    if (row) open(row.getAttribute(attribute));
  });
  container.addEventListener('contextmenu', (event) => {
    const row = rowOf(event);
    if (!row) return;
    event.preventDefault();
    remove.run(row.getAttribute(attribute));
  });
  container.addEventListener('keydown', (event) => {
    const row = rowOf(event);
    if (!row || !isMenuKey(event)) return;
    event.preventDefault();
    const value = row.getAttribute(attribute);
    update({ menu: { anchor: row, entries: [{ label: remove.label, run: () => remove.run(value) }] } }, 'menu');
  });
}

// A command, then the move and the reload; a failure of either is told, and
// the keyboard lands on the scope moved to when its row went away.
async function removeThen(command, args, scope, change) {
  if (await removeThenGo(command, args, scope, change)) {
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
    await removeThen('delete_list', { name }, 'saved', listDeleteChange(name));
  },
};

const unsubscribe = {
  label: 'Unsubscribe\u2026',
  run: async (address) => {
    if (!(await confirmed('Unsubscribe? Saved articles from it stay saved.'))) return;
    await removeThen('delete_source', { address }, 'today', unsubscribeChange(address));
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
  bindRows($('lists'), 'data-list', (name) => go({ kind: 'list', name }), deleteList);
  bindRows($('sources'), 'data-source', (address) => go({ kind: 'source', address }), unsubscribe);
}
