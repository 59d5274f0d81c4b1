// The add dialog: a web address, or a journal and keywords for research.

import { escape } from './format.js';
import { $, focusIfLost } from './controls.js';
import { act, ask, cancelAdds, errorText } from './actions.js';

let suggestionTurn = 0;
let explainerTurn = 0;
// The service is asked once typing pauses this long; the catalogue at once.
const SUGGESTION_PAUSE_MS = 300;
let suggestionTimer = 0;
// The trimmed text whose suggestions the list holds or awaits, and whether
// the list already holds the service's whole answer for it.
let suggestedFor = null;
let wholeAnswer = false;

// The journal field's suggestions, drawn by the page in a list under the
// field: the web view's own list for a field shows only the values, never
// the labels that say where a journal would be read from.
let suggested = [];
let activeSuggestion = -1;
// An Escape that closed the list is not also the dialog's Escape.
let escapeTaken = false;
// The add under way, by its turn: a Cancel or Escape while it runs ends it
// (the native side stores nothing of it afterwards), and its answer, when it
// comes, is dropped, so that the dialog is free again at once.
let addTurn = 0;
let adding = false;

function cancelAdd() {
  if (!adding) return;
  adding = false;
  addTurn += 1;
  const button = $('add-confirm');
  button.disabled = false;
  button.textContent = 'Add';
  cancelAdds();
}

function suggestionLabel(suggestion) {
  return suggestion.fromSite ? `${suggestion.title} \u2014 from ${suggestion.fromSite}` : suggestion.title;
}

function fillSuggestions(list, prefix) {
  suggested = list;
  suggestedFor = prefix;
  $('journal-list').innerHTML = list
    .map(
      (suggestion, index) =>
        `<li role="option" id="journal-option-${index}" data-index="${index}" aria-selected="false">` +
        `<span class="suggestion-label">${escape(suggestionLabel(suggestion))}</span>` +
        `<span class="suggestion-value">${escape(suggestion.abbreviation)}</span></li>`,
    )
    .join('');
  markSuggestion(-1);
}

function markSuggestion(index) {
  activeSuggestion = index;
  for (const option of $('journal-list').children) {
    const active = Number(option.dataset.index) === index;
    option.classList.toggle('active', active);
    option.setAttribute('aria-selected', String(active));
    if (active) option.scrollIntoView({ block: 'nearest' });
  }
  const field = $('add-journal');
  if (index >= 0) field.setAttribute('aria-activedescendant', `journal-option-${index}`);
  else field.removeAttribute('aria-activedescendant');
}

// The list shows only what was suggested for the text now in the field.
function suggestionsCurrent() {
  return suggestedFor !== null && suggestedFor === $('add-journal').value.trim();
}

function showSuggestions(shown) {
  const open = shown && suggested.length > 0 && suggestionsCurrent();
  $('journal-list').hidden = !open;
  $('add-journal').setAttribute('aria-expanded', String(open));
  if (!open) markSuggestion(-1);
}

function chooseSuggestion(index) {
  const field = $('add-journal');
  field.value = suggested[index].abbreviation;
  // The list stays the one the chosen journal came from.
  suggestedFor = field.value.trim();
  showSuggestions(false);
  updateResearchExplainer();
}

function suggestionKeys(event) {
  const open = !$('journal-list').hidden;
  if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
    if (suggested.length === 0 || !suggestionsCurrent()) return;
    event.preventDefault();
    const down = event.key === 'ArrowDown';
    if (!open) showSuggestions(true);
    const count = suggested.length;
    const next = activeSuggestion < 0 ? (down ? 0 : count - 1) : (activeSuggestion + (down ? 1 : count - 1)) % count;
    markSuggestion(next);
  } else if (event.key === 'Enter' && open && activeSuggestion >= 0) {
    event.preventDefault();
    chooseSuggestion(activeSuggestion);
  } else if (event.key === 'Escape' && open) {
    event.preventDefault();
    showSuggestions(false);
    escapeTaken = true;
    setTimeout(() => {
      escapeTaken = false;
    });
  }
}

