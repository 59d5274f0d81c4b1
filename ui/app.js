// The page script of the reader window, and the one module that knows the
// views. It binds them, subscribes their redraws to the state's changes, and
// starts: the page's controls first, then the reader's appearance before
// anything of the library is drawn, then the stored library, then a refresh.
// No framework; every handler is bound by the views, because the page's
// policy allows no inline script.

import { $, takeControls, removeFailedPictures } from './controls.js';
import { subscribe } from './state.js';
import { reload, tellFailure } from './actions.js';
import { startAppearance } from './appearance.js';
import { bindSidebar, renderSidebar, renderSyncStatus } from './sidebar.js';
import { bindStream, renderList } from './stream.js';
import { bindReader, renderArticle } from './reader.js';
import { bindRowMenu, renderRowMenu } from './row-menu.js';
import { bindToolbar } from './toolbar.js';
import { bindAddDialog } from './add-dialog.js';
import { bindSettingsDialog } from './settings-dialog.js';

// Each change of the state redraws what shows it, in this order.
subscribe((what) => {
  switch (what) {
    case 'library':
      renderSidebar();
      renderList();
      renderSyncStatus();
      break;
    case 'scope':
      renderSidebar();
      renderList();
      break;
    case 'article':
      renderArticle();
      renderList();
      renderSidebar();
      break;
    case 'change':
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

takeControls();
removeFailedPictures();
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
