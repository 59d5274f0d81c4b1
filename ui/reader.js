// The reader pane: the open article, its actions, saving and filing it, its
// note, and reading it aloud.

import { escape, localDateTime, sourceMark } from './format.js';
import { $ } from './controls.js';
import { view } from './state.js';
import { noteChange, savedChange, listAddChange, listRemoveChange, listCreateAddChange } from './changes.js';
import { act, ask, openArticle, openUrl, tellFailure } from './actions.js';

const DOI_RESOLVER = 'https://doi.org/';
const PUBMED_SITE = 'https://pubmed.ncbi.nlm.nih.gov/';

function isAbstract(item) {
  if (!item.isPaper) return false;
  const address = (item.sourceAddress ?? '').toLowerCase();
  return !(address.startsWith('http://') || address.startsWith('https://'));
}

// Publisher markup is read and changed only through the prototypes' own
// methods and accessors, taken once here, never as properties of a body
// element: a form's named fields stand in for the form's own methods and
// properties (a field named remove is form.remove, one named style is
// form.style), and the tree walkers below name none of them.
const accessor = (prototype, name) => Object.getOwnPropertyDescriptor(prototype, name).get;
const localNameOf = accessor(Element.prototype, 'localName');
const namespaceOf = accessor(Element.prototype, 'namespaceURI');
const parentOf = accessor(Node.prototype, 'parentNode');
const textOf = accessor(CharacterData.prototype, 'data');
const {
  remove: removeElement,
  matches,
  getAttribute,
  getAttributeNS,
  setAttribute,
  setAttributeNS,
  removeAttribute,
  hasAttribute,
  hasAttributeNS,
  getBoundingClientRect,
} = Element.prototype;
const { replaceChild } = Node.prototype;

const HTML_NS = 'http://www.w3.org/1999/xhtml';
const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK = 'http://www.w3.org/1999/xlink';

// Elements of publisher markup that would act on the whole window rather than
// on the article: a refresh or base address would take over the page, style
// sheets would restyle it, frames and plugins would load other documents
// (links inside them beyond the reader's reach), and dialogs and popovers
// would sit on the top layer, above every pane. They are dropped before the
// markup is live.
const WINDOW_WIDE = 'script, base, meta, link, style, iframe, object, embed, dialog, [popover]';

// SVG animations can set any attribute while the article is read: a link's
// address after the click routing has looked at it, an access key, a style.
const SVG_ANIMATIONS = new Set(['set', 'animate', 'animateMotion', 'animateTransform', 'animateColor']);

// Attributes that would let the body take the keyboard by itself: an access
// key answers Alt and a letter pressed anywhere in the window, even in the Add
// dialog, and autofocus pulls the focus into the body.
const KEYBOARD_TAKERS = ['accesskey', 'autofocus'];

function windowWide(element) {
  if (matches.call(element, WINDOW_WIDE)) return true;
  return namespaceOf.call(element) === SVG_NS && SVG_ANIMATIONS.has(localNameOf.call(element));
}

// The article's own page, against which its relative addresses resolve; null
// when it has none that a browser could open (then they resolve against the
// page, as they always did).
function articleBase(item) {
  try {
    const base = new URL(item.link ?? '');
    return base.protocol === 'https:' || base.protocol === 'http:' ? base.href : null;
  } catch {
    return null;
  }
}

const fragmentOnly = (written) => written.trim().startsWith('#');

// A written address made absolute against the article's page. Absolute ones,
// fragments of the body itself and what cannot be parsed stay as written.
function resolved(written, base) {
  if (fragmentOnly(written)) return written;
  try {
    new URL(written);
    return written;
  } catch {
    // relative: resolved below
  }
  try {
    return new URL(written, base).href;
  } catch {
    return written;
  }
}

const SPACE = /[\t\n\f\r ]/;

// A srcset: candidates of an address and its descriptors, split at commas
// outside parentheses; an address may itself end in commas.
function resolvedSrcset(value, base) {
  const candidates = [];
  let i = 0;
  while (i < value.length) {
    while (i < value.length && (SPACE.test(value[i]) || value[i] === ',')) i += 1;
    if (i >= value.length) break;
    const start = i;
    while (i < value.length && !SPACE.test(value[i])) i += 1;
    let address = value.slice(start, i);
    let descriptors = '';
    if (address.endsWith(',')) {
      address = address.replace(/,+$/, '');
    } else {
      const from = i;
      let depth = 0;
      while (i < value.length && (depth > 0 || value[i] !== ',')) {
        if (value[i] === '(') depth += 1;
        else if (value[i] === ')' && depth > 0) depth -= 1;
        i += 1;
      }
      descriptors = value.slice(from, i).trim();
    }
    const address2 = resolved(address, base);
    candidates.push(descriptors ? `${address2} ${descriptors}` : address2);
  }
  return candidates.join(', ');
}

