// An article's body made ready for the window: publisher markup in,
// harmless markup out. Nothing here knows the reader pane, the state or the
// commands; the pane hands in what it shows and gets back nodes of the page.
//
//   publisherMarkup(html, base)  the publisher's HTML parsed outside the
//                                page, with what would act on the whole
//                                window dropped, the keyboard kept the
//                                reader's, inline styles held to the column
//                                and still, relative addresses resolved
//                                against `base` (see baseFor), and nothing
//                                asked of the reader's own network, held to
//                                the body's budget, less the characters
//                                `spent` already (a note's): { body,
//                                clipped }, the fragment and whether the
//                                budget cut it
//   clippedText(text, spent)     plain text held to the same budget:
//                                { text, clipped }
//   stopPictures(root)           the pictures under `root` stop loading
//   onReadersNetwork(address, base)  whether a request to that address
//                                would reach the reader's own network (a
//                                numeric loopback, private or link-local
//                                address)
//   breakLongRuns(root)          break opportunities in every long unbroken
//                                run of text under `root`
//   textBody(text)               plain text as paragraphs, broken the same
//                                way, built without parsing
//   baseFor(link)                the page an article's relative addresses
//                                resolve against, or null
//   routeLinks(root, text, ...)  the clicks on a shown body's links, which
//                                open in the default browser or nowhere
//   linkRefusal(address)         why an address is not opened, in one line,
//                                or null
//
// The caller shows a body only inside a shadow root of its own, where the
// body's ids and names resolve among themselves.

// Publisher markup is read and changed only through the prototypes' own
// methods and accessors, taken once here, never as properties of a body
// element: a form's named fields stand in for the form's own methods and
// properties (a field named remove is form.remove, one named style is
// form.style), and the tree walkers below name none of them. Whatever else
// reads a shown body (speech) reads it through these too.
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
  removeAttributeNS,
  hasAttribute,
  hasAttributeNS,
  getBoundingClientRect,
} = Element.prototype;
const { replaceChild } = Node.prototype;

export { localNameOf, parentOf, getAttribute, getBoundingClientRect };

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
// address after the click routing has looked at it, an access key, a style;
// and they keep the web view drawing for as long as the article is open.
// An element that draws a copy of another subtree by reference (use, a
// filter's picture of an element, a text reference) lets a few kilobytes of
// chained copies ask the engine for billions of boxes: one chain of thirty
// levels of two held the window and took 8 GB.
const SVG_DROPPED = new Set(['set', 'animate', 'animateMotion', 'animateTransform', 'animateColor', 'use', 'feImage', 'tref']);
// A pattern or gradient that names another takes that one's content: the
// same copying, through its href.
const SVG_TEMPLATES = new Set(['pattern', 'linearGradient', 'radialGradient', 'filter']);

// Attributes that would let the body take the keyboard by itself: an access
// key answers Alt and a letter pressed anywhere in the window, even in the Add
// dialog, and autofocus pulls the focus into the body.
const KEYBOARD_TAKERS = ['accesskey', 'autofocus'];

function windowWide(element) {
  if (matches.call(element, WINDOW_WIDE)) return true;
  return namespaceOf.call(element) === SVG_NS && SVG_DROPPED.has(localNameOf.call(element));
}

// The article's own page (its `link`), against which its relative addresses
// resolve; null when it has none that a browser could open (then they
// resolve against the page, as they always did).
export function baseFor(link) {
  try {
    const base = new URL(link ?? '');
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

// Properties that keep a body moving, and the web view drawing, for as long
// as the article is open.
const MOVING = /^(?:-webkit-)?(?:animation|transition)/;

// What a style that needs mending holds (escapes may spell any of it).
const MENDED = /[!\\]|min-|url\(|image-set|anim|transition/i;

// The addresses a serialised declaration value names: its url("...") and,
// in an image-set, its bare strings; both as the CSSOM writes them.
const QUOTED = /"((?:[^"\\]|\\.)*)"/g;
const CSS_ESCAPE = /\\(?:([0-9a-fA-F]{1,6}) ?|(.))/g;
const unescapedCss = (text) =>
  text.replace(CSS_ESCAPE, (whole, hex, other) => (hex ? String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff)) : other));

