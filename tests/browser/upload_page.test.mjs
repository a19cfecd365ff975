// The upload page's script in a real browser (Debian's Chromium driven by
// playwright-core), on a phone-sized touch screen.
//
// By default the test serves the page itself: a small Node HTTP server answers
// /upload with the page rendered by the real C++ code (tests/tools/
// upload_page_render) and /api/upload with a fake endpoint that answers as the
// real one does, or fails on purpose. With PARLIX_UPLOAD_BASE_URL set (for
// example http://192.168.77.1:8080), the page and the endpoint come from a
// running parlix instead; failures that the real endpoint cannot be made to
// give are then injected with request interception, and, when
// PARLIX_SAVE_DIR names its save folder, the stored files are compared with
// the picked ones.
//
// Environment: PARLIX_RENDER_TOOL (path of upload_page_render; defaults to
// $PARLIX_BUILD_DIR/tests/upload_page_render), CHROMIUM (default
// /usr/bin/chromium), PARLIX_ARTIFACTS_DIR (where the screenshot goes;
// default test-artifacts/ of the source tree).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const sourceDir = process.env.PARLIX_SOURCE_DIR || path.resolve(here, '../..');
const buildDir = process.env.PARLIX_BUILD_DIR || path.join(sourceDir, 'build/debug');
const renderTool = process.env.PARLIX_RENDER_TOOL || path.join(buildDir, 'tests/upload_page_render');
const realBase = process.env.PARLIX_UPLOAD_BASE_URL || '';
const saveDir = process.env.PARLIX_SAVE_DIR || '';
const artifactDir = process.env.PARLIX_ARTIFACTS_DIR || path.join(sourceDir, 'test-artifacts');

const EN = {
  title: 'Parlix - Upload',
  upload: 'Upload',
  uploading: 'Uploading...',
  uploadingPct: 'Uploading... ',
  successSuffix: ' file(s) uploaded successfully!',
  uploadFailed: 'Upload failed',
  networkError: 'Network error. Please check your connection.',
  cancelled: 'Upload cancelled.',
};
const XSS_NAME = '<img src=x onerror=window.__xss=1>.txt';

// ---------------------------------------------------------------- fixtures

let browser;
let server;
let baseUrl;
let dir;
const files = {};
// What the fake endpoint does with the next uploads, and what it received.
const fake = { mode: 'ok', errorText: '', received: [] };

function writeFile(rel, content) {
  const p = path.join(dir, rel);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, content);
  return p;
}

function renderPage(args) {
  return execFileSync(renderTool, args, { maxBuffer: 1 << 20 });
}

// A strict enough multipart/form-data reader for the browser's own bodies.
function parseMultipart(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/.exec(contentType || '');
  if (!m) throw new Error('no boundary in ' + contentType);
  const delimiter = Buffer.from('\r\n--' + (m[1] || m[2]));
  const data = Buffer.concat([Buffer.from('\r\n'), body]);
  const parts = [];
  let pos = data.indexOf(delimiter);
  while (pos !== -1) {
    pos += delimiter.length;
    if (data.subarray(pos, pos + 2).toString() === '--') return parts;
    const headerEnd = data.indexOf('\r\n\r\n', pos);
    const headers = data.subarray(pos + 2, headerEnd).toString('utf8');
    const next = data.indexOf(delimiter, headerEnd + 4);
    if (next === -1) break;
    parts.push({
      name: /; name="([^"]*)"/.exec(headers)[1],
      filename: (/; filename="([^"]*)"/.exec(headers) || [])[1],
      content: data.subarray(headerEnd + 4, next),
    });
    pos = next;
  }
  throw new Error('multipart body ends early');
}

// JSON as the server writes it: compact, with < > & escaped, and a line feed.
function serverJson(value) {
  return (
    JSON.stringify(value)
      .replace(/</g, '\\u003c')
      .replace(/>/g, '\\u003e')
      .replace(/&/g, '\\u0026') + '\n'
  );
}

function answer(res, status, contentType, body) {
  const headers = { 'Content-Type': contentType };
  if (contentType.startsWith('text/plain')) headers['X-Content-Type-Options'] = 'nosniff';
  res.writeHead(status, headers);
  res.end(body);
}

