// The page's core: the window's entry points, the page's own controls, the
// state, loading, the articles of the current scope and the small helpers
// that every pane uses. Modules here bind nothing when they load; app.js
// starts them in order.

import { liveAddresses, everythingNew } from './today.js';
import { publisherLogo, monogramColour } from './marks.js';
import { renderSidebar, renderSyncStatus } from './sidebar.js';
import { renderList } from './stream.js';

// ---------------------------------------------------------------------------
// What the window gives the page before its script runs, taken once.

const host = window.tavlo;

export function call(command, args) {
  return args === undefined ? host.invoke(command) : host.invoke(command, args);
}

// The picker opens at `start` when one is given (the folder already chosen),
// else where the shell starts it.
export function pickFolder(title, start) {
  const options = { directory: true, title };
  if (start) options.defaultPath = start;
  return host.pickFolder(options);
}

// The page never waits for the opener; when it cannot open the address (no
// browser, an address it may not open), its own words reach the message box.
export function openUrl(address) {
  Promise.resolve()
    .then(() => host.openUrl(address))
    .catch(tellFailure);
}

// A rejected command carries its error text; keep it unchanged.
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

// A failed action that has no line of its own says so in the message box.
export function tellFailure(error) {
  alert(errorText(error));
}

// After an action, the keyboard's place: when the focused element went away
// (redrawn, hidden, disabled), `element` takes the focus, so that the next
// key lands somewhere the reader can see.
export function focusIfLost(element) {
  const active = document.activeElement;
  const lost = !active || active === document.body || active === document.documentElement || active.disabled;
  if (lost && element && element.isConnected && !element.disabled) element.focus();
}

// The page's own elements, looked up once before anything of the library is
// drawn: markup from outside that carries the same ids can never stand in
// for them.
const controls = new Map();

export function takeControls() {
  for (const element of document.querySelectorAll('[id]')) {
    if (!controls.has(element.id)) controls.set(element.id, element);
  }
}

export const $ = (id) => controls.get(id) ?? null;
export const root = document.documentElement;

// ---------------------------------------------------------------------------
// Page state. One object, so that every pane's module reads and writes the
// same values.

export const view = {
  state: { sources: [], items: [], saved: [], lists: [], syncFolder: null, lastSync: null },
  scope: { kind: 'today' },
  openGuid: null,
  unreadOnly: true,
  groupToday: readStored('tavlo.groupToday') !== 'false',
  query: '',
  layout: 'comfortable',
  opened: new Set(),
  scrollMemory: new Map(),
  // The text of the last sync that failed, until a sync succeeds or another
  // folder is chosen: the sync line says so rather than the last good time.
  syncError: null,
};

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

// ---------------------------------------------------------------------------
// Small text helpers.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escape(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Nearest whole number, halves upward.
function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

// One formatter for every date a row shows: making one per row costs more
// than everything else a long list draws.
let dayMonth = null;

function dayAndMonth(time) {
  dayMonth ??= new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short' });
  return dayMonth.format(new Date(time));
}

// The age of a time as a kind ("now", "min", "h", "d" or "date") and its text.
export function ageOf(time) {
  const minutes = Math.max(0, roundHalfUp((Date.now() - time) / 60000));
  if (minutes < 1) return { kind: 'now', text: 'now' };
  if (minutes < 60) return { kind: 'min', text: `${minutes} min` };
  const hours = roundHalfUp(minutes / 60);
  if (hours < 24) return { kind: 'h', text: `${hours} h` };
  const days = roundHalfUp(hours / 24);
  if (days < 7) return { kind: 'd', text: `${days} d` };
  return { kind: 'date', text: dayAndMonth(time) };
}

export function relative(time) {
  return ageOf(time).text;
}

export function isTopicAddress(address) {
  return typeof address === 'string' && address.startsWith('tavlo-topic:');
}

export function originOf(source) {
  const address = source.address ?? '';
  if (isTopicAddress(address)) return source.repository === 'arxiv' ? 'arXiv' : 'PubMed';
  const text = source.siteUrl ?? address;
  try {
    const hostName = new URL(text).hostname;
    return hostName.startsWith('www.') ? hostName.slice(4) : hostName;
  } catch {
    return address;
  }
}

// ---------------------------------------------------------------------------
// Feed marks.

export function sourceIcons() {
  const icons = new Map();
  for (const item of view.state.items) {
    if (item.sourceIconUrl && !icons.has(item.sourceAddress)) {
      icons.set(item.sourceAddress, item.sourceIconUrl);
    }
  }
  return icons;
}

export function sourceMark(address, title, iconUrl) {
  const logo = publisherLogo(address);
  if (logo) {
    return `<span class="source-mark logo" title="${escape(title)}"><img src="${logo}" alt="${escape(title)}"></span>`;
  }
  const trimmed = (title ?? '').trim();
  const letter = trimmed ? String.fromCodePoint(trimmed.codePointAt(0)).toUpperCase() : '\u00b7';
  const favicon = iconUrl
    ? `<img class="favicon" src="${escape(iconUrl)}" alt="" loading="lazy" referrerpolicy="no-referrer">`
    : '';
  return `<span class="source-mark monogram" style="background:${monogramColour(title)}">${escape(letter)}${favicon}</span>`;
}

// Pictures whose loss is harmless are removed instead of showing a broken square.
const REMOVABLE_PICTURES = 'img.favicon, img.thumb, img.hero, img.tile-picture, img.peek-thumb';

