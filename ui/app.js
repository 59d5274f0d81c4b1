// The page script of the reader window: state, loading, the three panes and
// the two dialogs. Plain modules, no framework; every handler is bound here
// because the page's policy allows no inline script.

import {
  liveAddresses,
  unreadBySource,
  feedGroups,
  everythingNew,
  everythingNewCount,
} from './today.js';
import { publisherLogo, monogramColour } from './marks.js';

// ---------------------------------------------------------------------------
// What the window gives the page before this script runs.

const host = window.tavlo;

function call(command, args) {
  return args === undefined ? host.invoke(command) : host.invoke(command, args);
}

function pickFolder(title) {
  return host.pickFolder({ directory: true, title });
}

function openUrl(address) {
  // The page never waits for the opener, and its refusals are not shown.
  Promise.resolve()
    .then(() => host.openUrl(address))
    .catch(() => {});
}

// A rejected command carries its error text; keep it unchanged.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

const $ = (id) => document.getElementById(id);
const streamPane = document.querySelector('.stream');
const root = document.documentElement;

// ---------------------------------------------------------------------------
// Page state.

let state = { sources: [], items: [], saved: [], lists: [], syncFolder: null, lastSync: null };
let scope = { kind: 'today' };
let openGuid = null;
let unreadOnly = true;
let groupToday = readStored('tavlo.groupToday') !== 'false';
let query = '';
const opened = new Set();
const scrollMemory = new Map();
let renderedKey = null;
let bannerTurn = 0;
let suggestionTurn = 0;
let explainerTurn = 0;

function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function store(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Storage may be unavailable; the choice still applies to this page.
  }
}