// Pictures and links addressed relative to the article's page.
const ADDRESSED = {
  a: ['href'],
  area: ['href'],
  img: ['src'],
  source: ['src'],
  input: ['src'],
  video: ['src', 'poster'],
  audio: ['src'],
  track: ['src'],
};
const SRCSET = new Set(['img', 'source']);
const SVG_ADDRESSED = new Set(['a', 'image']);

function resolveAddresses(element, base) {
  const name = localNameOf.call(element);
  const space = namespaceOf.call(element);
  const rewrite = (attribute) => {
    const written = getAttribute.call(element, attribute);
    if (written !== null) setAttribute.call(element, attribute, resolved(written, base));
  };
  if (space === HTML_NS) {
    for (const attribute of ADDRESSED[name] ?? []) rewrite(attribute);
    if (SRCSET.has(name)) {
      const written = getAttribute.call(element, 'srcset');
      if (written !== null) setAttribute.call(element, 'srcset', resolvedSrcset(written, base));
    }
  } else if (space === SVG_NS && SVG_ADDRESSED.has(name)) {
    rewrite('href');
    const written = getAttributeNS.call(element, XLINK, 'href');
    if (written !== null) setAttributeNS.call(element, XLINK, 'xlink:href', resolved(written, base));
  }
}

const CSS_URL = /url\(\s*(?:"([^"\\\n]*)"|'([^'\\\n]*)'|([^\s"'()\\]*))\s*\)/gi;

// A declaration block of the page's own, never a body element's: the
// publisher's inline style is read and written back as text through it.
const scratch = document.createElement('div').style;

// Properties whose publisher value could hold a box wider than the column:
// a minimum beats the sheet's maximum.
const LEAST_WIDTHS = ['min-width', 'min-inline-size'];

// What a style that needs mending holds (escapes may spell any of it).
const MENDED = /[!\\]|min-|url\(/i;

// A publisher's inline style, mended: an !important would outrank the
// column's limits in app.css, a minimum width is held to the column, and
// pictures addressed relative to the article's page resolve against it.
function mendedStyle(text, base) {
  scratch.cssText = base
    ? text.replace(CSS_URL, (whole, quoted, single, bare) => {
        const written = quoted ?? single ?? bare;
        const address = resolved(written, base);
        return address === written ? whole : `url("${address.replace(/["\\\n]/g, (c) => `\\${c.charCodeAt(0).toString(16)} `)}")`;
      })
    : text;
  const names = [];
  for (let i = 0; i < scratch.length; i += 1) names.push(scratch.item(i));
  for (const name of names) {
    if (scratch.getPropertyPriority(name)) scratch.setProperty(name, scratch.getPropertyValue(name));
  }
  for (const name of LEAST_WIDTHS) {
    const value = scratch.getPropertyValue(name);
    if (!value) continue;
    scratch.setProperty(name, `min(${value}, 100%)`);
    // A keyword such as max-content has no place in min(): it goes.
    if (scratch.getPropertyValue(name) === value) scratch.removeProperty(name);
  }
  return scratch.cssText;
}

// Makes the parsed body harmless to the window: what acts on the whole window
// is dropped, the keyboard stays the reader's, styles are held to the column,
// addresses resolve against the article's page (`base`, when it has one).
function prepareBody(content, base) {
  const dropped = [];
  const walker = document.createTreeWalker(content, NodeFilter.SHOW_ELEMENT, (node) => {
    if (!windowWide(node)) return NodeFilter.FILTER_ACCEPT;
    dropped.push(node);
    return NodeFilter.FILTER_REJECT;
  });
  for (let element = walker.nextNode(); element; element = walker.nextNode()) {
    for (const attribute of KEYBOARD_TAKERS) removeAttribute.call(element, attribute);
    const style = getAttribute.call(element, 'style');
    if (style !== null && MENDED.test(style)) setAttribute.call(element, 'style', mendedStyle(style, base));
    if (base) resolveAddresses(element, base);
  }
  for (const element of dropped) removeElement.call(element);
}

// Text with no break opportunity costs the web view's line breaker far more
// than its length: one unbroken megabyte held the window for a minute. A
// break opportunity (an empty wbr element, which adds no text) goes into every
// run of more than LONGEST_RUN characters with no space, counted across the
// text nodes in document order, so that a word cut into a thousand elements is
// broken as well. It is never put inside a character: not between the halves
// of a surrogate pair, nor before a combining mark, a variation selector, a
// skin tone or a tag, nor on either side of a joiner.
const LONGEST_RUN = 80;

function continuesCharacter(text, i) {
  const code = text.charCodeAt(i);
  const next = text.charCodeAt(i + 1);
  return (
    text.charCodeAt(i - 1) === 0x200d ||
    (code >= 0xdc00 && code <= 0xdfff) ||
    (code === 0xd83c && next >= 0xdffb && next <= 0xdfff) ||
    code === 0xdb40 ||
    (code >= 0x0300 && code <= 0x036f) ||
    (code >= 0x1ab0 && code <= 0x1aff) ||
    (code >= 0x1dc0 && code <= 0x1dff) ||
    (code >= 0x20d0 && code <= 0x20ff) ||
    (code >= 0xfe00 && code <= 0xfe0f) ||
    (code >= 0xfe20 && code <= 0xfe2f) ||
    code === 0x200c ||
    code === 0x200d
  );
}

// The offsets in `text` before which a break goes, given the length of the
// run that ends just before it; answers the offsets and the run at its end.
function breaksIn(text, run) {
  const offsets = [];
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code === 0x20 || code === 0x0a || code === 0x09 || code === 0x0d || code === 0x0c) {
      run = 0;
    } else if (run >= LONGEST_RUN && !continuesCharacter(text, i)) {
      offsets.push(i);
      run = 1;
    } else {
      run += 1;
    }
  }
  return { offsets, run };
}