function fakeUpload(req, res) {
  const mode = fake.mode;
  if (mode === 'destroy') {
    req.socket.destroy();
    return;
  }
  if (mode === 'hang') {
    req.resume(); // take the body, never answer
    return;
  }
  if (req.method !== 'POST' || mode === 'plain405') {
    answer(res, 405, 'text/plain; charset=utf-8', 'Method not allowed\n');
    return;
  }
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const parts = parseMultipart(Buffer.concat(chunks), req.headers['content-type']);
    fake.received.push({ contentType: req.headers['content-type'], parts });
    const json = 'application/json; charset=utf-8';
    if (mode === 'jsonError') return answer(res, 500, json, serverJson({ error: fake.errorText }));
    if (mode === 'jsonNoError') return answer(res, 400, json, serverJson({ error: '' }));
    if (mode === 'zero') return answer(res, 200, json, serverJson({ count: 0, files: null, success: true }));
    const stored = parts
      .filter((p) => p.name === 'files' && p.filename)
      .map((p) => ({
        fileName: p.filename,
        size: p.content.length,
        timestamp: '2025-01-01 12:00:00',
        savePath: '/save/' + p.filename,
      }));
    answer(res, 200, json, serverJson({ count: stored.length, files: stored.length ? stored : null, success: true }));
  });
}

function startFakeServer() {
  const pages = new Map();
  const srv = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname === '/api/upload') return fakeUpload(req, res);
    if (url.pathname === '/upload' || url.pathname === '/hostile') {
      const args = url.pathname === '/hostile' ? ['--hostile'] : [url.search.slice(1)];
      const key = args.join(' ');
      if (!pages.has(key)) pages.set(key, renderPage(args));
      return answer(res, 200, 'text/html; charset=utf-8', pages.get(key));
    }
    answer(res, 404, 'text/plain; charset=utf-8', '404 page not found\n');
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlix-page-'));
  files.a = writeFile('a.txt', 'hello');
  files.a7 = writeFile('other/a.txt', 'hello!!');
  files.twin1 = writeFile('one/same.bin', 'AAAA');
  files.twin2 = writeFile('two/same.bin', 'BBBB');
  files.b = writeFile('photo.jpg', Buffer.alloc(3000, 7));
  files.c = writeFile('doc.pdf', Buffer.alloc(1536, 1));
  files.xss = writeFile(XSS_NAME, 'xss');
  files.big = writeFile('big.bin', Buffer.alloc(24 * 1024 * 1024, 0x5a));

  if (realBase) {
    baseUrl = realBase.replace(/\/$/, '');
  } else {
    assert.ok(fs.existsSync(renderTool), `render tool not found at ${renderTool}; build the tests first`);
    server = await startFakeServer();
    baseUrl = `http://127.0.0.1:${server.address().port}`;
  }
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await browser?.close();
  server?.closeAllConnections();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A fresh phone: small viewport, touch, mobile layout.
async function openPage(query = 'lang=en', pathname = '/upload') {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    userAgent:
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36',
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.scriptErrors = errors;
  fake.mode = 'ok';
  fake.received = [];
  await page.goto(`${baseUrl}${pathname}${query ? '?' + query : ''}`);
  return page;
}

async function closePage(page) {
  assert.deepEqual(page.scriptErrors, [], 'no script errors');
  await page.context().close();
}

// Makes the next uploads of this page end as the given mode says. With the
// fake endpoint the endpoint itself does it; against a real server only the
// failures are injected, by intercepting the request.
async function uploadsEndWith(page, mode, errorText = '') {
  fake.mode = mode;
  fake.errorText = errorText;
  if (!realBase || mode === 'ok') return;
  await page.route('**/api/upload', (route) => {
    const json = 'application/json; charset=utf-8';
    if (mode === 'destroy') return route.abort('connectionreset');
    if (mode === 'hang') return undefined; // left pending until the page stops
    if (mode === 'plain405')
      return route.fulfill({
        status: 405,
        headers: { 'Content-Type': 'text/plain; charset=utf-8', 'X-Content-Type-Options': 'nosniff' },
        body: 'Method not allowed\n',
      });
    if (mode === 'jsonError') return route.fulfill({ status: 500, contentType: json, body: serverJson({ error: errorText }) });
    if (mode === 'jsonNoError') return route.fulfill({ status: 400, contentType: json, body: serverJson({ error: '' }) });
    if (mode === 'zero') return route.fulfill({ status: 200, contentType: json, body: serverJson({ count: 0, files: null, success: true }) });
    throw new Error('unknown mode ' + mode);
  });
}

const pick = (page, ...paths) => page.locator('#fileInput').setInputFiles(paths);

