// The reader pane: the open article as the state holds it (view.article,
// with the changes on their way to the store), its head and the six buttons
// that act on it, the note block and the note dialog, and the save sheet.
// The body in it is made ready by article-body.js and read aloud by
// speech.js; this module decides what goes into the pane and when.
//
//   bindReader()             once, before anything is opened: the body's
//                            shadow root and the routing of its links
//   renderArticle(headOnly)  draws the open article; with `headOnly` true,
//                            after a change of the reader's, only what a
//                            change can alter (the head, its buttons, the
//                            note)

import { escape, localDateTime, sourceMark } from './format.js';
import { $ } from './controls.js';
import { view } from './state.js';
import { noteChange, savedChange, listAddChange, listRemoveChange, listCreateAddChange } from './changes.js';
import { act, ask, openArticle, openUrl, tellFailure } from './actions.js';
import { baseFor, breakLongRuns, clippedText, linkRefusal, publisherMarkup, routeLinks, stopPictures, textBody } from './article-body.js';
import { toggleSpeech } from './speech.js';

const DOI_RESOLVER = 'https://doi.org/';
const PUBMED_SITE = 'https://pubmed.ncbi.nlm.nih.gov/';

function isAbstract(item) {
  if (!item.isPaper) return false;
  const address = (item.sourceAddress ?? '').toLowerCase();
  return !(address.startsWith('http://') || address.startsWith('https://'));
}

// The body lives in a shadow root of the article-body element: ids, names,
// labels and form owners in a publisher's markup then resolve only among
// themselves, never as the page's own controls or as properties of the
// document, and nothing in it matches the page's lookups. The page's style
// sheet is linked inside, so the body keeps the reader's look.
let bodyText = null;
// The page against which the body on screen resolves its addresses.
let bodyBase = null;

function paragraphs(text) {
  return String(text ?? '')
    .split(/\r\n|\r|\n/)
    .map((line) => `<p>${escape(line)}</p>`)
    .join('');
}

// The open article as the page shows it: as the `article` command answered
// it, with the reader's changes that are on their way to the store.
function shownArticle() {
  const item = view.article;
  if (!item) return null;
  const fields = view.patches.get(item.guid);
  return fields ? { ...item, ...fields } : item;
}

// The article the state holds, as opening it left it; with `headOnly`, after
// a change of the reader's, only what a change can alter: the head, what its
// buttons act on, and the note.
export function renderArticle(headOnly = false) {
  const item = shownArticle();
  if (!item) return;
  if (!headOnly) {
    $('reader-empty').hidden = true;
    $('article').hidden = false;
    $('save-sheet').hidden = true;
  }

  const when = localDateTime(item.published);
  $('article-source').innerHTML =
    sourceMark(item.sourceAddress, item.sourceTitle, item.sourceIconUrl) +
    `<span><bdi>${escape(item.sourceTitle)}</bdi> \u00b7 ${escape(when)}</span>`;
  $('article-title').textContent = item.title ?? '';
  $('article-author').textContent = item.author ?? '';

  let pills = '';
  if (item.journal) pills += `<span class="pill">${escape(item.journal)}</span>`;
  if (item.isOpenAccess) pills += '<span class="pill open">Open access</span>';
  if (item.citationCount > 0) pills += `<span class="pill">${item.citationCount} citations</span>`;
  $('article-pills').innerHTML = pills;

  $('save').textContent = item.isSaved ? 'Saved' : 'Save';
  $('open-pubmed').hidden = !item.pmid;

  // The head acts on the article it shows before anything of the body is
  // looked at: whatever the body does, the buttons never act on another.
  wireArticleActions(item);
  breakLongRuns($('article-title'));
  if (headOnly) showNote(item);
  else showBody(item);
}

// The note block at the top of the body, drawn afresh when the note changed.
function showNote(item) {
  const first = bodyText.firstElementChild;
  const shown = first && first.classList.contains('article-note') ? first : null;
  const html = noteBlock(item);
  if ((shown?.outerHTML ?? '') === html) return;
  const template = document.createElement('template');
  template.innerHTML = html;
  const block = template.content.firstElementChild;
  if (shown && block) shown.replaceWith(block);
  else if (shown) shown.remove();
  else if (block) bodyText.prepend(block);
}

// A note longer than the body's budget shows its beginning, as a body would;
// the note dialog holds it whole.
function noteBlock(item) {
  if (!item.note) return '';
  const shown = clippedText(item.note);
  return `<div class="article-note"><b>Note</b><br>${escape(shown.text)}${shown.clipped ? '\u2026' : ''}</div>`;
}

