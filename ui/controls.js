// The page's own elements and the small helpers every view uses with them:
// looking a control up, the keyboard's place after an action, the menu key,
// and pictures that failed to load.

// The page's own elements, looked up once before anything of the library is
// drawn: markup from outside that carries the same ids can never stand in
// for them.
const controls = new Map();

export function takeControls() {
  for (const element of document.querySelectorAll('[id]')) {
    if (!controls.has(element.id)) controls.set(element.id, element);
  }
}

export const $ = (id) => controls.get(id) ?? null;
export const root = document.documentElement;

// After an action, the keyboard's place: when the focused element went away
// (redrawn, hidden, disabled), `element` takes the focus, so that the next
// key lands somewhere the reader can see.
export function focusIfLost(element) {
  const active = document.activeElement;
  const lost = !active || active === document.body || active === document.documentElement || active.disabled;
  if (lost && element && element.isConnected && !element.disabled) element.focus();
}

// The keys that open a row's menu: the Menu key and Shift+F10.
export function isMenuKey(event) {
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey && !event.ctrlKey && !event.altKey);
}

// Pictures whose loss is harmless are removed instead of showing a broken square.
const REMOVABLE_PICTURES = 'img.favicon, img.thumb, img.hero, img.tile-picture, img.peek-thumb';

export function removeFailedPictures() {
  document.addEventListener(
    'error',
    (event) => {
      const target = event.target;
      if (target instanceof HTMLImageElement && target.matches(REMOVABLE_PICTURES)) target.remove();
    },
    true,
  );
}

// What Tab can land on: focusable elements that are drawn and take part in
// the Tab order.
const TABBABLE = 'a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]';

function tabbable(element) {
  if (!element.matches(TABBABLE) || element.tabIndex < 0 || element.disabled || element.closest('[inert]')) return false;
  if (element instanceof HTMLInputElement && element.type === 'hidden') return false;
  if (typeof element.checkVisibility === 'function') return element.checkVisibility({ visibilityProperty: true });
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
}

// The first (or, with `fromEnd`, the last) element Tab can land on within
// `scope`, in the order of the tree, open shadow roots included; hidden
// subtrees and closed dialogs are passed over whole.
export function edgeTabbable(scope, fromEnd) {
  const children = (node) => {
    const list = [...(node.shadowRoot ?? node).children];
    return fromEnd ? list.reverse() : list;
  };
  const walk = (node) => {
    for (const child of children(node)) {
      if (child.hidden || (child instanceof HTMLDialogElement && !child.open)) continue;
      if (!fromEnd && tabbable(child)) return child;
      const inside = walk(child);
      if (inside) return inside;
      if (fromEnd && tabbable(child)) return child;
    }
    return null;
  };
  return walk(scope);
}

// The focused element, within open shadow roots too.
export function deepActiveElement() {
  let active = document.activeElement;
  while (active && active.shadowRoot && active.shadowRoot.activeElement) active = active.shadowRoot.activeElement;
  return active;
}