function state(page) {
  return page.evaluate(() => {
    const status = document.getElementById('status');
    return {
      rows: Array.from(document.querySelectorAll('#fileList .file-item')).map((row) => ({
        name: row.querySelector('.name').textContent,
        size: row.querySelector('.size').textContent,
        index: row.querySelector('.remove-btn').getAttribute('data-index'),
        remove: row.querySelector('.remove-btn').textContent,
      })),
      status: status.textContent,
      statusClass: status.className,
      sendDisabled: document.getElementById('sendBtn').disabled,
      progressShown: getComputedStyle(document.getElementById('progressBar')).display !== 'none',
      inputValue: document.getElementById('fileInput').value,
    };
  });
}

const names = (s) => s.rows.map((r) => r.name);

async function waitForStatusClass(page, className) {
  await page.waitForFunction((c) => document.getElementById('status').className === c, className, {
    timeout: 30000,
  });
}

// The files that the endpoint received in its only request, as
// [field, file name, bytes]; against a real server, the stored files.
function receivedParts() {
  if (!realBase) {
    assert.equal(fake.received.length, 1, 'one request');
    assert.match(fake.received[0].contentType, /^multipart\/form-data; boundary=/);
    return fake.received[0].parts.map((p) => [p.name, p.filename, p.content]);
  }
  return null;
}

// ---------------------------------------------------------------- tests

test('the page starts empty, self-contained, in the dark scheme', async () => {
  const requests = [];
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(`${baseUrl}/upload?lang=en`);
  await page.waitForLoadState('load');
  assert.equal(requests.length, 1, `loads nothing but itself: ${requests.join(', ')}`);
  assert.equal(await page.title(), EN.title);
  const look = await page.evaluate(() => {
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return {
      lang: document.documentElement.lang,
      heading: document.querySelector('h1').textContent,
      label: document.querySelector('label.file-input-label').textContent,
      labelFor: document.querySelector('label.file-input-label').htmlFor,
      input: [fileInput.type, fileInput.multiple, fileInput.accept, css('#fileInput', 'display')],
      send: [sendBtn.textContent, sendBtn.disabled, css('#sendBtn', 'backgroundColor'), css('#sendBtn', 'color')],
      page: [css('body', 'backgroundColor'), css('body', 'color'), css('h1', 'color')],
      area: [css('#uploadArea', 'borderTopStyle'), css('#uploadArea', 'borderTopWidth'), css('#uploadArea', 'borderTopColor')],
      labelBg: css('.file-input-label', 'backgroundColor'),
      progress: [css('#progressBar', 'display'), css('#progressBar', 'height'), progressFill.style.width],
      container: css('.container', 'maxWidth'),
      status: [document.getElementById('status').textContent, document.getElementById('status').className],
      list: document.getElementById('fileList').children.length,
      viewport: document.querySelector('meta[name=viewport]').content,
    };
  });
  assert.deepEqual(look, {
    lang: 'ja',
    heading: 'Parlix',
    label: 'Select Files',
    labelFor: 'fileInput',
    input: ['file', true, '*/*', 'none'],
    send: [EN.upload, true, 'rgb(51, 65, 85)', 'rgb(100, 116, 139)'],
    page: ['rgb(15, 23, 42)', 'rgb(226, 232, 240)', 'rgb(56, 189, 248)'],
    area: ['dashed', '2px', 'rgb(71, 85, 105)'],
    labelBg: 'rgb(37, 99, 235)',
    progress: ['none', '6px', '0%'],
    container: '480px',
    status: ['', 'status'],
    list: 0,
    viewport: 'width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no',
  });
  await context.close();
});

test('picking lists files once per name and size, against files listed before the pick', async () => {
  const page = await openPage();
  await pick(page, files.a);
  let s = await state(page);
  assert.deepEqual(s.rows, [{ name: 'a.txt', size: '5 B', index: '0', remove: '\u00d7' }]);
  assert.equal(s.sendDisabled, false);
  assert.equal(s.inputValue, '', 'the input is cleared so the same file can be picked again');

  await pick(page, files.a); // the same file again: nothing added
  assert.deepEqual(names(await state(page)), ['a.txt']);
  await pick(page, files.a7); // same name, other size: added
  await pick(page, files.twin1, files.twin2); // equal name and size in one pick: both added
  await pick(page, files.twin2, files.c); // the twin is listed now: only the new file
  s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.size, r.index]),
    [
      ['a.txt', '5 B', '0'],
      ['a.txt', '7 B', '1'],
      ['same.bin', '4 B', '2'],
      ['same.bin', '4 B', '3'],
      ['doc.pdf', '1.5 KB', '4'],
    ],
  );
  const rowBg = await page.evaluate(() => getComputedStyle(document.querySelector('.file-item')).backgroundColor);
  assert.equal(rowBg, 'rgb(30, 41, 59)');
  fs.mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactDir, 'upload_page_en.png'), fullPage: true });
  await closePage(page);
});

