import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import App from './App.jsx';
import { installFakeBridge } from './test/fakeBridge.js';

const serverInfo = (overrides = {}) => ({
  lanIP: '192.168.1.20',
  lang: 'ja',
  port: 50123,
  running: true,
  saveDir: '/home/user/Downloads/Parlix',
  url: 'http://192.168.1.20:50123/upload?lang=ja',
  ...overrides,
});

function renderApp() {
  const bridge = installFakeBridge();
  const view = render(<App />);
  return { bridge, ...view };
}

const badge = (container) => container.querySelector('.status-badge');
const folderRow = (container) => container.querySelector('.folder-path');
const qrCode = (container) => container.querySelector('.qr-frame svg');
const openCompression = () => fireEvent.click(screen.getByRole('button', { expanded: false }));
const setCompressCalls = (bridge) => bridge.callsOf('SetCompressSettings').map((c) => c.args);

describe('start of the view', () => {
  it('shows the initial state until answers arrive', () => {
    const { bridge, container } = renderApp();

    expect(bridge.names()).toEqual(['GetServerInfo', 'GetUploadHistory', 'GetCompressSettings', 'GetUnfinishedUploads']);
    expect(bridge.listenerCount('upload:completed')).toBe(1);

    expect(screen.getByRole('heading')).toHaveTextContent('Parlix');
    expect(screen.getByRole('button', { name: 'JA' })).toHaveClass('active');
    expect(screen.getByRole('button', { name: 'EN' })).not.toHaveClass('active');
    expect(badge(container)).toHaveClass('status-badge', 'stopped');
    expect(badge(container)).toHaveTextContent('サーバー停止中');
    expect(badge(container).querySelector('.status-dot')).not.toBeNull();
    expect(container.querySelector('.qr-card')).toBeNull();
    expect(folderRow(container)).toHaveTextContent('未設定');
    expect(screen.getByText('まだファイルを受信していません')).toBeInTheDocument();
    expect(screen.getByText(/^スマートフォンから接続できない場合は/)).toHaveClass('warning');
    expect(container.firstChild).toHaveAttribute('id', 'app');

    // The compression section starts closed; opened, it shows compression off.
    expect(screen.queryByRole('checkbox')).toBeNull();
    openCompression();
    expect(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' })).not.toBeChecked();
    expect(screen.queryByRole('slider')).toBeNull();
    expect(screen.queryByText('元画像も保存')).toBeNull();
    expect(setCompressCalls(bridge)).toEqual([]);
  });

  it('fetches the server information every 5 seconds and stops on unmount', async () => {
    vi.useFakeTimers();
    const { bridge, unmount } = renderApp();
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(1);

    act(() => vi.advanceTimersByTime(4999));
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(2);
    act(() => vi.advanceTimersByTime(10000));
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(4);

    unmount();
    expect(bridge.listenerCount('upload:completed')).toBe(0);
    act(() => vi.advanceTimersByTime(20000));
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(4);
    expect(bridge.callsOf('GetUploadHistory')).toHaveLength(1);
  });
});

describe('first paint from the answers the window put into the page', () => {
  const stored = { fileName: 'a.jpg', size: 1024, timestamp: '2025-01-02 03:04:05', savePath: '/d/a.jpg' };

  it('shows the QR code, the folder, the history and the settings before any call is answered', () => {
    window.parlixInitial = {
      GetServerInfo: serverInfo({ lang: 'en', url: 'http://192.168.1.20:50123/upload?lang=en' }),
      GetUploadHistory: [stored],
      GetCompressSettings: { compressImages: true, imageQuality: 60, keepOriginal: false },
    };
    const { bridge, container } = renderApp();

    expect(badge(container)).toHaveClass('running');
    expect(qrCode(container)).not.toBeNull();
    expect(screen.getByRole('button', { name: 'EN' })).toHaveClass('active');
    expect(folderRow(container)).toHaveTextContent('/home/user/Downloads/Parlix');
    expect(screen.getByText('a.jpg')).toBeInTheDocument();
    openCompression();
    expect(screen.getByRole('slider')).toHaveValue('60');
    // It still asks, and follows the answers from then on.
    expect(bridge.names()).toEqual(['GetServerInfo', 'GetUploadHistory', 'GetCompressSettings', 'GetUnfinishedUploads']);
  });

  it.each([
    ['missing', undefined],
    ['not an object', 'oops'],
    ['holding answers of the wrong shape', { GetServerInfo: [1], GetUploadHistory: {}, GetCompressSettings: null }],
  ])('starts empty when they are %s', (_, initial) => {
    window.parlixInitial = initial;
    const { container } = renderApp();
    expect(badge(container)).toHaveClass('stopped');
    expect(container.querySelector('.qr-card')).toBeNull();
    expect(screen.getByText('まだファイルを受信していません')).toBeInTheDocument();
  });
});

describe('server information', () => {
  it('shows the running state, the QR code, the folder and the stored language', async () => {
    const { bridge, container } = renderApp();
    const dir = '/home/user/a very long folder name that needs an ellipsis/Parlix';
    await bridge.answer(
      'GetServerInfo',
      serverInfo({ lang: 'en', saveDir: dir, url: 'http://192.168.1.20:50123/upload?lang=en' }),
    );

    expect(badge(container)).toHaveClass('running');
    expect(badge(container)).toHaveTextContent('Server Running');
    expect(screen.getByRole('button', { name: 'EN' })).toHaveClass('active');
    expect(screen.getByText('No files received yet')).toBeInTheDocument();
    expect(folderRow(container)).toHaveTextContent(dir);
    expect(folderRow(container)).toHaveAttribute('title', dir);

    const svg = qrCode(container);
    expect(svg).not.toBeNull();
    expect(svg).toHaveAttribute('width', '180');
    expect(svg).toHaveAttribute('height', '180');
    const [bg, fg] = svg.querySelectorAll('path');
    expect(bg).toHaveAttribute('fill', '#FFFFFF');
    expect(fg).toHaveAttribute('fill', '#000000');
  });

  it.each([
    ['en', {}, 'Server Running', 'running', null],
    [
      'en',
      { portTaken: 52114, port: 41817 },
      'Server Running',
      'running',
      'Port 52114 was taken; using 41817 — update your firewall rule',
    ],
    [
      'ja',
      { portTaken: 52114, port: 41817 },
      'サーバー起動中',
      'running',
      'ポート 52114 は使用中のため 41817 を使用しています — ファイアウォールの設定を更新してください',
    ],
    ['en', { portTaken: 52114, port: 41817, running: false }, 'Server Stopped', 'stopped', null],
    [
      'en',
      { saveDirProblem: 'cannot write to the save folder /media/ro: read-only file system' },
      'Cannot save files: the save folder cannot be written to',
      'problem',
      null,
    ],
    ['ja', { saveDirProblem: 'x' }, '保存できません: 保存先フォルダに書き込めません', 'problem', null],
  ])('%s %o: the badge says %s; port notice %s', async (lang, fields, text, kind, notice) => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo({ lang, ...fields }));
    expect(badge(container)).toHaveTextContent(text);
    expect(badge(container)).toHaveClass(kind);
    const shown = container.querySelector('.port-notice');
    if (notice === null) {
      expect(shown).toBeNull();
    } else {
      expect(shown).toHaveTextContent(notice);
    }
  });

  it.each([
    ['en', "Scan this code with your phone's camera"],
    ['ja', 'スマートフォンのカメラでこのコードを読み取ってください'],
  ])('says under the code what to do with it (%s)', async (lang, hint) => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo({ lang }));
    expect(container.querySelector('.qr-card .qr-hint')).toHaveTextContent(hint);
  });

  it.each([
    ['stopped', serverInfo({ running: false, url: '' })],
    ['running without an address', serverInfo({ url: '' })],
  ])('shows no QR code while %s', async (_, info) => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', info);
    expect(container.querySelector('.qr-card')).toBeNull();
  });

  it('keeps the language on an unknown code and shows an empty save folder as empty', async () => {
    vi.useFakeTimers();
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo({ lang: 'en' }));
    expect(screen.getByText('Save Location')).toBeInTheDocument();

    act(() => vi.advanceTimersByTime(5000));
    await bridge.answer('GetServerInfo', serverInfo({ lang: 'fr', saveDir: '' }));
    expect(screen.getByText('Save Location')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'EN' })).toHaveClass('active');
    expect(folderRow(container)).toHaveTextContent(/^$/);
    expect(screen.queryByText('Not set')).toBeNull();
  });
});

