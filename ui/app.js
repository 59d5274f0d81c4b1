// The page script of the reader window, and the one module that knows the
// views. It binds them, subscribes their redraws to the state's changes, and
// starts: the page's controls first, then the reader's appearance before
// anything of the library is drawn, then the stored library, then a refresh.
// No framework; every handler is bound by the views, because the page's
// policy allows no inline script.

import { $, takeControls, removeFailedPictures, edgeTabbable, deepActiveElement } from './controls.js';
import { subscribe, view } from './state.js';
import { prepareSearch } from './selection.js';
import { prepareIndex } from './changes.js';
import { reload, tellFailure } from './actions.js';
import { startAppearance } from './appearance.js';
import { bindSidebar, renderSidebar, renderSyncStatus } from './sidebar.js';
import { bindStream, prepareList, renderList } from './stream.js';
import { bindReader, followLibrary, renderArticle } from './reader.js';
import { bindRowMenu, renderRowMenu } from './row-menu.js';
import { bindToolbar } from './toolbar.js';
import { bindAddDialog } from './add-dialog.js';
import { bindSettingsDialog } from './settings-dialog.js';

// After a load, the search's work on the new articles and the index that
// read marks use are made in slices of ten milliseconds, each its own task,
// so input and frames come between.
let preparing = null;

function prepareSearchSoon() {
  if (preparing !== null) clearTimeout(preparing);
  const step = () => {
    const { items, saved } = view.state;
    preparing = null;
    if (!prepareSearch(items, 10) || !prepareSearch(saved, 10) || !prepareIndex(view.base, 10)) {
      preparing = setTimeout(step, 0);
    }
  };
  preparing = setTimeout(step, 100);
}

// After an article is opened, the reader is drawn at once, the stream two
// frames later and the sidebar two frames after that: the article shows
// sooner, and no one task holds the page for all three. Frames held back (a
// hidden window) wait at most a fifth of a second. A redraw of both
// meanwhile makes the rest needless; another open owes both again.
let owed = [];
let waiting = null;

function drawOwedSoon() {
  const run = () => {
    if (waiting !== timer) return;
    clearTimeout(timer);
    waiting = null;
    const draw = owed.shift();
    if (draw !== undefined) draw();
    if (owed.length > 0) drawOwedSoon();
  };
  const timer = setTimeout(run, 200);
  waiting = timer;
  requestAnimationFrame(() => requestAnimationFrame(run));
}

function drawTheRestSoon() {
  owed = [renderList, renderSidebar];
  if (waiting === null) drawOwedSoon();
}

function drawnTheRest() {
  owed = [];
  clearTimeout(waiting);
  waiting = null;
}

// Each change of the state redraws what shows it, in this order.
subscribe((what) => {
  switch (what) {
    case 'library':
      drawnTheRest();
      renderSidebar();
      renderList();
      renderSyncStatus();
      followLibrary();
      prepareSearchSoon();
      break;
    case 'news':
      drawnTheRest();
      renderSidebar();
      renderSyncStatus();
      followLibrary();
      prepareList();
      prepareSearchSoon();
      break;
    case 'scope':
      drawnTheRest();
      renderSidebar();
      renderList();
      break;
    case 'article':
      renderArticle();
      drawTheRestSoon();
      break;
    case 'change':
      drawnTheRest();
      renderSidebar();
      renderList();
      renderArticle(true);
      break;
    case 'list':
      renderList();
      break;
    case 'sync':
      renderSyncStatus();
      break;
    case 'menu':
      renderRowMenu();
      break;
    default:
      break;
  }
});

// The keys readers know from other programs: F5 and Ctrl+R press Refresh,
// Ctrl+F goes to the search field (not while a dialog is open). And Tab
// goes round the page: past its last control to its first (or within an
// open dialog), where the web view would hand the keyboard to the window,
// which has nothing else to give it to and gives it back with nothing
// focused.
function letter(event) {
  const key = event.key.length === 1 ? event.key.toLowerCase() : '';
  if (key >= 'a' && key <= 'z') return key;
  return event.code.startsWith('Key') ? event.code.slice(3).toLowerCase() : '';
}

function bindPageKeys() {
  document.addEventListener('keydown', (event) => {
    if (event.defaultPrevented || event.isComposing || event.altKey || event.metaKey) return;
    const dialog = document.querySelector('dialog[open]');
    if (event.key === 'Tab' && !event.ctrlKey) {
      const scope = dialog ?? document.body;
      const active = deepActiveElement();
      const edge = edgeTabbable(scope, !event.shiftKey);
      if (!active || active !== edge) return;
      const other = edgeTabbable(scope, event.shiftKey);
      if (!other || other === active) return;
      event.preventDefault();
      other.focus();
      return;
    }
    if (dialog !== null || event.shiftKey) return;
    const refresh = event.key === 'F5' ? !event.ctrlKey : event.ctrlKey && letter(event) === 'r';
    if (refresh) {
      event.preventDefault();
      $('refresh').click();
    } else if (event.ctrlKey && letter(event) === 'f') {
      event.preventDefault();
      $('search').focus();
      $('search').select();
    }
  });
}

takeControls();
removeFailedPictures();
bindPageKeys();
bindRowMenu();
bindSidebar();
bindStream();
bindReader();
bindToolbar();
bindAddDialog();
bindSettingsDialog();
startAppearance();

// A library that cannot be read is told, and not refreshed.
reload().then(
  () => {
    performance.mark('tavlo:first-view');
    $('refresh').click();
  },
  tellFailure,
);
