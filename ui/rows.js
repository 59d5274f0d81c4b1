// A list that puts into the page only the rows near the view. Two spacers
// stand for the rest: above and below the drawn rows, as tall as the rows
// they replace, measured where they have been drawn and estimated where not.
// A long library thus costs the page the same few dozen rows at any size,
// and a scroll offset means the same rows every time it is set again, since
// heights are kept per list (scope, layout and width): the measured ones, up
// to KEPT_HEIGHTS of them, and one estimate for every other line, fixed at
// the list's first measurement. (A line above them measured in between, or
// one whose height was dropped, moves them by the difference.)
//
// The list keeps the reader's place where the page cannot: at a new width it
// puts the row that was at the top of the view back at the top, and when
// drawn rows change height (a picture loads, or fails and is removed) the
// first row in view stays where it was on screen. Rows below that one may
// still move.
//
// Rows are drawn a line at a time: one row a line, or two side by side where
// the layout is a two-column grid.

const DEFAULT_HEIGHT = 96;
// Rows are drawn this many views above and below the one on screen.
const MARGIN_VIEWS = 1;
// Heights are kept for this many lists (scope, layout and width) at most.
const KEPT_LISTS = 24;
// Measured heights kept per list at most; the least recently measured go
// first, and their lines are estimated again.
export const KEPT_HEIGHTS = 20000;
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
    // The markup each drawn row was made from.
    this.drawnMarkup = new WeakMap();
    this.perLine = 1;
    this.html = () => '';
    this.keyOf = () => '';
    this.sizes = null;
    this.caches = new Map();
    this.heights = new Float64Array(0);
    // Which lines' heights were measured; the others carry the estimate.
    this.known = new Uint8Array(0);
    this.gap = 0;
    this.gapAbove = 0;
    this.gapBelow = 0;
    this.first = 0;
    this.end = 0;
    this.elements = [];
    // Where the drawn lines were below the list's top when last read: what a
    // row that changed height since is measured against.
    this.tops = [];
    this.bottoms = [];
    this.scheduled = false;
    this.width = 0;
    // The list shown (its key and line length), whatever the width.
    this.listKey = null;
    // The row at the top of the view and how far the view is into it, as
    // last seen at this.width; and, after a new width, the row to put back.
    this.place = null;
    this.pending = null;
    // Told after rows were drawn as the view moved.
    this.onDrawn = null;

    scroller.addEventListener('scroll', () => this.schedule(), { passive: true });
    window.addEventListener('resize', () => this.schedule());
    // A picture that loads, or fails and is removed, can change its row's
    // height: the rows in view are put back before anything is painted. The
    // observer sees every other change of a drawn row's size after layout,
    // also before the paint.
    container.addEventListener('load', () => this.keepPlace(), true);
    container.addEventListener('error', () => this.keepPlace(), true);
    this.observer = typeof ResizeObserver === 'function' ? new ResizeObserver(() => this.keepPlace()) : null;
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
  // The same list shown again at a new width keeps the row that was at the
  // top of the view there, whatever offset the caller sets.
  show(items, { key, perLine, html, keyOf }) {
    // The pane's own width: the list's changes as its scroll bar comes and goes.
    const width = this.scroller.offsetWidth;
    const listKey = `${key}|${perLine}`;
    if (listKey === this.listKey && width === this.width && this.sameRows(items, keyOf)) {
      // The rows shown, in their order, some of them changed (read, saved):
      // the drawn ones whose markup changed are drawn again, and the heights
      // and the reader's place stay.
      this.items = items;
      this.html = html;
      this.keyOf = keyOf;
      this.redrawChanged();
      return;
    }
    const place = this.place !== null && this.place.list === listKey && width !== this.width ? this.place : null;
    this.items = items;
    this.perLine = perLine;
    this.html = html;
    this.keyOf = keyOf;
    this.width = width;
    this.listKey = listKey;
    this.place = null;
    const cacheKey = `${listKey}|${width}`;
    this.sizes = this.caches.get(cacheKey);
    this.caches.delete(cacheKey);
    if (!this.sizes) {
      // byLine holds the measured lines, oldest first: their heights, or for
      // lines of several rows the keys to their heights in byPair (the first
      // row's key, then the others'), so that showing a list of new lines
      // never joins keys to look one up.
      this.sizes = { byLine: new Map(), byPair: new Map(), estimate: null, gap: null, gapAbove: null, gapBelow: null };
      if (this.caches.size >= KEPT_LISTS) this.caches.delete(this.caches.keys().next().value);
    }
    this.caches.set(cacheKey, this.sizes);
    const lines = this.lineCount;
    this.heights = new Float64Array(lines).fill(this.sizes.estimate ?? DEFAULT_HEIGHT);
    this.known = new Uint8Array(lines);
    if (this.sizes.byLine.size > 0) {
      for (let line = 0; line < lines; line += 1) {
        const height = this.heightOf(line);
        if (height !== undefined) {
          this.heights[line] = height;
          this.known[line] = 1;
        }
      }
    }
    this.gap = this.sizes.gap ?? 0;
    this.gapAbove = this.sizes.gapAbove ?? 0;
    this.gapBelow = this.sizes.gapBelow ?? 0;
    this.pending = null;
    if (place !== null) {
      let index = place.index;
      if (index >= items.length || keyOf(items[index]) !== place.key) {
        index = items.findIndex((item) => keyOf(item) === place.key);
      }
      if (index >= 0) this.pending = { line: Math.floor(index / perLine), offset: place.offset };
    }
    this.first = 0;
    this.end = 0;
    this.elements = [];
    this.tops = [];
    this.bottoms = [];
    this.observer?.disconnect();
    this.container.replaceChildren(this.above, this.below);
    this.placeSpacers();
  }

  // Whether `items` are the rows shown, by key and order.
  sameRows(items, keyOf) {
    const shown = this.items;
    if (items.length !== shown.length || this.elements.length === 0) return false;
    for (let index = 0; index < items.length; index += 1) {
      if (items[index] !== shown[index] && keyOf(items[index]) !== this.keyOf(shown[index])) return false;
    }
    return true;
  }

  redrawChanged() {
    const from = this.first * this.perLine;
    this.elements = this.elements.map((element, index) => {
      const markup = this.html(this.items[from + index]);
      if (markup === this.drawnMarkup.get(element)) return element;
      const holder = document.createElement('template');
      holder.innerHTML = markup;
      const drawn = holder.content.firstElementChild;
      if (drawn === null) return element;
      this.drawnMarkup.set(drawn, markup);
      this.observer?.unobserve(element);
      element.replaceWith(drawn);
      this.observer?.observe(drawn);
      return drawn;
    });
  }

  // Puts a note in place of the rows, for a list with nothing in it.
  showNote(html) {
    this.items = [];
    this.heights = new Float64Array(0);
    this.known = new Uint8Array(0);
    this.first = 0;
    this.end = 0;
    this.elements = [];
    this.tops = [];
    this.bottoms = [];
    this.listKey = null;
    this.place = null;
    this.pending = null;
    this.observer?.disconnect();
    this.container.innerHTML = html;
  }

  // The drawn element that carries `attribute` with `value`, or null.
  find(attribute, value) {
    return this.elements.find((element) => element.getAttribute(attribute) === value) ?? null;
  }

  schedule() {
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
    // After a new width: the row that was at the top goes back there, first
    // where its estimated place says, then where it is drawn.
    let placing = this.pending;
    this.pending = null;
    if (placing !== null) {
      placing.line = Math.min(placing.line, lines - 1);
      this.scroller.scrollTop = this.origin() + this.lineTop(placing.line) + placing.offset - this.covered();
    }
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
      if (first === this.first && end === this.end) break;
      drew = true;
      const anchor = placing === null ? this.anchorAt(top + origin) : null;
      const anchorTop = anchor ? anchor.getBoundingClientRect().top : 0;
      this.draw(first, end);
      this.measure();
      this.placeSpacers();
      if (placing !== null) {
        const drawnAt = this.lineAt(placing.line);
        if (drawnAt !== null) {
          const into = Math.min(placing.offset, Math.max(0, this.heights[placing.line] - 1));
          this.scroller.scrollTop += drawnAt - (this.viewTop() - into);
          placing = null;
        }
      } else if (anchor && anchor.isConnected) {
        const moved = anchor.getBoundingClientRect().top - anchorTop;
        if (Math.abs(moved) >= 0.5) this.scroller.scrollTop += moved;
      }
    }
    this.settle();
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
      this.scroller.scrollTop = this.origin() + this.lineTop(line);
      this.update();
      if (line < this.first || line >= this.end) {
        this.draw(line, line + 1);
        this.measure();
        this.placeSpacers();
        this.settle();
        if (this.onDrawn) this.onDrawn();
      }
    }
    const [from] = this.elementsOf(line, line + 1);
    return this.elements[from + (at % this.perLine)] ?? null;
  }

  // Called when drawn rows may have changed size: the row that was first in
  // view is put back where it was on screen (the view follows the drawn
  // rows' ends where none of them was in view), the new heights are kept,
  // and the next frame draws what the new heights bring into the margins.
  keepPlace() {
    if (this.elements.length === 0 || this.tops.length === 0) return;
    // A new width redraws the whole list, at its own heights.
    if (this.scroller.offsetWidth !== this.width) {
      this.schedule();
      return;
    }
    const [tops, bottoms] = this.lineBoxes();
    let changed = tops.length !== this.tops.length;
    for (let index = 0; !changed && index < tops.length; index += 1) {
      changed = Math.abs(tops[index] - this.tops[index]) >= 0.5 || Math.abs(bottoms[index] - this.bottoms[index]) >= 0.5;
    }
    if (!changed) return;
    if (tops.length === this.tops.length) {
      const viewTop = this.viewTop();
      const last = tops.length - 1;
      const anchor = this.bottoms.findIndex((bottom) => bottom > viewTop);
      const moved = anchor < 0 ? bottoms[last] - this.bottoms[last] : tops[anchor] - this.tops[anchor];
      if (Math.abs(moved) >= 0.5) this.scroller.scrollTop += moved;
    }
    this.measure();
    this.settle();
    this.schedule();
  }

  // Reads where the drawn lines are, and which row is at the top of the view.
  settle() {
    [this.tops, this.bottoms] = this.lineBoxes();
    this.place = null;
    if (this.scroller.offsetWidth !== this.width) return;
    const viewTop = this.viewTop();
    const index = this.bottoms.findIndex((bottom) => bottom > viewTop);
    if (index < 0) return;
    const at = (this.first + index) * this.perLine;
    this.place = { list: this.listKey, index: at, key: this.keyOf(this.items[at]), offset: Math.max(0, viewTop - this.tops[index]) };
  }

  // The top and bottom of a drawn line, from its rows' boxes (`rects`, one
  // per drawn element); Infinity and -Infinity for a line with no row.
  boxOf(line, rects) {
    const [from, to] = this.elementsOf(line, line + 1);
    let top = Infinity;
    let bottom = -Infinity;
    for (let index = from; index < to; index += 1) {
      top = Math.min(top, rects[index].top);
      bottom = Math.max(bottom, rects[index].bottom);
    }
    return [top, bottom];
  }

  // The drawn lines' tops and bottoms below the list's top (which moves
  // only with what is drawn above the list, such as a banner).
  lineBoxes() {
    const rects = this.elements.map((element) => element.getBoundingClientRect());
    const content = this.container.getBoundingClientRect().top;
    const tops = [];
    const bottoms = [];
    for (let line = this.first; line < this.end; line += 1) {
      const [top, bottom] = this.boxOf(line, rects);
      if (top === Infinity) break;
      tops.push(top - content);
      bottoms.push(bottom - content);
    }
    return [tops, bottoms];
  }

  // How far below the list's top the top of the view is, as the reader sees
  // it: below what sticks over the pane's top (its head).
  viewTop() {
    return this.scroller.getBoundingClientRect().top + this.scroller.clientTop + this.covered() - this.container.getBoundingClientRect().top;
  }

  // How much of the view's top the pane's sticky elements cover.
  covered() {
    const top = this.scroller.getBoundingClientRect().top + this.scroller.clientTop;
    let bottom = top;
    for (const element of this.scroller.children) {
      if (element === this.container || getComputedStyle(element).position !== 'sticky') continue;
      const box = element.getBoundingClientRect();
      if (box.top <= bottom + 1 && box.bottom > bottom) bottom = box.bottom;
    }
    return bottom - top;
  }

  // How far below the list's top a drawn line starts, or null.
  lineAt(line) {
    if (line < this.first || line >= this.end) return null;
    const [from, to] = this.elementsOf(line, line + 1);
    if (from >= to) return null;
    let top = Infinity;
    for (let index = from; index < to; index += 1) top = Math.min(top, this.elements[index].getBoundingClientRect().top);
    return top - this.container.getBoundingClientRect().top;
  }

  // Where a line starts below line 0, at the heights known.
  lineTop(line) {
    let top = 0;
    for (let before = 0; before < line; before += 1) top += this.heights[before] + this.gap;
    return top;
  }

  // Where line 0 starts, in the scroller's coordinates: the top spacer's top,
  // or the first drawn row's with nothing above it. Off by a row's margin at
  // most, which only widens or narrows the drawn margin a little.
  origin() {
    const top = this.above.hidden ? this.elements[0] ?? this.below : this.above;
    return top.getBoundingClientRect().top - this.scroller.getBoundingClientRect().top + this.scroller.scrollTop;
  }

  // The keys of the rows of a line after its first one.
  restKey(line) {
    const start = line * this.perLine;
    const stop = Math.min(start + this.perLine, this.items.length);
    let key = stop > start + 1 ? this.keyOf(this.items[start + 1]) : '';
    for (let index = start + 2; index < stop; index += 1) key += `\u0000${this.keyOf(this.items[index])}`;
    return key;
  }

  // A line's measured height, or undefined.
  heightOf(line) {
    const first = this.keyOf(this.items[line * this.perLine]);
    if (this.perLine === 1) return this.sizes.byLine.get(first);
    return this.sizes.byPair.get(first)?.get(this.restKey(line));
  }

  // Keeps a line's measured height as the most recent, and drops the oldest
  // beyond KEPT_HEIGHTS.
  keepHeight(line, height) {
    const { byLine, byPair } = this.sizes;
    const first = this.keyOf(this.items[line * this.perLine]);
    if (this.perLine === 1) {
      byLine.delete(first);
      byLine.set(first, height);
    } else {
      const rest = this.restKey(line);
      const key = `${first}\u0000${rest}`;
      let heights = byPair.get(first);
      if (heights === undefined) {
        heights = new Map();
        byPair.set(first, heights);
      }
      heights.set(rest, height);
      byLine.delete(key);
      byLine.set(key, [first, rest]);
    }
    while (byLine.size > KEPT_HEIGHTS) {
      const [oldest, keys] = byLine.entries().next().value;
      byLine.delete(oldest);
      if (this.perLine !== 1) {
        const heights = byPair.get(keys[0]);
        heights.delete(keys[1]);
        if (heights.size === 0) byPair.delete(keys[0]);
      }
    }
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

  markups(first, end) {
    const markups = [];
    const stop = Math.min(end * this.perLine, this.items.length);
    for (let index = first * this.perLine; index < stop; index += 1) markups.push(this.html(this.items[index]));
    return markups;
  }

  // Keeps the drawn lines that stay, removes the others and draws the new
  // ones at either end.
  draw(first, end) {
    if (first >= this.end || end <= this.first) {
      for (const element of this.elements) this.drop(element);
      this.elements = this.insert(this.below, first, end);
    } else {
      const [keepFrom, keepTo] = this.elementsOf(Math.max(first, this.first), Math.min(end, this.end));
      for (const element of this.elements.slice(0, keepFrom)) this.drop(element);
      for (const element of this.elements.slice(keepTo)) this.drop(element);
      const kept = this.elements.slice(keepFrom, keepTo);
      const before = first < this.first ? this.insert(kept[0] ?? this.below, first, this.first) : [];
      const after = end > this.end ? this.insert(this.below, this.end, end) : [];
      this.elements = before.concat(kept, after);
    }
    this.first = first;
    this.end = end;
  }

  drop(element) {
    this.observer?.unobserve(element);
    element.remove();
  }

  insert(next, first, end) {
    const holder = document.createElement('template');
    const markups = this.markups(first, end);
    holder.innerHTML = markups.join('');
    const elements = [...holder.content.children];
    elements.forEach((element, index) => this.drawnMarkup.set(element, markups[index]));
    next.before(holder.content);
    if (this.observer) for (const element of elements) this.observer.observe(element);
    return elements;
  }

  // Reads the drawn lines' heights and the gaps between lines and beside the
  // spacers, and remembers the heights (the most recently measured ones, up
  // to KEPT_HEIGHTS). The list's first measurement fixes its estimate.
  measure() {
    const rects = this.elements.map((element) => element.getBoundingClientRect());
    const tops = [];
    const bottoms = [];
    let total = 0;
    for (let line = this.first; line < this.end; line += 1) {
      const [top, bottom] = this.boxOf(line, rects);
      if (top === Infinity) continue;
      tops.push(top);
      bottoms.push(bottom);
      const height = bottom - top;
      total += height;
      this.keepHeight(line, height);
      this.heights[line] = height;
      this.known[line] = 1;
    }
    if (this.sizes.estimate === null && tops.length > 0) {
      const estimate = total / tops.length;
      this.sizes.estimate = estimate;
      for (let line = 0; line < this.heights.length; line += 1) if (!this.known[line]) this.heights[line] = estimate;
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
