// The page's markup, appearance and feed marks in headless Chromium.
//
// The page files are served from ui/ on 127.0.0.1 with the window's content
// security policy, and the page global is a stub bridge that answers a fixed
// snapshot, so what is checked here is the look of a known library: which
// feeds get a logo, the monogram colours, the theme, palette and layout rules
// and their stored preferences. The bridge through the real dispatcher is
// exercised by the host's own specs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync, existsSync, mkdirSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../../../ui');
const shotDir = process.env.TAVLO_E2E_SHOTS || path.resolve(here, '../../../build/e2e-shots');

const POLICY =
  "default-src 'self'; img-src 'self' https: data:; style-src 'self' 'unsafe-inline'; " +
  "script-src 'self'; connect-src 'self' ipc: http://ipc.localhost";
const TYPES = { '.html': 'text/html', '.css': 'text/css', '.js': 'text/javascript', '.png': 'image/png' };

let server;
let base;
let browser;

before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const file = path.resolve(uiDir, rel);
    if (!file.startsWith(uiDir + path.sep) || !existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    const headers = { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' };
    if (file.endsWith('.html')) headers['content-security-policy'] = POLICY;
    res.writeHead(200, headers);
    res.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}/`;
  assert.ok(base.startsWith('http://127.0.0.1:'));
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server.close(resolve));
});

// ---------------------------------------------------------------------------
// A small library: feeds on logo hosts, topics, and plain feeds.

const svg = (fill) =>
  'data:image/svg+xml,' +
  encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32"><rect width="32" height="32" fill="${fill}"/></svg>`);
// Plain http on another port: the policy blocks it, so it fails to load.
const BLOCKED = 'http://127.0.0.1:9/favicon.png';

const source = (address, title, extra = {}) => ({
  address, title, siteUrl: null, kind: 'web', repository: null, folder: null,
  muted: false, updatedAt: 1, deletedAt: null, ...extra,
});

const SOURCES = [
  source('https://www.thelancet.com/rssfeed/lancet', 'The Lancet'),
  source('https://nature.com/nm.rss', 'Nature Medicine'),
  source('tavlo-topic://europePMC?q=&journal=BMJ', 'BMJ', { kind: 'paper', repository: 'europePMC' }),
  source('tavlo-topic://arxiv?q=graphs', 'graphs', { kind: 'paper', repository: 'arxiv' }),
  source('https://blogs.nature.com/feed', 'abc'),
  source('https://icon.example/feed', 'Icon blog'),
  source('https://broken.example/feed', 'ßtraße notes'),
];

const NOW = Date.now();
const item = (guid, src, extra = {}) => ({
  guid, title: `Article ${guid}`, summary: 'A summary long enough to be clamped in the rows of the stream.',
  content: '', author: '', link: 'https://example.org/a', imageUrl: null, published: NOW - 3600_000,
  isRead: false, isSaved: false, savedAt: null, note: null, doi: null, pmid: null, journal: null,
  pdfUrl: null, citationCount: 0, isOpenAccess: false, sourceAddress: src.address,
  sourceTitle: src.title, sourceIconUrl: null, isPaper: false, updatedAt: 1, deletedAt: null, ...extra,
});

const ITEMS = [
  item('l1', SOURCES[0], { imageUrl: svg('#79a') }),
  item('n1', SOURCES[1]),
  item('b1', SOURCES[2], { isPaper: true, author: 'A One, B Two, C Three, D Four' }),
  item('x1', SOURCES[3], { isPaper: true }),
  item('a1', SOURCES[4], { isRead: true }),
  item('i1', SOURCES[5], { sourceIconUrl: svg('#f0a030') }),
  item('s1', SOURCES[6], { sourceIconUrl: BLOCKED, imageUrl: BLOCKED }),
];

const SNAPSHOT = { sources: SOURCES, items: ITEMS, saved: [], lists: [], syncFolder: null, lastSync: null };

