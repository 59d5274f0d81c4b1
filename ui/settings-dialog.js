// The settings dialog: the shared folder, Sync now, and the appearance
// choices that appearance.js draws into it.

import { $, call, errorText, pickFolder, reload } from './page.js';

export function bindSettingsDialog() {
  const settingsDialog = $('settings-dialog');

  $('open-settings').addEventListener('click', () => {
    $('settings-error').textContent = '';
    settingsDialog.showModal();
  });

  $('choose-folder').addEventListener('click', async () => {
    try {
      const folder = await pickFolder('Choose the folder both devices share');
      if (!folder) return;
      await call('set_sync_folder', { folder });
      await reload();
    } catch {
      // Nothing is reported for a failed choice.
    }
  });

  $('sync-confirm').addEventListener('click', async () => {
    const line = $('settings-error');
    line.textContent = '';
    try {
      const report = await call('sync_now');
      await reload();
      line.style.color = 'var(--muted)';
      line.textContent =
        `Brought in ${report.itemsIn} saved articles and ${report.sourcesIn} feeds; wrote back ${report.itemsOut}.`;
    } catch (error) {
      line.style.removeProperty('color');
      line.textContent = errorText(error);
    }
  });
}
