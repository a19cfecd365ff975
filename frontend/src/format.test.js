import { describe, expect, it } from 'vitest';
import { sizeText } from './sizeText.js';
import { text, texts } from './texts.js';

describe('sizeText', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1075, '1.0 KB'], // 1.0498…
    [1076, '1.1 KB'], // 1.0507…
    [1280, '1.3 KB'], // exactly 1.25: half-way goes up
    [1024 * 1024 - 1, '1024.0 KB'],
    [1024 * 1024, '1.0 MB'],
    [1024 * 1024 * 1.25, '1.3 MB'], // exactly 1.25
    [1024 * 1024 * 1024 - 1, '1024.0 MB'],
    [1024 * 1024 * 1024, '1.00 GB'],
    [1024 * 1024 * 1024 * 1.125, '1.13 GB'], // exactly 1.125
    [1024 * 1024 * 1024 * 1.125 - 1, '1.12 GB'],
    [5 * 1024 ** 4, '5120.00 GB'],
  ])('%d bytes → %s', (n, expected) => {
    expect(sizeText(n)).toBe(expected);
  });
});

describe('window texts', () => {
  it('has the same forty-four keys in both languages', () => {
    expect(Object.keys(texts.ja)).toHaveLength(44);
    expect(Object.keys(texts.en)).toEqual(Object.keys(texts.ja));
  });

  it('falls back to Japanese for an unknown language or key', () => {
    expect(text('en', 'change')).toBe('Change');
    expect(text('fr', 'change')).toBe('変更');
    expect(text('toString', 'change')).toBe('変更');
    const saved = texts.en.noFiles;
    delete texts.en.noFiles;
    try {
      expect(text('en', 'noFiles')).toBe('まだファイルを受信していません');
    } finally {
      texts.en.noFiles = saved;
    }
  });
});