// The line that ends a body cut to its budget, with the way to the whole.
function clipLine(item) {
  const line = document.createElement('p');
  line.className = 'article-clipped';
  line.append('This article is too long to show here in full. ');
  if (originalOf(item)) {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Open original';
    button.addEventListener('click', () => openOriginal(item));
    line.append(button);
  }
  return line;
}

// The note block and the body, made ready to show, outside the page; a body
// past its budget ends in the clip line.
function preparedBody(item, base) {
  const template = document.createElement('template');
  const note = noteBlock(item);
  // The note's characters count against the body's budget.
  const noted = clippedText(item.note ?? '');
  const spent = noted.text.length;
  let clipped = noted.clipped;
  if (isAbstract(item)) {
    const text = clippedText(item.content || item.summary, spent);
    template.innerHTML = `${note}<h3>Abstract</h3>${paragraphs(text.text)}`;
    clipped ||= text.clipped;
  } else if (item.content) {
    template.innerHTML = note;
    const markup = publisherMarkup(item.content, base, spent);
    template.content.append(markup.body);
    clipped ||= markup.clipped;
  } else {
    const text = clippedText(item.summary, spent);
    template.innerHTML = `${note}<p>${escape(text.text)}</p>`;
    clipped ||= text.clipped;
  }
  breakLongRuns(template.content);
  if (clipped) template.content.append(clipLine(item));
  return template.content;
}

// Should preparing the body fail all the same, the article is shown as plain
// text (its markup as written) and the failure goes to the console; the open
// itself goes on, so nothing reports it a second time.
function showBody(item) {
  const base = isAbstract(item) ? null : baseFor(item.link);
  let body;
  try {
    body = preparedBody(item, base);
  } catch (error) {
    console.error('could not show the article body', error);
    body = document.createDocumentFragment();
    if (item.note) {
      const note = document.createElement('div');
      note.className = 'article-note';
      note.append(Object.assign(document.createElement('b'), { textContent: 'Note' }), document.createElement('br'));
      note.append(textBody(clippedText(item.note).text));
      body.append(note);
    }
    const text = clippedText(item.content || item.summary);
    body.append(textBody(text.text));
    if (text.clipped) body.append(clipLine(item));
  }
  bodyBase = base;
  // The article left asks for nothing more.
  stopPictures(bodyText);
  bodyText.replaceChildren(body);
}

// The Listen button's label follows the reading, and a failure to read is
// told in the message box.
const listening = {
  reading: (on) => {
    $('listen').textContent = on ? 'Stop' : 'Listen';
  },
  failed: tellFailure,
};

// What Listen reads: an abstract's text as it is, else the body as shown,
// which begins with the note block.
function spoken(item) {
  return isAbstract(item) ? { title: item.title, text: item.content } : { title: item.title, root: bodyText };
}

// The article's own page: at the DOI resolver when it has a DOI.
function originalOf(item) {
  return item.doi ? DOI_RESOLVER + item.doi : item.link;
}

// Opens the article's own page; a feed's link to anything but a web page is
// told as a body's would be, without its address.
function openOriginal(item) {
  const address = originalOf(item);
  if (!address) return;
  const refusal = linkRefusal(address);
  if (refusal) tellFailure(refusal);
  else openUrl(address);
}

function wireArticleActions(item) {
  $('listen').onclick = () => toggleSpeech(spoken(item), listening);
  $('open-original').onclick = () => openOriginal(item);
  $('open-pubmed').onclick = () => openUrl(`${PUBMED_SITE}${item.pmid}/`);
  $('save').onclick = () => chooseWhereToSave(item, $('save'));
  $('add-to-list').onclick = () => chooseWhereToSave(item, $('add-to-list'));
  $('note').onclick = () => editNote(item);
}

// The note is edited in the page's own dialog: a text box of any length that
// keeps every character, where the web view's one-line prompt cut a note at
// a NUL and at 65,534 characters.
function editNote(item) {
  const dialog = $('note-dialog');
  if (dialog.open) return;
  const field = $('note-text');
  const shown = item.note ?? '';
  field.value = shown;
  // The text box gives back its line breaks as line feeds: a note accepted
  // as it was shown goes back exactly as it came.
  const asShown = field.value;
  const noteButton = $('note');
  dialog.onclose = () => {
    if (noteButton.isConnected) noteButton.focus();
  };
  $('note-cancel').onclick = () => dialog.close();
  $('note-save').onclick = async () => {
    const typed = field.value;
    dialog.close();
    const note = typed === asShown ? shown : typed;
    // The action ends at the failed command, and says so.
    await act('set_note', { guid: item.guid, note }, { change: noteChange(item.guid, note), after: () => openArticle(item.guid) });
  };
  dialog.showModal();
  field.focus();
  field.setSelectionRange(0, 0);
  field.scrollTop = 0;
}

