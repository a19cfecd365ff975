// The built window view in Debian's Chromium, with a fake desktop bridge
// injected before the page's own script runs: the QR code must decode back to
// the upload address, a dragged quality slider must send one settings call per
// step, and a screenshot per language is kept in test-artifacts/.
//
// Environment: PARLIX_VIEW_DIST (required) is the built frontend/dist folder;
// PARLIX_ARTIFACTS_DIR (optional) where the screenshots go.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.env.PARLIX_VIEW_DIST;
const artifacts = process.env.PARLIX_ARTIFACTS_DIR || path.resolve(here, '../../test-artifacts');
const run = promisify(execFile);

const mimeTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
};

// Serves the files of `root`, nothing outside it.
function serveFolder(root) {
  const server = http.createServer((req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (rel === '/favicon.ico') {
      res.writeHead(204).end(); // the browser asks on its own; the view has none
      return;
    }
    const file = path.join(root, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(root + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end('not found');
      return;
    }
    const type = mimeTypes[path.extname(file)] || 'application/octet-stream';
    res.writeHead(200, { 'Content-Type': type }).end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Stands in for the desktop shell's bridge; runs in the page before its
// scripts. Records every call in window.__calls and answers like the core.
function installFakeBridge() {
  const state = {
    lang: 'ja',
    saveDir: '/home/user/Downloads/Parlix',
    compress: { compressImages: true, imageQuality: 80, keepOriginal: false },
  };
  const history = [
    {
      fileName: 'IMG_20250102_030405_sunset_over_the_harbour_from_the_ferry_deck.jpg',
      size: 1363149,
      timestamp: '2025-01-02 03:04:05',
      savePath: '/home/user/Downloads/Parlix/IMG_20250102_030405.jpg',
      compressed: true,
      originalSize: 4718592,
    },
    {
      fileName: '見積書_2025年1月.pdf',
      size: 245760,
      timestamp: '2025-01-02 03:01:44',
      savePath: '/home/user/Downloads/Parlix/見積書_2025年1月.pdf',
    },
    {
      fileName: 'notes.txt',
      size: 1280,
      timestamp: '2025-01-02 02:59:10',
      savePath: '/home/user/Downloads/Parlix/notes.txt',
    },
  ];
  const ops = {
    GetServerInfo: () => ({
      lanIP: '192.168.77.1',
      lang: state.lang,
      port: 43817,
      running: true,
      saveDir: state.saveDir,
      url: `http://192.168.77.1:43817/upload?lang=${state.lang}`,
    }),
    SetLang: (code) => {
      state.lang = code === 'en' ? 'en' : 'ja';
    },
    SelectSaveDir: () => state.saveDir,
    GetCompressSettings: () => ({ ...state.compress }),
    SetCompressSettings: (compressImages, imageQuality, keepOriginal) => {
      state.compress = { compressImages, imageQuality, keepOriginal };
    },
    GetUploadHistory: () => history,
    GetUnfinishedUploads: () => [],
  };
  window.__calls = [];
  window.parlix = {
    call(name, ...args) {
      window.__calls.push({ name, args });
      // Answer asynchronously, as the shell does.
      return new Promise((resolve) => setTimeout(() => resolve(ops[name](...args)), 0));
    },
    // Listeners are kept so that a test can emit events with window.__emit.
    on(event, handler) {
      const entry = { event, handler };
      listeners.push(entry);
      return () => listeners.splice(listeners.indexOf(entry), 1);
    },
  };
  const listeners = [];
  window.__emit = (event, payload) => {
    for (const l of listeners.filter((x) => x.event === event)) l.handler(payload);
  };
}

let server;
let baseUrl;
let context;
let profile;

before(async () => {
  assert.ok(dist && fs.existsSync(path.join(dist, 'index.html')), 'PARLIX_VIEW_DIST must hold a build');
  server = await serveFolder(path.resolve(dist));
  baseUrl = `http://127.0.0.1:${server.address().port}/`;
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'parlix-chromium-'));
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 560, height: 820 },
    deviceScaleFactor: 1,
  });
  // Waits and actions may take long on a machine busy with other work.
  context.setDefaultTimeout(60000);
  await context.addInitScript(installFakeBridge);
  fs.mkdirSync(artifacts, { recursive: true });
});

