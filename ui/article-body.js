// An article's body made ready for the window: publisher markup in,
// harmless markup out. Nothing here knows the reader pane, the state or the
// commands; the pane hands in what it shows and gets back nodes of the page.
//
//   publisherMarkup(html, base)  the publisher's HTML parsed outside the
//                                page, with what would act on the whole
//                                window dropped, the keyboard kept the
//                                reader's, inline styles held to the column
//                                and relative addresses resolved against
//                                `base` (see baseFor), as a fragment
//   breakLongRuns(root)          break opportunities in every long unbroken
//                                run of text under `root`
//   textBody(text)               plain text as paragraphs, broken the same
//                                way, built without parsing
//   baseFor(link)                the page an article's relative addresses
//                                resolve against, or null
//   routeLinks(root, text, ...)  the clicks on a shown body's links, which
//                                open in the default browser or nowhere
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
  hasAttribute,
  hasAttributeNS,
  getBoundingClientRect,
} = Element.prototype;
const { replaceChild } = Node.prototype;

export { localNameOf, parentOf, getAttribute };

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
export function publisherMarkup(html, base) {
  const template = document.createElement('template');
  template.innerHTML = html;
  const content = template.content;
  prepareBody(content, base);
  return content;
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

// The clicks inside a shown body, which lives in the shadow root `root`,
// held by its element `text`. Every link opens in the default browser
// (`open`, given the address resolved against `base()`, the page of the body
// on screen) or nowhere; none moves the window, whatever its target. One to
// a fragment of the body scrolls `scroller` until the element it names is at
// its top: only that element scrolls, the page around it never moves, and
// neither the address nor the history does. A middle click opens nothing,
// and a publisher's form, which would send the window away, sends nothing.
export function routeLinks(root, text, { base, open, scroller }) {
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
    if (address) open(address);
  });
  root.addEventListener('auxclick', (event) => {
    if (linkOf(event, text)) event.preventDefault();
  });
  root.addEventListener('submit', (event) => event.preventDefault());
}
