// The upload page's script in a real browser (Debian's Chromium driven by
// playwright-core), on a phone-sized touch screen, with every answer the page
// can get: a small Node HTTP server answers /upload with the page rendered by
// the real C++ code (tests/tools/upload_page_render) and /api/upload with a
// fake endpoint that answers as the real one does, or fails on purpose.
// upload_page_real_server.test.mjs drives the same page against parlix itself.
//
// Environment: PARLIX_RENDER_TOOL (path of upload_page_render; defaults to
// $PARLIX_BUILD_DIR/tests/upload_page_render), and those of
// upload_page_support.mjs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  EN,
  JA,
  XSS_NAME,
  artifactDir,
  checkProgressSeen,
  closePage,
  launchChromium,
  names,
  openPhone,
  pick,
  pickWithDuplicatesAndRemove,
  recordStatus,
  send,
  sourceDir,
  state,
  throttleUploads,
  waitForStatusClass,
  writeFixtures,
} from './upload_page_support.mjs';

const buildDir = process.env.PARLIX_BUILD_DIR || path.join(sourceDir, 'build/debug');
const renderTool = process.env.PARLIX_RENDER_TOOL || path.join(buildDir, 'tests/upload_page_render');

// ---------------------------------------------------------------- fixtures

let browser;
let server;
let baseUrl;
let dir;
let files;
// What the fake endpoint does with the next uploads, and what it received.
const fake = { mode: 'ok', errorText: '', answer: null, received: [] };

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
    if (mode === 'jsonAnswer') return answer(res, fake.answer.status, json, serverJson(fake.answer.body));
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
  files = writeFixtures(dir, Buffer.alloc(24 * 1024 * 1024, 0x5a));
  assert.ok(fs.existsSync(renderTool), `render tool not found at ${renderTool}; build the tests first`);
  server = await startFakeServer();
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  server?.closeAllConnections();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A fresh phone with the page; the fake endpoint answers the next uploads
// with success again.
function openPage(query = 'lang=en', pathname = '/upload') {
  fake.mode = 'ok';
  fake.received = [];
  return openPhone(browser, `${baseUrl}${pathname}${query ? '?' + query : ''}`);
}

// Makes the fake endpoint end the next uploads as the given mode says.
function uploadsEndWith(mode, errorText = '') {
  fake.mode = mode;
  fake.errorText = errorText;
}

// The files that the endpoint received in its only request, as
// [field, file name, bytes].
function receivedParts() {
  assert.equal(fake.received.length, 1, 'one request');
  assert.match(fake.received[0].contentType, /^multipart\/form-data; boundary=/);
  return fake.received[0].parts.map((p) => [p.name, p.filename, p.content]);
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
  await pickWithDuplicatesAndRemove(page, files);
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
  await send(page);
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
  const expected = [files.a, files.b, files.c].map((p) => ['files', path.basename(p), fs.readFileSync(p)]);
  assert.deepEqual(receivedParts(), expected);
  // A pick after a success clears the status line again.
  await pick(page, files.a);
  assert.deepEqual([(await state(page)).status, (await state(page)).statusClass], ['', 'status']);
  await closePage(page);
});

test('a success with a count of 0 still empties the list', async () => {
  const page = await openPage();
  uploadsEndWith('zero');
  await pick(page, files.a);
  await send(page);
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
    uploadsEndWith(c.mode, c.error);
    await pick(page, files.a, files.c);
    await send(page);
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

test('an answer with files not saved shows its reason in the page language and names them', async () => {
  const stored = { fileName: 'a.txt', size: 5, timestamp: '2025-01-01 12:00:00', savePath: '/save/a.txt' };
  const partial = {
    count: 1,
    error: 'Not enough disk space to save the upload',
    failed: [
      { fileName: 'doc.pdf', reason: 'no_space' },
      { fileName: '<b>x</b>.txt', reason: 'no_space' },
    ],
    files: [stored],
    reason: 'no_space',
    success: false,
  };
  const cases = [
    {
      what: 'full disk, English',
      query: 'lang=en',
      status: 507,
      body: partial,
      shown: `${EN.noSpace}\n1${EN.successSuffix}\n${EN.notSaved}doc.pdf, <b>x</b>.txt`,
    },
    {
      what: 'full disk, Japanese',
      query: 'lang=ja',
      status: 507,
      body: partial,
      shown: `${JA.noSpace}\n1${JA.successSuffix}\n${JA.notSaved}doc.pdf, <b>x</b>.txt`,
    },
    {
      what: 'nothing saved',
      query: 'lang=en',
      status: 500,
      body: { ...partial, count: 0, files: [], reason: 'not_writable', failed: [{ fileName: 'a.txt' }] },
      shown: `${EN.notWritable}\n${EN.notSaved}a.txt`,
    },
    {
      what: 'cut body',
      query: 'lang=en',
      status: 400,
      body: { error: 'The upload was cut off or malformed', reason: 'malformed', success: false },
      shown: EN.malformed,
    },
    {
      what: 'cross-site',
      query: 'lang=en',
      status: 403,
      body: { error: 'Cross-site upload refused', reason: 'cross_site', success: false },
      shown: EN.crossSite,
    },
    {
      what: 'a reason the page does not know keeps the server text',
      query: 'lang=en',
      status: 500,
      body: { error: 'Something new', reason: 'later_reason', success: false },
      shown: 'Something new',
    },
    {
      what: 'a 200 answer that is no success',
      query: 'lang=en',
      status: 200,
      body: partial,
      shown: `${EN.noSpace}\n1${EN.successSuffix}\n${EN.notSaved}doc.pdf, <b>x</b>.txt`,
    },
  ];
  for (const c of cases) {
    const page = await openPage(c.query);
    fake.answer = { status: c.status, body: c.body };
    uploadsEndWith('jsonAnswer');
    await pick(page, files.a, files.c);
    await send(page);
    await waitForStatusClass(page, 'status error');
    const s = await state(page);
    assert.equal(s.status, c.shown, c.what);
    assert.deepEqual(names(s), ['a.txt', 'doc.pdf'], c.what);
    assert.equal(await page.locator('#status b').count(), 0, 'names are shown as text');
    if (c.what === 'full disk, English') {
      await page.screenshot({ path: path.join(artifactDir, 'upload_page_failure_en.png') });
    }
    await closePage(page);
  }
});

test('progress events move the bar and show the rounded percentage', async () => {
  const page = await openPage();
  await throttleUploads(page, 12 * 1024 * 1024);
  await pick(page, files.big);
  await recordStatus(page);
  await send(page);
  assert.equal(await page.locator('#sendBtn').isDisabled(), true, 'disabled while sending');
  await waitForStatusClass(page, 'status success');
  await checkProgressSeen(page);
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
  await send(page);
  await waitForStatusClass(page, 'status success');
  assert.deepEqual(receivedParts(), [['files', XSS_NAME, Buffer.from('xss')]]);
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
    await send(page);
    await waitForStatusClass(page, 'status success');
    assert.equal((await state(page)).status, '2 件のファイルをアップロードしました');
    await closePage(page);
  }
});

test('texts with quotes, backslashes, line ends and markup arrive unchanged', async () => {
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
      notSaved: hostile('NotSaved'),
      reasons: {
        no_space: hostile('ReasonNoSpace'),
        not_writable: hostile('ReasonNotWritable'),
        save_failed: hostile('ReasonSaveFailed'),
        too_large: hostile('ReasonTooLarge'),
        too_many_files: hostile('ReasonTooManyFiles'),
        malformed: hostile('ReasonMalformed'),
        cross_site: hostile('ReasonCrossSite'),
      },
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
