// The reader pane: the open article as the state holds it (view.article,
// with the changes on their way to the store), its head and the six buttons
// that act on it, the note block and the note dialog, and the save sheet.
// The body in it is made ready by article-body.js and read aloud by
// speech.js; this module decides what goes into the pane and when.
//
//   bindReader()             once, before anything is opened: the body's
//                            shadow root and the routing of its links
//   renderArticle(headOnly)  draws the open article; with `headOnly` true,
//                            after a change, only what changed of it (the
//                            head and its buttons always, the note block and
//                            the body when theirs changed)
//   followLibrary()          after every load: the open article's record
//                            becomes the library's, or the pane says that
//                            the library no longer holds it

import { escape, closedBidi, isolated, localDateTime, sourceMark } from './format.js';
import { $ } from './controls.js';
import { view } from './state.js';
import { noteChange, savedChange, listAddChange, listRemoveChange, listCreateAddChange } from './changes.js';
import { act, ask, errorText, openUrl, reload, tellFailure, toConsole } from './actions.js';
import { baseFor, breakLongRuns, publisherMarkup, routeLinks, textBody } from './article-body.js';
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

// The open article as the page shows it: the library's record of it (see
// followLibrary), with the reader's changes that are on their way to the
// store.
function shownArticle() {
  const item = view.article;
  if (!item) return null;
  const fields = view.patches.get(item.guid);
  return fields ? { ...item, ...fields } : item;
}

// The words of the store for a change to an article it no longer holds.
const GONE = 'that article is no longer in the library';

// What the pane shows: the article, what its body was made from, and the
// note block at the top of the body with the note it holds (none is null).
const drawn = { guid: null, content: null, summary: null, abstract: false, link: null, noteBlock: null, note: null };

// Whether the open article has left the library: the state no longer lists
// it, or the store answered that it holds no such article (until the next
// load says otherwise).
let gone = false;
let refusedGuid = null;

// A snapshot's record of the article: among its articles, else its saved.
function recordIn(snapshot, guid) {
  for (const list of [snapshot.items, snapshot.saved]) {
    for (const item of list) if (item.guid === guid) return item;
  }
  return null;
}

// Fields the pane follows apart: a snapshot carries no body, and the read
// mark and the time of the last change are not shown (marking the article
// read on opening changes both).
const FOLLOWED_APART = new Set(['content', 'isRead', 'updatedAt']);

function differs(stored, held) {
  for (const name in stored) {
    if (!FOLLOWED_APART.has(name) && stored[name] !== held[name]) return true;
  }
  return false;
}

// The article read again from the store, for its body: the newest read of
// the open article wins, and one that comes after another was opened is
// dropped.
let fetchTurn = 0;
let loads = 0;
let fetching = null;

async function fetchAgain(guid) {
  fetchTurn += 1;
  const turn = fetchTurn;
  const fresh = await ask('article', { guid });
  if (turn !== fetchTurn || view.article?.guid !== guid) return;
  if (fresh && (fresh.deletedAt === null || fresh.deletedAt === undefined)) {
    view.article = fresh;
  } else {
    refusedGuid = guid;
  }
  renderArticle(true);
}

// After every load the open article's record is the library's: the head,
// the note block and what the buttons act on show what is stored now. Its
// body is not in the snapshot: when the record changed, the article is read
// again, and the body is drawn again only when it changed.
export function followLibrary() {
  loads += 1;
  refusedGuid = null;
  const held = view.article;
  if (!held) return;
  const stored = recordIn(view.base, held.guid);
  if (stored && differs(stored, held)) {
    view.article = { ...stored, content: held.content };
    const promise = fetchAgain(held.guid);
    fetching = { guid: held.guid, load: loads, promise };
    promise.catch(toConsole('could not read the open article again'));
  }
  renderArticle(true);
}

// After a change made from the pane: the article as the store now holds it,
// read once per load.
function followChange(guid) {
  if (view.article?.guid !== guid) return undefined;
  if (fetching !== null && fetching.guid === guid && fetching.load === loads) return fetching.promise;
  const promise = fetchAgain(guid);
  fetching = { guid, load: loads, promise };
  return promise;
}

// A change the store refused is told; when the article has left the
// library, the library is loaded again, so that the pane says so.
function refused(error) {
  tellFailure(error);
  if (errorText(error) === GONE) reload().catch(toConsole('could not load the library'));
}