function namesLocalAddress(value, base) {
  if (!/url\(|image-set/i.test(value)) return false;
  for (const [, quoted] of value.matchAll(QUOTED)) {
    if (refusedPicture(unescapedCss(quoted), base)) return true;
  }
  return false;
}

// A publisher's inline style, mended: an !important would outrank the
// column's limits in app.css, a minimum width is held to the column,
// animations and transitions go, pictures addressed relative to the
// article's page resolve against it, and a picture on the reader's own
// network goes. Answers the style and whether it names a picture.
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
  let pictured = false;
  for (const name of names) {
    const value = scratch.getPropertyValue(name);
    if (MOVING.test(name) || namesLocalAddress(value, base)) {
      scratch.removeProperty(name);
      continue;
    }
    if (/url\(|image-set/i.test(value)) pictured = true;
    if (scratch.getPropertyPriority(name)) scratch.setProperty(name, value);
  }
  for (const name of LEAST_WIDTHS) {
    const value = scratch.getPropertyValue(name);
    if (!value) continue;
    scratch.setProperty(name, `min(${value}, 100%)`);
    // A keyword such as max-content has no place in min(): it goes.
    if (scratch.getPropertyValue(name) === value) scratch.removeProperty(name);
  }
  return { style: scratch.cssText, pictured };
}

// Addresses of the reader's own network written as numbers: loopback,
// private, shared, link-local and unspecified. The web view's own URL parser
// has already turned every form it accepts (decimal, hex, octal, short
// IPv4, compressed and mapped IPv6) into the one written here. Addresses by
// name are left to the policy.
function localIPv4(a, b) {
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 100 && b >= 64 && b < 128) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b < 32) ||
    (a === 192 && b === 168)
  );
}

function localIPv6(text) {
  const [head, tail] = text.includes('::') ? text.split('::') : [text, null];
  const front = head ? head.split(':') : [];
  const back = tail ? tail.split(':') : [];
  const zeros = tail === null ? [] : new Array(8 - front.length - back.length).fill('0');
  const w = [...front, ...zeros, ...back].map((part) => parseInt(part, 16));
  if (w.length !== 8 || w.some((part) => !(part >= 0 && part <= 0xffff))) return true;
  const v4 = (high, low) => localIPv4(high >> 8, high & 0xff) || (high === 0 && low === 0);
  const zeroTo = (n) => w.slice(0, n).every((part) => part === 0);
  if (zeroTo(6)) return true; // ::, ::1 and the old embedded form
  if (zeroTo(5) && w[5] === 0xffff) return v4(w[6], w[7]); // mapped
  if (zeroTo(4) && w[4] === 0xffff && w[5] === 0) return v4(w[6], w[7]); // translated
  if (w[0] === 0x64 && w[1] === 0xff9b) return w[2] === 1 || (w[2] === 0 && zeroTo(0) && v4(w[6], w[7])); // NAT64
  if (w[0] === 0x2002) return v4(w[1], w[2]); // 6to4
  return (w[0] & 0xfe00) === 0xfc00 || (w[0] & 0xffc0) === 0xfe80 || (w[0] & 0xffc0) === 0xfec0;
}

const NETWORK_SCHEMES = new Set(['http:', 'https:', 'ws:', 'wss:', 'ftp:']);

// Whether a written address would send a request to the reader's own
// network; the page's own files are the page's.
export function onReadersNetwork(written, base) {
  let url;
  try {
    url = new URL(written, base ?? document.baseURI);
  } catch {
    return false;
  }
  if (!NETWORK_SCHEMES.has(url.protocol) || url.origin === location.origin) return false;
  const host = url.hostname;
  if (host.startsWith('[')) return localIPv6(host.slice(1, -1));
  const parts = host.split('.');
  if (parts.length !== 4 || !parts.every((part) => /^\d{1,3}$/.test(part))) return false;
  return localIPv4(Number(parts[0]), Number(parts[1]));
}

// An SVG picture written into its address (a data: address) that animates
// itself: it would go on drawing for as long as the article is open. One at
// another address cannot be looked into before it loads, and neither engine
// lets a page stop a picture's own animation.
const SVG_DATA = /^\s*data:image\/svg\+xml/i;
const ANIMATING = /<(?:animate|animateMotion|animateTransform|animateColor|set)\b|animation|@keyframes|transition/i;

function animatedSvgData(written) {
  if (!SVG_DATA.test(written)) return false;
  const comma = written.indexOf(',');
  if (comma < 0) return false;
  const payload = written.slice(comma + 1);
  try {
    return ANIMATING.test(/;base64\s*$/i.test(written.slice(0, comma)) ? atob(payload) : decodeURIComponent(payload));
  } catch {
    // Not readable as SVG by the web view either.
    return false;
  }
}