// The page global, before the page script runs. Every command is answered;
// the snapshot is the library above.
function bridgeScript(snapshot) {
  return `
    window.__calls = [];
    window.tavlo = {
      invoke(command, args) {
        window.__calls.push(command);
        if (command === 'snapshot') return Promise.resolve(JSON.parse(${JSON.stringify(JSON.stringify(snapshot))}));
        if (command === 'article') {
          const snap = JSON.parse(${JSON.stringify(JSON.stringify(snapshot))});
          return Promise.resolve(snap.items.find((i) => i.guid === args.guid) || null);
        }
        if (command === 'refresh') return Promise.resolve(0);
        return Promise.resolve(null);
      },
      invokeText(command, args) {
        return this.invoke(command, args).then(
          (value) => JSON.stringify({ ok: true, value: value === undefined ? null : value }),
          (error) => JSON.stringify({ ok: false, error }),
        );
      },
      invokePieces(command, args) {
        return this.invokeText(command, args).then((text) => [text.slice(0, 5), text.slice(5)]);
      },
      pickFolder() { return Promise.resolve(null); },
      whenClosing() {},
      openUrl() { return Promise.resolve(); },
    };`;
}

// Opens the page with the given stored preferences. Every request that is
// not the page's own or a data address is refused and recorded.
async function openPage({ storage = {}, snapshot = SNAPSHOT, colorScheme = 'light', width = 1180, height = 800, script = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme, javaScriptEnabled: script });
  const outside = [];
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (url.startsWith(base) || url.startsWith('data:')) return route.continue();
    outside.push(url);
    return route.abort();
  });
  await context.addInitScript(
    ({ storage }) => {
      if (sessionStorage.getItem('__seeded')) return;
      sessionStorage.setItem('__seeded', '1');
      localStorage.clear();
      for (const [key, value] of Object.entries(storage)) localStorage.setItem(key, value);
    },
    { storage },
  );
  await context.addInitScript(bridgeScript(snapshot));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(base);
  if (script) await page.waitForFunction(() => document.querySelectorAll('#sources .row-button').length > 0);
  return { page, context, outside, errors };
}

const rootVars = (page, names) =>
  page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
  }, names);

// ---------------------------------------------------------------------------
// Page structure.

test('the page file carries no inline script, handler or style', () => {
  const html = readFileSync(path.join(uiDir, 'index.html'), 'utf8');
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)];
  assert.equal(scripts.length, 1);
  assert.match(scripts[0][1], /type="module"/);
  assert.match(scripts[0][1], /src="app\.js"/);
  assert.equal(scripts[0][2].trim(), '');
  assert.doesNotMatch(html, /\son[a-z]+\s*=/i);
  assert.doesNotMatch(html, /\sstyle\s*=/i);
  assert.doesNotMatch(html, /(src|href)="(https?:)?\/\//i);
});

