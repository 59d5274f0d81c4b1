// Feed marks: which publisher logo a feed gets, the colour and letter of a
// monogram, and the feeds' icons. Pure rules with no access to the page and no
// imports, so they run anywhere.

// Hosts (without "www.") whose feeds carry a logo of the page's own.
// These publishers answer a favicon request with 403, so without a logo
// of our own their feeds would be a letter in a coloured square.
export const LOGOS = new Map([
  ['thelancet.com', 'lancet'],
  ['nature.com', 'nature'],
  ['science.org', 'science'],
  ['nejm.org', 'nejm'],
  ['acpjournals.org', 'annals'],
  ['pnas.org', 'pnas'],
  ['cell.com', 'cellpress'],
  ['gastrojournal.org', 'aga'],
  ['pubmed.ncbi.nlm.nih.gov', 'pubmed'],
]);

export const MONOGRAM_COLOURS = Object.freeze([
  '#2f6fed', '#7a4fe0', '#d9457a', '#e07a2f',
  '#2e9e6b', '#1f8fa8', '#8a6d3b', '#5b6b82',
]);

const TOPIC_PREFIX = 'tavlo-topic:';
// PubMed topics carry this repository as the authority of their address.
const PUBMED_TOPIC_PREFIX = 'tavlo-topic://europePMC';

function text(value) {
  if (value == null) return '';
  return typeof value === 'string' ? value : String(value);
}

// The relative path of the feed's logo, or null when it has none.
export function publisherLogo(address) {
  const addr = text(address);
  if (addr === '') return null;
  if (addr.startsWith(TOPIC_PREFIX)) {
    return addr.startsWith(PUBMED_TOPIC_PREFIX) ? 'logos/pubmed.png' : null;
  }
  let host;
  try {
    host = new URL(addr).hostname;
  } catch {
    return null;
  }
  if (host.startsWith('www.')) host = host.slice(4);
  const key = LOGOS.get(host);
  return key === undefined ? null : 'logos/' + key + '.png';
}

// The same title always gets the same colour, so a feed is recognisable by
// it. The hash runs over whole code points of the untrimmed title.
export function monogramColour(title) {
  let h = 0;
  for (const ch of text(title)) {
    h = (Math.imul(h, 31) + ch.codePointAt(0)) >>> 0;
  }
  return MONOGRAM_COLOURS[h % 8];
}

// The letter of a monogram: the first whole code point of the trimmed
// title, upper-cased by the full mapping (so ß gives SS); "·" for a title
// with nothing in it.
export function monogramLetter(title) {
  const trimmed = text(title).trim();
  if (trimmed === '') return '\u00b7';
  const first = String.fromCodePoint(trimmed.codePointAt(0));
  return first.toUpperCase();
}

// Each feed's icon, by its address: the first that one of its articles carries.
export function sourceIcons(items) {
  const icons = new Map();
  for (const item of items) {
    if (item.sourceIconUrl && !icons.has(item.sourceAddress)) {
      icons.set(item.sourceAddress, item.sourceIconUrl);
    }
  }
  return icons;
}