// The pieces of `text` with a break between each two, as nodes of the page.
function brokenText(text, offsets) {
  const pieces = document.createDocumentFragment();
  let from = 0;
  for (const offset of offsets) {
    pieces.append(text.slice(from, offset), document.createElement('wbr'));
    from = offset;
  }
  pieces.append(text.slice(from));
  return pieces;
}

// Puts the breaks into every text under `root` (a body, a title).
function breakLongRuns(root) {
  const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  const broken = [];
  let run = 0;
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const parent = parentOf.call(node);
    // Text of SVG and MathML is laid out by its own rules; a wbr there is an
    // unknown element. A text field's text is its value.
    const html = parent instanceof HTMLElement ? localNameOf.call(parent) !== 'textarea' : parent instanceof DocumentFragment;
    if (!html) {
      run = 0;
      continue;
    }
    const text = textOf.call(node);
    const found = breaksIn(text, run);
    run = found.run;
    if (found.offsets.length > 0) broken.push([parent, node, text, found.offsets]);
  }
  for (const [parent, node, text, offsets] of broken) replaceChild.call(parent, brokenText(text, offsets), node);
}

// Plain text as paragraphs, broken like a body, built without parsing.
function textBody(text) {
  const body = document.createDocumentFragment();
  for (const line of String(text ?? '').split(/\r\n|\r|\n/)) {
    const paragraph = document.createElement('p');
    paragraph.append(brokenText(line, breaksIn(line, 0).offsets));
    body.append(paragraph);
  }
  return body;
}

function publisherMarkup(html, base) {
  const template = document.createElement('template');
  template.innerHTML = html;
  const content = template.content;
  prepareBody(content, base);
  return content;
}

// The body lives in a shadow root of the article-body element: ids, names,
// labels and form owners in a publisher's markup then resolve only among
// themselves, never as the page's own controls or as properties of the
// document, and nothing in it matches the page's lookups. The page's style
// sheet is linked inside, so the body keeps the reader's look.
let bodyRoot = null;
let bodyText = null;
// The page against which the body on screen resolves its addresses.
let bodyBase = null;

// The element that makes a click inside the body a link: an HTML a or area
// and an SVG a, with or without an address (an animation or a script could
// give it one after we look), a MathML element with href, which some engines
// follow, and an SVG use, whose copies of links the click path does not show.
function linkOf(event) {
  for (const node of event.composedPath()) {
    if (node === bodyText) return null;
    if (!(node instanceof Element)) continue;
    const name = localNameOf.call(node);
    const space = namespaceOf.call(node);
    if (space === HTML_NS) {
      if (name === 'a' || name === 'area') return node;
    } else if (space === SVG_NS) {
      if (name === 'a' || name === 'use') return node;
    } else if (hasAttribute.call(node, 'href') || hasAttributeNS.call(node, XLINK, 'href')) {
      return node;
    }
  }
  return null;
}