test('before the script runs the page shows its static skeleton', async () => {
  const { page, context } = await openPage({ script: false });
  const ids = [
    'refresh', 'count-today', 'count-all', 'count-saved', 'count-papers', 'new-list', 'lists', 'add-source',
    'sources', 'open-settings', 'sync-status', 'search', 'mark-all', 'unread-only', 'group-today-wrap',
    'group-today', 'stream-title', 'journal-banner', 'journal-banner-text', 'journal-banner-switch', 'list',
    'reader', 'reader-empty', 'article', 'article-source', 'article-title', 'article-author', 'article-pills',
    'listen', 'save', 'open-original', 'open-pubmed', 'add-to-list', 'note', 'save-sheet', 'save-choices',
    'article-body', 'add-dialog', 'add-address', 'add-journal', 'journal-list', 'journal-legend',
    'add-keywords', 'research-explainer', 'keyword-journal', 'add-error', 'add-confirm', 'settings-dialog',
    'sync-folder', 'choose-folder', 'theme-row', 'theme-hint', 'palette-row', 'layout-row', 'layout-hint',
    'settings-error', 'sync-confirm',
  ];
  const missing = await page.evaluate((ids) => ids.filter((id) => !document.getElementById(id)), ids);
  assert.deepEqual(missing, []);

  const facts = await page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    const shown = (el) => getComputedStyle(el).display !== 'none';
    return {
      lang: document.documentElement.lang,
      title: document.title,
      order: [...document.body.children].map((el) => el.id || el.className || el.tagName),
      scopes: [...document.querySelectorAll('.nav')].map((b) => [b.dataset.scope, b.firstChild.textContent]),
      hidden: ['journal-banner', 'article', 'open-pubmed', 'save-sheet', 'journal-legend', 'keyword-journal']
        .filter((id) => shown($(id))),
      researchShown: shown(document.querySelector('[data-body="research"]')),
      activeTab: document.querySelector('.tab.active').dataset.tab,
      checked: [$('unread-only').checked, $('group-today').checked],
      dialogsOpen: [$('add-dialog').open, $('settings-dialog').open],
      settingsLabel: $('open-settings').textContent,
      settingsHeading: document.querySelector('#settings-dialog h3').textContent,
      streamTitle: $('stream-title').textContent,
      emptyNote: $('reader-empty').innerText,
      submitButtons: [...document.querySelectorAll('dialog button')]
        .filter((b) => b.type === 'submit')
        .map((b) => b.textContent),
      actions: [...document.querySelectorAll('.article-actions button')].map((b) => b.id),
      placeholder: $('add-address').placeholder,
    };
  });
  assert.equal(facts.lang, 'en');
  assert.equal(facts.title, 'Tavlo');
  assert.deepEqual(facts.order.slice(0, 3), ['app', 'add-dialog', 'settings-dialog']);
  assert.equal(facts.order.at(-1), 'SCRIPT');
  assert.deepEqual(facts.scopes, [['today', 'Today'], ['all', 'All articles'], ['saved', 'Saved'], ['papers', 'Papers']]);
  assert.deepEqual(facts.hidden, [], 'elements that start hidden are not displayed');
  assert.equal(facts.researchShown, false);
  assert.equal(facts.activeTab, 'web');
  assert.deepEqual(facts.checked, [true, true]);
  assert.deepEqual(facts.dialogsOpen, [false, false]);
  assert.equal(facts.settingsLabel, 'Sync & settings');
  assert.equal(facts.settingsHeading, 'Sync & settings');
  assert.equal(facts.streamTitle, 'Today');
  assert.match(facts.emptyNote, /^Nothing open\s+Pick something on the left\. Everything downloaded is readable with no connection\.$/);
  assert.deepEqual(facts.submitButtons, ['Cancel', 'Close'], 'only Cancel and Close submit their forms');
  assert.deepEqual(facts.actions, ['listen', 'save', 'open-original', 'open-pubmed', 'add-to-list', 'note']);
  assert.match(facts.placeholder, /^[a-z0-9.-]+\.[a-z]+, or the article you were reading$/);
  await context.close();
});

test('Enter in an add-dialog field adds; in the settings dialog it closes through Close; the tabs and the choices leave it open', async () => {
  const { page, context } = await openPage();
  await page.click('#add-source');
  assert.equal(await page.evaluate(() => document.getElementById('add-dialog').open), true);
  await page.click('.tab[data-tab="research"]');
  assert.equal(await page.evaluate(() => document.getElementById('add-dialog').open), true);
  await page.fill('#add-keywords', 'sepsis');
  await page.press('#add-keywords', 'Enter');
  // This bridge answers every add: the dialog closes after it, the field emptied.
  await page.waitForFunction(() => !document.getElementById('add-dialog').open);
  assert.equal(await page.inputValue('#add-keywords'), '');
  assert.equal(await page.evaluate(() => window.__calls.includes('add_topic')), true);

  await page.click('#open-settings');
  await page.press('#sync-folder', 'Enter');
  await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
  assert.equal(await page.evaluate(() => window.__calls.includes('sync_now')), false);

  await page.click('#open-settings');
  await page.click('#theme-row .choice[data-choice="sepia"]');
  await page.click('#palette-row button[data-palette="teal"]');
  assert.equal(await page.evaluate(() => document.getElementById('settings-dialog').open), true);
  await page.click('#settings-dialog menu button:first-child');
  await page.waitForFunction(() => !document.getElementById('settings-dialog').open);
  assert.equal(await page.evaluate(() => window.__calls.includes('sync_now')), false);
  await context.close();
});

test('the save sheet and the journal banner stay hidden in every theme and layout', async () => {
  const { page, context } = await openPage();
  for (const theme of ['system', 'light', 'dark', 'sepia', 'black']) {
    for (const layout of ['titles', 'comfortable', 'cards', 'magazine']) {
      const shown = await page.evaluate(
        ({ theme, layout }) => {
          const root = document.documentElement;
          root.dataset.theme = theme;
          root.dataset.layout = layout;
          document.getElementById('article').hidden = false;
          return ['save-sheet', 'journal-banner', 'open-pubmed'].filter(
            (id) => getComputedStyle(document.getElementById(id)).display !== 'none',
          );
        },
        { theme, layout },
      );
      assert.deepEqual(shown, [], `${theme} ${layout}`);
    }
  }
  // Shown again, they are laid out as columns.
  const displays = await page.evaluate(() =>
    ['save-sheet', 'journal-banner'].map((id) => {
      const el = document.getElementById(id);
      el.hidden = false;
      const style = getComputedStyle(el);
      return `${style.display} ${style.flexDirection}`;
    }),
  );
  assert.deepEqual(displays, ['flex column', 'flex column']);
  await context.close();
});

