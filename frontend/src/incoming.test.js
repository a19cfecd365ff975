import { describe, expect, it } from 'vitest';
import { applyProgress, groupIncoming, phoneTitle, progressPercent, progressText, timeLeftText } from './incoming.js';
import { text } from './texts.js';

const MB = 1024 * 1024;
const event = (id, fields = {}) => ({
  id,
  fileName: `${id}.jpg`,
  device: 'iPhone · Safari',
  ip: '192.168.77.2',
  received: 0,
  total: 10 * MB,
  bytesPerSecond: 0,
  secondsLeft: -1,
  phase: 'receiving',
  ...fields,
});
const replay = (events) => events.reduce(applyProgress, new Map());

describe('applyProgress and groupIncoming', () => {
  it.each([
    ['one upload shows', [event('a')], [['192.168.77.2', ['a']]]],
    ['a later event replaces the row', [event('a'), event('a', { received: MB })], [['192.168.77.2', ['a']]]],
    ['done drops the row', [event('a'), event('b'), event('a', { phase: 'done' })], [['192.168.77.2', ['b']]]],
    ['done of an unknown upload changes nothing', [event('a'), event('z', { phase: 'done' })], [['192.168.77.2', ['a']]]],
    ['paused keeps the row', [event('a', { phase: 'paused' })], [['192.168.77.2', ['a']]]],
    [
      'two phones are two groups, in order of appearance',
      [event('a', { ip: '192.168.77.3', device: 'Android · Chrome' }), event('b'), event('c', { ip: '192.168.77.3', device: 'Android · Chrome' })],
      [
        ['192.168.77.3', ['a', 'c']],
        ['192.168.77.2', ['b']],
      ],
    ],
    [
      'one address with two browsers is two phones',
      [event('a'), event('b', { device: 'Mac · Firefox' })],
      [
        ['192.168.77.2', ['a']],
        ['192.168.77.2', ['b']],
      ],
    ],
    ['an event without an id is ignored', [event('a'), { phase: 'receiving' }, event('', {})], [['192.168.77.2', ['a']]]],
  ])('%s', (_, events, expected) => {
    const groups = groupIncoming(replay(events));
    expect(groups.map((g) => [g.ip, g.rows.map((r) => r.id)])).toEqual(expected);
  });

  it('keeps malformed fields from reaching the view', () => {
    const [row] = replay([{ id: 'x', fileName: 5, received: -3, total: 'many', secondsLeft: null }]).values();
    expect(row).toMatchObject({ fileName: '', received: 0, total: 0, secondsLeft: -1, paused: false });
  });
});

describe('progress texts', () => {
  const en = (key) => text('en', key);
  const ja = (key) => text('ja', key);
  it.each([
    ['en', { received: 3 * MB, total: 10 * MB, bytesPerSecond: MB, secondsLeft: 7 }, '3.0 MB of 10.0 MB · 1.0 MB/s · about 7 s left'],
    ['en', { received: 3 * MB, total: 10 * MB, bytesPerSecond: 0, secondsLeft: -1 }, '3.0 MB of 10.0 MB'],
    ['en', { received: 3 * MB, total: 0, bytesPerSecond: MB, secondsLeft: -1 }, '3.0 MB · 1.0 MB/s'],
    ['en', { received: MB, total: 10 * MB, bytesPerSecond: 1024, secondsLeft: 150 }, '1.0 MB of 10.0 MB · 1.0 KB/s · about 3 min left'],
    ['en', { received: MB, total: 10 * MB, bytesPerSecond: 1024, secondsLeft: 3 * 3600 + 600 }, '1.0 MB of 10.0 MB · 1.0 KB/s · about 3 h 10 min left'],
    ['en', { received: 4 * MB, total: 10 * MB, bytesPerSecond: MB, secondsLeft: 6, paused: true }, '4.0 MB of 10.0 MB · paused, waiting for the phone'],
    ['ja', { received: 3 * MB, total: 10 * MB, bytesPerSecond: MB, secondsLeft: 59 }, '3.0 MB / 10.0 MB · 1.0 MB/s · 残り約 59 秒'],
    ['ja', { received: 3 * MB, total: 10 * MB, bytesPerSecond: MB, secondsLeft: 60 }, '3.0 MB / 10.0 MB · 1.0 MB/s · 残り約 1 分'],
  ])('%s %o → %s', (lang, row, expected) => {
    expect(progressText({ paused: false, ...row }, lang === 'en' ? en : ja)).toBe(expected);
  });

  it.each([
    [-1, ''],
    [0, 'about 0 s left'],
    [59.4, 'about 59 s left'],
    [89, 'about 1 min left'],
    [90, 'about 2 min left'],
    [3599, 'about 1 h 0 min left'],
  ])('%d s → %s', (seconds, expected) => {
    expect(timeLeftText(seconds, en)).toBe(expected);
  });

  it.each([
    [{ received: 5, total: 10 }, 50],
    [{ received: 10, total: 10 }, 100],
    [{ received: 11, total: 10 }, 100],
    [{ received: 5, total: 0 }, 0],
  ])('%o fills %d %%', (row, expected) => expect(progressPercent(row)).toBe(expected));

  it.each([
    [{ device: 'Android · Chrome', ip: '10.0.0.7' }, 'Android · Chrome — 10.0.0.7'],
    [{ device: '', ip: '10.0.0.7' }, '10.0.0.7'],
    [{ device: 'Mac · Firefox', ip: '' }, 'Mac · Firefox'],
  ])('phone %o → %s', (group, expected) => expect(phoneTitle(group)).toBe(expected));
});
