// The page's pure helpers, in Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  failureReason,
  formatDuration,
  formatSize,
  parseAnswer,
  storedNameFromHeader,
  storedNameOf,
} from '../src/logic.js';

test('formatSize switches unit at each power of 1024', () => {
  const cases = [
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'],
    [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'],
    [2147483648, '2.00 GB'],
  ];
  for (const [bytes, text] of cases) assert.equal(formatSize(bytes), text, String(bytes));
});

test('formatDuration rounds up to seconds, then to minutes', () => {
  const texts = { seconds: '{n} s', minutes: '{n} min' };
  const cases = [
    [0, '1 s'],
    [0.2, '1 s'],
    [59, '59 s'],
    [59.5, '1 min'],
    [60, '1 min'],
    [61, '2 min'],
    [3600, '60 min'],
  ];
  for (const [seconds, text] of cases) assert.equal(formatDuration(seconds, texts), text, String(seconds));
});

test('failureReason takes the answer reason first, then what the status says', () => {
  const cases = [
    [507, '{"error":"Disk full","reason":"no_space"}', 'no_space'],
    [500, '{"error":"x","reason":"not_writable"}', 'not_writable'],
    [500, '{"error":"x","reason":"save_failed"}', 'save_failed'],
    [403, '{"error":"x","reason":"cross_site"}', 'cross_site'],
    [507, '', 'no_space'],
    [413, 'Request Entity Too Large', 'too_large'],
    [500, 'Internal Server Error\n', ''],
    [404, '', ''],
    [0, '', ''],
    [500, '{"reason":""}', ''],
    [500, '["no_space"]', ''],
  ];
  for (const [status, body, reason] of cases) assert.equal(failureReason(status, body), reason, `${status} ${body}`);
});

test('parseAnswer and storedNameOf read only what is there', () => {
  assert.equal(parseAnswer('not json'), null);
  assert.equal(parseAnswer('null'), null);
  assert.equal(parseAnswer(undefined), null);
  const ok = parseAnswer('{"count":1,"files":[{"fileName":"a (1).txt","size":3}],"success":true}');
  assert.equal(storedNameOf(ok), 'a (1).txt');
  assert.equal(storedNameOf({ count: 0, files: null, success: true }), '');
  assert.equal(storedNameOf({ files: [{ fileName: 7 }] }), '');
});

test('storedNameFromHeader decodes the name or tells there is none', () => {
  const cases = [
    ['Fot%C3%B3%201%20%281%29.txt', 'Fotó 1 (1).txt'],
    ['notes.txt', 'notes.txt'],
    ['%E0%A4%A', null],
    ['', null],
    [null, null],
  ];
  for (const [value, expected] of cases) assert.equal(storedNameFromHeader(value), expected, String(value));
});