// The address that a link names as written; null when it names none.
function writtenAddress(link) {
  if (localNameOf.call(link) === 'use') return null;
  return getAttribute.call(link, 'href') ?? getAttributeNS.call(link, XLINK, 'href');
}

// The address of a link, resolved against the article's page when it has
// one, else as the web view resolves it.
function linkAddress(written) {
  try {
    return new URL(written, bodyBase ?? document.baseURI).href;
  } catch {
    return '';
  }
}

// A fragment of the body itself: the element with that id, else with that
// name, is scrolled to the top of the reader pane. Only the pane scrolls: the
// page around it never moves, and neither the address nor the history does.
function scrollToFragment(written) {
  let name = written.trim().slice(1);
  try {
    name = decodeURIComponent(name);
  } catch {
    // kept as written
  }
  let target = name === '' ? null : bodyRoot.getElementById(name);
  if (!target && name !== '') {
    for (const candidate of bodyRoot.querySelectorAll('[name]')) {
      if (getAttribute.call(candidate, 'name') === name) {
        target = candidate;
        break;
      }
    }
  }
  if (!target && (name === '' || name.toLowerCase() === 'top')) target = bodyText;
  if (!target) return;
  const pane = $('reader');
  pane.scrollTop += getBoundingClientRect.call(target).top - pane.getBoundingClientRect().top;
}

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

function noteBlock(item) {
  return item.note ? `<div class="article-note"><b>Note</b><br>${escape(item.note)}</div>` : '';
}

// The note block and the body, made ready to show, outside the page.
function preparedBody(item, base) {
  const template = document.createElement('template');
  const note = noteBlock(item);
  if (isAbstract(item)) {
    template.innerHTML = `${note}<h3>Abstract</h3>${paragraphs(item.content || item.summary)}`;
  } else if (item.content) {
    template.innerHTML = note;
    template.content.append(publisherMarkup(item.content, base));
  } else {
    template.innerHTML = `${note}<p>${escape(item.summary)}</p>`;
  }
  breakLongRuns(template.content);
  return template.content;
}

// Should preparing the body fail all the same, the article is shown as plain
// text (its markup as written) and the failure goes to the console; the open
// itself goes on, so nothing reports it a second time.
function showBody(item) {
  const base = isAbstract(item) ? null : articleBase(item);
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
      note.append(textBody(item.note));
      body.append(note);
    }
    body.append(textBody(item.content || item.summary));
  }
  bodyBase = base;
  bodyText.replaceChildren(body);
}

