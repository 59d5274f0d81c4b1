// A page laid out against the order: two views import each other, and a
// third imports one of them. tests/check-page-modules must fail on it.
import { bindSidebar } from './sidebar.js';
import { bindToolbar } from './toolbar.js';

bindSidebar();
bindToolbar();
