// Table-driven tests of the feed-mark rules, run by Node's own test runner.
// ui/ has no package.json, so the module is loaded from its text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const source = readFileSync(new URL('../../../ui/marks.js', import.meta.url), 'utf8');
const marks = await import(`data:text/javascript,${encodeURIComponent(source)}`);
const { publisherLogo, monogramColour, monogramLetter, LOGOS, MONOGRAM_COLOURS } = marks;

test('every logo key names one of the nine page files', () => {
  const files = ['science', 'nature', 'nejm', 'lancet', 'annals', 'pnas', 'cellpress', 'aga', 'pubmed'];
  assert.deepEqual([...LOGOS.values()].sort(), [...files].sort());
  for (const key of files) {
    const file = new URL(`../../../ui/logos/${key}.png`, import.meta.url);
    const bytes = readFileSync(file);
    assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', key);
    assert.equal(bytes.readUInt32BE(20), 96, `${key} is 96px tall`);
    assert.equal(bytes[24], 8, `${key} has 8 bits per channel`);
    assert.ok(bytes[25] === 4 || bytes[25] === 6, `${key} has an alpha channel`);
    assert.equal(bytes[28], 0, `${key} is not interlaced`);
  }
});

test('publisherLogo picks a logo by host, with one leading www. removed', () => {
  const cases = [
    ['https://www.thelancet.com/rssfeed/lancet', 'logos/lancet.png'],
    ['https://thelancet.com/rssfeed/laninf', 'logos/lancet.png'],
    ['https://www.nature.com/nm.rss', 'logos/nature.png'],
    ['https://nature.com/srep.rss', 'logos/nature.png'],
    ['https://www.science.org/action/showFeed?type=etoc', 'logos/science.png'],
    ['https://www.nejm.org/action/showFeed', 'logos/nejm.png'],
    ['https://www.acpjournals.org/action/showFeed', 'logos/annals.png'],
    ['https://www.pnas.org/action/showFeed', 'logos/pnas.png'],
    ['https://www.cell.com/cell/current.rss', 'logos/cellpress.png'],
    ['https://www.gastrojournal.org/current.rss', 'logos/aga.png'],
    ['https://pubmed.ncbi.nlm.nih.gov/rss/search/1/', 'logos/pubmed.png'],
    // URL parsing lower-cases the host and drops the port.
    ['HTTPS://WWW.NATURE.COM:443/x', 'logos/nature.png'],
    // Another sub-domain is another host.
    ['https://blogs.nature.com/feed', null],
    ['https://www.www.nature.com/feed', null],
    ['https://nature.com.example/feed', null],
    ['https://example.org/feed', null],
    // A host that is also the name of an object member must not hit.
    ['http://constructor/feed', null],
    ['http://__proto__/feed', null],
    // Not a URL, or nothing at all.
    ['nature.com/feed', null],
    ['', null],
    [null, null],
    [undefined, null],
  ];
  for (const [address, want] of cases) assert.equal(publisherLogo(address), want, String(address));
});

test('publisherLogo gives PubMed topics the PubMed logo and arXiv topics none', () => {
  assert.equal(publisherLogo('tavlo-topic://europePMC?q=sepsis&journal=Lancet'), 'logos/pubmed.png');
  assert.equal(publisherLogo('tavlo-topic://europePMC'), 'logos/pubmed.png');
  assert.equal(publisherLogo('tavlo-topic://arxiv?q=graphs'), null);
  // Both comparisons are exact and case-sensitive.
  assert.equal(publisherLogo('tavlo-topic://europepmc?q=x'), null);
  assert.equal(publisherLogo('TAVLO-TOPIC://europePMC?q=x'), null);
});

test('monogramColour hashes whole code points of the untrimmed title', () => {
  assert.equal(MONOGRAM_COLOURS.length, 8);
  const cases = [
    ['abc', '#d9457a'], // h = 96354, entry 2
    ['', '#2f6fed'],
    [null, '#2f6fed'],
    [undefined, '#2f6fed'],
    ['a', MONOGRAM_COLOURS[97 % 8]],
    // One character outside the BMP counts once, with its full code point.
    ['\u{1F600}', MONOGRAM_COLOURS[0x1f600 % 8]],
    ['\u{1D400}b', MONOGRAM_COLOURS[((0x1d400 * 31 + 98) >>> 0) % 8]],
  ];
  for (const [title, want] of cases) assert.equal(monogramColour(title), want, String(title));
  // Leading blanks change the colour, though not the letter.
  assert.equal(monogramColour('  abc'), MONOGRAM_COLOURS[((32 * 31 + 32) * 29791 + 96354) % 8]);
});

test('monogramColour stays in 32 bits on long titles', () => {
  const title = 'The New England Journal of Medicine: Original Articles and Reviews '.repeat(40);
  let h = 0n;
  for (const ch of title) h = (h * 31n + BigInt(ch.codePointAt(0))) % 4294967296n;
  assert.equal(monogramColour(title), MONOGRAM_COLOURS[Number(h % 8n)]);
  // The same title always gets the same colour.
  assert.equal(monogramColour(title), monogramColour(String(title)));
});

test('monogramLetter is the first code point of the trimmed title, upper-cased', () => {
  const cases = [
    ['nature', 'N'],
    ['   lancet', 'L'],
    ['\u00dfeta', 'SS'], // sharp s upper-cases to two letters
    ['\u{1F600} smiles', '\u{1F600}'],
    ['\u{10428}x', '\u{10400}'], // Deseret small letter, outside the BMP
    ['\u0301e', '\u0301'], // a leading combining mark is the letter, alone
    ['\u3000\u00a0\ufeffk', 'K'], // ideographic space, no-break space and BOM are blanks
    ['', '\u00b7'],
    ['  \t ', '\u00b7'],
    [null, '\u00b7'],
  ];
  for (const [title, want] of cases) assert.equal(monogramLetter(title), want, JSON.stringify(title));
});