// ---------------------------------------------------------------------------
// Themes, palettes and layouts.

const PAPER = ['--bg', '--panel', '--sidebar', '--text', '--muted', '--line'];
const LIGHT = ['#f7f8fa', '#ffffff', '#f0f2f6', '#14161c', '#61667a', '#e1e4ec'];
const DARK = ['#0d0f15', '#14171f', '#101319', '#eceef4', '#9aa0b2', '#242835'];
const SEPIA = ['#f5eddc', '#f5eddc', '#efe5d0', '#3b2f22', '#6e5e4b', '#d6c6a8'];
const BLACK = ['#000000', '#000000', '#0a0a0a', '#e8e8e8', '#9a9a9a', '#1f1f1f'];

// The accent in use, as the page's own colour for it.
const accentOf = (page) =>
  page.evaluate(() => {
    const probe = document.createElement('div');
    probe.style.color = 'var(--accent)';
    document.body.append(probe);
    const unread = document.createElement('div');
    unread.style.color = 'var(--unread)';
    document.body.append(unread);
    const answer = [getComputedStyle(probe).color, getComputedStyle(unread).color];
    probe.remove();
    unread.remove();
    return answer;
  });
const rgb = (hex) => `rgb(${[1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16)).join(', ')})`;

test('each theme gives its paper and its accent, whatever the system prefers', async () => {
  const rows = [
    ['light', 'light', LIGHT, '#2861e5'],
    ['dark', 'dark', DARK, '#7fa0ff'],
    ['sepia', 'light', SEPIA, '#2861e5'],
    ['black', 'dark', BLACK, '#7fa0ff'],
  ];
  for (const scheme of ['light', 'dark']) {
    const { page, context } = await openPage({ colorScheme: scheme });
    for (const [theme, colorScheme, paper, accent] of rows) {
      await page.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      const vars = await rootVars(page, PAPER);
      assert.deepEqual(PAPER.map((n) => vars[n]), paper, `${theme} on a ${scheme} system`);
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme), colorScheme);
      assert.deepEqual(await accentOf(page), [rgb(accent), rgb(accent)], `${theme} accent on a ${scheme} system`);
    }
    await context.close();
  }
});

test('Automatic, and no theme at all, follow the system live', async () => {
  const { page, context } = await openPage({ colorScheme: 'light' });
  assert.equal(await page.getAttribute('html', 'data-theme'), 'system');
  assert.equal((await rootVars(page, ['--bg']))['--bg'], '#f7f8fa');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal((await rootVars(page, ['--bg']))['--bg'], '#0d0f15');
  assert.deepEqual(await accentOf(page), [rgb('#7fa0ff'), rgb('#7fa0ff')]);
  await page.click('#open-settings');
  assert.equal(await page.textContent('#theme-hint'), 'Follows the system, which is set to dark right now.');
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForFunction(
    () => document.getElementById('theme-hint').textContent === 'Follows the system, which is set to light right now.',
  );
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal((await rootVars(page, ['--bg']))['--bg'], '#0d0f15');
  await context.close();
});

test('each palette gives its pair of accents; an unknown name keeps blue', async () => {
  const pairs = {
    blue: ['#2861e5', '#7fa0ff'], teal: ['#00696d', '#4fd8de'], forest: ['#2e6b3f', '#8ed89f'],
    plum: ['#7a3e9d', '#dcb4ff'], rose: ['#a83250', '#ffb1c2'], amber: ['#8a5100', '#ffb868'],
    slate: ['#44617b', '#acc9e7'], nosuch: ['#2861e5', '#7fa0ff'],
  };
  const { page, context } = await openPage();
  for (const [name, [light, dark]] of Object.entries(pairs)) {
    await page.evaluate((n) => { document.documentElement.dataset.palette = n; }, name);
    const vars = await rootVars(page, ['--accent-light', '--accent-dark']);
    assert.deepEqual([vars['--accent-light'], vars['--accent-dark']], [light, dark], name);
    await page.evaluate(() => { document.documentElement.dataset.theme = 'sepia'; });
    assert.deepEqual(await accentOf(page), [rgb(light), rgb(light)], `${name} on sepia`);
    await page.evaluate(() => { document.documentElement.dataset.theme = 'black'; });
    assert.deepEqual(await accentOf(page), [rgb(dark), rgb(dark)], `${name} on black`);
  }
  await context.close();
});