// A picture that is not asked for: on the reader's own network, or an
// animated SVG picture.
function refusedPicture(written, base) {
  return onReadersNetwork(written, base) || animatedSvgData(written);
}

// The candidates' addresses of a srcset.
function srcsetAddresses(value) {
  return resolvedSrcset(value, null)
    .split(', ')
    .map((candidate) => candidate.split(' ')[0]);
}

// Attributes that ask for a picture or a recording, by element, beside
// srcset and inline style: the addressed ones but links', and a table's
// old background.
const REQUESTING = Object.fromEntries([
  ...Object.entries(ADDRESSED).filter(([name]) => name !== 'a' && name !== 'area'),
  ...['table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th'].map((name) => [name, ['background']]),
]);
// SVG attributes that may name another document's resource.
const SVG_REFERENCES = ['fill', 'stroke', 'filter', 'mask', 'clip-path', 'marker-start', 'marker-mid', 'marker-end', 'cursor'];

// Every request of the element to the reader's own network, and every
// animated SVG picture written into it, goes: the attribute that asks for
// it is taken away.
function dropLocalRequests(element, base) {
  const space = namespaceOf.call(element);
  const name = localNameOf.call(element);
  const drop = (attribute, addresses) => {
    if (addresses.some((address) => refusedPicture(address, base))) removeAttribute.call(element, attribute);
  };
  if (space === HTML_NS) {
    for (const attribute of REQUESTING[name] ?? []) {
      const written = getAttribute.call(element, attribute);
      if (written !== null) drop(attribute, [written]);
    }
    if (SRCSET.has(name)) {
      const written = getAttribute.call(element, 'srcset');
      if (written !== null) drop('srcset', srcsetAddresses(written));
    }
  } else if (space === SVG_NS) {
    if (name === 'image') {
      for (const attribute of ['href', 'xlink:href']) {
        const written = getAttribute.call(element, attribute);
        if (written !== null) drop(attribute, [written]);
      }
    }
    for (const attribute of SVG_REFERENCES) {
      const written = getAttribute.call(element, attribute);
      if (written === null) continue;
      // Escapes in a reference are no publisher's: such a value goes whole.
      if (written.includes('\\')) removeAttribute.call(element, attribute);
      else drop(attribute, [...written.matchAll(CSS_URL)].map(([, quoted, single, bare]) => quoted ?? single ?? bare));
    }
  }
}

// The budget of one body. Within it a body is shown whole; past it the part
// within it is shown, and the reader says that the rest is not. Each bound is
// what the web view lays out and draws in a few hundred milliseconds on the
// machines measured (see the window benchmark's reader table): past them a
// body held the window for seconds (a 5 MB text), minutes (a table of a
// million cells) or for good.
const BUDGET = {
  // The markup read at all: what lies beyond is never parsed. Parsing a
  // million characters of table cells held WebKit for about half a second.
  source: 600_000,
  // Characters of text, elements and table cells of what is parsed. 20,000
  // cells of a table 1,000 wide took WebKit as long again to lay out.
  characters: 400_000,
  elements: 30_000,
  cells: 10_000,
  // Pictures asked for: img, svg image, an image button, a poster, a style's
  // picture.
  pictures: 300,
  // Lines of a plain text.
  lines: 20_000,
};

const nodeTypeOf = accessor(Node.prototype, 'nodeType');
const setTextOf = Object.getOwnPropertyDescriptor(CharacterData.prototype, 'data').set;
const TABLE_CELLS = new Set(['td', 'th']);

// Whether the element asks for a picture, when shown.
function picturesOf(element, name, space) {
  if (space === SVG_NS) return name === 'image' ? 1 : 0;
  if (space !== HTML_NS) return 0;
  if (name === 'img') return 1;
  if (name === 'input') return (getAttribute.call(element, 'type') ?? '').toLowerCase() === 'image' ? 1 : 0;
  if (name === 'video') return hasAttribute.call(element, 'poster') ? 1 : 0;
  return 0;
}

// Everything after `node` in the fragment goes, and `node` too unless `keep`:
// the last child of each of its ancestors, one at a time, until `node` and
// its ancestors are last (a range's deleteContents held WebKit for seconds).
const lastChildOf = accessor(Node.prototype, 'lastChild');
const { removeChild } = Node.prototype;

function cutAt(content, node, keep) {
  for (let at = node; at !== content; ) {
    const parent = parentOf.call(at);
    for (let last = lastChildOf.call(parent); last !== at; last = lastChildOf.call(parent)) removeChild.call(parent, last);
    at = parent;
  }
  if (!keep) removeChild.call(parentOf.call(node), node);
}