test('a remove button deletes its row; removing the last one disables sending', async () => {
  const page = await openPage();
  await pick(page, files.a, files.b, files.c);
  await page.locator('.remove-btn[data-index="1"]').tap();
  let s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.index]),
    [
      ['a.txt', '0'],
      ['doc.pdf', '1'],
    ],
  );
  assert.equal(s.sendDisabled, false);
  await page.locator('.remove-btn[data-index="1"]').tap();
  await page.locator('.remove-btn[data-index="0"]').tap();
  s = await state(page);
  assert.deepEqual(s.rows, []);
  assert.equal(s.sendDisabled, true);
  await closePage(page);
});

test('sending three files posts them in one request and reports the count', async () => {
  const page = await openPage();
  await pick(page, files.a, files.b, files.c);
  await page.locator('#sendBtn').tap();
  await waitForStatusClass(page, 'status success');
  const s = await state(page);
  assert.equal(s.status, '3' + EN.successSuffix);
  assert.deepEqual(s.rows, []);
  assert.equal(s.sendDisabled, true);
  assert.equal(s.progressShown, false);
  assert.equal(
    await page.evaluate(() => getComputedStyle(document.getElementById('status')).color),
    'rgb(74, 222, 128)',
  );
  const parts = receivedParts();
  const expected = [files.a, files.b, files.c].map((p) => ['files', path.basename(p), fs.readFileSync(p)]);
  if (parts) {
    assert.deepEqual(parts, expected);
  } else if (saveDir) {
    for (const [, name, bytes] of expected) assert.deepEqual(fs.readFileSync(path.join(saveDir, name)), bytes, name);
  }
  // A pick after a success clears the status line again.
  await pick(page, files.a);
  assert.deepEqual([(await state(page)).status, (await state(page)).statusClass], ['', 'status']);
  await closePage(page);
});

test('a success with a count of 0 still empties the list', async () => {
  const page = await openPage();
  await uploadsEndWith(page, 'zero');
  await pick(page, files.a);
  await page.locator('#sendBtn').tap();
  await waitForStatusClass(page, 'status success');
  const s = await state(page);
  assert.equal(s.status, '0' + EN.successSuffix);
  assert.deepEqual(s.rows, []);
  assert.equal(s.sendDisabled, true);
  await closePage(page);
});

test('failures keep the list and leave sending disabled until the list changes', async () => {
  const cases = [
    { mode: 'jsonError', error: 'Failed to create save directory', shown: 'Failed to create save directory' },
    { mode: 'jsonError', error: 'Bad <b>thing</b> & more', shown: 'Bad <b>thing</b> & more' },
    { mode: 'jsonNoError', shown: EN.uploadFailed },
    { mode: 'plain405', shown: EN.uploadFailed },
    { mode: 'destroy', shown: EN.networkError },
    // The browser stops the request (as its stop button does); the page itself never aborts.
    { mode: 'hang', stop: true, shown: EN.cancelled },
  ];
  for (const c of cases) {
    const page = await openPage();
    await uploadsEndWith(page, c.mode, c.error);
    await pick(page, files.a, files.c);
    await page.locator('#sendBtn').tap();
    if (c.stop) {
      await waitForStatusClass(page, 'status uploading');
      await page.evaluate(() => window.stop());
    }
    await waitForStatusClass(page, 'status error');
    let s = await state(page);
    assert.equal(s.status, c.shown, c.mode);
    assert.deepEqual(names(s), ['a.txt', 'doc.pdf'], c.mode);
    assert.equal(s.sendDisabled, true, c.mode);
    assert.equal(s.progressShown, false, c.mode);
    assert.equal(await page.locator('#status b').count(), 0, 'error text is shown as text');
    // Removing re-enables sending and keeps the status line.
    await page.locator('.remove-btn[data-index="0"]').tap();
    s = await state(page);
    assert.deepEqual([names(s), s.sendDisabled, s.status], [['doc.pdf'], false, c.shown], c.mode);
    await closePage(page);
  }
});