test('empty storage starts Automatic, blue and Comfortable, and stores two of them', async () => {
  const { page, context, outside, errors } = await openPage();
  const root = await page.evaluate(() => ({ ...document.documentElement.dataset }));
  assert.deepEqual(root, { palette: 'blue', theme: 'system', layout: 'comfortable' });
  const stored = await page.evaluate(() => [
    localStorage.getItem('tavlo.theme'), localStorage.getItem('tavlo.palette'), localStorage.getItem('tavlo.layout'),
  ]);
  assert.deepEqual(stored, ['system', 'blue', null]);
  assert.equal(await page.getAttribute('#list', 'data-layout'), 'comfortable');
  const streamWidth = await page.evaluate(() => document.querySelector('.stream').getBoundingClientRect().width);
  assert.equal(streamWidth, 380);
  assert.deepEqual(outside, []);
  assert.deepEqual(errors, []);
  await context.close();
});

test('stored choices are applied before the library is drawn, odd values mended as they should be', async () => {
  const cases = [
    [{ 'tavlo.theme': 'dark', 'tavlo.palette': 'rose', 'tavlo.layout': 'magazine' },
      { theme: 'dark', palette: 'rose', layout: 'magazine' }, ['dark', 'rose', 'magazine']],
    // A theme this build does not offer becomes Automatic and is written back;
    // an unknown layout gives Comfortable and stays stored as it was; an
    // unknown palette is kept on the root and in storage.
    [{ 'tavlo.theme': 'neon', 'tavlo.palette': 'mauve', 'tavlo.layout': 'grid' },
      { theme: 'system', palette: 'mauve', layout: 'comfortable' }, ['system', 'mauve', 'grid']],
  ];
  for (const [storage, want, stored] of cases) {
    const { page, context } = await openPage({ storage });
    const root = await page.evaluate(() => ({ ...document.documentElement.dataset }));
    assert.deepEqual(root, want);
    assert.deepEqual(
      await page.evaluate(() => ['tavlo.theme', 'tavlo.palette', 'tavlo.layout'].map((k) => localStorage.getItem(k))),
      stored,
    );
    const selectedSwatches = await page.$$eval('#palette-row button.selected', (b) => b.map((x) => x.dataset.palette));
    assert.deepEqual(selectedSwatches, want.palette === 'mauve' ? [] : [want.palette]);
    if (want.palette === 'mauve') {
      const vars = await rootVars(page, ['--accent-light', '--accent-dark']);
      assert.deepEqual([vars['--accent-light'], vars['--accent-dark']], ['#2861e5', '#7fa0ff']);
    }
    await context.close();
  }
});

test('choices in the settings dialog move the mark, store the value and leave the dialog open', async () => {
  const { page, context } = await openPage();
  await page.click('#open-settings');
  const swatches = await page.$$eval('#palette-row button', (b) =>
    b.map((x) => [x.dataset.palette, x.type, getComputedStyle(x).backgroundColor]),
  );
  assert.deepEqual(swatches.map((s) => s[0]), ['blue', 'teal', 'forest', 'plum', 'rose', 'amber', 'slate']);
  assert.ok(swatches.every((s) => s[1] === 'button'));
  await page.click('#palette-row button[data-palette="forest"]');
  await page.click('#theme-row .choice[data-choice="black"]');
  await page.click('#layout-row .choice[data-choice="titles"]');
  const after = await page.evaluate(() => ({
    open: document.getElementById('settings-dialog').open,
    root: { ...document.documentElement.dataset },
    stored: ['tavlo.theme', 'tavlo.palette', 'tavlo.layout'].map((k) => localStorage.getItem(k)),
    selected: [...document.querySelectorAll('#settings-dialog .selected')].map((b) => b.dataset.choice || b.dataset.palette),
    ring: getComputedStyle(document.querySelector('#palette-row .selected')).borderTopColor,
    list: document.getElementById('list').dataset.layout,
  }));
  assert.equal(after.open, true);
  assert.deepEqual(after.root, { palette: 'forest', theme: 'black', layout: 'titles' });
  assert.deepEqual(after.stored, ['black', 'forest', 'titles']);
  assert.deepEqual(after.selected.sort(), ['black', 'forest', 'titles']);
  assert.equal(after.ring, rgb('#e8e8e8'), "the selected swatch's ring is the text colour");
  assert.equal(after.list, 'titles');
  // Swatches show the light accents in every theme.
  assert.equal(
    await page.$eval('#palette-row button[data-palette="forest"]', (b) => getComputedStyle(b).backgroundColor),
    rgb('#2e6b3f'),
  );
  await context.close();
});

