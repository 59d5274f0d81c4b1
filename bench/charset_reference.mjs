// Writes what a browser's TextDecoder makes of every byte sequence that
// tells the legacy encodings apart, so that charset_compare can set the
// program's own decoders beside it. Run by hand:
//
//   node bench/charset_reference.mjs OUT_DIR
//   build/release/bench/charset_compare OUT_DIR
//
// For each encoding it writes NAME.in (the probes, each followed by a line
// feed, or by the line feed's code unit in UTF-16) and NAME.out (the
// browser's reading as UTF-8, the byte-order mark kept).

import { createRequire } from 'node:module';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const require = createRequire(new URL('../tests/e2e/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const out = process.argv[2];
if (!out) {
  console.error('usage: node bench/charset_reference.mjs OUT_DIR');
  process.exit(2);
}
mkdirSync(out, { recursive: true });

const LF = 0x0a;

function singles() {
  const b = [];
  for (let x = 0; x < 256; x += 1) if (x !== LF) b.push(x, LF);
  return b;
}

function pairs(leadFrom, trailFrom) {
  const b = [];
  for (let lead = leadFrom; lead < 256; lead += 1)
    for (let trail = trailFrom; trail < 256; trail += 1) if (trail !== LF) b.push(lead, trail, LF);
  return b;
}

function eucJp() {
  const b = pairs(0x80, 0x40);
  for (let x = 0xa1; x < 0xff; x += 1) for (let y = 0xa1; y < 0xff; y += 1) b.push(0x8f, x, y, LF);
  return b;
}

function gb18030() {
  const b = pairs(0x80, 0x40);
  for (let a = 0x81; a < 0xff; a += 1)
    for (let c = 0x30; c < 0x3a; c += 1)
      for (let d = 0x81; d < 0xff; d += 1) for (let e = 0x30; e < 0x3a; e += 1) b.push(a, c, d, e, LF);
  return b;
}

function iso2022jp() {
  const b = [];
  const esc = (...x) => b.push(0x1b, ...x);
  for (let x = 0x21; x < 0x7f; x += 1)
    for (let y = 0x21; y < 0x7f; y += 1) {
      esc(0x24, 0x42); // ESC $ B: JIS X 0208
      b.push(x, y);
      esc(0x28, 0x42); // ESC ( B: ASCII
      b.push(LF);
    }
  for (let x = 0x21; x < 0x7f; x += 1) {
    esc(0x28, 0x4a); // ESC ( J: Roman
    b.push(x);
    esc(0x28, 0x42);
    b.push(LF);
  }
  for (let x = 0x21; x < 0x7f; x += 1) {
    esc(0x28, 0x49); // ESC ( I: katakana
    b.push(x);
    esc(0x28, 0x42);
    b.push(LF);
  }
  return b;
}

function utf16(bigEndian) {
  const b = [];
  const unit = (u) => (bigEndian ? b.push(u >> 8, u & 0xff) : b.push(u & 0xff, u >> 8));
  for (let u = 0; u < 0x10000; u += 1)
    if (u !== LF) {
      unit(u);
      unit(LF);
    }
  for (const [hi, lo] of [[0xd800, 0xdc00], [0xdbff, 0xdfff], [0xd83d, 0xde00], [0xdc00, 0xd800]]) {
    unit(hi);
    unit(lo);
    unit(LF);
  }
  unit(0x41);
  b.push(0x42); // an odd byte at the end
  return b;
}

const single = [
  'IBM866', 'ISO-8859-2', 'ISO-8859-3', 'ISO-8859-4', 'ISO-8859-5', 'ISO-8859-6', 'ISO-8859-7', 'ISO-8859-8',
  'ISO-8859-8-I', 'ISO-8859-10', 'ISO-8859-13', 'ISO-8859-14', 'ISO-8859-15', 'ISO-8859-16', 'KOI8-R', 'KOI8-U',
  'macintosh', 'windows-874', 'windows-1250', 'windows-1251', 'windows-1252', 'windows-1253', 'windows-1254',
  'windows-1255', 'windows-1256', 'windows-1257', 'windows-1258', 'x-mac-cyrillic', 'x-user-defined',
];
const probes = Object.fromEntries(single.map((name) => [name, singles()]));
probes['UTF-8'] = [...singles(), ...pairs(0xc0, 0x40)];
probes.GBK = pairs(0x80, 0x40);
probes.gb18030 = gb18030();
probes.Big5 = pairs(0x80, 0x40);
probes['EUC-KR'] = pairs(0x80, 0x40);
probes.Shift_JIS = pairs(0x80, 0x40);
probes['EUC-JP'] = eucJp();
probes['ISO-2022-JP'] = iso2022jp();
probes['UTF-16LE'] = utf16(false);
probes['UTF-16BE'] = utf16(true);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
});
try {
  const page = await browser.newPage();
  for (const [name, bytes] of Object.entries(probes)) {
    const input = Buffer.from(bytes);
    const text = await page.evaluate(
      ([label, base64]) => {
        const raw = atob(base64);
        const data = new Uint8Array(raw.length);
        for (let i = 0; i < raw.length; i += 1) data[i] = raw.charCodeAt(i);
        return new TextDecoder(label, { ignoreBOM: true }).decode(data);
      },
      [name, input.toString('base64')],
    );
    writeFileSync(join(out, `${name}.in`), input);
    writeFileSync(join(out, `${name}.out`), Buffer.from(text, 'utf8'));
    console.log(`${name}: ${input.length} bytes in, ${text.length} code units out`);
  }
} finally {
  await browser.close();
}