describe('compression settings', () => {
  it('shows an out-of-range quality as received and sends it unchanged', async () => {
    const { bridge } = renderApp();
    await bridge.answer('GetCompressSettings', {
      compressImages: false,
      imageQuality: 20,
      keepOriginal: true,
    });
    openCompression();
    fireEvent.click(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' }));

    expect(setCompressCalls(bridge)).toEqual([[true, 20, true]]);
    expect(screen.getByText('20%')).toBeInTheDocument();
    const slider = screen.getByRole('slider');
    expect(slider).toHaveAttribute('min', '30');
    expect(slider).toHaveAttribute('max', '95');
    expect(slider).toHaveAttribute('step', '5');
    expect(screen.getByRole('checkbox', { name: '元画像も保存' })).toBeChecked();

    // The core stores 30, but nothing is read back.
    await bridge.answer('SetCompressSettings');
    expect(screen.getByText('20%')).toBeInTheDocument();
    expect(bridge.callsOf('GetCompressSettings')).toHaveLength(1);
  });

  it('sends the defaults when compression is turned on before the settings arrive', () => {
    const { bridge } = renderApp();
    openCompression();
    fireEvent.click(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' }));

    expect(setCompressCalls(bridge)).toEqual([[true, 80, false]]);
    expect(screen.getByText('80%')).toBeInTheDocument();
    expect(screen.getByRole('checkbox', { name: '元画像も保存' })).not.toBeChecked();
  });

  it('sends all three values on every change, each step of the slider included', async () => {
    const { bridge } = renderApp();
    await bridge.answer('GetCompressSettings', {
      compressImages: true,
      imageQuality: 80,
      keepOriginal: false,
    });
    openCompression();
    const slider = screen.getByRole('slider');
    for (const q of [85, 90, 95]) fireEvent.change(slider, { target: { value: String(q) } });
    fireEvent.click(screen.getByRole('checkbox', { name: '元画像も保存' }));
    fireEvent.click(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' }));

    expect(setCompressCalls(bridge)).toEqual([
      [true, 85, false],
      [true, 90, false],
      [true, 95, false],
      [true, 95, true],
      [false, 95, true],
    ]);
    // Compression off hides the two dependent controls; their values stay.
    expect(screen.queryByRole('slider')).toBeNull();
    expect(screen.queryByText('元画像も保存')).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' }));
    expect(setCompressCalls(bridge).at(-1)).toEqual([true, 95, true]);
    expect(screen.getByText('95%')).toBeInTheDocument();
  });

  it('shows the HEIC switch in both languages and sends only its value', async () => {
    const { bridge } = renderApp();
    await bridge.answer('GetCompressSettings', {
      compressImages: false,
      imageQuality: 70,
      keepOriginal: false,
      convertHeic: true,
    });
    openCompression();
    const heic = screen.getByRole('checkbox', { name: 'HEIC写真をJPEGに変換' });
    expect(heic).toBeChecked();
    fireEvent.click(heic);

    expect(bridge.callsOf('SetConvertHeic').map((c) => c.args)).toEqual([[false]]);
    expect(setCompressCalls(bridge)).toEqual([]);
    expect(heic).not.toBeChecked();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(screen.getByRole('checkbox', { name: 'Convert HEIC photos to JPEG' })).not.toBeChecked();
  });

  it('keeps the shown settings when saving fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = renderApp();
    openCompression();
    fireEvent.click(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' }));
    const failure = new Error('failed to save config: disk full');
    await bridge.fail('SetCompressSettings', failure);

    expect(error).toHaveBeenCalledWith('Failed to save compress settings:', failure);
    expect(screen.getByRole('checkbox', { name: '保存前に画像を圧縮' })).toBeChecked();
    expect(screen.getByText('80%')).toBeInTheDocument();
  });
});

describe('history', () => {
  const record = (fileName, extra = {}) => ({
    fileName,
    size: 1280,
    timestamp: '2025-01-02 03:04:05',
    savePath: `/home/user/Downloads/Parlix/${fileName}`,
    ...extra,
  });

  it('fetches the whole list on every event and shows the last answer to arrive', async () => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetUploadHistory', []);
    await bridge.emit('upload:completed', record('a.txt'));
    await bridge.emit('upload:completed', record('b.txt'));
    await bridge.emit('upload:completed', record('c.txt'));
    const [, first, second, third] = bridge.callsOf('GetUploadHistory');
    expect(bridge.callsOf('GetUploadHistory')).toHaveLength(4);

    await bridge.answer(third, [record('c.txt'), record('b.txt'), record('a.txt')]);
    await bridge.answer(first, [record('a.txt')]);
    await bridge.answer(second, [record('b.txt'), record('a.txt')]);
    const names = [...container.querySelectorAll('.file-name')].map((n) => n.textContent);
    expect(names).toEqual(['b.txt', 'a.txt']);
  });

  it('shows a row per record with the size note only for stored recompressions', async () => {
    const { bridge, container } = renderApp();
    const longName = 'IMG_20250102_030405_a_rather_long_name_from_the_phone_camera.jpg';
    await bridge.answer('GetUploadHistory', [
      record(longName, { size: 1048576, compressed: true, originalSize: 3 * 1048576 }),
      record('no-original.jpg', { compressed: true }),
      record('zero-original.jpg', { compressed: true, originalSize: 0 }),
      record('not-smaller.png', { size: 2048, originalSize: 2048 }),
      record('notes.txt', { size: 17 }),
    ]);

    const rows = [...container.querySelectorAll('.history-item')];
    expect(rows).toHaveLength(5);
    expect(rows[0].querySelector('.file-name')).toHaveAttribute('title', longName);
    expect(rows[0].querySelector('.file-meta')).toHaveTextContent(
      '2025-01-02 03:04:05 (3.0 MB → 1.0 MB)',
    );
    expect(rows[0].querySelector('.size-note').textContent).toBe(' (3.0 MB → 1.0 MB)');
    expect(rows[0].querySelector('.file-size')).toHaveTextContent('1.0 MB');
    for (const row of rows.slice(1)) {
      expect(row.querySelector('.size-note')).toBeNull();
      expect(row.querySelector('.file-meta').textContent).toBe('2025-01-02 03:04:05');
    }
    expect(rows[4].querySelector('.file-size')).toHaveTextContent('17 B');
    expect(container.textContent).not.toContain('/home/user/Downloads/Parlix/');
  });

  it('shows files not saved in the error colour until the user dismisses them', async () => {
    const { bridge, container } = renderApp();
    expect(bridge.listenerCount('upload:failed')).toBe(1);
    await bridge.answer('GetUploadHistory', [record('a.txt')]);
    await bridge.emit('upload:failed', { fileName: 'b.txt', reason: 'no_space' });
    await bridge.emit('upload:failed', { fileName: 'c.txt', reason: 'not_writable' });
    await bridge.emit('upload:failed', { fileName: '', reason: 'malformed' });
    await bridge.emit('upload:failed', { fileName: 'd.txt', reason: 'some_new_reason' });

    const failures = () =>
      [...container.querySelectorAll('.failure-item')].map((row) => [
        row.querySelector('.file-name').textContent,
        row.querySelector('.file-meta').textContent,
      ]);
    expect(failures()).toEqual([
      ['d.txt', '保存できませんでした: ファイルを保存できませんでした'],
      ['アップロードを保存できませんでした', 'アップロードが途中で途切れました'],
      ['c.txt', '保存できませんでした: 保存先フォルダに書き込めません'],
      ['b.txt', '保存できませんでした: ディスクの空き容量が足りません'],
    ]);
    expect(container.querySelector('.failure-list')).toHaveAttribute('role', 'alert');
    // The stored files stay listed beside the failures.
    expect(container.querySelectorAll('.history-item')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(failures()[3]).toEqual(['b.txt', 'Not saved: The disk is full']);

    // A stored file leaves them; each goes with its own ×.
    await bridge.emit('upload:completed', record('e.txt'));
    expect(failures()).toHaveLength(4);
    const dismiss = [...container.querySelectorAll('.failure-item .btn-dismiss')];
    expect(dismiss[0]).toHaveAccessibleName('Dismiss');
    fireEvent.click(dismiss[0]);
    expect(failures().map(([name]) => name)).toEqual(['An upload was not saved', 'c.txt', 'b.txt']);
    fireEvent.click(container.querySelectorAll('.failure-item .btn-dismiss')[1]);
    expect(failures().map(([name]) => name)).toEqual(['An upload was not saved', 'b.txt']);
  });

  it('brings the newest row into view when a file was stored, not on other answers', async () => {
    const scrolled = vi.fn();
    const original = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function scrollIntoView(options) {
      scrolled(this.textContent, options);
    };
    try {
      const { bridge } = renderApp();
      await bridge.answer('GetUploadHistory', [record('a.txt')]);
      expect(scrolled).not.toHaveBeenCalled();
      await bridge.emit('upload:completed', record('b.txt'));
      await bridge.answer('GetUploadHistory', [record('b.txt'), record('a.txt')]);
      expect(scrolled).toHaveBeenCalledTimes(1);
      expect(scrolled.mock.calls[0][0]).toContain('b.txt');
      expect(scrolled.mock.calls[0][1]).toEqual({ block: 'nearest' });
    } finally {
      Element.prototype.scrollIntoView = original;
    }
  });

  it('shows refused uploads as their line, among the failures', async () => {
    const { bridge, container } = renderApp();
    expect(bridge.listenerCount('upload:refused')).toBe(1);
    await bridge.emit('upload:failed', { fileName: 'b.txt', reason: 'no_space' });
    await bridge.emit('upload:refused', {
      kind: 'key_missing',
      text: 'Refused an upload without the key from iPhone · Safari (192.168.1.20): IMG_1.jpg',
    });
    await bridge.emit('upload:refused', { kind: 'cross_site' }); // no text: nothing to show
    const rows = [...container.querySelectorAll('.failure-item')].map((row) => row.textContent);
    expect(rows).toEqual([
      'Refused an upload without the key from iPhone · Safari (192.168.1.20): IMG_1.jpg×',
      'b.txt保存できませんでした: ディスクの空き容量が足りません×',
    ]);
    fireEvent.click(container.querySelector('.failure-item .btn-dismiss'));
    expect(container.querySelectorAll('.failure-item')).toHaveLength(1);
  });

  it('removes its failure listener when it goes away', () => {
    const { bridge, unmount } = renderApp();
    unmount();
    expect(bridge.listenerCount('upload:failed')).toBe(0);
  });

  it('shows a null answer as the empty list', async () => {
    const { bridge } = renderApp();
    await bridge.answer('GetUploadHistory', [record('a.txt')]);
    await bridge.emit('upload:completed', record('b.txt'));
    await bridge.answer('GetUploadHistory', null);
    expect(screen.getByText('まだファイルを受信していません')).toBeInTheDocument();
  });
});

describe('save folder', () => {
  it.each([
    ['a chosen folder replaces the shown one', '/srv/photos', '/srv/photos'],
    [
      'cancel (the current folder) leaves it',
      '/home/user/Downloads/Parlix',
      '/home/user/Downloads/Parlix',
    ],
    ['an empty answer leaves it', '', '/home/user/Downloads/Parlix'],
  ])('%s', async (_, answer, shown) => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo());
    fireEvent.click(screen.getByRole('button', { name: '変更' }));
    await bridge.answer('SelectSaveDir', answer);

    expect(folderRow(container)).toHaveTextContent(shown);
    expect(folderRow(container)).toHaveAttribute('title', shown);
    expect(badge(container)).toHaveClass('running');
  });

  it('shows nothing new for a folder chosen before the server information', async () => {
    const { bridge, container } = renderApp();
    fireEvent.click(screen.getByRole('button', { name: '変更' }));
    await bridge.answer('SelectSaveDir', '/srv/photos');
    expect(folderRow(container)).toHaveTextContent('未設定');

    await bridge.answer('GetServerInfo', serverInfo({ saveDir: '/srv/photos' }));
    expect(folderRow(container)).toHaveTextContent('/srv/photos');
  });
});

describe('language switch', () => {
  it('switches at once, stores the language and fetches the server information', async () => {
    const { bridge, container } = renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));

    expect(screen.getByRole('button', { name: 'EN' })).toHaveClass('active');
    expect(screen.getByRole('button', { name: 'JA' })).not.toHaveClass('active');
    expect(badge(container)).toHaveTextContent('Server Stopped');
    expect(screen.getByText(/^If your phone cannot connect/)).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('en');
    expect(bridge.callsOf('SetLang').map((c) => c.args)).toEqual([['en']]);
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(1);

    await bridge.answer('SetLang');
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(2);

    // The button of the language already shown stores it again.
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(bridge.callsOf('SetLang').map((c) => c.args)).toEqual([['en'], ['en']]);
  });

  it('keeps the new language and fetches nothing when storing it fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge } = renderApp();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    const failure = new Error('failed to save config: read-only file system');
    await bridge.fail('SetLang', failure);

    expect(error).toHaveBeenCalledWith('Failed to set language:', failure);
    expect(screen.getByText('Recent Uploads')).toBeInTheDocument();
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(1);
  });
});