test('progress events move the bar and show the rounded percentage', async () => {
  const page = await openPage();
  // Throttle the upload in the browser's network stack, so that the same test
  // sees steps against any server.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: 12 * 1024 * 1024,
  });
  await pick(page, files.big);
  await page.evaluate(() => {
    window.__seen = [];
    const status = document.getElementById('status');
    new MutationObserver(() => {
      window.__seen.push({
        text: status.textContent,
        cls: status.className,
        width: progressFill.style.width,
        shown: progressBar.style.display,
      });
    }).observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await page.locator('#sendBtn').tap();
  assert.equal(await page.locator('#sendBtn').isDisabled(), true, 'disabled while sending');
  await waitForStatusClass(page, 'status success');
  const seen = await page.evaluate(() => window.__seen);
  assert.deepEqual(seen[0], { text: EN.uploading, cls: 'status uploading', width: '0%', shown: 'block' });
  const steps = seen.filter((x) => x.text.startsWith(EN.uploadingPct));
  for (const x of steps) {
    const m = /^Uploading\.\.\. (\d+)%$/.exec(x.text);
    assert.ok(m, x.text);
    assert.equal(x.width, m[1] + '%');
    assert.equal(x.cls, 'status uploading');
  }
  const pcts = steps.map((x) => Number(/(\d+)%$/.exec(x.text)[1]));
  assert.ok(pcts.some((p) => p > 0 && p < 100), `intermediate progress seen: ${pcts.join(' ')}`);
  assert.deepEqual(pcts, [...pcts].sort((x, y) => x - y), 'progress never goes back');
  assert.equal((await state(page)).status, '1' + EN.successSuffix);
  await closePage(page);
});

test('a file name that looks like markup is shown and sent as text', async () => {
  const page = await openPage();
  await pick(page, files.xss);
  const shown = await page.evaluate(() => ({
    name: document.querySelector('#fileList .name').textContent,
    images: document.querySelectorAll('img').length,
    xss: window.__xss,
  }));
  assert.deepEqual(shown, { name: XSS_NAME, images: 0, xss: undefined });
  await page.locator('#sendBtn').tap();
  await waitForStatusClass(page, 'status success');
  const parts = receivedParts();
  if (parts) assert.deepEqual(parts, [['files', XSS_NAME, Buffer.from('xss')]]);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await closePage(page);
});

test('formatSize at its boundaries', async () => {
  const page = await openPage();
  const out = await page.evaluate(() =>
    [0, 1023, 1024, 1535, 1048575, 1048576, 1073741823, 1073741824, 1610612736].map(formatSize),
  );
  assert.deepEqual(out, ['0 B', '1023 B', '1.0 KB', '1.5 KB', '1024.0 KB', '1.0 MB', '1024.0 MB', '1.00 GB', '1.50 GB']);
  await closePage(page);
});

test('the Japanese page is the default and speaks Japanese', async () => {
  for (const query of ['', 'lang=EN']) {
    const page = await openPage(query);
    assert.equal(await page.title(), 'Parlix - アップロード');
    assert.equal(await page.locator('#sendBtn').textContent(), 'アップロード');
    await pick(page, files.a, files.c);
    await page.locator('#sendBtn').tap();
    await waitForStatusClass(page, 'status success');
    assert.equal((await state(page)).status, '2 件のファイルをアップロードしました');
    await closePage(page);
  }
});

test('texts with quotes, backslashes, line ends and markup arrive unchanged', { skip: !!realBase }, async () => {
  // upload_page_render --hostile fills every text with this.
  const hostile = (field) => `${field} '"\\ </script><b>x</b> \u2028\u2029\n\r\t& <!-- \${x} \``;
  const page = await openPage('', '/hostile');
  const got = await page.evaluate(() => ({
    T,
    heading: document.querySelector('h1').textContent,
    label: document.querySelector('label').textContent,
    button: document.getElementById('sendBtn').textContent,
    bold: document.querySelectorAll('b').length,
    scripts: document.scripts.length,
    formatSize: typeof formatSize,
  }));
  assert.deepEqual(got, {
    T: {
      uploading: hostile('Uploading'),
      uploadingPct: hostile('UploadingPct'),
      successSuffix: hostile('SuccessSuffix'),
      uploadFailed: hostile('UploadFailed'),
      networkError: hostile('NetworkError'),
      cancelled: hostile('Cancelled'),
    },
    heading: hostile('Heading'),
    label: hostile('SelectFiles'),
    button: hostile('UploadBtn'),
    bold: 0,
    scripts: 1,
    formatSize: 'function',
  });
  // The title collapses white space, but keeps every other character.
  assert.equal(await page.title(), hostile('PageTitle').replace(/[ \n\r\t]+/g, ' '));
  await closePage(page);
});
