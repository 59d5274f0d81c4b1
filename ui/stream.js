// The stream, the middle pane: moving between scopes, the memory of where
// each list was scrolled to, the heading and the journal banner, the article
// rows of each layout, and Today grouped by feed.

import { unreadBySource, feedGroups } from './today.js';
import { sourceIcons } from './marks.js';
import { escape, isolated, relative, isTopicAddress, originOf, sourceMark } from './format.js';
import { searchedToday, visibleItems } from './selection.js';
import { $, focusIfLost } from './controls.js';
import { view } from './state.js';
import { act, ask, go, openArticle, rethrow, tellFailure } from './actions.js';
import { WindowedList } from './rows.js';
import { readChange } from './changes.js';
import { onReadersNetwork } from './article-body.js';

const TITLES = { today: 'Today', all: 'All articles', saved: 'Saved', papers: 'Papers' };

let streamPane = null;
let rows = null;
let renderedKey = null;
// How many rows (articles or Today cards) the drawn list holds; the drawn
// list itself only holds those near the view.
let shownRows = 0;
let bannerTurn = 0;

function scopeKey() {
  const { scope } = view;
  if (scope.kind === 'source') return `source:${scope.address}`;
  if (scope.kind === 'list') return `list:${scope.name}`;
  return scope.kind;
}

function rememberScroll() {
  if (renderedKey !== null && shownRows > 0) view.scrollMemory.set(renderedKey, streamPane.scrollTop);
}

function restoreScroll() {
  if (shownRows === 0) return;
  renderedKey = scopeKey();
  streamPane.scrollTop = view.scrollMemory.get(renderedKey) ?? 0;
}

// The stream is one stop of the Tab key: of its controls (the article rows;
// in Today by feed each card's name, mark button, previews and See all) one
// takes Tab at a time, and the arrow keys move between them. That one is
// named by `stop`, kept across redraws, so a redraw gives the keyboard back
// its place.
let stop = null;

function controls() {
  return [...$('list').querySelectorAll('button')];
}

// What names a control across redraws: its kind and its article or feed.
function controlKey(element) {
  const value = element.getAttribute('data-guid') ?? element.getAttribute('data-open') ?? element.getAttribute('data-mark') ?? '';
  return `${element.classList[0] ?? ''}|${value}`;
}

function controlOf(key) {
  return key === null ? null : controls().find((element) => controlKey(element) === key) ?? null;
}

// Exactly one drawn control takes Tab: the one named by `stop` where it is
// drawn, else the first one in view.
function settleTabStop() {
  const all = controls();
  if (all.length === 0) return;
  let chosen = stop === null ? null : all.find((element) => controlKey(element) === stop);
  if (!chosen) {
    const top = streamPane.getBoundingClientRect().top;
    chosen = all.find((element) => element.getBoundingClientRect().bottom > top) ?? all[0];
  }
  for (const element of all) element.tabIndex = element === chosen ? 0 : -1;
}

// The focused control and the card or row around it, before a redraw.
function focusedControl() {
  const active = document.activeElement;
  if (!(active instanceof Element) || !$('list').contains(active)) return null;
  const control = active.closest('button');
  if (!control) return null;
  const card = control.closest('[data-group]');
  const group = card ? card.getAttribute('data-group') : null;
  const peek = card && control.matches('.feed-peek') ? [...card.querySelectorAll('.feed-peek')].indexOf(control) : -1;
  return { key: controlKey(control), card: group, peek, at: peek < 0 ? -1 : groupIndex(group) };
}

// Where Today's card of a feed stands among the cards drawn or not, or -1.
function groupIndex(address) {
  return rows.items.findIndex((group) => group.source?.address === address);
}

// After a redraw: a preview's place in its card (an opened preview moves
// behind the unread ones, or out of the card: the keyboard stays where it
// was, on the next preview; a card whose last unread one was opened moves
// behind the unread cards, and the keyboard goes with it, to its name),
// else the same control, else (a mark button gone once its feed is read)
// the first control of its card, else the stream's stop.
function refocus(focused) {
  if (!focused) return;
  const card = focused.card === null ? null : rows.find('data-group', focused.card);
  const stayed = card !== null && focused.peek >= 0 && groupIndex(focused.card) === focused.at;
  let target = null;
  if (card !== null && focused.peek >= 0) {
    target = stayed ? card.querySelectorAll('.feed-peek')[focused.peek] ?? null : card.querySelector('button');
  }
  if (!target) target = controlOf(focused.key);
  if (!target && card) target = card.querySelector('button');
  if (!target) target = controls().find((element) => element.tabIndex === 0) ?? null;
  if (target) target.focus({ preventScroll: true });
}

