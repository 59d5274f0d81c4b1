// The reader pane: the open article, its actions, saving and filing it, its
// note, and reading it aloud.

import { $, view, call, escape, openUrl, sourceMark, reload } from './page.js';
import { renderSidebar } from './sidebar.js';
import { renderList } from './stream.js';

const DOI_RESOLVER = 'https://doi.org/';
const PUBMED_SITE = 'https://pubmed.ncbi.nlm.nih.gov/';

function isAbstract(item) {
  if (!item.isPaper) return false;
  const address = (item.sourceAddress ?? '').toLowerCase();
  return !(address.startsWith('http://') || address.startsWith('https://'));
}

function markReadHere(guid) {
  for (const item of view.state.items) if (item.guid === guid) item.isRead = true;
  for (const item of view.state.saved) if (item.guid === guid) item.isRead = true;
}

// Elements of publisher markup that would act on the whole window rather than
// on the article: a refresh or base address would take over the page, style
// sheets would restyle it, frames and plugins would load other documents
// (links inside them beyond the reader's reach), and dialogs and popovers
// would sit on the top layer, above every pane. They are dropped before the
// markup is live.
const WINDOW_WIDE = 'script, base, meta, link, style, iframe, object, embed, dialog, [popover]';

function publisherMarkup(html) {
  const template = document.createElement('template');
  template.innerHTML = html;
  const content = template.content;
  for (const element of content.querySelectorAll(WINDOW_WIDE)) element.remove();
  // A publisher's !important would outrank the column's limits in app.css.
  for (const element of content.querySelectorAll('[style]')) {
    const style = element.style;
    for (let i = 0; i < style.length; i += 1) {
      const name = style[i];
      if (style.getPropertyPriority(name)) style.setProperty(name, style.getPropertyValue(name));
    }
  }
  return content;
}

// The body lives in a shadow root of the article-body element: ids, names,
// labels and form owners in a publisher's markup then resolve only among
// themselves, never as the page's own controls or as properties of the
// document, and nothing in it matches the page's lookups. The page's style
// sheet is linked inside, so the body keeps the reader's look.
let bodyText = null;
let bodyStyled = Promise.resolve();

const XLINK = 'http://www.w3.org/1999/xlink';

// The element that makes a click inside the body a link: an HTML a or area,
// an SVG a (href or xlink:href), or a MathML element with href, which some
// engines follow.
function linkOf(event) {
  for (const node of event.composedPath()) {
    if (node === bodyText) return null;
    if (!(node instanceof Element)) continue;
    const name = node.localName;
    const html = node.namespaceURI === 'http://www.w3.org/1999/xhtml';
    if (html && name !== 'a' && name !== 'area') continue;
    if (node.hasAttribute('href') || node.hasAttributeNS(XLINK, 'href')) return node;
  }
  return null;
}

// The address of a link as the web view resolves it.
function linkAddress(link) {
  const written = link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href') ?? '';
  try {
    return new URL(written, document.baseURI).href;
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

export async function openArticle(guid) {
  const item = await call('article', { guid });
  if (!item) return;
  await bodyStyled;
  view.openGuid = guid;
  view.opened.add(guid);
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

  const body = bodyText;
  const note = item.note ? `<div class="article-note"><b>Note</b><br>${escape(item.note)}</div>` : '';
  if (isAbstract(item)) {
    body.innerHTML = `${note}<h3>Abstract</h3>${paragraphs(item.content || item.summary)}`;
  } else if (item.content) {
    body.innerHTML = note;
    body.append(publisherMarkup(item.content));
  } else {
    body.innerHTML = `${note}<p>${escape(item.summary)}</p>`;
  }
  wireArticleActions(item);
  renderList();
  renderSidebar();
}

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
  const { lists } = view.state;
  const holding = lists.filter((list) => list.items.includes(item.guid)).map((list) => list.name);
  const inReadLater = item.isSaved && holding.length === 0;
  const markOf = (on) => (on ? '\u2713' : '\uff0b');
  let html = `<button type="button" class="save-choice" data-where="">${markOf(inReadLater)} Read later</button>`;
  for (const list of lists) {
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
  const text = isAbstract(item) ? item.content ?? '' : bodyText.innerText;
  const utterance = new SpeechSynthesisUtterance(`${item.title ?? ''}. ${text}`.slice(0, SPEECH_LIMIT));
  utterance.addEventListener('end', () => {
    listen.textContent = 'Listen';
  });
  speech.speak(utterance);
  listen.textContent = 'Stop';
}

export function bindReader() {
  const shadow = $('article-body').attachShadow({ mode: 'open' });
  const sheet = document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = 'app.css';
  bodyStyled = new Promise((resolve) => {
    sheet.addEventListener('load', resolve);
    sheet.addEventListener('error', resolve);
  });
  bodyText = document.createElement('div');
  bodyText.className = 'article-text';
  shadow.append(sheet, bodyText);

  // Every link of the body opens in the default browser; none moves the
  // window, whatever its target. A middle click opens nothing.
  shadow.addEventListener('click', (event) => {
    const link = linkOf(event);
    if (!link) return;
    event.preventDefault();
    const address = linkAddress(link);
    if (address) openUrl(address);
  });
  shadow.addEventListener('auxclick', (event) => {
    if (linkOf(event)) event.preventDefault();
  });
  // A publisher's form would send the window away; the reader has no forms.
  shadow.addEventListener('submit', (event) => event.preventDefault());
}
