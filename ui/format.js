// How the page writes things: escaping for markup, ages and dates, where a
// feed comes from, and a feed's mark. Pure functions of their arguments.

import { publisherLogo, monogramColour, monogramLetter } from './marks.js';

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escape(text) {
  if (text === null || text === undefined) return '';
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

// A feed's text with every directional embedding, override and isolate it
// leaves open closed at its end, innermost first, so that none of them
// reaches past it into the page's own text. A <bdi> alone does not hold
// them in every engine: in WebKitGTK an override stays in force after a
// <bdi> inside which an isolate was opened and never closed. The counting
// follows the bidirectional algorithm: a PDI closes the last open isolate
// and whatever was opened after it, a PDF the last embedding or override
// unless an isolate was opened after it; an unmatched closer does nothing.
// A closer too many is harmless, so line breaks (which end them all in some
// places) are not counted.
const BIDI = /[\u202a-\u202e\u2066-\u2069]/;
const EMBEDDING = 1;
const ISOLATE = 2;

export function closedBidi(text) {
  if (text === null || text === undefined) return '';
  const value = String(text);
  if (!BIDI.test(value)) return value;
  const open = [];
  for (let i = 0; i < value.length; i += 1) {
    const code = value.charCodeAt(i);
    if ((code >= 0x202a && code <= 0x202b) || (code >= 0x202d && code <= 0x202e)) {
      open.push(EMBEDDING);
    } else if (code >= 0x2066 && code <= 0x2068) {
      open.push(ISOLATE);
    } else if (code === 0x202c) {
      if (open.length > 0 && open[open.length - 1] === EMBEDDING) open.pop();
    } else if (code === 0x2069) {
      const last = open.lastIndexOf(ISOLATE);
      if (last >= 0) open.length = last;
    }
  }
  let closers = '';
  for (let i = open.length - 1; i >= 0; i -= 1) closers += open[i] === ISOLATE ? '\u2069' : '\u202c';
  return value + closers;
}

// A feed's text as markup of its own: escaped, its directional controls
// closed, in an isolating element.
export function isolated(text) {
  return `<bdi>${escape(closedBidi(text))}</bdi>`;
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

// The reader's date and time, as the engine's own toLocaleString writes it
// (the options below are the ones it takes when given none), from one
// formatter: each toLocaleString makes a formatter of the engine's afresh,
// whose memory waits for the collector. A time that is no date reads as
// toLocaleString reads it.
let dateTime = null;

export function localDateTime(time) {
  const date = new Date(time);
  if (Number.isNaN(date.getTime())) return date.toLocaleString();
  dateTime ??= new Intl.DateTimeFormat(undefined, {
    year: 'numeric',
    month: 'numeric',
    day: 'numeric',
    hour: 'numeric',
    minute: 'numeric',
    second: 'numeric',
  });
  return dateTime.format(date);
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

// A feed's mark: the publisher's logo where the page has one, else the
// monogram (its letter on its colour) with the feed's icon over it.
export function sourceMark(address, title, iconUrl) {
  const logo = publisherLogo(address);
  if (logo) {
    return `<span class="source-mark logo" title="${escape(title)}" aria-hidden="true"><img src="${logo}" alt="${escape(title)}"></span>`;
  }
  const favicon = iconUrl
    ? `<img class="favicon" src="${escape(iconUrl)}" alt="" loading="lazy" referrerpolicy="no-referrer">`
    : '';
  return `<span class="source-mark monogram" style="background:${monogramColour(title)}" aria-hidden="true">${escape(closedBidi(monogramLetter(title)))}${favicon}</span>`;
}