// A marquee moves its text for as long as it is shown: its content stays, in
// a still box.
function stilled(marquee) {
  const box = document.createElement('div');
  box.append(...marquee.childNodes);
  return box;
}

// Makes the parsed body harmless to the window: what acts on the whole window
// or copies subtrees goes, the keyboard stays the reader's, styles are held
// to the column and still, addresses resolve against the article's page
// (`base`, when it has one), nothing asks the reader's own network, pictures
// load as they near the view, and the body is held to its budget. Answers
// whether the budget cut it.
function prepareBody(content, base, characters) {
  const dropped = [];
  const marquees = [];
  const spent = { characters, elements: 0, cells: 0, pictures: 0 };
  let clipped = false;
  const walker = document.createTreeWalker(content, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, (node) => {
    if (nodeTypeOf.call(node) !== Node.ELEMENT_NODE || !windowWide(node)) return NodeFilter.FILTER_ACCEPT;
    dropped.push(node);
    return NodeFilter.FILTER_REJECT;
  });
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (nodeTypeOf.call(node) !== Node.ELEMENT_NODE) {
      const text = textOf.call(node);
      spent.characters += text.length;
      if (spent.characters <= BUDGET.characters) continue;
      let keep = Math.max(text.length - (spent.characters - BUDGET.characters), 0);
      const code = keep > 0 ? text.charCodeAt(keep - 1) : 0;
      if (code >= 0xd800 && code <= 0xdbff) keep -= 1;
      setTextOf.call(node, text.slice(0, keep));
      cutAt(content, node, true);
      clipped = true;
      break;
    }
    const element = node;
    const name = localNameOf.call(element);
    const space = namespaceOf.call(element);
    spent.elements += 1;
    if (space === HTML_NS && TABLE_CELLS.has(name)) spent.cells += 1;
    if (spent.elements > BUDGET.elements || spent.cells > BUDGET.cells) {
      cutAt(content, element, false);
      clipped = true;
      break;
    }
    for (const attribute of KEYBOARD_TAKERS) removeAttribute.call(element, attribute);
    const pictures = picturesOf(element, name, space);
    const style = getAttribute.call(element, 'style');
    if (style !== null && MENDED.test(style)) {
      const mended = mendedStyle(style, base);
      // A style's picture past the budget takes the style with it; the
      // element and its text stay.
      if (mended.pictured && (spent.pictures += 1) > BUDGET.pictures) removeAttribute.call(element, 'style');
      else setAttribute.call(element, 'style', mended.style);
    }
    if (base) resolveAddresses(element, base);
    dropLocalRequests(element, base);
    if (space === SVG_NS && SVG_TEMPLATES.has(name)) {
      removeAttribute.call(element, 'href');
      removeAttributeNS.call(element, XLINK, 'href');
    }
    if (pictures > 0) {
      spent.pictures += pictures;
      if (spent.pictures > BUDGET.pictures) {
        dropped.push(element);
        continue;
      }
    }
    if (space === HTML_NS && name === 'img') {
      setAttribute.call(element, 'loading', 'lazy');
      setAttribute.call(element, 'decoding', 'async');
    } else if (space === HTML_NS && name === 'marquee') {
      marquees.push(element);
    }
  }
  for (const element of dropped) removeElement.call(element);
  for (const marquee of marquees) {
    const parent = parentOf.call(marquee);
    if (parent) replaceChild.call(parent, stilled(marquee), marquee);
  }
  return clipped;
}

// Plain text held to the body's budget, less `spent`, never cut inside a
// character.
export function clippedText(text, spent = 0) {
  let kept = String(text ?? '');
  let clipped = false;
  const room = Math.max(BUDGET.characters - spent, 0);
  if (kept.length > room) {
    kept = kept.slice(0, room);
    clipped = true;
  }
  let lines = 0;
  for (let at = kept.indexOf('\n'); at >= 0; at = kept.indexOf('\n', at + 1)) {
    lines += 1;
    if (lines >= BUDGET.lines) {
      kept = kept.slice(0, at);
      clipped = true;
      break;
    }
  }
  const last = kept.charCodeAt(kept.length - 1);
  if (clipped && last >= 0xd800 && last <= 0xdbff) kept = kept.slice(0, -1);
  return { text: kept, clipped };
}

