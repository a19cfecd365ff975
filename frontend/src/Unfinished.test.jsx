import { act, fireEvent, render, screen } from '@testing-library/preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import App from './App.jsx';
import { installFakeBridge } from './test/fakeBridge.js';

const MB = 1024 * 1024;
// 14:02 local time, whatever the zone of the test run.
const at1402 = new Date(2026, 0, 2, 14, 2, 30).getTime() / 1000;

const upload = (overrides = {}) => ({
  busy: false,
  created: at1402,
  fileName: 'video.mov',
  id: 'a'.repeat(32),
  length: 116 * MB,
  received: 12 * MB,
  ...overrides,
});

async function renderIn(lang, list) {
  const bridge = installFakeBridge();
  const view = render(<App />);
  await bridge.answer('GetServerInfo', { lang, running: false, saveDir: '/d' });
  if (list !== undefined) await bridge.answer('GetUnfinishedUploads', list);
  return { bridge, ...view };
}

const card = (container) => container.querySelector('.unfinished-card');
const rows = (container) => [...container.querySelectorAll('.unfinished-item')];

afterEach(() => vi.useRealTimers());

describe('the card of unfinished uploads', () => {
  it.each([
    ['en', 'Unfinished uploads', 'Discard', '12.0 MB of 116.0 MB · since 14:02'],
    ['ja', '未完了のアップロード', '破棄', '116.0 MB 中 12.0 MB · 14:02 から'],
  ])('lists each upload with its progress and age in %s', async (lang, title, button, line) => {
    const { container } = await renderIn(lang, [
      upload(),
      upload({ id: 'b'.repeat(32), fileName: '', received: 0, length: 512, busy: true }),
    ]);
    expect(card(container).querySelector('.card-label')).toHaveTextContent(title);
    const [first, second] = rows(container);
    expect(first.querySelector('.file-name')).toHaveTextContent('video.mov');
    expect(first.querySelector('.file-meta')).toHaveTextContent(line);
    expect(first.querySelector('button')).toHaveTextContent(button);
    expect(first.querySelector('button')).toBeEnabled();
    // A nameless upload shows an ellipsis; one whose bytes arrive right now
    // cannot be discarded.
    expect(second.querySelector('.file-name')).toHaveTextContent('…');
    expect(second.querySelector('.file-meta')).toHaveTextContent('0 B');
    expect(second.querySelector('button')).toBeDisabled();
  });

  it.each([
    ['no answer that is a list', { id: 'x' }],
    ['nothing unfinished', []],
    ['only malformed entries', [{ id: 1 }, null, { id: 'x', received: '1', length: 2, created: 3 }]],
  ])('stays hidden for %s', async (_, answer) => {
    const { container } = await renderIn('en', answer);
    expect(card(container)).toBeNull();
  });

  it('discards an upload and asks for the list again', async () => {
    const { bridge, container } = await renderIn('en', [upload(), upload({ id: 'b'.repeat(32), fileName: 'b.jpg' })]);
    fireEvent.click(rows(container)[0].querySelector('button'));
    expect(bridge.callsOf('DiscardUpload').map((c) => c.args)).toEqual([['a'.repeat(32)]]);
    await bridge.answer('DiscardUpload', null);
    expect(bridge.callsOf('GetUnfinishedUploads')).toHaveLength(2);
    await bridge.answer('GetUnfinishedUploads', [upload({ id: 'b'.repeat(32), fileName: 'b.jpg' })]);
    expect(rows(container)).toHaveLength(1);
    expect(rows(container)[0]).toHaveTextContent('b.jpg');

    fireEvent.click(rows(container)[0].querySelector('button'));
    await bridge.answer('DiscardUpload', null);
    await bridge.answer('GetUnfinishedUploads', []);
    expect(card(container)).toBeNull();
  });

  it('says why a discard failed and shows the list as it is now', async () => {
    const { bridge, container } = await renderIn('en', [upload()]);
    fireEvent.click(rows(container)[0].querySelector('button'));
    await bridge.fail('DiscardUpload', new Error('failed to discard upload: its bytes are arriving right now'));
    expect(screen.getByRole('alert')).toHaveTextContent('its bytes are arriving right now');
    await bridge.answer('GetUnfinishedUploads', [upload({ busy: true })]);
    expect(rows(container)[0].querySelector('button')).toBeDisabled();
  });

  it('asks again when uploads progress, end or fail, at most once a second', async () => {
    vi.useFakeTimers();
    const { bridge } = await renderIn('en', []);
    const asked = () => bridge.callsOf('GetUnfinishedUploads').length;
    expect(asked()).toBe(1);

    // Within the second of the first look: one call at its end for the burst.
    await bridge.emit('upload:progress', { id: 'p', received: 1, total: 2, phase: 'receiving' });
    await bridge.emit('upload:progress', { id: 'p', received: 2, total: 2, phase: 'receiving' });
    await bridge.emit('upload:completed', { fileName: 'a.jpg', size: 2, timestamp: 't', savePath: '/d/a.jpg' });
    expect(asked()).toBe(1);
    act(() => vi.advanceTimersByTime(1000));
    expect(asked()).toBe(2);

    // Once the second is over, the next event asks at once.
    act(() => vi.advanceTimersByTime(1000));
    await bridge.emit('upload:failed', { fileName: 'b.jpg', reason: 'no_space' });
    expect(asked()).toBe(3);
  });
});

describe('a full disk', () => {
  it.each([
    ['en', 116 * MB, 'The disk is full; unfinished uploads hold 116.0 MB'],
    ['ja', 116 * MB, 'ディスクの空き容量が足りません（未完了のアップロードが 116.0 MB を使用中）'],
    ['en', 0, 'The disk is full'],
    ['en', undefined, 'The disk is full'],
  ])('in %s with %s bytes unfinished says so after its reason', async (lang, bytes, shown) => {
    const { bridge, container } = await renderIn(lang, []);
    await bridge.emit('upload:failed', { fileName: 'b.jpg', reason: 'no_space', unfinishedBytes: bytes });
    const meta = container.querySelector('.failure-item .file-meta');
    expect(meta.textContent.endsWith(shown)).toBe(true);
    expect(meta.textContent).not.toMatch(/hold 0|undefined/);
  });
});