function wireArticleActions(item) {
  $('listen').onclick = () => toggleSpeech(item);
  $('open-original').onclick = () => {
    const address = item.doi ? DOI_RESOLVER + item.doi : item.link;
    if (address) openUrl(address);
  };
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

const SPEECH_LIMIT = 30000;
// The web view prepares a whole utterance when it starts to speak it,
// holding the page for a time that grows with its length (well over a second
// for a page of text). So the text goes to it in pieces of at most this many
// code units, each an utterance of its own: a sentence, or several short
// ones, or a long one cut at a comma or a blank.
const SPEECH_PIECE = 64;
// Pieces handed to the speech facility ahead of the one spoken; the rest
// follow as those end. Handing it hundreds at once holds the page too.
const SPEECH_AHEAD = 3;
// Gathering the visible text yields to the page after this many milliseconds.
const GATHER_SLICE = 12;
// How long a speech facility that lists no voice yet is given to find one.
const VOICE_WAIT = 1000;
const NO_VOICE = 'there is no voice to read with';
// The speech errors that mean no voice could speak the text.
const VOICELESS = new Set(['', 'synthesis-unavailable', 'synthesis-failed', 'voice-unavailable', 'language-unavailable']);

// The reading under way, or null.
let reading = null;

const SENTENCE_END = '.!?\u2026\u3002\uff01\uff1f';
const CLAUSE_END = ',;:\u2013\u2014';
const CLOSERS = '"\')]\u201d\u2019\u00bb';

// Where the piece that starts at `start` ends: after the last sentence (or
// line) that fits, else the last clause, else the last blank, else at the
// limit, never inside a surrogate pair.
function pieceEnd(text, start, limit) {
  const end = start + limit;
  if (end >= text.length) return text.length;
  let clause = -1;
  let blank = -1;
  for (let at = end; at > start; at -= 1) {
    const c = text[at];
    if (!/\s/u.test(c)) continue;
    if (c === '\n') return at;
    let before = at - 1;
    while (before > start && CLOSERS.includes(text[before])) before -= 1;
    if (SENTENCE_END.includes(text[before])) return at;
    if (clause < 0 && CLAUSE_END.includes(text[before])) clause = at;
    if (blank < 0) blank = at;
  }
  if (clause > 0) return clause;
  if (blank > 0) return blank;
  const code = text.charCodeAt(end - 1);
  return code >= 0xd800 && code <= 0xdbff ? end - 1 : end;
}

// The text in the order it is read, as pieces of at most `limit` code units.
function speechPieces(text, limit = SPEECH_PIECE) {
  const pieces = [];
  let start = 0;
  while (start < text.length) {
    while (start < text.length && /\s/u.test(text[start])) start += 1;
    if (start >= text.length) break;
    const end = Math.max(pieceEnd(text, start, limit), start + 1);
    pieces.push(text.slice(start, end).trim());
    start = end;
  }
  return pieces;
}

// Read through the prototypes, like the body's preparation above.
const checkVisibility = Element.prototype.checkVisibility;

function transparent(colour) {
  return /(?:,|\/)\s*0(?:\.0*)?\s*\)$/u.test(colour) || colour === 'transparent';
}

// The visible text of the body, as it reads: what is not displayed, hidden,
// drawn at size 0 or in a transparent colour, or hidden from assistive
// technology is left out; blocks and line breaks end lines. Gathered in
// slices, so that a long body never holds the page; stops at `limit`.
async function visibleText(root, limit, stillWanted) {
  const facts = new Map();
  // Whether an element's text is shown, and the block it flows in.
  const factsOf = (element) => {
    let known = facts.get(element);
    if (known) return known;
    const parent = element === root ? null : parentOf.call(element);
    const outer = parent instanceof Element && root.contains(parent) ? factsOf(parent) : null;
    const style = getComputedStyle(element);
    const ariaHidden = getAttribute.call(element, 'aria-hidden') === 'true';
    const displayed = checkVisibility ? checkVisibility.call(element) : style.display !== 'none';
    const display = style.display;
    const inline = display.startsWith('inline') || display === 'contents' || display.startsWith('ruby');
    known = {
      hiddenBelow: ariaHidden || !displayed || (outer !== null && outer.hiddenBelow),
      shown:
        style.visibility === 'visible' && parseFloat(style.fontSize) > 0 && !transparent(style.color),
      block: inline && outer !== null ? outer.block : element,
      pre: style.whiteSpace.startsWith('pre') || style.whiteSpace === 'break-spaces',
    };
    facts.set(element, known);
    return known;
  };

  const walker = document.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT);
  let text = '';
  let block = null;
  let slice = performance.now();
  for (let node = walker.nextNode(); node && text.length < limit; node = walker.nextNode()) {
    if (performance.now() - slice > GATHER_SLICE) {
      await new Promise((resolve) => setTimeout(resolve, 0));
      if (!stillWanted() || !root.contains(node)) return null;
      slice = performance.now();
    }
    if (node instanceof Element) {
      if (localNameOf.call(node) === 'br') {
        const known = factsOf(node);
        if (!known.hiddenBelow) text += '\n';
      }
      continue;
    }
    const parent = parentOf.call(node);
    if (!(parent instanceof Element)) continue;
    const known = factsOf(parent);
    if (known.hiddenBelow || !known.shown) continue;
    let data = node.data;
    data = known.pre ? data.replace(/\r\n?/gu, '\n') : data.replace(/\s+/gu, ' ');
    if (data.trim() === '') {
      // White space between blocks is no text; within a line it is one blank.
      if (known.block === block && data !== '' && text !== '' && !/\s$/u.test(text)) text += ' ';
      continue;
    }
    if (known.block !== block) {
      if (block !== null && !text.endsWith('\n')) text += '\n';
      block = known.block;
    }
    text += data;
  }
  return text
    .replace(/[ \t]*\n[ \t]*/gu, '\n')
    .replace(/\n{3,}/gu, '\n\n')
    .replace(/ {2,}/gu, ' ')
    .trim();
}

