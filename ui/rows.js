// A list that puts into the page only the rows near the view. Two spacers
// stand for the rest: above and below the drawn rows, as tall as the rows
// they replace, measured where they have been drawn and estimated where not.
// A long library thus costs the page the same few dozen rows at any size,
// and a scroll offset means the same rows every time it is set again, since
// heights are kept per list and an estimate, once given, stays until the row
// is measured.
//
// Rows are drawn a line at a time: one row a line, or two side by side where
// the layout is a two-column grid.

const DEFAULT_HEIGHT = 96;
// Rows are drawn this many views above and below the one on screen.
const MARGIN_VIEWS = 1;
// Heights are kept for this many lists (scope, layout and width) at most.
const KEPT_LISTS = 24;
// A focused row stays drawn while it is this close to the view, so that the
// keyboard never loses its place to a scroll.
const FOCUS_REACH = 200;

function spacer() {
  const element = document.createElement('div');
  element.className = 'list-spacer';
  element.setAttribute('aria-hidden', 'true');
  element.hidden = true;
  return element;
}

export class WindowedList {
  constructor(container, scroller) {
    this.container = container;
    this.scroller = scroller;
    this.above = spacer();
    this.below = spacer();
    this.items = [];
    this.perLine = 1;
    this.html = () => '';
    this.keyOf = () => '';
    this.sizes = null;
    this.caches = new Map();
    this.heights = new Float64Array(0);
    this.gap = 0;
    this.gapAbove = 0;
    this.gapBelow = 0;
    this.first = 0;
    this.end = 0;
    this.elements = [];
    this.scheduled = false;
    this.stale = false;
    this.width = 0;
    // Told after rows were drawn as the view moved.
    this.onDrawn = null;

    scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    window.addEventListener('resize', () => this.schedule());
    // A picture that loads, or fails and is removed, can change its row's height.
    container.addEventListener('load', () => this.schedule(true), true);
    container.addEventListener('error', () => this.schedule(true), true);
    container.addEventListener('focusin', (event) => {
      const line = this.lineOf(event.target);
      if (line !== null && (line <= this.first + 1 || line >= this.end - 2)) this.update();
    });
  }

  get lineCount() {
    return Math.ceil(this.items.length / this.perLine);
  }

  // Replaces what the list shows. `key` names the list, so that each keeps
  // its own heights; the caller sets the scroll offset, then calls update().
  show(items, { key, perLine, html, keyOf }) {
    this.items = items;
    this.perLine = perLine;
    this.html = html;
    this.keyOf = keyOf;
    // The pane's own width: the list's changes as its scroll bar comes and goes.
    this.width = this.scroller.offsetWidth;
    const cacheKey = `${key}|${perLine}|${this.width}`;
    this.sizes = this.caches.get(cacheKey);
    this.caches.delete(cacheKey);
    if (!this.sizes) {
      this.sizes = { byLine: new Map(), measured: 0, total: 0, gap: null, gapAbove: null, gapBelow: null };
      if (this.caches.size >= KEPT_LISTS) this.caches.delete(this.caches.keys().next().value);
    }
    this.caches.set(cacheKey, this.sizes);
    const estimate = this.sizes.measured > 0 ? this.sizes.total / this.sizes.measured : DEFAULT_HEIGHT;
    const lines = this.lineCount;
    this.heights = new Float64Array(lines);
    for (let line = 0; line < lines; line += 1) {
      const lineKey = this.lineKey(line);
      let height = this.sizes.byLine.get(lineKey);
      if (height === undefined) {
        height = -estimate;
        this.sizes.byLine.set(lineKey, height);
      }
      this.heights[line] = Math.abs(height);
    }
    this.gap = this.sizes.gap ?? 0;
    this.gapAbove = this.sizes.gapAbove ?? 0;
    this.gapBelow = this.sizes.gapBelow ?? 0;
    this.first = 0;
    this.end = 0;
    this.elements = [];
    this.container.replaceChildren(this.above, this.below);
    this.placeSpacers();
  }

  // Puts a note in place of the rows, for a list with nothing in it.
  showNote(html) {
    this.items = [];
    this.heights = new Float64Array(0);
    this.first = 0;
    this.end = 0;
    this.elements = [];
    this.container.innerHTML = html;
  }