test('the stream column grows with the layout and the reader takes the rest', async () => {
  const rows = [['comfortable', 380], ['titles', 420], ['cards', 440], ['magazine', 560]];
  const { page, context } = await openPage({ width: 1400 });
  for (const [layout, max] of rows) {
    await page.evaluate((l) => { document.documentElement.dataset.layout = l; }, layout);
    const [sidebar, stream, reader] = await page.evaluate(() =>
      ['.sidebar', '.stream', '.reader'].map((s) => document.querySelector(s).getBoundingClientRect().width),
    );
    assert.deepEqual([sidebar, stream, reader], [240, max, 1400 - 240 - max], layout);
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-layout'));
  assert.equal(await page.evaluate(() => document.querySelector('.stream').getBoundingClientRect().width), 380);
  // The body never scrolls; the panes do.
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).overflow), 'hidden');
  await context.close();
  // At the smallest window the stream gives way below its minimum, so that
  // the reader keeps room for an article.
  const small = await openPage({ width: 720, height: 520 });
  await small.page.evaluate(() => { document.documentElement.dataset.layout = 'magazine'; });
  const [stream, reader] = await small.page.evaluate(() =>
    ['.stream', '.reader'].map((s) => document.querySelector(s).getBoundingClientRect().width),
  );
  assert.ok(stream < 380 && reader >= 320, JSON.stringify([stream, reader]));
  await small.context.close();
});

test('Magazine lays articles and Today groups two to a row', async () => {
  const { page, context } = await openPage({ storage: { 'tavlo.layout': 'magazine', 'tavlo.groupToday': 'false' } });
  await page.waitForSelector('#list .entry.tile');
  const tops = await page.$$eval('#list .entry.tile', (t) => t.slice(0, 4).map((x) => Math.round(x.getBoundingClientRect().top)));
  assert.equal(tops[0], tops[1]);
  assert.ok(tops[2] > tops[1]);
  assert.equal(tops[2], tops[3]);
  // A tile whose picture failed shows the feed's mark on its tinted area.
  await page.waitForFunction(() => !document.querySelector('#list .entry.tile[data-guid="s1"] img.tile-picture'));
  assert.equal(await page.$$eval('#list .entry.tile[data-guid="s1"] .tile-top .source-mark.monogram', (m) => m.length), 1);
  await page.check('#group-today');
  await page.waitForSelector('#list .feed-group');
  const groupTops = await page.$$eval('#list .feed-group', (g) => g.slice(0, 2).map((x) => Math.round(x.getBoundingClientRect().top)));
  assert.equal(groupTops[0], groupTops[1]);
  await context.close();
});

// ---------------------------------------------------------------------------
// Feed marks.

