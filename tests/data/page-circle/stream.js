import { bindSidebar } from './sidebar.js';

export function renderList() {
  return bindSidebar;
}