async function updateResearchExplainer() {
  const journal = $('add-journal').value.trim();
  const keywords = $('add-keywords').value.trim();
  explainerTurn += 1;
  const turn = explainerTurn;
  const name = journal && !keywords ? journal : !journal && keywords ? keywords : '';
  let feed = null;
  if (name) {
    try {
      feed = await ask('journal_feed', { name });
    } catch {
      feed = null;
    }
  }
  if (explainerTurn !== turn) return;
  const ownFeed = journal && !keywords ? feed : null;
  const keywordFeed = !journal && keywords ? feed : null;
  let text;
  if (journal && keywords) text = `New papers in ${journal} about \u201c${keywords}\u201d.`;
  else if (ownFeed) text = `Everything ${ownFeed.title} publishes, straight from ${ownFeed.host}.`;
  else if (journal) text = `Everything ${journal} publishes, through PubMed \u2014 Tavlo has no feed from the journal itself.`;
  else if (keywords) text = `New papers about \u201c${keywords}\u201d, from any journal.`;
  else text = 'Give a journal, some keywords, or both.';
  $('research-explainer').textContent = text;
  const move = $('keyword-journal');
  if (keywordFeed) {
    move.textContent = `Follow the journal ${keywordFeed.title} instead`;
    move.hidden = false;
  } else {
    move.textContent = '';
    move.hidden = true;
  }
}

// Every change of the journal field: answers for any earlier text are
// dropped and the list is emptied at once; the catalogue's matches (no
// network) are asked at once, the whole answer (the NLM Catalog through the
// request gate) once typing pauses.
function journalTyped() {
  const prefix = $('add-journal').value.trim();
  updateResearchExplainer();
  if (prefix === suggestedFor) return;
  suggestionTurn += 1;
  clearTimeout(suggestionTimer);
  fillSuggestions([], prefix);
  showSuggestions(false);
  $('journal-legend').hidden = true;
  wholeAnswer = false;
  if (prefix.length < 3) return;
  const turn = suggestionTurn;
  askSuggestions(prefix, turn, true);
  suggestionTimer = setTimeout(() => askSuggestions(prefix, turn, false), SUGGESTION_PAUSE_MS);
}

async function askSuggestions(prefix, turn, catalogueOnly) {
  let suggestions;
  try {
    suggestions = await ask('journal_suggestions', catalogueOnly ? { prefix, catalogueOnly: true } : { prefix });
  } catch (error) {
    if (turn === suggestionTurn) $('add-error').textContent = errorText(error);
    return;
  }
  // Only the answers for the text now in the field count, and the
  // catalogue's never replaces the whole answer when that came first.
  if (turn !== suggestionTurn || $('add-journal').value.trim() !== prefix) return;
  if (catalogueOnly && wholeAnswer) return;
  wholeAnswer ||= !catalogueOnly;
  fillSuggestions(suggestions, prefix);
  showSuggestions(document.activeElement === $('add-journal'));
  $('journal-legend').hidden = !suggestions.some((suggestion) => suggestion.fromSite);
}