function voicesOf(speech) {
  try {
    return typeof speech.getVoices === 'function' ? speech.getVoices() : null;
  } catch {
    return null;
  }
}

// Whether the speech facility has a voice; one that lists none yet may still
// be finding them. One that cannot list its voices is taken at its word.
async function hasVoice(speech) {
  const voices = voicesOf(speech);
  if (voices === null || voices.length > 0) return true;
  if (typeof speech.addEventListener !== 'function') return false;
  await new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      speech.removeEventListener('voiceschanged', done);
      resolve();
    };
    const timer = setTimeout(done, VOICE_WAIT);
    speech.addEventListener('voiceschanged', done);
  });
  const later = voicesOf(speech);
  return later === null || later.length > 0;
}

function stopReading(run) {
  if (reading !== run) return;
  reading = null;
  $('listen').textContent = 'Listen';
}

// Speech that could not go on: the label goes back, and the page says why.
function readingFailed(run, text) {
  if (reading !== run) return;
  stopReading(run);
  try {
    window.speechSynthesis?.cancel();
  } catch {
    // Nothing is spoken then either.
  }
  tellFailure(text);
}

async function read(run, item, speech) {
  if (!(await hasVoice(speech))) return readingFailed(run, NO_VOICE);
  if (reading !== run) return;
  const title = `${item.title ?? ''}. `;
  let text;
  if (isAbstract(item)) {
    text = item.content ?? '';
  } else {
    text = await visibleText(bodyText, SPEECH_LIMIT - title.length, () => reading === run);
    if (text === null || reading !== run) return stopReading(run);
  }
  let whole = `${title}${text}`.slice(0, SPEECH_LIMIT);
  const last = whole.charCodeAt(whole.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) whole = whole.slice(0, -1);
  const pieces = speechPieces(whole);
  if (pieces.length === 0) return stopReading(run);
  let next = 0;
  let ended = 0;
  const handOn = () => {
    if (reading !== run || next >= pieces.length) return;
    const utterance = new SpeechSynthesisUtterance(pieces[next]);
    next += 1;
    utterance.addEventListener('end', () => {
      if (reading !== run) return;
      ended += 1;
      if (ended === pieces.length) stopReading(run);
      else handOn();
    });
    utterance.addEventListener('error', (event) => {
      // Cancelling, by the button or by another reader, is not a failure.
      if (event.error === 'canceled' || event.error === 'interrupted') return stopReading(run);
      readingFailed(run, VOICELESS.has(event.error ?? '') ? NO_VOICE : `the article could not be read aloud: ${event.error}`);
    });
    // Kept until spoken: an utterance that nothing holds may never end.
    run.utterances.add(utterance);
    utterance.addEventListener('end', () => run.utterances.delete(utterance));
    speech.speak(utterance);
  };
  for (let ahead = 0; ahead < SPEECH_AHEAD; ahead += 1) handOn();
}

function toggleSpeech(item) {
  const listen = $('listen');
  const speech = window.speechSynthesis;
  if (reading !== null || speech?.speaking || speech?.pending) {
    reading = null;
    speech?.cancel();
    listen.textContent = 'Listen';
    return;
  }
  if (!speech || typeof window.SpeechSynthesisUtterance !== 'function') {
    tellFailure(NO_VOICE);
    return;
  }
  const run = { utterances: new Set() };
  reading = run;
  listen.textContent = 'Stop';
  read(run, item, speech).catch((error) => readingFailed(run, error));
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
  bodyRoot = shadow;
  bodyText = document.createElement('div');
  bodyText.className = 'article-text';
  shadow.append(sheet, bodyText);

  // Every link of the body opens in the default browser or nowhere; none
  // moves the window, whatever its target, and one to a fragment of the body
  // scrolls to it. A middle click opens nothing.
  shadow.addEventListener('click', (event) => {
    const link = linkOf(event);
    if (!link) return;
    event.preventDefault();
    const written = writtenAddress(link);
    if (written === null) return;
    if (fragmentOnly(written)) {
      scrollToFragment(written);
      return;
    }
    const address = linkAddress(written);
    if (address) openUrl(address);
  });
  shadow.addEventListener('auxclick', (event) => {
    if (linkOf(event)) event.preventDefault();
  });
  // A publisher's form would send the window away; the reader has no forms.
  shadow.addEventListener('submit', (event) => event.preventDefault());
}