export function removeFailedPictures() {
  document.addEventListener(
    'error',
    (event) => {
      const target = event.target;
      if (target instanceof HTMLImageElement && target.matches(REMOVABLE_PICTURES)) target.remove();
    },
    true,
  );
}

// ---------------------------------------------------------------------------
// Loading and the articles of the current scope.

// A command and the reload after it; a failure of either is told.
export async function callThenReload(command, args) {
  try {
    await call(command, args);
    await reload();
  } catch (error) {
    tellFailure(error);
  }
}

// A sync, remembered for the sidebar's sync line: its failure stays there
// until a sync succeeds. The failure passes on to the caller.
export async function syncNow() {
  try {
    const report = await call('sync_now');
    view.syncError = null;
    return report;
  } catch (error) {
    view.syncError = errorText(error);
    throw error;
  }
}

export async function reload() {
  view.state = await call('snapshot');
  renderSidebar();
  renderList();
  renderSyncStatus();
  performance.mark('tavlo:reloaded');
}

function listGuids(name) {
  const list = view.state.lists.find((candidate) => candidate.name === name);
  return list ? new Set(list.items) : new Set();
}

function guidsInAnyList() {
  const guids = new Set();
  for (const list of view.state.lists) for (const guid of list.items) guids.add(guid);
  return guids;
}

const SEARCHED = ['title', 'summary', 'author', 'journal', 'note', 'sourceTitle'];

export function visibleItems() {
  const { state, scope, unreadOnly, opened } = view;
  const trimmedQuery = view.query.trim();
  let items;
  switch (scope.kind) {
    case 'today':
      if (unreadOnly) {
        items = everythingNew(state.items, state.sources, opened);
      } else {
        const live = liveAddresses(state.sources);
        items = state.items.filter((item) => live.has(item.sourceAddress));
      }
      break;
    case 'all':
      items = state.items;
      break;
    case 'papers':
      items = state.items.filter((item) => item.isPaper);
      break;
    case 'saved':
      if (trimmedQuery) {
        items = state.saved;
      } else {
        const filed = guidsInAnyList();
        items = state.saved.filter((item) => !filed.has(item.guid));
      }
      break;
    case 'source':
      items = state.items.filter((item) => item.sourceAddress === scope.address);
      break;
    case 'list': {
      const members = listGuids(scope.name);
      items = state.saved.filter((item) => members.has(item.guid));
      break;
    }
    default:
      items = [];
  }

  if (scope.kind === 'today' || scope.kind === 'all') {
    const muted = new Set(state.sources.filter((source) => source.muted).map((source) => source.address));
    if (muted.size > 0) items = items.filter((item) => !muted.has(item.sourceAddress));
  }

  if (unreadOnly && scope.kind !== 'saved' && scope.kind !== 'list') {
    items = items.filter((item) => !item.isRead || opened.has(item.guid));
  }

  if (trimmedQuery) {
    const needle = trimmedQuery.toLowerCase();
    items = items.filter((item) => SEARCHED.some((field) => (item[field] ?? '').toLowerCase().includes(needle)));
  }
  return items;
}

// ---------------------------------------------------------------------------
// A row's actions as a menu the page draws, for the keyboard: the Menu key
// and Shift+F10 on a row open it where a right click would act at once. The
// web view's own menu would have nothing to offer there.

let menuAnchor = null;

export function isMenuKey(event) {
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey && !event.ctrlKey && !event.altKey);
}

function menuItems() {
  return [...$('row-menu').querySelectorAll('[role="menuitem"]')];
}

function closeRowMenu(refocus) {
  const menu = $('row-menu');
  if (menu.hidden) return;
  menu.hidden = true;
  menu.replaceChildren();
  const anchor = menuAnchor;
  menuAnchor = null;
  if (refocus && anchor && anchor.isConnected) anchor.focus();
}

// `entries`: the actions, each a label and what a choice runs; the focus goes
// back to the row before the action starts.
export function openRowMenu(anchor, entries) {
  const menu = $('row-menu');
  closeRowMenu(false);
  for (const entry of entries) {
    const item = document.createElement('button');
    item.type = 'button';
    item.setAttribute('role', 'menuitem');
    item.tabIndex = -1;
    item.textContent = entry.label;
    item.addEventListener('click', () => {
      closeRowMenu(true);
      entry.run();
    });
    menu.append(item);
  }
  menuAnchor = anchor;
  menu.hidden = false;
  const box = anchor.getBoundingClientRect();
  const left = Math.max(4, Math.min(box.left + 16, window.innerWidth - menu.offsetWidth - 4));
  const below = box.bottom + 2;
  const top = below + menu.offsetHeight <= window.innerHeight - 4 ? below : Math.max(4, box.top - menu.offsetHeight - 2);
  menu.style.left = `${Math.round(left)}px`;
  menu.style.top = `${Math.round(top)}px`;
  menuItems()[0]?.focus();
}

export function bindRowMenu() {
  const menu = $('row-menu');
  menu.addEventListener('keydown', (event) => {
    const items = menuItems();
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (event.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (event.key === 'Escape' || event.key === 'Tab' || isMenuKey(event)) {
      event.preventDefault();
      closeRowMenu(true);
      return;
    }
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
  });
  // Anywhere else, the menu goes; the focus stays where it went.
  menu.addEventListener('focusout', (event) => {
    if (!(event.relatedTarget instanceof Node) || !menu.contains(event.relatedTarget)) closeRowMenu(false);
  });
  menu.addEventListener('contextmenu', (event) => event.preventDefault());
  // A press on an item keeps the focus in the menu until its click.
  menu.addEventListener('mousedown', (event) => event.preventDefault());
}
