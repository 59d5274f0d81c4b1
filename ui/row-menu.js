// A row's actions as a menu the page draws, for the keyboard: the Menu key
// and Shift+F10 on a row open it where a right click would act at once. The
// web view's own menu would have nothing to offer there. A view asks for it
// by putting its row and entries into the state's `menu`.

import { $, isMenuKey } from './controls.js';
import { view } from './state.js';

let menuAnchor = null;

function menuItems() {
  return [...$('row-menu').querySelectorAll('[role="menuitem"]')];
}

function closeRowMenu(refocus) {
  const menu = $('row-menu');
  if (menu.hidden) return;
  menu.hidden = true;
  menu.replaceChildren();
  const anchor = menuAnchor;
  menuAnchor = null;
  view.menu = null;
  if (refocus && anchor && anchor.isConnected) anchor.focus();
}

// The menu of `view.menu`: its `entries`, each a label and what a choice
// runs, beside its `anchor`; the focus goes back to the row before the
// action starts.
export function renderRowMenu() {
  const wanted = view.menu;
  const menu = $('row-menu');
  closeRowMenu(false);
  if (!wanted) return;
  view.menu = wanted;
  const { anchor, entries } = wanted;
  for (const entry of entries) {
    const item = document.createElement('button');
    item.type = 'button';
    item.setAttribute('role', 'menuitem');
    item.tabIndex = -1;
    item.textContent = entry.label;
    item.addEventListener('click', () => {
      closeRowMenu(true);
      entry.run();
    });
    menu.append(item);
  }
  menuAnchor = anchor;
  menu.hidden = false;
  const box = anchor.getBoundingClientRect();
  const left = Math.max(4, Math.min(box.left + 16, window.innerWidth - menu.offsetWidth - 4));
  const below = box.bottom + 2;
  const top = below + menu.offsetHeight <= window.innerHeight - 4 ? below : Math.max(4, box.top - menu.offsetHeight - 2);
  menu.style.left = `${Math.round(left)}px`;
  menu.style.top = `${Math.round(top)}px`;
  menuItems()[0]?.focus();
}

export function bindRowMenu() {
  const menu = $('row-menu');
  menu.addEventListener('keydown', (event) => {
    const items = menuItems();
    const at = items.indexOf(document.activeElement);
    let next = null;
    if (event.key === 'ArrowDown') next = (at + 1) % items.length;
    else if (event.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = items.length - 1;
    else if (event.key === 'Escape' || event.key === 'Tab' || isMenuKey(event)) {
      event.preventDefault();
      closeRowMenu(true);
      return;
    }
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
  });
  // Anywhere else, the menu goes; the focus stays where it went.
  menu.addEventListener('focusout', (event) => {
    if (!(event.relatedTarget instanceof Node) || !menu.contains(event.relatedTarget)) closeRowMenu(false);
  });
  menu.addEventListener('contextmenu', (event) => event.preventDefault());
  // A press on an item keeps the focus in the menu until its click.
  menu.addEventListener('mousedown', (event) => event.preventDefault());
}