// ---------------------------------------------------------------------------
// Small text helpers.

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function escape(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// Nearest whole number, halves upward.
function roundHalfUp(value) {
  return Math.floor(value + 0.5);
}

// The age of a time as a kind ("now", "min", "h", "d" or "date") and its text.
function ageOf(time) {
  const minutes = Math.max(0, roundHalfUp((Date.now() - time) / 60000));
  if (minutes < 1) return { kind: 'now', text: 'now' };
  if (minutes < 60) return { kind: 'min', text: `${minutes} min` };
  const hours = roundHalfUp(minutes / 60);
  if (hours < 24) return { kind: 'h', text: `${hours} h` };
  const days = roundHalfUp(hours / 24);
  if (days < 7) return { kind: 'd', text: `${days} d` };
  return { kind: 'date', text: new Date(time).toLocaleDateString(undefined, { day: 'numeric', month: 'short' }) };
}

function relative(time) {
  return ageOf(time).text;
}

function isTopicAddress(address) {
  return typeof address === 'string' && address.startsWith('tavlo-topic:');
}

function originOf(source) {
  const address = source.address ?? '';
  if (isTopicAddress(address)) return source.repository === 'arxiv' ? 'arXiv' : 'PubMed';
  const text = source.siteUrl ?? address;
  try {
    const host = new URL(text).hostname;
    return host.startsWith('www.') ? host.slice(4) : host;
  } catch {
    return address;
  }
}

// ---------------------------------------------------------------------------
// Themes, palettes and layouts.

const THEMES = [
  { value: 'system', label: 'Automatic' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'sepia', label: 'Sepia' },
  { value: 'black', label: 'Black' },
];

const THEME_HINTS = {
  light: 'Always light, whatever the system is set to.',
  dark: 'Always dark, whatever the system is set to.',
  sepia: 'Warm paper and brown ink, for long reading.',
  black: 'True black, for a dark room.',
};

const PALETTES = [
  { name: 'blue', swatch: '#2861e5' },
  { name: 'teal', swatch: '#00696d' },
  { name: 'forest', swatch: '#2e6b3f' },
  { name: 'plum', swatch: '#7a3e9d' },
  { name: 'rose', swatch: '#a83250' },
  { name: 'amber', swatch: '#8a5100' },
  { name: 'slate', swatch: '#44617b' },
];

const LAYOUTS = [
  { value: 'titles', label: 'Titles', hint: 'Headlines only — the most on one screen.' },
  {
    value: 'comfortable',
    label: 'Comfortable',
    hint: 'Headline, a line of text or the authors, and a small picture.',
  },
  { value: 'cards', label: 'Cards', hint: 'One card per article, with a large picture and more of the text.' },
  { value: 'magazine', label: 'Magazine', hint: 'Two to a row, picture first.' },
];

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');
let theme = 'system';
let layout = 'comfortable';

function remembered(key, choices, fallback) {
  const stored = readStored(key);
  return choices.some((choice) => choice.value === stored) ? stored : fallback;
}

function applyTheme(name) {
  theme = name;
  root.setAttribute('data-theme', name);
  store('tavlo.theme', name);
  renderChoices();
}

function applyLayout(name) {
  layout = name;
  root.setAttribute('data-layout', name);
  store('tavlo.layout', name);
  renderChoices();
  renderList();
}

function applyPalette(name) {
  root.setAttribute('data-palette', name);
  store('tavlo.palette', name);
  renderPalette();
}

function renderChoiceRow(rowId, entries, current, apply) {
  const row = $(rowId);
  if (!row) return;
  row.innerHTML = entries
    .map(
      (entry) =>
        `<button type="button" class="choice${entry.value === current ? ' selected' : ''}" data-choice="${escape(entry.value)}">${escape(entry.label)}</button>`,
    )
    .join('');
  for (const button of row.querySelectorAll('button[data-choice]')) {
    button.addEventListener('click', () => apply(button.dataset.choice));
  }
}

function renderChoices() {
  renderChoiceRow('theme-row', THEMES, theme, applyTheme);
  renderChoiceRow('layout-row', LAYOUTS, layout, applyLayout);
  const themeHint = $('theme-hint');
  if (themeHint) {
    themeHint.textContent =
      theme === 'system'
        ? `Follows the system, which is set to ${systemDark.matches ? 'dark' : 'light'} right now.`
        : THEME_HINTS[theme] ?? '';
  }
  const layoutHint = $('layout-hint');
  if (layoutHint) {
    const entry = LAYOUTS.find((candidate) => candidate.value === layout);
    layoutHint.textContent = entry ? entry.hint : '';
  }
}

function renderPalette() {
  const current = readStored('tavlo.palette') ?? 'blue';
  const row = $('palette-row');
  if (!row) return;
  row.innerHTML = PALETTES.map(
    (palette) =>
      `<button type="button" data-palette="${palette.name}" title="${palette.name}" aria-label="${palette.name}"` +
      `${palette.name === current ? ' class="selected"' : ''} style="background:${palette.swatch}"></button>`,
  ).join('');
  for (const button of row.querySelectorAll('button[data-palette]')) {
    button.addEventListener('click', () => applyPalette(button.dataset.palette));
  }
}

// ---------------------------------------------------------------------------
// Feed marks.

function sourceIcons() {
  const icons = new Map();
  for (const item of state.items) {
    if (item.sourceIconUrl && !icons.has(item.sourceAddress)) {
      icons.set(item.sourceAddress, item.sourceIconUrl);
    }
  }
  return icons;
}

function sourceMark(address, title, iconUrl) {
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
document.addEventListener(
  'error',
  (event) => {
    const target = event.target;
    if (target instanceof HTMLImageElement && target.matches(REMOVABLE_PICTURES)) target.remove();
  },
  true,
);

// ---------------------------------------------------------------------------
// Loading and the articles of the current scope.

async function reload() {
  const snapshot = await call('snapshot');
  state = snapshot;
  renderSidebar();
  renderList();
  renderSyncStatus();
}

function listGuids(name) {
  const list = state.lists.find((candidate) => candidate.name === name);
  return list ? new Set(list.items) : new Set();
}

function guidsInAnyList() {
  const guids = new Set();
  for (const list of state.lists) for (const guid of list.items) guids.add(guid);
  return guids;
}

function visibleItems() {
  const trimmedQuery = query.trim();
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
    items = items.filter((item) => !muted.has(item.sourceAddress));
  }

  if (unreadOnly && scope.kind !== 'saved' && scope.kind !== 'list') {
    items = items.filter((item) => !item.isRead || opened.has(item.guid));
  }

  if (trimmedQuery) {
    const needle = trimmedQuery.toLowerCase();
    const fields = ['title', 'summary', 'author', 'journal', 'note', 'sourceTitle'];
    items = items.filter((item) => fields.some((field) => (item[field] ?? '').toLowerCase().includes(needle)));
  }
  return items;
}

// ---------------------------------------------------------------------------
// The sidebar.

function setCount(id, count) {
  $(id).textContent = count > 0 ? String(count) : '';
}

function renderSidebar() {
  setCount('count-today', everythingNewCount(state.items, state.sources));
  setCount('count-all', state.items.filter((item) => !item.isRead).length);
  setCount('count-saved', state.saved.length);
  setCount('count-papers', state.items.filter((item) => !item.isRead && item.isPaper).length);

  for (const button of document.querySelectorAll('.nav')) {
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
  for (const row of lists.querySelectorAll('[data-list]')) {
    const name = row.dataset.list;
    row.addEventListener('click', () => go({ kind: 'list', name }));
    row.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      deleteList(name);
    });
  }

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
        return (
          `<button type="button" class="row-button feed${selected}" data-source="${escape(source.address)}" title="${escape(source.title)}">` +
          sourceMark(source.address, source.title, icons.get(source.address)) +
          `<span class="feed-text"><span class="title">${escape(source.title)}</span>` +
          `<span class="origin">${escape(originOf(source))}</span></span>` +
          `<span class="count">${count > 0 ? count : ''}</span></button>`
        );
      })
      .join('');
  }
  for (const row of sources.querySelectorAll('[data-source]')) {
    const address = row.dataset.source;
    row.addEventListener('click', () => go({ kind: 'source', address }));
    row.addEventListener('contextmenu', (event) => {
      event.preventDefault();
      unsubscribe(address);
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

function renderSyncStatus() {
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

// ---------------------------------------------------------------------------
// The stream.

const TITLES = { today: 'Today', all: 'All articles', saved: 'Saved', papers: 'Papers' };

function go(next) {
  scope = next;
  renderSidebar();
  renderList();
}

function scopeKey() {
  if (scope.kind === 'source') return `source:${scope.address}`;
  if (scope.kind === 'list') return `list:${scope.name}`;
  return scope.kind;
}

function hasRows() {
  return $('list').querySelector('[data-guid], [data-group]') !== null;
}

function rememberScroll() {
  if (renderedKey !== null && hasRows()) scrollMemory.set(renderedKey, streamPane.scrollTop);
}

function restoreScroll() {
  if (!hasRows()) return;
  renderedKey = scopeKey();
  streamPane.scrollTop = scrollMemory.get(renderedKey) ?? 0;
}

function renderList() {
  rememberScroll();
  renderStreamTitle();
  const list = $('list');
  list.setAttribute('data-layout', layout);

  if (scope.kind === 'today' && groupToday) {
    renderGroupedToday();
    restoreScroll();
    return;
  }

  const items = visibleItems();
  if (items.length === 0) {
    const note =
      unreadOnly && scope.kind !== 'saved' && scope.kind !== 'list' ? 'Nothing unread here.' : 'Nothing here yet.';
    list.innerHTML = `<div class="muted empty-note">${note}</div>`;
  } else {
    list.innerHTML = items.map(entryHTML).join('');
  }
  restoreScroll();
}

function renderStreamTitle() {
  const heading = $('stream-title');
  if (scope.kind === 'source') {
    const source = state.sources.find((candidate) => candidate.address === scope.address);
    let html = escape(source ? source.title : '');
    const unread = unreadBySource(state.items).get(scope.address) || 0;
    if (unread > 0) html += ` <span class="stream-count">${unread} unread</span>`;
    heading.innerHTML = html;
  } else if (scope.kind === 'list') {
    heading.textContent = scope.name;
  } else {
    heading.textContent = TITLES[scope.kind] ?? '';
  }
  updateJournalBanner();
}

// The journal of a journal-only topic address, or null. Of repeated keys the
// first counts; the query ends at a second "?".
function journalOnlyTopic(address) {
  if (!isTopicAddress(address)) return null;
  const mark = address.indexOf('?');
  if (mark < 0) return null;
  let text = address.slice(mark + 1);
  const end = text.indexOf('?');
  if (end >= 0) text = text.slice(0, end);
  const params = new URLSearchParams(text);
  const journal = (params.get('journal') ?? '').trim();
  const keywords = (params.get('q') ?? '').trim();
  return journal && !keywords ? journal : null;
}

async function updateJournalBanner() {
  bannerTurn += 1;
  const turn = bannerTurn;
  const address = scope.kind === 'source' ? scope.address : '';
  const journal = journalOnlyTopic(address);
  let feed = null;
  if (journal) {
    try {
      feed = await call('journal_feed', { name: journal });
    } catch {
      feed = null;
    }
  }
  if (bannerTurn !== turn) return;
  const banner = $('journal-banner');
  if (!feed) {
    banner.hidden = true;
    return;
  }
  $('journal-banner-text').textContent =
    `This feed is read through PubMed, which is days behind the journal. ${feed.title} has a feed of its own.`;
  const button = $('journal-banner-switch');
  const label = `Read from ${feed.host}`;
  button.textContent = label;
  button.disabled = false;
  button.onclick = async () => {
    button.disabled = true;
    button.textContent = 'Moving\u2026';
    try {
      const next = await call('switch_to_journal_feed', { address });
      await reload();
      go({ kind: 'source', address: next });
    } catch (error) {
      button.disabled = false;
      button.textContent = label;
      alert(errorText(error));
    }
  };
  banner.hidden = false;
}

function authorLine(text, front = 2) {
  const names = String(text ?? '')
    .replace(/[.\s]+$/u, '')
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name !== '');
  if (names.length <= front + 1) return names.join(', ');
  return `${names.slice(0, front).join(', ')} \u2026 ${names[names.length - 1]}`;
}

function secondLine(item) {
  if (item.isPaper && item.author) return authorLine(item.author);
  return item.summary ?? '';
}

function picture(item, className) {
  if (!item.imageUrl) return '';
  return `<img class="${className}" src="${escape(item.imageUrl)}" alt="" loading="lazy">`;
}

function metaLine(item) {
  const read = item.isRead ? ' read' : '';
  const saved = item.isSaved ? ' \u00b7 saved' : '';
  return (
    `<span class="meta"><span class="dot${read}"></span>` +
    `<span class="meta-text">${escape(item.sourceTitle)} \u00b7 ${relative(item.published)}${saved}</span></span>`
  );
}

function entryHTML(item) {
  const classes = ['entry'];
  const headline = `<span class="headline">${escape(item.title)}</span>`;
  const second = secondLine(item);
  const secondHTML = second ? `<span class="summary">${escape(second)}</span>` : '';
  let inner;
  let tooltip = '';
  switch (layout) {
    case 'titles':
      classes.push('titles');
      inner =
        `<span class="dot${item.isRead ? ' read' : ''}"></span>${headline}` +
        `<span class="when">${relative(item.published)}</span>`;
      tooltip = ` title="${escape(item.title)}"`;
      break;
    case 'cards': {
      classes.push('card');
      const more =
        item.isPaper && item.summary && item.summary !== second
          ? `<span class="summary more">${escape(item.summary)}</span>`
          : '';
      inner = `${picture(item, 'hero')}<span class="card-text">${metaLine(item)}${headline}${secondHTML}${more}</span>`;
      break;
    }
    case 'magazine':
      classes.push('tile');
      inner =
        `<span class="tile-top">${sourceMark(item.sourceAddress, item.sourceTitle, item.sourceIconUrl)}` +
        `${picture(item, 'tile-picture')}</span>${headline}${metaLine(item)}`;
      break;
    default:
      classes.push('comfortable');
      inner = `<span class="entry-text">${metaLine(item)}${headline}${secondHTML}</span>${picture(item, 'thumb')}`;
  }
  if (item.isRead) classes.push('read');
  if (item.guid === openGuid) classes.push('selected');
  return `<button type="button" class="${classes.join(' ')}" data-guid="${escape(item.guid)}"${tooltip}>${inner}</button>`;
}

function renderGroupedToday() {
  const list = $('list');
  const groups = feedGroups(state.items, state.sources);
  const icons = sourceIcons();
  const pictures = layout === 'cards' || layout === 'magazine';
  if (groups.length === 0) {
    list.innerHTML = '<div class="muted empty-note">Nothing here yet.</div>';
    return;
  }
  list.innerHTML = groups
    .map((group) => {
      const source = group.source;
      const address = escape(source.address);
      let head = sourceMark(source.address, source.title, icons.get(source.address));
      head += `<span class="name" data-open="${address}">${escape(source.title)}</span>`;
      if (group.unread > 0) {
        head += `<span class="badge">${group.unread > 99 ? '99+' : group.unread}</span>`;
        head += `<button type="button" class="mark" data-mark="${address}" title="Mark all read">\u2713\u2713</button>`;
      }
      const peeks = group.newest
        .slice(0, 3)
        .map((item) => {
          const read = item.isRead ? ' read' : '';
          const thumb =
            pictures && item.imageUrl
              ? `<img class="peek-thumb" src="${escape(item.imageUrl)}" alt="" loading="lazy">`
              : '';
          return (
            `<div class="feed-peek${read}" data-guid="${escape(item.guid)}"><span class="dot${read}"></span>` +
            `<span class="peek-title">${escape(item.title)}</span>${thumb}</div>`
          );
        })
        .join('');
      const more =
        group.items.length > 3 ? `<span class="feed-more" data-open="${address}">See all ${group.items.length}</span>` : '';
      return (
        `<div class="feed-group" data-group="${address}"><div class="feed-group-head">${head}</div>` +
        `<div class="muted small feed-origin">From ${escape(originOf(source))}</div>${peeks}${more}</div>`
      );
    })
    .join('');
}

async function markFeedRead(address) {
  const guids = state.items.filter((item) => item.sourceAddress === address && !item.isRead).map((item) => item.guid);
  try {
    await call('mark_all_read', { guids });
  } catch {
    return;
  }
  await reload().catch(() => {});
}

// One handler for the rows, previews and card controls, which are redrawn often.
$('list').addEventListener('click', (event) => {
  const target = event.target instanceof Element ? event.target : null;
  if (!target) return;
  const mark = target.closest('[data-mark]');
  if (mark) {
    event.stopPropagation();
    markFeedRead(mark.dataset.mark);
    return;
  }
  const opener = target.closest('[data-open]');
  if (opener) {
    go({ kind: 'source', address: opener.dataset.open });
    return;
  }
  const row = target.closest('[data-guid]');
  if (row) openArticle(row.dataset.guid).catch(() => {});
});

// ---------------------------------------------------------------------------
// The reader pane.

const DOI_RESOLVER = 'https://doi.org/';
const PUBMED_SITE = 'https://pubmed.ncbi.nlm.nih.gov/';

function isAbstract(item) {
  if (!item.isPaper) return false;
  const address = (item.sourceAddress ?? '').toLowerCase();
  return !(address.startsWith('http://') || address.startsWith('https://'));
}

function markReadHere(guid) {
  for (const item of state.items) if (item.guid === guid) item.isRead = true;
  for (const item of state.saved) if (item.guid === guid) item.isRead = true;
}

// Elements of publisher markup that would act on the whole window rather than
// on the article: a refresh or base address would take over the page, and
// style sheets would restyle it. They are dropped before the markup is live.
const WINDOW_WIDE = 'script, base, meta, link, style';

function publisherMarkup(html) {
  const template = document.createElement('template');
  template.innerHTML = html;
  for (const element of template.content.querySelectorAll(WINDOW_WIDE)) element.remove();
  return template.content;
}

// The address of a link as the web view resolves it; an SVG link keeps its
// address in an animated value rather than a string.
function linkAddress(link) {
  if (typeof link.href === 'string') return link.href;
  try {
    return new URL(link.getAttribute('href') ?? '', document.baseURI).href;
  } catch {
    return '';
  }
}

function paragraphs(text) {
  return String(text ?? '')
    .split(/\r\n|\r|\n/)
    .map((line) => `<p>${escape(line)}</p>`)
    .join('');
}

async function openArticle(guid) {
  const item = await call('article', { guid });
  if (!item) return;
  openGuid = guid;
  opened.add(guid);
  if (!item.isRead) {
    try {
      await call('set_read', { guid, read: true });
      markReadHere(guid);
    } catch (error) {
      console.error('could not mark read', error);
    }
  }

  $('reader-empty').hidden = true;
  $('article').hidden = false;
  $('save-sheet').hidden = true;

  const when = new Date(item.published).toLocaleString();
  $('article-source').innerHTML =
    sourceMark(item.sourceAddress, item.sourceTitle, item.sourceIconUrl) +
    `<span>${escape(item.sourceTitle)} \u00b7 ${escape(when)}</span>`;
  $('article-title').textContent = item.title ?? '';
  $('article-author').textContent = item.author ?? '';

  let pills = '';
  if (item.journal) pills += `<span class="pill">${escape(item.journal)}</span>`;
  if (item.isOpenAccess) pills += '<span class="pill open">Open access</span>';
  if (item.citationCount > 0) pills += `<span class="pill">${item.citationCount} citations</span>`;
  $('article-pills').innerHTML = pills;

  $('save').textContent = item.isSaved ? 'Saved' : 'Save';
  $('open-pubmed').hidden = !item.pmid;

  const body = $('article-body');
  const note = item.note ? `<div class="article-note"><b>Note</b><br>${escape(item.note)}</div>` : '';
  if (isAbstract(item)) {
    body.innerHTML = `${note}<h3>Abstract</h3>${paragraphs(item.content || item.summary)}`;
  } else if (item.content) {
    body.innerHTML = note;
    body.append(publisherMarkup(item.content));
  } else {
    body.innerHTML = `${note}<p>${escape(item.summary)}</p>`;
  }
  for (const link of body.querySelectorAll('a[href], area[href]')) {
    link.addEventListener('click', (event) => {
      event.preventDefault();
      const address = linkAddress(link);
      if (address) openUrl(address);
    });
  }

  wireArticleActions(item);
  renderList();
  renderSidebar();
}

// A publisher's form would send the window away; the reader has no forms.
$('article-body').addEventListener('submit', (event) => event.preventDefault());

function wireArticleActions(item) {
  $('listen').onclick = () => toggleSpeech(item);
  $('open-original').onclick = () => {
    const address = item.doi ? DOI_RESOLVER + item.doi : item.link;
    if (address) openUrl(address);
  };
  $('open-pubmed').onclick = () => openUrl(`${PUBMED_SITE}${item.pmid}/`);
  $('save').onclick = () => chooseWhereToSave(item);
  $('add-to-list').onclick = () => chooseWhereToSave(item);
  $('note').onclick = async () => {
    const answer = prompt('Your note on this article', item.note ?? '');
    if (answer === null) return;
    try {
      await call('set_note', { guid: item.guid, note: answer });
      await reload();
      await openArticle(item.guid);
    } catch {
      // The action ends at the failed command.
    }
  };
}

function chooseWhereToSave(item) {
  const holding = state.lists.filter((list) => list.items.includes(item.guid)).map((list) => list.name);
  const inReadLater = item.isSaved && holding.length === 0;
  const markOf = (on) => (on ? '\u2713' : '\uff0b');
  let html = `<button type="button" class="save-choice" data-where="">${markOf(inReadLater)} Read later</button>`;
  for (const list of state.lists) {
    html +=
      `<button type="button" class="save-choice" data-where="${escape(list.name)}">` +
      `${markOf(holding.includes(list.name))} ${escape(list.name)}</button>`;
  }
  html += '<button type="button" class="save-choice" data-where="" data-new="true">\uff0b New reading list\u2026</button>';
  const choices = $('save-choices');
  choices.innerHTML = html;
  for (const choice of choices.querySelectorAll('button.save-choice')) {
    choice.addEventListener('click', () => saveTo(item, choice, inReadLater, holding));
  }
  $('save-sheet').hidden = false;
}

async function saveTo(item, choice, inReadLater, holding) {
  $('save-sheet').hidden = true;
  const guid = item.guid;
  try {
    if (choice.dataset.new === 'true') {
      const answer = prompt('Name the reading list', '');
      const name = (answer ?? '').trim();
      if (!name) return;
      await call('create_list', { name });
      await call('add_to_list', { name, guid });
    } else if (choice.dataset.where === '') {
      await call('set_saved', { guid, saved: !inReadLater });
    } else if (holding.includes(choice.dataset.where)) {
      await call('remove_from_list', { name: choice.dataset.where, guid });
    } else {
      await call('add_to_list', { name: choice.dataset.where, guid });
    }
    await reload();
    await openArticle(guid);
  } catch {
    // The action ends at the failed command.
  }
}

const SPEECH_LIMIT = 30000;

function toggleSpeech(item) {
  const listen = $('listen');
  const speech = window.speechSynthesis;
  if (!speech) return;
  if (speech.speaking) {
    speech.cancel();
    listen.textContent = 'Listen';
    return;
  }
  const text = isAbstract(item) ? item.content ?? '' : $('article-body').innerText;
  const utterance = new SpeechSynthesisUtterance(`${item.title ?? ''}. ${text}`.slice(0, SPEECH_LIMIT));
  utterance.addEventListener('end', () => {
    listen.textContent = 'Listen';
  });
  speech.speak(utterance);
  listen.textContent = 'Stop';
}

// ---------------------------------------------------------------------------
// Stream toolbar, refresh and new lists.

for (const button of document.querySelectorAll('.nav')) {
  button.addEventListener('click', () => go({ kind: button.dataset.scope }));
}

// A reload of the page may bring back form values; the state starts afresh.
$('search').value = '';
$('unread-only').checked = true;

$('search').addEventListener('input', () => {
  query = $('search').value;
  renderList();
});

$('unread-only').addEventListener('change', () => {
  unreadOnly = $('unread-only').checked;
  renderList();
});

$('group-today').checked = groupToday;
$('group-today').addEventListener('change', () => {
  groupToday = $('group-today').checked;
  store('tavlo.groupToday', groupToday ? 'true' : 'false');
  renderList();
});

$('mark-all').addEventListener('click', async () => {
  const guids = visibleItems().map((item) => item.guid);
  try {
    await call('mark_all_read', { guids });
  } catch {
    return;
  }
  await reload().catch(() => {});
});

$('refresh').addEventListener('click', async () => {
  const button = $('refresh');
  button.disabled = true;
  button.textContent = 'Refreshing\u2026';
  try {
    await call('refresh');
    if (state.syncFolder) await call('sync_now');
  } catch (error) {
    alert(errorText(error));
  }
  button.disabled = false;
  button.textContent = 'Refresh';
  await reload().catch(() => {});
});

$('new-list').addEventListener('click', async () => {
  const answer = prompt('Name the reading list', '');
  const name = (answer ?? '').trim();
  if (!name) return;
  try {
    await call('create_list', { name });
  } catch {
    return;
  }
  await reload().catch(() => {});
});

// ---------------------------------------------------------------------------
// The add dialog.

const addDialog = $('add-dialog');

$('add-source').addEventListener('click', () => {
  $('add-error').textContent = '';
  updateResearchExplainer();
  addDialog.showModal();
});

for (const tab of addDialog.querySelectorAll('.tab')) {
  tab.addEventListener('click', () => {
    for (const other of addDialog.querySelectorAll('.tab')) other.classList.toggle('active', other === tab);
    for (const body of addDialog.querySelectorAll('.tab-body')) body.hidden = body.dataset.body !== tab.dataset.tab;
  });
}

$('add-journal').addEventListener('input', async () => {
  const prefix = $('add-journal').value.trim();
  updateResearchExplainer();
  if (prefix.length < 3) return;
  suggestionTurn += 1;
  const turn = suggestionTurn;
  let suggestions;
  try {
    suggestions = await call('journal_suggestions', { prefix });
  } catch {
    return;
  }
  if (suggestionTurn !== turn) return;
  $('journal-list').innerHTML = suggestions
    .map((suggestion) => {
      const label = suggestion.fromSite ? `${suggestion.title} \u2014 from ${suggestion.fromSite}` : suggestion.title;
      return `<option value="${escape(suggestion.abbreviation)}" label="${escape(label)}"></option>`;
    })
    .join('');
  $('journal-legend').hidden = !suggestions.some((suggestion) => suggestion.fromSite);
});

$('add-keywords').addEventListener('input', () => updateResearchExplainer());

async function updateResearchExplainer() {
  const journal = $('add-journal').value.trim();
  const keywords = $('add-keywords').value.trim();
  explainerTurn += 1;
  const turn = explainerTurn;
  const name = journal && !keywords ? journal : !journal && keywords ? keywords : '';
  let feed = null;
  if (name) {
    try {
      feed = await call('journal_feed', { name });
    } catch {
      feed = null;
    }
  }
  if (explainerTurn !== turn) return;
  const ownFeed = journal && !keywords ? feed : null;
  const keywordFeed = !journal && keywords ? feed : null;
  let text;
  if (journal && keywords) text = `New papers in ${journal} about \u201c${keywords}\u201d.`;
  else if (ownFeed) text = `Everything ${ownFeed.title} publishes, straight from ${ownFeed.host}.`;
  else if (journal) text = `Everything ${journal} publishes, through PubMed \u2014 Tavlo has no feed from the journal itself.`;
  else if (keywords) text = `New papers about \u201c${keywords}\u201d, from any journal.`;
  else text = 'Give a journal, some keywords, or both.';
  $('research-explainer').textContent = text;
  const move = $('keyword-journal');
  if (keywordFeed) {
    move.textContent = `Follow the journal ${keywordFeed.title} instead`;
    move.hidden = false;
  } else {
    move.textContent = '';
    move.hidden = true;
  }
}

$('keyword-journal').addEventListener('click', () => {
  $('add-journal').value = $('add-keywords').value.trim();
  $('add-keywords').value = '';
  updateResearchExplainer();
});

$('add-confirm').addEventListener('click', async () => {
  const active = addDialog.querySelector('.tab.active');
  const research = active !== null && active.dataset.tab === 'research';
  const button = $('add-confirm');
  button.disabled = true;
  button.textContent = 'Adding\u2026';
  $('add-error').textContent = '';
  try {
    if (research) {
      const journal = $('add-journal').value.trim();
      const keywords = $('add-keywords').value.trim();
      await call('add_topic', { keywords, journal, repository: journal ? 'europePMC' : 'arxiv' });
      $('add-journal').value = '';
      $('add-keywords').value = '';
    } else {
      await call('add_source', { input: $('add-address').value });
      $('add-address').value = '';
    }
    addDialog.close();
    await reload();
  } catch (error) {
    $('add-error').textContent = errorText(error);
  }
  button.disabled = false;
  button.textContent = 'Add';
});

// ---------------------------------------------------------------------------
// The settings dialog.

const settingsDialog = $('settings-dialog');

$('open-settings').addEventListener('click', () => {
  $('settings-error').textContent = '';
  settingsDialog.showModal();
});

$('choose-folder').addEventListener('click', async () => {
  try {
    const folder = await pickFolder('Choose the folder both devices share');
    if (!folder) return;
    await call('set_sync_folder', { folder });
    await reload();
  } catch {
    // Nothing is reported for a failed choice.
  }
});

$('sync-confirm').addEventListener('click', async () => {
  const line = $('settings-error');
  line.textContent = '';
  try {
    const report = await call('sync_now');
    await reload();
    line.style.color = 'var(--muted)';
    line.textContent =
      `Brought in ${report.itemsIn} saved articles and ${report.sourcesIn} feeds; wrote back ${report.itemsOut}.`;
  } catch (error) {
    line.style.removeProperty('color');
    line.textContent = errorText(error);
  }
});

// ---------------------------------------------------------------------------
// Start: the reader's appearance before anything of the library is drawn,
// then the stored library, then a refresh.

applyPalette(readStored('tavlo.palette') ?? 'blue');
theme = remembered('tavlo.theme', THEMES, 'system');
layout = remembered('tavlo.layout', LAYOUTS, 'comfortable');
systemDark.addEventListener('change', () => renderChoices());
root.setAttribute('data-layout', layout);
applyTheme(theme);

reload().then(
  () => $('refresh').click(),
  () => {},
);
