// The stream's toolbar (search, Unread only, By feed, Mark all read), the
// Refresh button and new reading lists.

import { $, view, call, errorText, store, reload, visibleItems } from './page.js';
import { renderList } from './stream.js';

export function bindToolbar() {
  // A reload of the page may bring back form values; the state starts afresh.
  $('search').value = '';
  $('unread-only').checked = true;

  $('search').addEventListener('input', () => {
    view.query = $('search').value;
    renderList();
  });

  $('unread-only').addEventListener('change', () => {
    view.unreadOnly = $('unread-only').checked;
    renderList();
  });

  $('group-today').checked = view.groupToday;
  $('group-today').addEventListener('change', () => {
    view.groupToday = $('group-today').checked;
    store('tavlo.groupToday', view.groupToday ? 'true' : 'false');
    renderList();
  });

  $('mark-all').addEventListener('click', async () => {
    const guids = visibleItems().map((item) => item.guid);
    try {
      await call('mark_all_read', { guids });
    } catch {
      return;
    }
    await reload().catch(() => {});
  });

  $('refresh').addEventListener('click', async () => {
    const button = $('refresh');
    button.disabled = true;
    button.textContent = 'Refreshing\u2026';
    try {
      await call('refresh');
      if (view.state.syncFolder) await call('sync_now');
    } catch (error) {
      alert(errorText(error));
    }
    button.disabled = false;
    button.textContent = 'Refresh';
    await reload().catch(() => {});
  });

  $('new-list').addEventListener('click', async () => {
    const answer = prompt('Name the reading list', '');
    const name = (answer ?? '').trim();
    if (!name) return;
    try {
      await call('create_list', { name });
    } catch {
      return;
    }
    await reload().catch(() => {});
  });
}
