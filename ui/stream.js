// The stream, the middle pane: moving between scopes, the memory of where
// each list was scrolled to, the heading and the journal banner, the article
// rows of each layout, and Today grouped by feed.

import { unreadBySource, feedGroups } from './today.js';
import {
  $,
  view,
  call,
  escape,
  errorText,
  relative,
  isTopicAddress,
  originOf,
  sourceIcons,
  sourceMark,
  reload,
  visibleItems,
} from './page.js';
import { renderSidebar } from './sidebar.js';
import { openArticle } from './reader.js';
import { WindowedList } from './rows.js';

const TITLES = { today: 'Today', all: 'All articles', saved: 'Saved', papers: 'Papers' };

let streamPane = null;
let rows = null;
let renderedKey = null;
// How many rows (articles or Today cards) the drawn list holds; the drawn
// list itself only holds those near the view.
let shownRows = 0;
let bannerTurn = 0;

export function go(next) {
  view.scope = next;
  renderSidebar();
  renderList();
}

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

// The row that holds the keyboard focus, so that a redraw can give it back.
function focusedRow() {
  const active = document.activeElement;
  if (!(active instanceof Element) || !$('list').contains(active)) return null;
  const row = active.closest('[data-guid], [data-group]');
  if (!row) return null;
  return row.hasAttribute('data-guid') ? ['data-guid', row.getAttribute('data-guid')] : ['data-group', row.getAttribute('data-group')];
}

function refocus(focused) {
  if (!focused) return;
  const row = rows.find(focused[0], focused[1]);
  if (row) row.focus({ preventScroll: true });
}

export function renderList() {
  rememberScroll();
  const focused = focusedRow();
  renderStreamTitle();
  const list = $('list');
  list.setAttribute('data-layout', view.layout);
  const perLine = view.layout === 'magazine' ? 2 : 1;

  if (view.scope.kind === 'today' && view.groupToday) {
    const groups = feedGroups(view.state.items, view.state.sources);
    shownRows = groups.length;
    if (groups.length === 0) {
      rows.showNote('<div class="muted empty-note">Nothing here yet.</div>');
    } else {
      const icons = sourceIcons();
      const pictures = view.layout === 'cards' || view.layout === 'magazine';
      rows.show(groups, {
        key: `today|grouped|${view.layout}`,
        perLine,
        html: (group) => groupHTML(group, icons, pictures),
        keyOf: (group) => group.source.address,
      });
    }
  } else {
    const items = visibleItems();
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
  refocus(focused);
}

function renderStreamTitle() {
  const { scope, state } = view;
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
  const address = view.scope.kind === 'source' ? view.scope.address : '';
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
  switch (view.layout) {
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
  if (item.guid === view.openGuid) classes.push('selected');
  return `<button type="button" class="${classes.join(' ')}" data-guid="${escape(item.guid)}"${tooltip}>${inner}</button>`;
}

function groupHTML(group, icons, pictures) {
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
        pictures && item.imageUrl ? `<img class="peek-thumb" src="${escape(item.imageUrl)}" alt="" loading="lazy">` : '';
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
}

async function markFeedRead(address) {
  const guids = view.state.items
    .filter((item) => item.sourceAddress === address && !item.isRead)
    .map((item) => item.guid);
  try {
    await call('mark_all_read', { guids });
  } catch {
    return;
  }
  await reload().catch(() => {});
}

export function bindStream() {
  streamPane = document.querySelector('.stream');
  const list = $('list');
  rows = new WindowedList(list, streamPane);
  // A new width reflows every row: draw the list afresh at its new heights.
  rows.onResize = () => renderList();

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
    if (row) openArticle(row.dataset.guid).catch(() => {});
  });
}
