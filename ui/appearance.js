// Themes, palettes and layouts: attributes on the page's root element, which
// the style sheet does the rest with.

import { escape } from './format.js';
import { $, root } from './controls.js';
import { view, readStored, store, changed } from './state.js';

const THEMES = [
  { value: 'system', label: 'Automatic' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
  { value: 'sepia', label: 'Sepia' },
  { value: 'black', label: 'Black' },
];

const THEME_HINTS = {
  light: 'Always light, whatever the system is set to.',
  dark: 'Always dark, whatever the system is set to.',
  sepia: 'Warm paper and brown ink, for long reading.',
  black: 'True black, for a dark room.',
};

const PALETTES = [
  { name: 'blue', swatch: '#2861e5' },
  { name: 'teal', swatch: '#00696d' },
  { name: 'forest', swatch: '#2e6b3f' },
  { name: 'plum', swatch: '#7a3e9d' },
  { name: 'rose', swatch: '#a83250' },
  { name: 'amber', swatch: '#8a5100' },
  { name: 'slate', swatch: '#44617b' },
];

const LAYOUTS = [
  { value: 'titles', label: 'Titles', hint: 'Headlines only — the most on one screen.' },
  {
    value: 'comfortable',
    label: 'Comfortable',
    hint: 'Headline, a line of text or the authors, and a small picture.',
  },
  { value: 'cards', label: 'Cards', hint: 'One card per article, with a large picture and more of the text.' },
  { value: 'magazine', label: 'Magazine', hint: 'Two to a row, picture first.' },
];

const systemDark = window.matchMedia('(prefers-color-scheme: dark)');
let theme = 'system';

function remembered(key, choices, fallback) {
  const stored = readStored(key);
  return choices.some((choice) => choice.value === stored) ? stored : fallback;
}

function applyTheme(name) {
  theme = name;
  root.setAttribute('data-theme', name);
  store('tavlo.theme', name);
  renderChoices();
}

function applyLayout(name) {
  view.layout = name;
  root.setAttribute('data-layout', name);
  store('tavlo.layout', name);
  renderChoices();
  changed('list');
}

function applyPalette(name) {
  root.setAttribute('data-palette', name);
  store('tavlo.palette', name);
  renderPalette();
}

// A row of choices is drawn once; later choices move its mark. The buttons
// stay, so the keyboard stays on the one just chosen, and each says whether
// it is the current choice.
function renderChoiceRow(rowId, entries, current, apply) {
  const row = $(rowId);
  if (!row) return;
  if (row.childElementCount !== entries.length) {
    row.innerHTML = entries
      .map(
        (entry) =>
          `<button type="button" class="choice" data-choice="${escape(entry.value)}">${escape(entry.label)}</button>`,
      )
      .join('');
    for (const button of row.querySelectorAll('button[data-choice]')) {
      button.addEventListener('click', () => apply(button.dataset.choice));
    }
  }
  markChosen(row, 'data-choice', current);
}

function markChosen(row, attribute, current) {
  for (const button of row.children) {
    const chosen = button.getAttribute(attribute) === current;
    button.classList.toggle('selected', chosen);
    button.setAttribute('aria-pressed', String(chosen));
  }
}

function renderChoices() {
  renderChoiceRow('theme-row', THEMES, theme, applyTheme);
  renderChoiceRow('layout-row', LAYOUTS, view.layout, applyLayout);
  const themeHint = $('theme-hint');
  if (themeHint) {
    themeHint.textContent =
      theme === 'system'
        ? `Follows the system, which is set to ${systemDark.matches ? 'dark' : 'light'} right now.`
        : THEME_HINTS[theme] ?? '';
  }
  const layoutHint = $('layout-hint');
  if (layoutHint) {
    const entry = LAYOUTS.find((candidate) => candidate.value === view.layout);
    layoutHint.textContent = entry ? entry.hint : '';
  }
}

function renderPalette() {
  const current = readStored('tavlo.palette') ?? 'blue';
  const row = $('palette-row');
  if (!row) return;
  if (row.childElementCount !== PALETTES.length) {
    row.innerHTML = PALETTES.map(
      (palette) =>
        `<button type="button" data-palette="${palette.name}" title="${palette.name}" aria-label="${palette.name}"` +
        ` style="background:${palette.swatch}"></button>`,
    ).join('');
    for (const button of row.querySelectorAll('button[data-palette]')) {
      button.addEventListener('click', () => applyPalette(button.dataset.palette));
    }
  }
  markChosen(row, 'data-palette', current);
}

// The reader's appearance, before anything of the library is drawn.
export function startAppearance() {
  applyPalette(readStored('tavlo.palette') ?? 'blue');
  theme = remembered('tavlo.theme', THEMES, 'system');
  view.layout = remembered('tavlo.layout', LAYOUTS, 'comfortable');
  systemDark.addEventListener('change', () => renderChoices());
  root.setAttribute('data-layout', view.layout);
  applyTheme(theme);
}
