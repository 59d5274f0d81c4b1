// The stream's toolbar (search, Unread only, By feed, Mark all read), the
// Refresh button and new reading lists.

import { $, view, call, store, reload, visibleItems, tellFailure, focusIfLost, syncNow, callThenReload } from './page.js';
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

  $('mark-all').addEventListener('click', () => callThenReload('mark_all_read', { guids: visibleItems().map((item) => item.guid) }));

  $('refresh').addEventListener('click', async () => {
    const button = $('refresh');
    // A press from the keyboard keeps its place: the button has the focus
    // back once it is enabled again.
    const hadFocus = document.activeElement === button;
    button.disabled = true;
    button.textContent = 'Refreshing\u2026';
    try {
      await call('refresh');
      if (view.state.syncFolder) await syncNow();
    } catch (error) {
      tellFailure(error);
    }
    button.disabled = false;
    button.textContent = 'Refresh';
    if (hadFocus) focusIfLost(button);
    try {
      await reload();
    } catch (error) {
      tellFailure(error);
    }
  });

  $('new-list').addEventListener('click', () => {
    const answer = prompt('Name the reading list', '');
    const name = (answer ?? '').trim();
    if (!name) return;
    callThenReload('create_list', { name });
  });
}