  // The drawn element that carries `attribute` with `value`, or null.
  find(attribute, value) {
    return this.elements.find((element) => element.getAttribute(attribute) === value) ?? null;
  }

  schedule(stale = false) {
    this.stale ||= stale;
    if (this.scheduled) return;
    this.scheduled = true;
    requestAnimationFrame(() => {
      this.scheduled = false;
      if (this.scroller.offsetWidth !== this.width && this.onResize) {
        this.onResize();
        return;
      }
      this.update();
    });
  }

  // Draws the lines that the view and its margins cover, measures them and
  // sets the spacers. A line drawn above the view can turn out taller or
  // shorter than its estimate; the rows on screen are kept where they were.
  update() {
    const lines = this.lineCount;
    if (lines === 0) return;
    let drew = false;
    for (let pass = 0; pass < 4; pass += 1) {
      const origin = this.origin();
      const top = this.scroller.scrollTop - origin;
      const view = this.scroller.clientHeight || 800;
      let [first, end] = this.linesBetween(top - MARGIN_VIEWS * view, top + (1 + MARGIN_VIEWS) * view);
      const focused = this.lineOf(document.activeElement);
      if (focused !== null && focused >= first - FOCUS_REACH && focused < end + FOCUS_REACH) {
        first = Math.min(first, focused);
        end = Math.max(end, focused + 1);
      }
      if (first === this.first && end === this.end && !this.stale) break;
      this.stale = false;
      drew = true;
      const anchor = this.anchorAt(top + origin);
      const anchorTop = anchor ? anchor.getBoundingClientRect().top : 0;
      this.draw(first, end);
      this.measure();
      this.placeSpacers();
      if (anchor && anchor.isConnected) {
        const moved = anchor.getBoundingClientRect().top - anchorTop;
        if (Math.abs(moved) >= 0.5) this.scroller.scrollTop += moved;
      }
    }
    if (drew && this.onDrawn) this.onDrawn();
  }

  // Draws the row at `index` (the last one for an index past the end),
  // scrolling the view to it when it is not drawn, and answers its element.
  reveal(index) {
    const count = this.items.length;
    if (count === 0) return null;
    const at = Math.min(Math.max(0, index), count - 1);
    const line = Math.floor(at / this.perLine);
    if (line < this.first || line >= this.end) {
      let top = 0;
      for (let before = 0; before < line; before += 1) top += this.heights[before] + this.gap;
      this.scroller.scrollTop = this.origin() + top;
      this.update();
      if (line < this.first || line >= this.end) {
        this.draw(line, line + 1);
        this.measure();
        this.placeSpacers();
        if (this.onDrawn) this.onDrawn();
      }
    }
    const [from] = this.elementsOf(line, line + 1);
    return this.elements[from + (at % this.perLine)] ?? null;
  }

  // Where line 0 starts, in the scroller's coordinates: the top spacer's top,
  // or the first drawn row's with nothing above it. Off by a row's margin at
  // most, which only widens or narrows the drawn margin a little.
  origin() {
    const top = this.above.hidden ? this.elements[0] ?? this.below : this.above;
    return top.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top + this.scroller.scrollTop;
  }

  lineKey(line) {
    const start = line * this.perLine;
    let key = this.keyOf(this.items[start]);
    for (let index = start + 1; index < Math.min(start + this.perLine, this.items.length); index += 1) {
      key += `\u0000${this.keyOf(this.items[index])}`;
    }
    return key;
  }

  linesBetween(from, to) {
    const lines = this.lineCount;
    let position = 0;
    let first = lines;
    let end = lines;
    for (let line = 0; line < lines; line += 1) {
      const bottom = position + this.heights[line];
      if (first === lines && bottom >= from) first = line;
      if (position > to) {
        end = line;
        break;
      }
      position = bottom + this.gap;
    }
    if (first === lines) first = Math.max(0, lines - 1);
    return [first, Math.max(end, first + 1)];
  }

  lineOf(element) {
    if (!(element instanceof Element) || !this.container.contains(element)) return null;
    const index = this.elements.findIndex((candidate) => candidate === element || candidate.contains(element));
    return index < 0 ? null : this.first + Math.floor(index / this.perLine);
  }