describe('failed calls', () => {
  it.each([
    ['GetServerInfo', 'Failed to get server info:'],
    ['GetUploadHistory', 'Failed to get history:'],
    ['GetCompressSettings', 'Failed to get compress settings:'],
    ['SelectSaveDir', 'Failed to select directory:'],
  ])('%s failing is written to the console only', async (name, prefix) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { bridge, container } = renderApp();
    if (name === 'SelectSaveDir') {
      await bridge.answer('GetServerInfo', serverInfo());
      fireEvent.click(screen.getByRole('button', { name: '変更' }));
    }
    const before = container.innerHTML;
    const failure = new Error('some failure');
    await bridge.fail(name, failure);

    expect(error).toHaveBeenCalledTimes(1);
    expect(error).toHaveBeenCalledWith(prefix, failure);
    expect(container.innerHTML).toBe(before);
  });
});

describe('reaching the phone', () => {
  const twoAddresses = {
    interface: 'wlan0',
    addresses: [
      { ip: '192.168.1.20', interface: 'wlan0', wireless: true, virtual: false },
      { ip: '172.17.0.1', interface: 'docker0', wireless: false, virtual: true },
    ],
  };

  it('shows the address as text, lets the user pick another and switch the key', async () => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo(twoAddresses));

    expect(screen.getByTestId('address-text')).toHaveTextContent(serverInfo().url);
    expect(screen.getByRole('button', { name: 'コピー' })).toBeInTheDocument();
    const picker = screen.getByRole('combobox', { name: 'アドレス' });
    expect(picker).toHaveValue('wlan0');
    expect([...picker.options].map((o) => o.textContent)).toEqual([
      '192.168.1.20 (wlan0)',
      '172.17.0.1 (docker0) — 仮想アダプター',
    ]);
    fireEvent.change(picker, { target: { value: 'docker0' } });
    expect(bridge.callsOf('SetAddress').map((c) => c.args)).toEqual([['docker0']]);
    await bridge.answer('SetAddress');
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(2);

    fireEvent.click(screen.getByRole('checkbox', { name: /スマートフォンだけ/ }));
    expect(bridge.callsOf('SetRequireKey').map((c) => c.args)).toEqual([[true]]);
    expect(container.querySelector('.warning')).toHaveTextContent('sudo ufw allow 50123/tcp');
  });

  it('offers no picker for a single address and follows server:changed', async () => {
    const { bridge } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo({ addresses: [twoAddresses.addresses[0]] }));
    expect(screen.queryByRole('combobox')).toBeNull();
    expect(bridge.listenerCount('server:changed')).toBe(1);
    await bridge.emit('server:changed', {});
    expect(bridge.callsOf('GetServerInfo')).toHaveLength(2);
  });

  it('says it waits for a network, in both languages', async () => {
    const { bridge, container } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo({ running: false, waiting: true, url: '' }));
    expect(badge(container)).toHaveTextContent('ネットワークを待っています…');
    expect(badge(container)).toHaveClass('waiting');
    expect(qrCode(container)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(badge(container)).toHaveTextContent('Waiting for a network…');
  });
});

describe('opening received files', () => {
  it('opens a history file, shows it in its folder, and opens the save folder', async () => {
    const { bridge } = renderApp();
    await bridge.answer('GetServerInfo', serverInfo());
    await bridge.answer('GetUploadHistory', [
      { fileName: 'a.jpg', size: 10, timestamp: '2026-01-01 10:00:00', savePath: '/save/a.jpg' },
    ]);
    fireEvent.click(screen.getByRole('button', { name: '開く' }));
    fireEvent.click(screen.getByRole('button', { name: 'フォルダに表示' }));
    fireEvent.click(screen.getByRole('button', { name: 'フォルダを開く' }));
    expect(bridge.callsOf('OpenFile').map((c) => c.args)).toEqual([['/save/a.jpg']]);
    expect(bridge.callsOf('ShowInFolder').map((c) => c.args)).toEqual([['/save/a.jpg']]);
    expect(bridge.callsOf('OpenSaveDir')).toHaveLength(1);
  });
});