test('publisher feeds get their logo chip, others a coloured monogram', async () => {
  const { page, context, outside } = await openPage();
  // The blocked favicon is removed, which uncovers its letter.
  await page.waitForFunction(() => !document.querySelector('#sources [data-source="https://broken.example/feed"] img.favicon'));
  await page.waitForFunction(() => {
    const img = document.querySelector('#sources .source-mark.logo img');
    return img && img.complete && img.naturalWidth > 0;
  });
  const marks = await page.$$eval('#sources .row-button.feed', (rows) =>
    rows.map((row) => {
      const mark = row.querySelector('.source-mark');
      const img = mark.querySelector('img');
      const box = mark.getBoundingClientRect();
      return {
        address: row.dataset.source,
        kind: mark.classList.contains('logo') ? 'logo' : 'monogram',
        src: img ? img.getAttribute('src') : null,
        letter: mark.classList.contains('monogram') ? mark.firstChild.textContent : null,
        background: getComputedStyle(mark).backgroundColor,
        size: [Math.round(box.width), Math.round(box.height)],
        favicon: img && img.classList.contains('favicon') ? img.getBoundingClientRect().width : null,
      };
    }),
  );
  const by = Object.fromEntries(marks.map((m) => [m.address, m]));
  const logo = (address, file) => {
    const m = by[address];
    assert.equal(m.kind, 'logo', address);
    assert.equal(m.src, file);
    assert.equal(m.background, 'rgb(255, 255, 255)');
    assert.deepEqual(m.size, [54, 20], 'a logo chip in a feed row is 54 by 20');
  };
  logo('https://www.thelancet.com/rssfeed/lancet', 'logos/lancet.png');
  logo('https://nature.com/nm.rss', 'logos/nature.png');
  logo('tavlo-topic://europePMC?q=&journal=BMJ', 'logos/pubmed.png');
  const mono = (address, letter, colour) => {
    const m = by[address];
    assert.equal(m.kind, 'monogram', address);
    assert.equal(m.letter, letter);
    assert.equal(m.background, rgb(colour));
    assert.deepEqual(m.size, [22, 22]);
  };
  mono('tavlo-topic://arxiv?q=graphs', 'G', '#1f8fa8');
  mono('https://blogs.nature.com/feed', 'A', '#d9457a');
  mono('https://broken.example/feed', 'SS', '#e07a2f');
  assert.equal(by['https://broken.example/feed'].src, null, 'the failed favicon is gone');
  assert.equal(by['https://icon.example/feed'].favicon, 22, 'a favicon that loads covers the whole monogram');
  // A logo feed never asks for a favicon, and nothing left the machine.
  assert.deepEqual(outside.filter((u) => !u.startsWith('http://127.0.0.1:9/')), []);
  await context.close();
});

test('marks take their size from where they stand', async () => {
  const { page, context } = await openPage({ storage: { 'tavlo.layout': 'comfortable' } });
  await page.waitForSelector('#list .feed-group');
  const heads = await page.$$eval('#list .feed-group-head .source-mark', (m) =>
    m.map((x) => [x.classList.contains('logo') ? 'logo' : 'monogram', Math.round(x.getBoundingClientRect().width), Math.round(x.getBoundingClientRect().height)]),
  );
  assert.ok(heads.some(([k, w, h]) => k === 'logo' && w === 78 && h === 24), JSON.stringify(heads));
  assert.ok(heads.some(([k, w, h]) => k === 'monogram' && w === 22 && h === 24), JSON.stringify(heads));
  await page.click('#list .feed-peek[data-guid="l1"]');
  await page.waitForSelector('#article:not([hidden])');
  const reader = await page.$eval('#article-source .source-mark', (x) => [x.className, Math.round(x.getBoundingClientRect().width), Math.round(x.getBoundingClientRect().height)]);
  assert.deepEqual(reader, ['source-mark logo', 70, 22]);
  await context.close();
});

// ---------------------------------------------------------------------------
// Pane styles.