// The pictures and recordings under `root` stop loading: a picture taken out
// of the page goes on loading until its address is taken from it.
const LOADING = 'img, source, video, audio, track, input, image';
export function stopPictures(root) {
  for (const element of root.querySelectorAll(LOADING)) {
    for (const attribute of ['srcset', 'src', 'poster', 'href']) removeAttribute.call(element, attribute);
    removeAttributeNS.call(element, XLINK, 'href');
  }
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
export function breakLongRuns(root) {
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
export function textBody(text) {
  const body = document.createDocumentFragment();
  for (const line of String(text ?? '').split(/\r\n|\r|\n/)) {
    const paragraph = document.createElement('p');
    paragraph.append(brokenText(line, breaksIn(line, 0).offsets));
    body.append(paragraph);
  }
  return body;
}

// The publisher's HTML, parsed in a template (where nothing of it runs or
// loads) and made harmless before it is live.
export function publisherMarkup(html, base, spent = 0) {
  const template = document.createElement('template');
  let markup = String(html ?? '');
  let cut = false;
  if (markup.length > BUDGET.source) {
    // Cut before the last tag that begins within the bound, which the parser
    // would read half.
    const end = markup.lastIndexOf('<', BUDGET.source);
    markup = markup.slice(0, end > 0 ? end : BUDGET.source);
    cut = true;
  }
  template.innerHTML = markup;
  const content = template.content;
  const clipped = prepareBody(content, base, spent);
  return { body: content, clipped: cut || clipped };
}

// The element that makes a click inside the body a link: an HTML a or area
// and an SVG a, with or without an address (an animation or a script could
// give it one after we look), a MathML element with href, which some engines
// follow, and an SVG use, whose copies of links the click path does not show.
// The path is looked at up to `text`, the element that holds the body.
function linkOf(event, text) {
  for (const node of event.composedPath()) {
    if (node === text) return null;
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
// one (`base`), else as the web view resolves it.
function linkAddress(written, base) {
  try {
    return new URL(written, base ?? document.baseURI).href;
  } catch {
    return '';
  }
}

// The element of the body that a fragment names: the one with that id, else
// with that name; the body's own top (`text`) for an empty fragment and for
// "top"; else null.
function fragmentTarget(root, text, written) {
  let name = written.trim().slice(1);
  try {
    name = decodeURIComponent(name);
  } catch {
    // kept as written
  }
  let target = name === '' ? null : root.getElementById(name);
  if (!target && name !== '') {
    for (const candidate of root.querySelectorAll('[name]')) {
      if (getAttribute.call(candidate, 'name') === name) {
        target = candidate;
        break;
      }
    }
  }
  if (!target && (name === '' || name.toLowerCase() === 'top')) target = text;
  return target;
}

// Why an address is not handed to the browser, in one line that names its
// scheme and never the rest of it; null for a web page's address.
export function linkRefusal(address) {
  let scheme;
  try {
    scheme = new URL(address).protocol;
  } catch {
    return 'this link is not opened';
  }
  if (scheme === 'https:' || scheme === 'http:') return null;
  return `${scheme.length > 24 ? `${scheme.slice(0, 23)}\u2026` : scheme} links are not opened`;
}

// The clicks inside a shown body, which lives in the shadow root `root`,
// held by its element `text`. Every link opens in the default browser
// (`open`, given the address resolved against `base()`, the page of the body
// on screen) or nowhere; none moves the window, whatever its target. One to
// a fragment of the body scrolls `scroller` until the element it names is at
// its top: only that element scrolls, the page around it never moves, and
// neither the address nor the history does. A middle click opens nothing,
// and a publisher's form, which would send the window away, sends nothing.
// A link to anything but a web page opens nothing and is told (`refused`)
// in one line that names its scheme, never the publisher's address.
export function routeLinks(root, text, { base, open, refused, scroller }) {
  root.addEventListener('click', (event) => {
    const link = linkOf(event, text);
    if (!link) return;
    event.preventDefault();
    const written = writtenAddress(link);
    if (written === null) return;
    if (fragmentOnly(written)) {
      const target = fragmentTarget(root, text, written);
      if (target) scroller.scrollTop += getBoundingClientRect.call(target).top - scroller.getBoundingClientRect().top;
      return;
    }
    const address = linkAddress(written, base());
    if (!address) return;
    const refusal = linkRefusal(address);
    if (refusal) refused(refusal);
    else open(address);
  });
  root.addEventListener('auxclick', (event) => {
    if (linkOf(event, text)) event.preventDefault();
  });
  root.addEventListener('submit', (event) => event.preventDefault());
}