// The open article; with `headOnly`, after a change or a load, the head and
// its buttons, and the note block and the body only where theirs changed.
export function renderArticle(headOnly = false) {
  const item = shownArticle();
  if (!item) return;
  if (!headOnly) {
    $('reader-empty').hidden = true;
    $('article').hidden = false;
    $('save-sheet').hidden = true;
    if (refusedGuid === item.guid) refusedGuid = null;
  }
  gone = refusedGuid === item.guid || recordIn(view.state, item.guid) === null;
  showHead(item);
  // The head acts on the article it shows before anything of the body is
  // looked at: whatever the body does, the buttons never act on another.
  wireArticleActions(item);
  if (!headOnly || bodyChanged(item)) showBody(item);
  else showNote(item);
  followNoteDialog(item);
}

function showHead(item) {
  const when = localDateTime(item.published);
  const source = $('article-source');
  source.innerHTML =
    sourceMark(item.sourceAddress, item.sourceTitle, item.sourceIconUrl) +
    `<span class="article-source-text">${isolated(item.sourceTitle)} \u00b7 ${escape(when)}</span>`;
  $('article-title').textContent = closedBidi(item.title);
  $('article-author').textContent = closedBidi(item.author);

  let pills = '';
  if (item.journal) pills += `<span class="pill">${isolated(item.journal)}</span>`;
  if (item.isOpenAccess) pills += '<span class="pill open">Open access</span>';
  if (item.citationCount > 0) pills += `<span class="pill">${item.citationCount} citations</span>`;
  $('article-pills').innerHTML = pills;
  // The feed's texts wrap like the title, so that none widens the pane.
  for (const id of ['article-source', 'article-title', 'article-author', 'article-pills']) breakLongRuns($(id));

  $('save').textContent = item.isSaved ? 'Saved' : 'Save';
  $('open-pubmed').hidden = !item.pmid;
  // An article that left the library can be read on, not changed.
  $('article-gone').hidden = !gone;
  for (const id of ['save', 'add-to-list', 'note']) $(id).disabled = gone;
  if (gone) $('save-sheet').hidden = true;
}

function bodyChanged(item) {
  return (
    drawn.guid !== item.guid ||
    drawn.content !== item.content ||
    drawn.summary !== item.summary ||
    drawn.abstract !== isAbstract(item) ||
    drawn.link !== item.link
  );
}

// The note block, with break opportunities in its long runs as the body has
// them; null for no note.
function noteElement(note) {
  if (!note) return null;
  const block = document.createElement('div');
  block.className = 'article-note';
  block.append(Object.assign(document.createElement('b'), { textContent: 'Note' }), document.createElement('br'), note);
  breakLongRuns(block);
  return block;
}

// Only the note block changes when only the note did, and nothing when the
// note is the one shown.
function showNote(item) {
  const note = item.note || null;
  if (note === drawn.note) return;
  const block = noteElement(note);
  if (drawn.noteBlock && block) drawn.noteBlock.replaceWith(block);
  else if (drawn.noteBlock) drawn.noteBlock.remove();
  else if (block) bodyText.prepend(block);
  drawn.noteBlock = block;
  drawn.note = note;
}

// The body, made ready to show, outside the page.
function preparedBody(item, base) {
  const template = document.createElement('template');
  if (isAbstract(item)) {
    template.innerHTML = `<h3>Abstract</h3>${paragraphs(item.content || item.summary)}`;
  } else if (item.content) {
    template.content.append(publisherMarkup(item.content, base));
  } else {
    template.innerHTML = `<p>${escape(item.summary)}</p>`;
  }
  breakLongRuns(template.content);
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
    body = textBody(item.content || item.summary);
  }
  const note = noteElement(item.note);
  if (note) body.prepend(note);
  bodyBase = base;
  bodyText.replaceChildren(body);
  Object.assign(drawn, {
    guid: item.guid,
    content: item.content,
    summary: item.summary,
    abstract: isAbstract(item),
    link: item.link,
    noteBlock: note,
    note: item.note || null,
  });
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

function wireArticleActions(item) {
  $('listen').onclick = () => toggleSpeech(spoken(item), listening);
  $('open-original').onclick = () => {
    const address = item.doi ? DOI_RESOLVER + item.doi : item.link;
    if (address) openUrl(address);
  };
  $('open-pubmed').onclick = () => openUrl(`${PUBMED_SITE}${item.pmid}/`);
  $('save').onclick = () => chooseWhereToSave(item, $('save'));
  $('add-to-list').onclick = () => chooseWhereToSave(item, $('add-to-list'));
  $('note').onclick = () => editNote(item);
}

// The note dialog while it is open: the article it is for and the note it
// was opened with.
let editing = null;

