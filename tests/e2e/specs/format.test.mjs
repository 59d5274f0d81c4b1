// The page's formatting helpers, run by Node's own test runner. ui/ has no
// package.json, so the modules are loaded from their text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';

const text = (name) => readFileSync(new URL(`../../../ui/${name}`, import.meta.url), 'utf8');
const marks = `data:text/javascript,${encodeURIComponent(text('marks.js'))}`;
const { localDateTime } = await import(
  `data:text/javascript,${encodeURIComponent(text('format.js').replace("'./marks.js'", JSON.stringify(marks)))}`
);

test("the reader's date and time read as toLocaleString reads them, a time that is no date too", () => {
  const times = [
    0,
    Date.UTC(2026, 11, 17, 9, 5, 7),
    Date.UTC(1999, 0, 1, 23, 59, 59, 999),
    -1,
    8.64e15, // the last time a date can hold
    8.64e15 + 1,
    Number.NaN,
    undefined,
    null,
    '2026-12-17T09:05:07Z',
    'not a date',
  ];
  for (const time of times) {
    assert.equal(localDateTime(time), new Date(time).toLocaleString(), String(time));
  }
  // The formatter is made once and kept: a second reading is the same.
  assert.equal(localDateTime(0), new Date(0).toLocaleString());
});
