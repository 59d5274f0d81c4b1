// The add dialog: a web address, or a journal and keywords for research.

import { $, call, escape, errorText, reload } from './page.js';

let suggestionTurn = 0;
let explainerTurn = 0;

async function updateResearchExplainer() {
  const journal = $('add-journal').value.trim();
  const keywords = $('add-keywords').value.trim();
  explainerTurn += 1;
  const turn = explainerTurn;
  const name = journal && !keywords ? journal : !journal && keywords ? keywords : '';
  let feed = null;
  if (name) {
    try {
      feed = await call('journal_feed', { name });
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

export function bindAddDialog() {
  const addDialog = $('add-dialog');
  const tabs = [...addDialog.querySelectorAll('.tab')];
  const bodies = [...addDialog.querySelectorAll('.tab-body')];

  $('add-source').addEventListener('click', () => {
    $('add-error').textContent = '';
    updateResearchExplainer();
    addDialog.showModal();
  });

  for (const tab of tabs) {
    tab.addEventListener('click', () => {
      for (const other of tabs) other.classList.toggle('active', other === tab);
      for (const body of bodies) body.hidden = body.dataset.body !== tab.dataset.tab;
    });
  }

  $('add-journal').addEventListener('input', async () => {
    const prefix = $('add-journal').value.trim();
    updateResearchExplainer();
    if (prefix.length < 3) return;
    suggestionTurn += 1;
    const turn = suggestionTurn;
    let suggestions;
    try {
      suggestions = await call('journal_suggestions', { prefix });
    } catch {
      return;
    }
    if (suggestionTurn !== turn) return;
    $('journal-list').innerHTML = suggestions
      .map((suggestion) => {
        const label = suggestion.fromSite ? `${suggestion.title} \u2014 from ${suggestion.fromSite}` : suggestion.title;
        return `<option value="${escape(suggestion.abbreviation)}" label="${escape(label)}"></option>`;
      })
      .join('');
    $('journal-legend').hidden = !suggestions.some((suggestion) => suggestion.fromSite);
  });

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
    button.disabled = true;
    button.textContent = 'Adding\u2026';
    $('add-error').textContent = '';
    try {
      if (research) {
        const journal = $('add-journal').value.trim();
        const keywords = $('add-keywords').value.trim();
        await call('add_topic', { keywords, journal, repository: journal ? 'europePMC' : 'arxiv' });
        $('add-journal').value = '';
        $('add-keywords').value = '';
      } else {
        await call('add_source', { input: $('add-address').value });
        $('add-address').value = '';
      }
      addDialog.close();
      await reload();
    } catch (error) {
      $('add-error').textContent = errorText(error);
    }
    button.disabled = false;
    button.textContent = 'Add';
  });
}