// Above the text box, when the stored note is no longer the one the box was
// opened with: the stored one, so that Save does not replace it unseen; or,
// when the article has left the library, why the note cannot be saved.
function showNewer(what) {
  const box = $('note-newer');
  if (what === null) {
    box.hidden = true;
    box.replaceChildren();
    return;
  }
  const said = document.createElement('p');
  if (what.gone) {
    said.textContent = 'This article is no longer in the library: the note cannot be saved. Its text stays in the box until the box is closed.';
    box.replaceChildren(said);
  } else {
    said.textContent = 'The note was changed elsewhere since this box was opened. Stored now, and replaced by the text in the box on Save:';
    const stored = document.createElement('div');
    stored.className = 'note-newer-text';
    stored.textContent = what.note === '' ? '(no note)' : what.note;
    breakLongRuns(stored);
    box.replaceChildren(said, stored);
  }
  box.hidden = false;
}

function followNoteDialog(item) {
  if (editing === null || editing.guid !== item.guid || !$('note-dialog').open) return;
  $('note-save').disabled = gone;
  const stored = item.note ?? '';
  const state = gone ? 'gone' : stored === editing.shown ? 'same' : stored;
  if (state === editing.state) return;
  editing.state = state;
  if (gone) showNewer({ gone: true });
  else if (state === 'same') showNewer(null);
  else showNewer({ note: stored });
}

// The note is edited in the page's own dialog: a text box of any length that
// keeps every character, where the web view's one-line prompt cut a note at
// a NUL and at 65,534 characters. It opens with the note as the library
// holds it now.
function editNote(item) {
  const dialog = $('note-dialog');
  if (dialog.open || gone) return;
  const guid = item.guid;
  const field = $('note-text');
  const shown = item.note ?? '';
  field.value = shown;
  // The text box gives back its line breaks as line feeds: a note accepted
  // as it was shown goes back exactly as it came.
  const asShown = field.value;
  editing = { guid, shown, state: 'same' };
  showNewer(null);
  $('note-save').disabled = false;
  const noteButton = $('note');
  dialog.onclose = () => {
    editing = null;
    showNewer(null);
    if (noteButton.isConnected) noteButton.focus();
  };
  $('note-cancel').onclick = () => dialog.close();
  $('note-save').onclick = async () => {
    const typed = field.value;
    dialog.close();
    const note = typed === asShown ? shown : typed;
    // The action ends at the failed command, and says so; the pane then
    // shows the article as the store holds it.
    await act('set_note', { guid, note }, { change: noteChange(guid, note), fail: refused, after: () => followChange(guid) });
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
  if (gone) return;
  const { lists } = view.state;
  const holding = lists.filter((list) => list.items.includes(item.guid)).map((list) => list.name);
  const inReadLater = item.isSaved && holding.length === 0;
  // A plain "+": the fonts a desktop has by default need not hold the wide one.
  const markOf = (on) => (on ? '\u2713' : '+');
  let html = `<button type="button" class="save-choice" data-where="">${markOf(inReadLater)} Read later</button>`;
  for (const list of lists) {
    html +=
      `<button type="button" class="save-choice" data-where="${escape(list.name)}">` +
      `${markOf(holding.includes(list.name))} ${isolated(list.name)}</button>`;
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
  // The action ends at the failed command, and says so; the pane then shows
  // the article as the store holds it.
  const after = () => followChange(guid);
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
    await act('create_list', { name }, {
      change: listCreateAddChange(name, guid),
      then: () => ask('add_to_list', { name, guid }),
      fail: refused,
      after,
    });
  } else if (where === '') {
    await act('set_saved', { guid, saved: !inReadLater }, { change: savedChange(guid, !inReadLater), fail: refused, after });
  } else if (holding.includes(where)) {
    await act('remove_from_list', { name: where, guid }, { change: listRemoveChange(where, guid), fail: refused, after });
  } else {
    await act('add_to_list', { name: where, guid }, { change: listAddChange(where, guid), fail: refused, after });
  }
}

// A head text cut to its lines shows whole on hover.
function wholeOnHover(event) {
  const element = event.target instanceof Element ? event.target.closest('#article-title, #article-author, .article-source-text') : null;
  if (!element) return;
  if (element.scrollHeight > element.clientHeight + 1) element.title = element.textContent;
  else element.removeAttribute('title');
}

export function bindReader() {
  document.querySelector('.article-head').addEventListener('mouseover', wholeOnHover);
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
  routeLinks(shadow, bodyText, { base: () => bodyBase, open: openUrl, scroller: $('reader') });
}