// The button that opened the save sheet: Escape and a choice give it the
// focus back.
let sheetOpener = null;

function sheetChoices() {
  return [...$('save-choices').querySelectorAll('button.save-choice')];
}

function closeSheet() {
  $('save-sheet').hidden = true;
  if (sheetOpener && sheetOpener.isConnected) sheetOpener.focus();
}

// The sheet from the keyboard: it takes the focus when it opens, the arrows
// move between its choices, Escape closes it, and Tab from the button that
// opened it comes into it before the head's other buttons.
function bindSheetKeys(opener) {
  const sheet = $('save-sheet');
  sheet.onkeydown = (event) => {
    const choices = sheetChoices();
    const at = choices.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'Escape') {
      event.preventDefault();
      closeSheet();
      return;
    }
    if (event.key === 'ArrowDown') next = choices[Math.min(at + 1, choices.length - 1)];
    else if (event.key === 'ArrowUp') next = choices[Math.max(at - 1, 0)];
    else if (event.key === 'Tab' && event.shiftKey && at === 0) next = opener;
    if (!next) return;
    event.preventDefault();
    next.focus();
  };
  for (const button of [$('save'), $('add-to-list')]) {
    button.onkeydown = (event) => {
      if (event.key !== 'Tab' || event.shiftKey || sheet.hidden || sheetOpener !== button) return;
      const first = sheetChoices()[0];
      if (!first) return;
      event.preventDefault();
      first.focus();
    };
  }
}

function chooseWhereToSave(item, opener) {
  const { lists } = view.state;
  const holding = lists.filter((list) => list.items.includes(item.guid)).map((list) => list.name);
  const inReadLater = item.isSaved && holding.length === 0;
  // A plain "+": the fonts a desktop has by default need not hold the wide one.
  const markOf = (on) => (on ? '\u2713' : '+');
  let html = `<button type="button" class="save-choice" data-where="">${markOf(inReadLater)} Read later</button>`;
  for (const list of lists) {
    html +=
      `<button type="button" class="save-choice" data-where="${escape(list.name)}">` +
      `${markOf(holding.includes(list.name))} <bdi>${escape(list.name)}</bdi></button>`;
  }
  html += '<button type="button" class="save-choice" data-where="" data-new="true">+ New reading list\u2026</button>';
  const choices = $('save-choices');
  choices.innerHTML = html;
  for (const choice of sheetChoices()) {
    choice.addEventListener('click', () => saveTo(item, choice, inReadLater, holding));
  }
  sheetOpener = opener;
  bindSheetKeys(opener);
  $('save-sheet').hidden = false;
  sheetChoices()[0]?.focus();
}

async function saveTo(item, choice, inReadLater, holding) {
  closeSheet();
  const guid = item.guid;
  // The action ends at the failed command, and says so; the article opens
  // again, as the reload left it.
  const after = () => openArticle(guid);
  const where = choice.dataset.where;
  if (choice.dataset.new === 'true') {
    let name;
    try {
      name = (prompt('Name the reading list', '') ?? '').trim();
    } catch (error) {
      tellFailure(error);
      return;
    }
    if (!name) return;
    await act('create_list', { name }, { change: listCreateAddChange(name, guid), then: () => ask('add_to_list', { name, guid }), after });
  } else if (where === '') {
    await act('set_saved', { guid, saved: !inReadLater }, { change: savedChange(guid, !inReadLater), after });
  } else if (holding.includes(where)) {
    await act('remove_from_list', { name: where, guid }, { change: listRemoveChange(where, guid), after });
  } else {
    await act('add_to_list', { name: where, guid }, { change: listAddChange(where, guid), after });
  }
}

export function bindReader() {
  const shadow = $('article-body').attachShadow({ mode: 'open' });
  const sheet = document.createElement('link');
  sheet.rel = 'stylesheet';
  sheet.href = 'app.css';
  // Opening an article waits for the body's style sheet.
  view.readerReady = new Promise((resolve) => {
    sheet.addEventListener('load', resolve);
    sheet.addEventListener('error', resolve);
  });
  bodyText = document.createElement('div');
  bodyText.className = 'article-text';
  shadow.append(sheet, bodyText);
  // A link to a fragment of the body scrolls the pane alone.
  routeLinks(shadow, bodyText, { base: () => bodyBase, open: openUrl, refused: tellFailure, scroller: $('reader') });
}
