// The settings dialog: the shared folder, Sync now, and the appearance
// choices that appearance.js draws into it.

import { $ } from './controls.js';
import { view, changed } from './state.js';
import { act, errorText, pickFolder, rethrow, setSyncFolder } from './actions.js';

// The dialog's line, in the error colour.
function showError(error) {
  const line = $('settings-error');
  line.style.removeProperty('color');
  line.textContent = errorText(error);
}

export function bindSettingsDialog() {
  const settingsDialog = $('settings-dialog');

  $('open-settings').addEventListener('click', () => {
    $('settings-error').textContent = '';
    settingsDialog.showModal();
  });

  $('choose-folder').addEventListener('click', async () => {
    try {
      // The picker starts at the folder already chosen.
      const folder = await pickFolder('Choose the folder both devices share', view.state.syncFolder);
      if (!folder) return;
      await setSyncFolder(folder, rethrow);
    } catch (error) {
      showError(error);
    }
  });

  $('sync-confirm').addEventListener('click', async () => {
    const line = $('settings-error');
    line.textContent = '';
    try {
      const report = await act('sync_now', undefined, { fail: rethrow });
      line.style.color = 'var(--muted)';
      line.textContent =
        `Brought in ${report.itemsIn} saved articles and ${report.sourcesIn} feeds; wrote back ${report.itemsOut}.`;
    } catch (error) {
      // The sidebar's line says so too; no reload draws it after a failure.
      changed('sync');
      showError(error);
    }
  });
}
