// import { nothing } from './reader.js';  (a comment names no module)
import { renderList } from './stream.js';

export function bindToolbar() {
  renderList();
}