function moveFocus(event) {
  const all = controls();
  const at = all.indexOf(document.activeElement);
  if (at < 0) return;
  let next = null;
  if (event.key === 'ArrowDown' || event.key === 'ArrowRight') next = all[at + 1];
  else if (event.key === 'ArrowUp' || event.key === 'ArrowLeft') next = all[at - 1];
  else if (event.key === 'Home') next = firstControl(rows.reveal(0));
  else if (event.key === 'End') next = lastControl(rows.reveal(Infinity));
  else return;
  event.preventDefault();
  if (!next) return;
  next.focus({ preventScroll: true });
  next.scrollIntoView({ block: 'nearest' });
}

// The first or last control of a drawn row: the row itself, or in a Today card.
function firstControl(row) {
  if (!row) return null;
  return row.matches('button') ? row : row.querySelector('button');
}

function lastControl(row) {
  if (!row) return null;
  if (row.matches('button')) return row;
  const inside = row.querySelectorAll('button');
  return inside.length > 0 ? inside[inside.length - 1] : null;
}

// Today's cards, kept while the snapshot's arrays and its read marks stay
// the same (read marks are made in place and count a revision), and the
// feeds' marks while its arrays do.
let grouped = { items: null, sources: null, revision: -1, groups: null, icons: null };

function groupedOf(state) {
  if (grouped.items !== state.items || grouped.sources !== state.sources) {
    grouped = { items: state.items, sources: state.sources, revision: -1, groups: null, icons: null };
  }
  return grouped;
}

// Under a search, the cards of the feeds of the articles it leaves.
let searchedGroups = { found: null, sources: null, revision: -1, groups: null };

function groupsOf(state, found) {
  if (found !== null) {
    const kept = searchedGroups;
    if (kept.found !== found || kept.sources !== state.sources || kept.revision !== view.revision) {
      searchedGroups = { found, sources: state.sources, revision: view.revision, groups: feedGroups(found, state.sources) };
    }
    return searchedGroups.groups;
  }
  const kept = groupedOf(state);
  if (kept.revision !== view.revision) {
    kept.revision = view.revision;
    kept.groups = null;
  }
  kept.groups ??= feedGroups(state.items, state.sources);
  return kept.groups;
}

function iconsOf(state) {
  const kept = groupedOf(state);
  kept.icons ??= sourceIcons(state.items);
  return kept.icons;
}

// Makes ahead what renderList will draw from, where that costs a pass over
// the library (Today's cards), so that the drawing's task is shorter.
export function prepareList() {
  if (view.scope.kind === 'today' && view.groupToday) groupsOf(view.state, searchedToday(view));
}

export function renderList() {
  rememberScroll();
  const focused = focusedControl();
  renderStreamTitle();
  const list = $('list');
  list.setAttribute('data-layout', view.layout);
  const perLine = view.layout === 'magazine' ? 2 : 1;

  if (view.scope.kind === 'today' && view.groupToday) {
    // The search narrows the cards to the feeds of what it leaves.
    const found = searchedToday(view);
    const groups = groupsOf(view.state, found);
    shownRows = groups.length;
    if (groups.length === 0) {
      rows.showNote('<div class="muted empty-note">Nothing here yet.</div>');
    } else {
      const icons = iconsOf(view.state);
      const pictures = view.layout === 'cards' || view.layout === 'magazine';
      rows.show(groups, {
        key: `today|grouped${found === null ? '' : '|searched'}|${view.layout}`,
        perLine,
        html: (group) => groupHTML(group, icons, pictures),
        keyOf: (group) => group.source.address,
      });
    }
  } else {
    const items = visibleItems(view);
    shownRows = items.length;
    if (items.length === 0) {
      const { unreadOnly, scope } = view;
      const note =
        unreadOnly && scope.kind !== 'saved' && scope.kind !== 'list' ? 'Nothing unread here.' : 'Nothing here yet.';
      rows.showNote(`<div class="muted empty-note">${note}</div>`);
    } else {
      rows.show(items, { key: `${scopeKey()}|${view.layout}`, perLine, html: entryHTML, keyOf: (item) => item.guid });
    }
  }
  restoreScroll();
  rows.update();
  settleTabStop();
  refocus(focused);
}