  // The first drawn row whose bottom is below the top of the view.
  anchorAt(viewTop) {
    const scrollerTop = this.scroller.getBoundingClientRect().top - this.scroller.scrollTop;
    for (const element of this.elements) {
      if (element.getBoundingClientRect().bottom - scrollerTop > viewTop) return element;
    }
    return null;
  }

  elementsOf(first, end) {
    const from = (first - this.first) * this.perLine;
    const to = Math.min((end - this.first) * this.perLine, this.elements.length);
    return [from, to];
  }

  markup(first, end) {
    let html = '';
    const stop = Math.min(end * this.perLine, this.items.length);
    for (let index = first * this.perLine; index < stop; index += 1) html += this.html(this.items[index]);
    return html;
  }

  // Keeps the drawn lines that stay, removes the others and draws the new
  // ones at either end.
  draw(first, end) {
    if (first >= this.end || end <= this.first) {
      for (const element of this.elements) element.remove();
      this.elements = this.insert(this.below, first, end);
    } else {
      const [keepFrom, keepTo] = this.elementsOf(Math.max(first, this.first), Math.min(end, this.end));
      for (const element of this.elements.slice(0, keepFrom)) element.remove();
      for (const element of this.elements.slice(keepTo)) element.remove();
      const kept = this.elements.slice(keepFrom, keepTo);
      const before = first < this.first ? this.insert(kept[0] ?? this.below, first, this.first) : [];
      const after = end > this.end ? this.insert(this.below, this.end, end) : [];
      this.elements = before.concat(kept, after);
    }
    this.first = first;
    this.end = end;
  }

  insert(next, first, end) {
    const holder = document.createElement('template');
    holder.innerHTML = this.markup(first, end);
    const elements = [...holder.content.children];
    next.before(holder.content);
    return elements;
  }

  // Reads the drawn lines' heights and the gaps between lines and beside the
  // spacers; remembers every height, so the next estimate is closer.
  measure() {
    const rects = this.elements.map((element) => element.getBoundingClientRect());
    const tops = [];
    const bottoms = [];
    for (let line = this.first; line < this.end; line += 1) {
      const [from, to] = this.elementsOf(line, line + 1);
      let top = Infinity;
      let bottom = -Infinity;
      for (let index = from; index < to; index += 1) {
        top = Math.min(top, rects[index].top);
        bottom = Math.max(bottom, rects[index].bottom);
      }
      if (top === Infinity) continue;
      tops.push(top);
      bottoms.push(bottom);
      const height = bottom - top;
      const key = this.lineKey(line);
      const before = this.sizes.byLine.get(key);
      if (before === undefined || before < 0) {
        this.sizes.measured += 1;
        this.sizes.total += height;
      } else {
        this.sizes.total += height - before;
      }
      this.sizes.byLine.set(key, height);
      this.heights[line] = height;
    }
    if (tops.length > 1) this.gap = this.sizes.gap = tops[1] - bottoms[0];
    if (tops.length > 0 && !this.above.hidden) {
      this.gapAbove = this.sizes.gapAbove = tops[0] - this.above.getBoundingClientRect().bottom;
    }
    if (tops.length > 0 && !this.below.hidden) {
      this.gapBelow = this.sizes.gapBelow = this.below.getBoundingClientRect().top - bottoms[bottoms.length - 1];
    }
  }

  placeSpacers() {
    const lines = this.lineCount;
    let above = 0;
    for (let line = 0; line < this.first; line += 1) above += this.heights[line] + this.gap;
    let below = 0;
    for (let line = Math.max(this.end, 0); line < lines; line += 1) below += this.gap + this.heights[line];
    // With nothing drawn yet, one spacer stands for the whole list.
    if (this.elements.length === 0) below = Math.max(0, below - this.gap);
    this.setSpacer(this.above, this.first > 0 && this.elements.length > 0, above - this.gapAbove);
    this.setSpacer(this.below, this.end < lines || this.elements.length === 0, below - this.gapBelow);
  }

  setSpacer(element, shown, height) {
    element.hidden = !shown;
    if (shown) element.style.height = `${Math.max(0, Math.round(height))}px`;
  }
}
