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
