import { renderList } from './stream.js';

export function bindSidebar() {
  renderList();
}
