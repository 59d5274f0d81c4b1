// The stream's toolbar (search, Unread only, By feed, Mark all read), the
// Refresh button and new reading lists.

import { visibleItems } from './selection.js';
import { $, focusIfLost } from './controls.js';
import { view, store, update, changed } from './state.js';
import { act, refresh } from './actions.js';
import { readChange, listCreateChange } from './changes.js';

export function bindToolbar() {
  // A reload of the page may bring back form values; the state starts afresh.
  $('search').value = '';
  $('unread-only').checked = true;

  $('search').addEventListener('input', () => {
    update({ query: $('search').value }, 'list');
  });

  $('unread-only').addEventListener('change', () => {
    update({ unreadOnly: $('unread-only').checked }, 'list');
  });

  $('group-today').checked = view.groupToday;
  $('group-today').addEventListener('change', () => {
    view.groupToday = $('group-today').checked;
    store('tavlo.groupToday', view.groupToday ? 'true' : 'false');
    changed('list');
  });

  $('mark-all').addEventListener('click', () => {
    const guids = visibleItems(view).map((item) => item.guid);
    act('mark_all_read', { guids }, { change: readChange(guids) });
  });

  $('refresh').addEventListener('click', async () => {
    const button = $('refresh');
    // A press from the keyboard keeps its place: the button has the focus
    // back once it is enabled again.
    const hadFocus = document.activeElement === button;
    button.disabled = true;
    button.textContent = 'Refreshing\u2026';
    await refresh(
      () => {
        button.disabled = false;
        button.textContent = 'Refresh';
        if (hadFocus) focusIfLost(button);
      },
      (done, total) => {
        button.textContent = `Refreshing\u2026 ${done} of ${total}`;
      },
    );
  });

  $('new-list').addEventListener('click', () => {
    const answer = prompt('Name the reading list', '');
    const name = (answer ?? '').trim();
    if (!name) return;
    act('create_list', { name }, { change: listCreateChange(name) });
  });
}
