// The page script of the reader window. Each pane lives in a module of its
// own; this one starts them: the page's controls first, then the reader's
// appearance before anything of the library is drawn, then the stored
// library, then a refresh. No framework; every handler is bound by the
// modules, because the page's policy allows no inline script.

import { $, takeControls, removeFailedPictures, reload, bindRowMenu, tellFailure } from './page.js';
import { startAppearance } from './appearance.js';
import { bindSidebar } from './sidebar.js';
import { bindStream } from './stream.js';
import { bindReader } from './reader.js';
import { bindToolbar } from './toolbar.js';
import { bindAddDialog } from './add-dialog.js';
import { bindSettingsDialog } from './settings-dialog.js';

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