test('long names are cut on one line, the head stays in view, and the article keeps to its column', async () => {
  const many = SOURCES.concat(Array.from({ length: 30 }, (_, i) => source(`https://many${i}.example/feed`, `Feed ${i}`)));
  const lists = Array.from({ length: 20 }, (_, i) => ({
    name: i === 0 ? 'A reading list whose name is far longer than the sidebar is wide' : `List ${i}`,
    createdAt: i, items: i === 0 ? ['l1'] : [], updatedAt: 1, deletedAt: null,
  }));
  // The first article's body holds a wide picture and a long preformatted line.
  const wide =
    '<p><img width="2000" height="500" src="data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%222000%22 height=%22500%22/%3E"></p>' +
    '<pre>' + 'x'.repeat(400) + '</pre>';
  const longItems = ITEMS.map((i) => (i.guid === 'l1' ? { ...i, content: wide } : i))
    .concat(Array.from({ length: 30 }, (_, i) => item(`m${i}`, many[7 + i])));
  const { page, context } = await openPage({
    snapshot: { ...SNAPSHOT, sources: many, items: longItems, lists },
    storage: { 'tavlo.groupToday': 'false' },
    width: 1400,
  });
  const row = await page.$eval('#lists .row-button', (b) => {
    const title = b.querySelector('.title');
    const count = b.querySelector('.count');
    const style = getComputedStyle(title);
    return {
      oneLine: title.getBoundingClientRect().height < 24,
      cut: style.textOverflow === 'ellipsis' && title.scrollWidth > title.clientWidth,
      countAtEnd: Math.round(b.getBoundingClientRect().right - count.getBoundingClientRect().right),
    };
  });
  assert.deepEqual(row, { oneLine: true, cut: true, countAtEnd: 8 });

  // The stream's head stays at the top while the rows scroll under it.
  await page.evaluate(() => { document.querySelector('.stream').scrollTop = 600; });
  const head = await page.evaluate(() => {
    const stream = document.querySelector('.stream');
    return [stream.scrollTop > 0, Math.round(document.querySelector('.stream-head').getBoundingClientRect().top)];
  });
  assert.deepEqual(head, [true, 0]);

  // That article body, with its wide picture and long preformatted line.
  await page.click('#list [data-guid="l1"]');
  await page.waitForSelector('#article-body pre');
  const body = await page.evaluate(() => {
    const article = document.getElementById('article');
    const bodyEl = document.getElementById('article-body');
    const img = bodyEl.shadowRoot.querySelector('img').getBoundingClientRect();
    const pre = bodyEl.shadowRoot.querySelector('pre');
    const reader = document.getElementById('reader');
    return {
      article: Math.round(article.getBoundingClientRect().width),
      imgFits: img.width <= bodyEl.getBoundingClientRect().width + 0.5,
      kept: Math.round((img.width / img.height) * 10) / 10,
      preScrolls: pre.scrollWidth > pre.clientWidth && getComputedStyle(pre).overflowX === 'auto',
      paneStill: reader.scrollWidth <= reader.clientWidth,
    };
  });
  assert.deepEqual(body, { article: 720, imgFits: true, kept: 4, preScrolls: true, paneStill: true });

  // With many lists the save sheet stops at 260px and scrolls inside itself.
  await page.click('#save');
  const sheet = await page.$eval('#save-sheet', (el) => [Math.round(el.getBoundingClientRect().height), el.scrollHeight > el.clientHeight]);
  assert.deepEqual(sheet, [260, true]);
  await context.close();
});

test('a selected sidebar row shows white text and a white count on the accent', async () => {
  const { page, context } = await openPage();
  await page.click('#sources [data-source="https://icon.example/feed"]');
  const colours = await page.$eval('#sources .row-button.selected', (b) => [
    getComputedStyle(b).backgroundColor, getComputedStyle(b).color, getComputedStyle(b.querySelector('.count')).color,
  ]);
  assert.deepEqual(colours, [rgb('#2861e5'), 'rgb(255, 255, 255)', 'rgb(255, 255, 255)']);
  await context.close();
});

// ---------------------------------------------------------------------------
// A look at the whole window, for a person to check.

test('screenshots of the window in each layout and a dark theme', async () => {
  mkdirSync(shotDir, { recursive: true });
  const shots = [
    ['comfortable-light', { 'tavlo.layout': 'comfortable', 'tavlo.theme': 'light', 'tavlo.groupToday': 'false' }, 'light'],
    ['grouped-dark', { 'tavlo.layout': 'cards', 'tavlo.theme': 'dark', 'tavlo.palette': 'teal' }, 'light'],
    ['magazine-sepia', { 'tavlo.layout': 'magazine', 'tavlo.theme': 'sepia', 'tavlo.groupToday': 'false', 'tavlo.palette': 'rose' }, 'light'],
    ['titles-system-dark', { 'tavlo.layout': 'titles', 'tavlo.groupToday': 'false' }, 'dark'],
  ];
  for (const [name, storage, colorScheme] of shots) {
    const { page, context } = await openPage({ storage, colorScheme });
    await page.click('#list [data-guid="b1"]');
    await page.waitForSelector('#article:not([hidden])');
    await page.click('#save');
    await page.screenshot({ path: path.join(shotDir, `${name}.png`) });
    await context.close();
  }
  const { page, context } = await openPage();
  await page.click('#open-settings');
  await page.screenshot({ path: path.join(shotDir, 'settings.png') });
  await context.close();
});