export function bindAddDialog() {
  const addDialog = $('add-dialog');
  const tabs = [...addDialog.querySelectorAll('.tab')];
  const bodies = [...addDialog.querySelectorAll('.tab-body')];

  const journal = $('add-journal');
  const journalList = $('journal-list');
  journal.addEventListener('keydown', suggestionKeys);
  journal.addEventListener('blur', () => showSuggestions(false));
  // A press on a suggestion keeps the focus in the field.
  journalList.addEventListener('mousedown', (event) => event.preventDefault());
  journalList.addEventListener('click', (event) => {
    const option = event.target instanceof Element ? event.target.closest('[data-index]') : null;
    if (option) chooseSuggestion(Number(option.dataset.index));
  });
  addDialog.addEventListener('cancel', (event) => {
    if (escapeTaken) event.preventDefault();
  });
  addDialog.addEventListener('close', cancelAdd);
  // Enter in a field adds, as the Add button does (and not while an add
  // runs); the form's own Enter would close the dialog through Cancel.
  addDialog.addEventListener('keydown', (event) => {
    const field = event.target;
    if (event.key !== 'Enter' || event.isComposing || event.defaultPrevented) return;
    if (!(field instanceof HTMLInputElement) || field.type !== 'text') return;
    event.preventDefault();
    const add = $('add-confirm');
    if (!add.disabled) add.click();
  });

  // The dialog opens with the keyboard in the first field of the tab shown.
  $('add-source').addEventListener('click', () => {
    $('add-error').textContent = '';
    updateResearchExplainer();
    addDialog.showModal();
    const active = tabs.find((tab) => tab.classList.contains('active'));
    $(active !== undefined && active.dataset.tab === 'research' ? 'add-journal' : 'add-address').focus();
  });

  // The tabs are one Tab stop, the chosen one; the arrow keys, Home and End
  // choose another.
  const choose = (tab) => {
    for (const other of tabs) {
      const chosen = other === tab;
      other.classList.toggle('active', chosen);
      other.setAttribute('aria-selected', String(chosen));
      other.tabIndex = chosen ? 0 : -1;
    }
    for (const body of bodies) body.hidden = body.dataset.body !== tab.dataset.tab;
  };
  for (const tab of tabs) tab.addEventListener('click', () => choose(tab));
  addDialog.querySelector('.tabs').addEventListener('keydown', (event) => {
    const at = tabs.indexOf(document.activeElement);
    if (at < 0 || event.altKey || event.ctrlKey || event.metaKey) return;
    const moves = { ArrowLeft: at - 1, ArrowRight: at + 1, Home: 0, End: tabs.length - 1 };
    if (!(event.key in moves)) return;
    event.preventDefault();
    const next = tabs[(moves[event.key] + tabs.length) % tabs.length];
    choose(next);
    next.focus();
  });

  journal.addEventListener('input', () => journalTyped());
  $('add-keywords').addEventListener('input', () => updateResearchExplainer());

  $('keyword-journal').addEventListener('click', () => {
    $('add-journal').value = $('add-keywords').value.trim();
    $('add-keywords').value = '';
    updateResearchExplainer();
  });

  $('add-confirm').addEventListener('click', async () => {
    const active = tabs.find((tab) => tab.classList.contains('active'));
    const research = active !== undefined && active.dataset.tab === 'research';
    const button = $('add-confirm');
    // Where the keyboard was (the button, or the field Enter was pressed in).
    const returnTo = addDialog.contains(document.activeElement) ? document.activeElement : button;
    button.disabled = true;
    button.textContent = 'Adding\u2026';
    $('add-error').textContent = '';
    adding = true;
    addTurn += 1;
    const turn = addTurn;
    // The fields the added source came from are emptied once it is added.
    let command;
    let args;
    let used;
    if (research) {
      const journal = $('add-journal').value.trim();
      const keywords = $('add-keywords').value.trim();
      command = 'add_topic';
      args = { keywords, journal, repository: journal ? 'europePMC' : 'arxiv' };
      used = [$('add-journal'), $('add-keywords')];
    } else {
      command = 'add_source';
      args = { input: $('add-address').value };
      used = [$('add-address')];
    }
    // A cancelled add's answer changes nothing here; the reload after it
    // still shows what the store holds.
    await act(command, args, {
      then: () => {
        if (turn !== addTurn) return;
        adding = false;
        for (const field of used) field.value = '';
        addDialog.close();
        focusIfLost($('add-source'));
      },
      fail: (error) => {
        if (turn === addTurn) $('add-error').textContent = errorText(error);
      },
    });
    if (turn !== addTurn) return;
    adding = false;
    button.disabled = false;
    button.textContent = 'Add';
    if (addDialog.open) focusIfLost(returnTo);
  });
}