function renderStreamTitle() {
  const { scope, state } = view;
  const heading = $('stream-title');
  if (scope.kind === 'source') {
    const source = state.sources.find((candidate) => candidate.address === scope.address);
    let html = source ? isolated(source.title) : '';
    const unread = unreadBySource(state.items).get(scope.address) || 0;
    if (unread > 0) html += ` <span class="stream-count">${unread} unread</span>`;
    heading.innerHTML = html;
  } else if (scope.kind === 'list') {
    heading.innerHTML = isolated(scope.name);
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
  const address = view.scope.kind === 'source' ? view.scope.address : '';
  const journal = journalOnlyTopic(address);
  let feed = null;
  if (journal) {
    try {
      feed = await ask('journal_feed', { name: journal });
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
      const next = await act('switch_to_journal_feed', { address }, { fail: rethrow });
      go({ kind: 'source', address: next });
      // The banner goes with the move: the keyboard goes to the new feed's articles.
      focusIfLost(controls().find((element) => element.tabIndex === 0));
    } catch (error) {
      button.disabled = false;
      button.textContent = label;
      focusIfLost(button);
      tellFailure(error);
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
  if (!item.imageUrl || onReadersNetwork(item.imageUrl)) return '';
  return `<img class="${className}" src="${escape(item.imageUrl)}" alt="" loading="lazy">`;
}

// The unread dot, which also says in words whether the article is read.
function dot(item) {
  return item.isRead
    ? '<span class="dot read" role="img" aria-label="Read"></span>'
    : '<span class="dot" role="img" aria-label="Unread"></span>';
}

function metaLine(item) {
  const saved = item.isSaved ? ' \u00b7 saved' : '';
  return (
    `<span class="meta">${dot(item)}` +
    `<span class="meta-text">${isolated(item.sourceTitle)} \u00b7 ${relative(item.published)}${saved}</span></span>`
  );
}

function entryHTML(item) {
  const classes = ['entry'];
  const headline = `<span class="headline">${isolated(item.title)}</span>`;
  const second = secondLine(item);
  const secondHTML = second ? `<span class="summary">${isolated(second)}</span>` : '';
  let inner;
  let tooltip = '';
  switch (view.layout) {
    case 'titles':
      classes.push('titles');
      inner =
        `${dot(item)}${headline}` +
        `<span class="when">${relative(item.published)}</span>`;
      tooltip = ` title="${escape(item.title)}"`;
      break;
    case 'cards': {
      classes.push('card');
      const more =
        item.isPaper && item.summary && item.summary !== second
          ? `<span class="summary more">${isolated(item.summary)}</span>`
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
  if (item.guid === view.openGuid) classes.push('selected');
  return `<button type="button" class="${classes.join(' ')}" data-guid="${escape(item.guid)}" tabindex="-1"${tooltip}>${inner}</button>`;
}

function groupHTML(group, icons, pictures) {
  const source = group.source;
  const address = escape(source.address);
  let head = sourceMark(source.address, source.title, icons.get(source.address));
  head += `<button type="button" class="name" data-open="${address}" tabindex="-1">${isolated(source.title)}</button>`;
  if (group.unread > 0) {
    head += `<span class="badge">${group.unread > 99 ? '99+' : group.unread}</span>`;
    head += `<button type="button" class="mark" data-mark="${address}" title="Mark all read" aria-label="Mark all read" tabindex="-1">\u2713\u2713</button>`;
  }
  const peeks = group.newest
    .slice(0, 3)
    .map((item) => {
      const read = item.isRead ? ' read' : '';
      const thumb =
        pictures && item.imageUrl && !onReadersNetwork(item.imageUrl) ? `<img class="peek-thumb" src="${escape(item.imageUrl)}" alt="" loading="lazy">` : '';
      return (
        `<button type="button" class="feed-peek${read}" data-guid="${escape(item.guid)}" tabindex="-1">${dot(item)}` +
        `<span class="peek-title">${isolated(item.title)}</span>${thumb}</button>`
      );
    })
    .join('');
  const more =
    group.items.length > 3
      ? `<button type="button" class="feed-more" data-open="${address}" tabindex="-1">See all ${group.items.length}</button>`
      : '';
  return (
    `<div class="feed-group" data-group="${address}"><div class="feed-group-head">${head}</div>` +
    `<div class="muted small feed-origin">From ${isolated(originOf(source))}</div>${peeks}${more}</div>`
  );
}

// The unread articles of a card: under a search, those it leaves.
function markFeedRead(address) {
  const guids = (searchedToday(view) ?? view.state.items)
    .filter((item) => item.sourceAddress === address && !item.isRead)
    .map((item) => item.guid);
  return act('mark_all_read', { guids }, { change: readChange(guids) });
}

export function bindStream() {
  streamPane = document.querySelector('.stream');
  const list = $('list');
  rows = new WindowedList(list, streamPane);
  // A new width reflows every row: draw the list afresh at its new heights.
  rows.onResize = () => renderList();
  // Rows drawn as the view moves join the stream's one Tab stop.
  rows.onDrawn = () => settleTabStop();
  list.addEventListener('focusin', (event) => {
    const control = event.target instanceof Element ? event.target.closest('button') : null;
    if (!control || !list.contains(control)) return;
    stop = controlKey(control);
    for (const element of controls()) element.tabIndex = element === control ? 0 : -1;
  });
  list.addEventListener('keydown', moveFocus);

  // One handler for the rows, previews and card controls, which are redrawn often.
  list.addEventListener('click', (event) => {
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
    if (row) openArticle(row.dataset.guid).catch(tellFailure);
  });
}