after(async () => {
  await context?.close();
  server?.close();
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

async function openView() {
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (err) => problems.push(err.message));
  page.on('console', (msg) => msg.type() === 'error' && problems.push(msg.text()));
  await page.goto(baseUrl);
  await page.locator('#app').waitFor();
  return { page, problems };
}

async function decodeQr(page, name) {
  const png = path.join(artifacts, `window_view_qr_${name}.png`);
  await page.locator('.qr-frame').screenshot({ path: png });
  const { stdout } = await run('zbarimg', ['--raw', '-q', png]);
  return stdout.trim();
}

const calls = (page, name) =>
  page.evaluate((n) => window.__calls.filter((c) => c.name === n).map((c) => c.args), name);

test('the QR code decodes to the address, in each language', async () => {
  const { page, problems } = await openView();
  await page.locator('.status-badge.running').waitFor();
  await page.locator('.qr-frame svg').waitFor();
  assert.equal(await decodeQr(page, 'ja'), 'http://192.168.77.1:43817/upload?lang=ja');
  const frame = await page.locator('.qr-frame').evaluate((el) => {
    const style = getComputedStyle(el);
    const svg = el.querySelector('svg').getBoundingClientRect();
    return [svg.width, svg.height, style.padding, style.borderRadius, style.backgroundColor];
  });
  assert.deepEqual(frame, [180, 180, '12px', '8px', 'rgb(255, 255, 255)']);

  await page.locator('.collapse-header').click();
  await page.getByText('80%').waitFor();
  await page.screenshot({ path: path.join(artifacts, 'window_view_ja.png') });
  await page.screenshot({ path: path.join(artifacts, 'window_view_ja_full.png'), fullPage: true });

  // The language button stores the language, then a fresh server
  // information brings the address with the new language: a new drawing.
  const modules = () => page.locator('.qr-frame svg path').last().getAttribute('d');
  const jaModules = await modules();
  await page.getByRole('button', { name: 'EN' }).click();
  await page.getByText('Server Running').waitFor();
  await page.waitForFunction(
    (before) => document.querySelector('.qr-frame svg path:last-of-type').getAttribute('d') !== before,
    jaModules,
  );
  assert.equal(await decodeQr(page, 'en'), 'http://192.168.77.1:43817/upload?lang=en');
  assert.deepEqual(await calls(page, 'SetLang'), [['en']]);
  await page.screenshot({ path: path.join(artifacts, 'window_view_en.png') });
  await page.screenshot({ path: path.join(artifacts, 'window_view_en_full.png'), fullPage: true });

  assert.deepEqual(problems, []);
  await page.close();
});

test('files not saved show in the history card in red until the user dismisses them', async () => {
  const { page, problems } = await openView();
  await page.getByRole('button', { name: 'EN' }).click();
  await page.getByText('notes.txt').waitFor();
  await page.evaluate(() => {
    window.__emit('upload:failed', { fileName: 'IMG_0002.jpg', reason: 'no_space' });
    window.__emit('upload:failed', { fileName: '', reason: 'malformed' });
  });
  const rows = page.locator('.failure-item');
  await rows.first().waitFor();
  assert.deepEqual(await rows.locator('.failure-text').allInnerTexts(), [
    'An upload was not saved\nThe upload was cut off',
    'IMG_0002.jpg\nNot saved: The disk is full',
  ]);
  assert.equal(await rows.first().evaluate((el) => getComputedStyle(el).color), 'rgb(248, 113, 113)');
  await page.screenshot({ path: path.join(artifacts, 'window_view_failures_en.png') });

  // A stored file leaves them; the × of each takes it away.
  await page.evaluate(() => window.__emit('upload:completed', {}));
  assert.equal(await rows.count(), 2);
  await rows.first().getByRole('button', { name: 'Dismiss' }).click();
  await page.getByRole('button', { name: 'Dismiss' }).click();
  await page.locator('.failure-list').waitFor({ state: 'detached' });
  assert.deepEqual(problems, []);
  await page.close();
});

test('dragging the quality slider sends one call per step', async () => {
  const { page, problems } = await openView();
  await page.locator('.collapse-header').click();
  const slider = page.getByRole('slider');
  await page.getByText('80%').waitFor();
  const box = await slider.boundingBox();
  const y = box.y + box.height / 2;

  // Press at the left end (the thumb jumps to 30), then drag in small moves
  // to the right end and let go.
  await page.mouse.move(box.x + 1, y);
  await page.mouse.down();
  const moves = 120;
  for (let i = 1; i <= moves; i++) {
    await page.mouse.move(box.x + 1 + ((box.width - 2) * i) / moves, y);
  }
  await page.mouse.up();

  const sent = await calls(page, 'SetCompressSettings');
  const qualities = [];
  for (let q = 30; q <= 95; q += 5) qualities.push(q);
  assert.deepEqual(
    sent,
    qualities.map((q) => [true, q, false]),
  );
  assert.equal(await page.locator('.quality-value').textContent(), '95%');
  assert.deepEqual(problems, []);
  await page.close();
});
