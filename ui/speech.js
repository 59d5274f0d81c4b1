// Reading an article aloud with the web view's own speech synthesis and the
// platform's voices; nothing is sent anywhere. Knows nothing of the pane:
//
//   toggleSpeech(words, shown)  reads `words` aloud, or stops the speech
//                               when anything is being spoken. `words` is
//                               { title, text } with the text to read (an
//                               abstract's), or { title, root } with the
//                               element whose visible text is read, gathered
//                               as it reads on screen. `shown` follows the
//                               reading: shown.reading(true) when it starts,
//                               shown.reading(false) when it ends or stops,
//                               shown.failed(error) when it cannot go on (no
//                               voice, a speech error); a reading that is
//                               stopped has not failed.
//
// One reading at a time, for the whole page: another article's Listen while
// one is spoken stops that one.

import { localNameOf, parentOf, getAttribute, getBoundingClientRect } from './article-body.js';

// What is read: the title, ". " and the text, cut to this many code units.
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

// A shown body is read through the prototypes, like its preparation.
const checkVisibility = Element.prototype.checkVisibility;

function transparent(colour) {
  return /(?:,|\/)\s*0(?:\.0*)?\s*\)$/u.test(colour) || colour === 'transparent';
}

// Whether a box lies wholly outside the pane's: placed off it, where no one
// reads it. A box of no size (display: contents, an empty inline) says
// nothing of where its text is.
function outsideOf(box, pane) {
  if (box.width === 0 && box.height === 0) return false;
  return box.right <= pane.left || box.left >= pane.right || box.bottom <= pane.top || box.top >= pane.bottom;
}

// The visible text of the body, as it reads: what is not displayed, hidden,
// placed outside the pane, drawn at size 0 or in a transparent colour, or
// hidden from assistive technology is left out; blocks and line breaks end
// lines. Gathered in slices, so that a long body never holds the page;
// stops at `limit`.
async function visibleText(root, limit, stillWanted) {
  const facts = new Map();
  const pane = root.getBoundingClientRect();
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
      hiddenBelow:
        ariaHidden ||
        !displayed ||
        (outer !== null && outer.hiddenBelow) ||
        (element !== root && outsideOf(getBoundingClientRect.call(element), pane)),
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
  run.shown.reading(false);
}

// Speech that could not go on: the reading ends, and the page says why.
function readingFailed(run, text) {
  if (reading !== run) return;
  stopReading(run);
  try {
    window.speechSynthesis?.cancel();
  } catch {
    // Nothing is spoken then either.
  }
  run.shown.failed(text);
}

async function read(run, words, speech) {
  if (!(await hasVoice(speech))) return readingFailed(run, NO_VOICE);
  if (reading !== run) return;
  const title = `${words.title ?? ''}. `;
  let text;
  if (words.root === undefined) {
    text = words.text ?? '';
  } else {
    text = await visibleText(words.root, SPEECH_LIMIT - title.length, () => reading === run);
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

export function toggleSpeech(words, shown) {
  const speech = window.speechSynthesis;
  if (reading !== null || speech?.speaking || speech?.pending) {
    reading = null;
    speech?.cancel();
    shown.reading(false);
    return;
  }
  if (!speech || typeof window.SpeechSynthesisUtterance !== 'function') {
    shown.failed(NO_VOICE);
    return;
  }
  const run = { utterances: new Set(), shown };
  reading = run;
  shown.reading(true);
  read(run, words, speech).catch((error) => readingFailed(run, error));
}
