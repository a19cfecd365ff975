// The upload page's script in a real browser (Debian's Chromium driven by
// playwright-core), on a phone-sized touch screen, with every answer the page
// can get: a small Node HTTP server answers /upload with the page rendered by
// the real C++ code (tests/tools/upload_page_render) and /api/tus/ with a
// resumable-upload endpoint of its own (fakeTus below) that keeps the bytes
// it received, answers as parlix does, and can cut, stall or refuse an upload
// on purpose. upload_page_real_server.test.mjs drives the page against parlix.
//
// Environment: PARLIX_RENDER_TOOL (path of upload_page_render; defaults to
// $PARLIX_BUILD_DIR/tests/upload_page_render), and those of
// upload_page_support.mjs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  EN,
  JA,
  XSS_NAME,
  checkProgressSeen,
  closePage,
  launchChromium,
  names,
  openPhone,
  pick,
  pickWithDuplicatesAndRemove,
  recordStatus,
  screenshot,
  send,
  seriousAxeViolations,
  sourceDir,
  state,
  throttleUploads,
  waitForEnd,
  waitUntil,
  writeFixtures,
} from './upload_page_support.mjs';
import { texts as builtInTexts } from '../../upload-page/src/texts.js';

const buildDir = process.env.PARLIX_BUILD_DIR || path.join(sourceDir, 'build/debug');
const renderTool = process.env.PARLIX_RENDER_TOOL || path.join(buildDir, 'tests/upload_page_render');

// The texts that /hostile is built with: each text is its own name followed
// by characters that need escaping in markup and in a script string alike.
const hostile = (name) => `${name} '"\\ </script><b>x</b> \u2028\u2029\n\r\t& <!-- \${x} \``;
function hostileTexts(table) {
  return Object.fromEntries(
    Object.entries(table).map(([key, value]) => [key, typeof value === 'string' ? hostile(key) : hostileTexts(value)]),
  );
}

// ---------------------------------------------------------------- fixtures

let browser;
let server;
let baseUrl;
let dir;
let files;

// JSON as the server writes it: compact, with < > & escaped, and a line feed.
function serverJson(value) {
  return (
    JSON.stringify(value)
      .replace(/</g, '\\u003c')
      .replace(/>/g, '\\u003e')
      .replace(/&/g, '\\u0026') + '\n'
  );
}

// The resumable endpoint: uploads by id, what happened to them, and what the
// next uploads of a given file name should meet.
const tus = {
  uploads: new Map(),
  stored: [], // { name, bytes } in the order of storing
  log: [], // "METHOD name offset" per request
  deleted: [],
  // file name → { status, body } answered to the last PATCH instead of storing
  refuse: new Map(),
  // file names whose first PATCH is cut after half of the file arrived
  cut: new Set(),
  // file names whose first PATCH stops being read after a quarter of the file
  stall: new Set(),
  stalled: [],
  nextId: 1,
  // every creation is answered 503, as parlix does when it holds no room
  // for another unfinished upload
  full: false,
  // the form POSTs to /api/upload, as "name size"
  forms: [],
  // file names whose last PATCH is answered only once release() is called,
  // as when the computer takes long to store a file
  hold: new Set(),
  held: [],
};

function resetTus() {
  tus.uploads.clear();
  tus.stored = [];
  tus.log = [];
  tus.deleted = [];
  tus.refuse.clear();
  tus.cut.clear();
  tus.stall.clear();
  tus.stalled.forEach((req) => req.socket.destroy());
  tus.stalled = [];
  tus.full = false;
  tus.forms = [];
  tus.hold.clear();
  tus.held.forEach((release) => release());
  tus.held = [];
}

function decodeMetadata(header) {
  const out = {};
  for (const pair of (header || '').split(',')) {
    const [key, value] = pair.trim().split(' ');
    if (key) out[key] = value ? Buffer.from(value, 'base64').toString('utf8') : '';
  }
  return out;
}

// The stored name: "a.txt", then "a (1).txt", "a (2).txt", … as parlix names
// a file whose name is taken.
function freeName(name) {
  const taken = new Set(tus.stored.map((s) => s.name));
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let n = 1; ; n++) if (!taken.has(`${stem} (${n})${ext}`)) return `${stem} (${n})${ext}`;
}

function tusHeaders(extra) {
  return Object.assign({ 'Tus-Resumable': '1.0.0', 'Cache-Control': 'no-store' }, extra);
}

function fakeTus(req, res, id) {
  const json = { 'Content-Type': 'application/json; charset=utf-8' };
  if (req.method === 'POST' && !id && tus.full) {
    req.resume();
    tus.log.push('POST refused');
    res.writeHead(503, tusHeaders({ 'Content-Type': 'text/plain; charset=utf-8', 'Retry-After': '60' }));
    return res.end('Too many unfinished uploads');
  }
  if (req.method === 'POST' && !id) {
    const length = Number(req.headers['upload-length']);
    const meta = decodeMetadata(req.headers['upload-metadata']);
    const upload = { id: String(tus.nextId++), name: meta.filename, length, chunks: [], offset: 0, patches: 0 };
    tus.uploads.set(upload.id, upload);
    tus.log.push(`POST ${upload.name} ${length}`);
    req.resume();
    res.writeHead(201, tusHeaders({ Location: `/api/tus/${upload.id}` }));
    return res.end();
  }
  const upload = tus.uploads.get(id);
  if (!upload) {
    req.resume();
    res.writeHead(404, tusHeaders());
    return res.end();
  }
  if (req.method === 'HEAD') {
    tus.log.push(`HEAD ${upload.name} ${upload.offset}`);
    res.writeHead(200, tusHeaders({ 'Upload-Offset': String(upload.offset), 'Upload-Length': String(upload.length) }));
    return res.end();
  }
  if (req.method === 'DELETE') {
    tus.log.push(`DELETE ${upload.name}`);
    tus.uploads.delete(id);
    tus.deleted.push(upload.name);
    res.writeHead(204, tusHeaders());
    return res.end();
  }
  if (req.method !== 'PATCH') {
    res.writeHead(405, tusHeaders());
    return res.end();
  }
  const offset = Number(req.headers['upload-offset']);
  tus.log.push(`PATCH ${upload.name} ${offset}`);
  if (offset !== upload.offset) {
    req.resume();
    res.writeHead(409, tusHeaders());
    return res.end();
  }
  upload.patches += 1;
  const first = upload.patches === 1;
  const cutAt = first && tus.cut.has(upload.name) ? Math.floor(upload.length / 2) : -1;
  const stallAt = first && tus.stall.has(upload.name) ? Math.floor(upload.length / 4) : -1;
  let done = false;
  req.on('data', (chunk) => {
    if (done) return;
    upload.chunks.push(chunk);
    upload.offset += chunk.length;
    if (cutAt >= 0 && upload.offset >= cutAt) {
      // The connection drops; what arrived stays, as a tus server keeps it.
      done = true;
      req.socket.destroy();
    } else if (stallAt >= 0 && upload.offset >= stallAt) {
      done = true;
      req.pause();
      tus.stalled.push(req);
    }
  });
  req.on('end', () => {
    if (done) return;
    if (upload.offset < upload.length) {
      res.writeHead(204, tusHeaders({ 'Upload-Offset': String(upload.offset) }));
      return res.end();
    }
    if (tus.hold.has(upload.name)) {
      tus.hold.delete(upload.name);
      tus.held.push(() => storeAndAnswer());
      return;
    }
    storeAndAnswer();
  });
  function storeAndAnswer() {
    tus.uploads.delete(id);
    const refusal = tus.refuse.get(upload.name);
    if (refusal) {
      res.writeHead(refusal.status, tusHeaders(json));
      return res.end(serverJson(refusal.body));
    }
    const bytes = Buffer.concat(upload.chunks);
    const name = freeName(upload.name);
    tus.stored.push({ name, bytes });
    const record = { fileName: name, size: bytes.length, timestamp: '2025-01-01 12:00:00', savePath: '/save/' + name };
    res.writeHead(200, tusHeaders(Object.assign({ 'Upload-Offset': String(upload.offset) }, json)));
    res.end(serverJson({ count: 1, files: [record], success: true }));
  }
}

// /api/upload: one multipart/form-data POST holding one file in "files",
// stored like a finished resumable upload.
function fakeForm(req, res) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(req.headers['content-type'] || '');
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const delimiter = '--' + (boundary[1] || boundary[2]);
    const headerEnd = body.indexOf('\r\n\r\n');
    const head = body.subarray(0, headerEnd).toString('utf8');
    const bytes = body.subarray(headerEnd + 4, body.indexOf('\r\n' + delimiter, headerEnd + 4));
    const name = freeName(/filename="([^"]*)"/.exec(head)[1]);
    assert.match(head, /name="files"/);
    tus.forms.push(`${name} ${bytes.length}`);
    tus.stored.push({ name, bytes });
    const record = { fileName: name, size: bytes.length, timestamp: '2025-01-01 12:00:00', savePath: '/save/' + name };
    res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' });
    res.end(serverJson({ count: 1, files: [record], success: true }));
  });
}

function renderPage(args) {
  return execFileSync(renderTool, args, { maxBuffer: 4 << 20 });
}

// The page built by upload-page/build.mjs from hostile texts, as the server
// serves it with a hostile host name.
function renderHostilePage() {
  const textsFile = path.join(dir, 'hostile-texts.json');
  fs.writeFileSync(textsFile, JSON.stringify(hostileTexts(builtInTexts)));
  const pagesDir = path.join(dir, 'hostile-pages');
  execFileSync(process.execPath, [path.join(sourceDir, 'upload-page/build.mjs'), pagesDir, '--texts', textsFile], {
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  return renderPage(['--document', path.join(pagesDir, 'upload/ja.html'), '--host', hostile('hostName')]);
}

function startFakeServer() {
  const pages = new Map();
  const srv = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    const m = /^\/api\/tus\/([^/]*)$/.exec(url.pathname);
    if (m) return fakeTus(req, res, m[1]);
    if (url.pathname === '/api/upload' && req.method === 'POST') return fakeForm(req, res);
    if (url.pathname === '/upload' || url.pathname === '/hostile') {
      const key = url.pathname === '/hostile' ? '/hostile' : url.search.slice(1);
      if (!pages.has(key)) pages.set(key, key === '/hostile' ? renderHostilePage() : renderPage([key]));
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      return res.end(pages.get(key));
    }
    res.writeHead(404, { 'Content-Type': 'text/plain; charset=utf-8' });
    res.end('404 page not found\n');
  });
  return new Promise((resolve) => srv.listen(0, '127.0.0.1', () => resolve(srv)));
}

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlix-page-'));
  files = writeFixtures(dir, crypto.randomBytes(24 * 1024 * 1024));
  assert.ok(fs.existsSync(renderTool), `render tool not found at ${renderTool}; build the tests first`);
  server = await startFakeServer();
  baseUrl = `http://127.0.0.1:${server.address().port}`;
  browser = await launchChromium();
});

after(async () => {
  resetTus();
  await browser?.close();
  server?.closeAllConnections();
  server?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A fresh phone with the page; the endpoint starts over. tuning overrides
// the page's upload settings (window.PARLIX_TUNING) before its script runs.
async function openPage(query = 'lang=en', { pathname = '/upload', tuning = null, colorScheme = 'dark' } = {}) {
  resetTus();
  const url = `${baseUrl}${pathname}${query ? '?' + query : ''}`;
  if (!tuning && colorScheme === 'dark') return openPhone(browser, url);
  const page = await openPhone(browser, 'about:blank');
  await page.emulateMedia({ colorScheme });
  if (tuning) await page.addInitScript((t) => (window.PARLIX_TUNING = t), tuning);
  await page.goto(url);
  return page;
}

const storedAs = () => tus.stored.map((s) => s.name);
const sameBytes = (file, stored) => Buffer.compare(fs.readFileSync(file), stored.bytes) === 0;

// ---------------------------------------------------------------- tests

test('the page starts empty and self-contained, in the language it is served in, and lets the phone zoom', async () => {
  for (const [query, lang, title, label] of [
    ['lang=en', 'en', EN.title, 'Select Files'],
    ['', 'ja', 'Parlix - アップロード', 'ファイルを選択'],
  ]) {
    const requests = [];
    const page = await openPage(query);
    page.on('request', (r) => requests.push(r.url()));
    await page.reload();
    await page.waitForLoadState('load');
    assert.equal(requests.length, 1, `loads nothing but itself: ${requests.join(', ')}`);
    assert.equal(await page.title(), title);
    const look = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      label: document.querySelector('label.file-input-label').textContent,
      inputName: document.getElementById('fileInput').labels[0].textContent,
      target: document.getElementById('target').textContent,
      viewport: document.querySelector('meta[name=viewport]').content,
      status: [document.getElementById('status').getAttribute('aria-live'), document.getElementById('status').role],
      list: document.getElementById('fileList').children.length,
    }));
    assert.deepEqual(look, {
      lang,
      label,
      inputName: label,
      target: (lang === 'en' ? 'Sending to' : '送信先:') + ' test-pc',
      viewport: 'width=device-width, initial-scale=1.0',
      status: ['polite', 'status'],
      list: 0,
    });
    assert.deepEqual((await state(page)).buttons, ['sendBtn']);
    assert.equal((await state(page)).sendDisabled, true);
    await closePage(page);
  }
});

test('picking lists files once per name and size, against files listed before the pick', async () => {
  const page = await openPage();
  await pickWithDuplicatesAndRemove(page, files);
  // Each remove button names the file it removes.
  const labels = await page.$$eval('.remove-btn', (bs) => bs.map((b) => b.getAttribute('aria-label')));
  assert.deepEqual(labels, ['Remove a.txt', 'Remove same.bin', 'Remove doc.pdf']);
  await screenshot(page, 'waiting.png');
  await closePage(page);
});

test('files dropped onto the pick area are listed', async () => {
  const page = await openPage();
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['hello'], 'dropped.txt', { type: 'text/plain' }));
    dt.items.add(new File([new Uint8Array(2048)], 'two.bin'));
    const area = document.getElementById('uploadArea');
    area.dispatchEvent(new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true }));
    area.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.size]),
    [
      ['dropped.txt', '5 B'],
      ['two.bin', '2.0 KB'],
    ],
  );
  assert.equal(s.sendDisabled, false);
  await closePage(page);
});

test('sending stores every file once, byte for byte, shows each saved row and a summary that keeps them', async () => {
  const page = await openPage();
  await pick(page, files.a, files.b, files.c, files.a7);
  await send(page);
  await waitForEnd(page);
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.state, r.text]),
    [
      ['a.txt', 'saved', '\u2713 Saved'],
      ['photo.jpg', 'saved', '\u2713 Saved'],
      ['doc.pdf', 'saved', '\u2713 Saved'],
      // the second a.txt was stored under another name, and the row says so
      ['a.txt', 'saved', '\u2713 Saved as a (1).txt'],
    ],
  );
  assert.equal(s.status, '4' + EN.successSuffix);
  assert.equal(s.statusClass, 'status success');
  assert.deepEqual(s.buttons, ['sendMoreBtn'], 'no "Retry failed" when nothing failed');
  assert.equal(s.inputDisabled, true, 'the list stays as it was sent until "Send more"');
  assert.deepEqual(storedAs().sort(), ['a (1).txt', 'a.txt', 'doc.pdf', 'photo.jpg']);
  assert.ok(sameBytes(files.b, tus.stored.find((x) => x.name === 'photo.jpg')));
  assert.equal(tus.log.filter((l) => l.startsWith('POST')).length, 4, 'one upload per file');
  const overall = await page.evaluate(() => document.getElementById('overallText').textContent);
  assert.match(overall, /^4\.[0-9] KB of 4\.[0-9] KB$/);
  await screenshot(page, 'saved-summary.png');

  await page.locator('#sendMoreBtn').tap();
  const after = await state(page);
  assert.deepEqual(after.rows, []);
  assert.deepEqual(after.buttons, ['sendBtn']);
  assert.equal(after.sendDisabled, true);
  assert.equal(after.inputDisabled, false);
  assert.equal(after.status, '');
  await closePage(page);
});

test('while sending, the list is locked: nothing can be added or removed and Upload stays off', async () => {
  const page = await openPage();
  await throttleUploads(page, 2 * 1024 * 1024);
  await pick(page, files.a, files.big, files.c);
  await send(page);
  await page.waitForFunction(() => document.querySelector('.file-item[data-state="sending"]'));
  const s = await state(page);
  assert.equal(s.inputDisabled, true);
  assert.equal(s.sendDisabled, true);
  assert.ok(s.rows.every((r) => r.index === undefined), 'no remove buttons');
  assert.deepEqual(s.buttons, ['sendBtn', 'cancelBtn']);
  // A pick that gets through anyway (the input is disabled) changes nothing.
  await page.evaluate(() => {
    const input = document.getElementById('fileInput');
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'late.txt'));
    input.disabled = false;
    input.files = dt.files;
    input.dispatchEvent(new Event('change'));
    input.disabled = true;
  });
  assert.deepEqual(names(await state(page)), ['a.txt', 'big.bin', 'doc.pdf']);
  // Two files at a time: the third waits while the big one is sent.
  await page.waitForFunction(() => document.querySelector('.file-item[data-state="saved"]'));
  const rows = (await state(page)).rows.map((r) => r.state);
  assert.ok(rows.filter((x) => x === 'sending').length <= 2, rows.join(' '));
  await page.waitForFunction(() => /\d+%/.test(document.querySelector('.file-item.sending .state')?.textContent || ''));
  const sending = await page.evaluate(() => {
    const row = document.querySelector('.file-item.sending');
    const bar = row.querySelector('[role=progressbar]');
    return { bar: [bar.getAttribute('aria-valuenow'), bar.getAttribute('aria-label')], line: overallText.textContent };
  });
  assert.equal(sending.bar[1], 'big.bin');
  assert.match(sending.bar[0], /^\d+$/);
  assert.match(sending.line, / of 24\.0 MB( · [0-9.]+ [KM]B\/s · about \d+ (s|min) left)?$/);
  await screenshot(page, 'sending.png');
  await waitForEnd(page);
  assert.deepEqual(storedAs().sort(), ['a.txt', 'big.bin', 'doc.pdf']);
  await closePage(page);
});

test('progress moves the bar and shows the rounded percentage, never going back', async () => {
  const page = await openPage();
  await throttleUploads(page, 4 * 1024 * 1024);
  await pick(page, files.big);
  await recordStatus(page);
  await send(page);
  await waitForEnd(page);
  await checkProgressSeen(page);
  await closePage(page);
});

test('a connection cut in the middle of a file is resumed from where the server stands', async () => {
  const page = await openPage();
  await pick(page, files.big, files.a);
  tus.cut.add('big.bin');
  await send(page);
  await waitForEnd(page);
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => r.state),
    ['saved', 'saved'],
  );
  // The browser may send the cut request once more by itself (the server
  // turns it away, as its offset has moved on); the page then asks where the
  // upload stands and goes on from there.
  const patches = tus.log.filter((l) => l.startsWith('PATCH big.bin'));
  assert.equal(patches[0], 'PATCH big.bin 0');
  const last = Number(patches.at(-1).split(' ')[2]);
  assert.ok(last >= 12 * 1024 * 1024, `resumed, not restarted: ${tus.log.join(', ')}`);
  assert.equal(tus.log.filter((l) => l.startsWith('POST big.bin')).length, 1, 'one upload, not a new one');
  assert.deepEqual(storedAs().sort(), ['a.txt', 'big.bin']);
  assert.ok(sameBytes(files.big, tus.stored.find((x) => x.name === 'big.bin')), 'byte-identical');
  await closePage(page);
});

test('no progress for a while shows the stuck state; Retry resumes', async () => {
  const page = await openPage('lang=en', { tuning: { stuckAfterMs: 1500 } });
  await pick(page, files.big);
  tus.stall.add('big.bin');
  await send(page);
  // Looked for once the server stopped reading: a busy machine may pause the
  // upload for a moment before that, which the page may rightly call stuck.
  assert.ok(await waitUntil(() => tus.stalled.length === 1), 'the server stopped reading');
  await page.waitForFunction(() => !document.getElementById('retryBtn').hidden);
  let s = await state(page);
  assert.equal(s.status, EN.stuck);
  assert.equal(s.statusClass, 'status error');
  assert.deepEqual(s.rows.map((r) => [r.state, r.text]), [['stuck', EN.stuck]]);
  assert.deepEqual(s.buttons, ['sendBtn', 'cancelBtn', 'retryBtn']);
  await screenshot(page, 'stuck.png');
  await page.locator('#retryBtn').tap();
  await waitForEnd(page);
  s = await state(page);
  assert.deepEqual(s.rows.map((r) => r.state), ['saved']);
  assert.ok(sameBytes(files.big, tus.stored[0]));
  const resumed = tus.log.filter((l) => l.startsWith('PATCH big.bin'))[1];
  assert.ok(Number(resumed.split(' ')[2]) > 0, `resumed from the server's offset: ${tus.log.join(', ')}`);
  await closePage(page);
});

test('when the server has no room for another resumable upload, each file goes as a form upload', async () => {
  const page = await openPage('lang=en');
  await pick(page, files.a, files.big);
  tus.full = true;
  await send(page);
  await waitForEnd(page);
  const s = await state(page);
  assert.deepEqual(s.rows.map((r) => [r.name, r.state]), [
    ['a.txt', 'saved'],
    ['big.bin', 'saved'],
  ]);
  assert.equal(s.statusClass, 'status success');
  assert.deepEqual(tus.log, ['POST refused', 'POST refused'], 'one creation each, not retried');
  assert.deepEqual(tus.forms.sort(), [`a.txt ${fs.statSync(files.a).size}`, `big.bin ${fs.statSync(files.big).size}`]);
  assert.ok(sameBytes(files.big, tus.stored.find((x) => x.name === 'big.bin')));
  assert.ok(sameBytes(files.a, tus.stored.find((x) => x.name === 'a.txt')));
  await closePage(page);
});

test('while the computer stores a file that went out whole, the page says so and never calls it stuck', async () => {
  for (const [query, texts] of [
    ['lang=en', EN],
    ['lang=ja', JA],
  ]) {
    const page = await openPage(query, { tuning: { stuckAfterMs: 1000 } });
    await pick(page, files.big);
    tus.hold.add('big.bin');
    await send(page);
    assert.ok(await waitUntil(() => tus.held.length === 1), 'every byte arrived and the answer is held');
    await page.waitForFunction((t) => document.getElementById('status').textContent === t, texts.saving);
    // Well past the stuck timeout, with the watchdog looking every second.
    const heldAt = Date.now();
    assert.ok(await waitUntil(() => Date.now() - heldAt > 3500));
    let s = await state(page);
    assert.equal(s.status, texts.saving);
    assert.equal(s.statusClass, 'status uploading');
    assert.deepEqual(s.rows.map((r) => [r.state, r.text]), [['saving', texts.saving]]);
    assert.deepEqual(s.buttons, ['sendBtn', 'cancelBtn'], 'no Retry: nothing is stuck');
    tus.held.shift()();
    await waitForEnd(page);
    s = await state(page);
    assert.deepEqual(s.rows.map((r) => r.state), ['saved']);
    assert.ok(sameBytes(files.big, tus.stored[0]));
    await closePage(page);
  }
});

test('a refused file shows its reason on its own row in the page language; the others are saved', async () => {
  for (const [query, texts, reasonText] of [
    ['lang=en', EN, EN.noSpace],
    ['lang=ja', JA, JA.noSpace],
  ]) {
    const page = await openPage(query);
    await pick(page, files.a, files.b, files.c);
    tus.refuse.set('photo.jpg', { status: 507, body: { error: 'Not enough disk space', reason: 'no_space' } });
    await send(page);
    await waitForEnd(page);
    const s = await state(page);
    assert.deepEqual(
      s.rows.map((r) => [r.name, r.state, r.text]),
      [
        ['a.txt', 'saved', '\u2713 ' + texts.saved],
        ['photo.jpg', 'failed', '\u2717 ' + reasonText],
        ['doc.pdf', 'saved', '\u2713 ' + texts.saved],
      ],
    );
    assert.equal(s.status, texts.summary(2, 1));
    assert.equal(s.statusClass, 'status error');
    assert.deepEqual(s.buttons, ['retryFailedBtn', 'sendMoreBtn']);
    if (query === 'lang=en') await screenshot(page, 'failed-row.png');

    // Retry failed sends only that file again.
    tus.refuse.clear();
    await page.locator('#retryFailedBtn').tap();
    await page.waitForFunction(() => document.getElementById('retryFailedBtn').hidden && !sendMoreBtn.hidden);
    assert.deepEqual((await state(page)).rows.map((r) => r.state), ['saved', 'saved', 'saved']);
    assert.deepEqual(storedAs(), ['a.txt', 'doc.pdf', 'photo.jpg']);
    await closePage(page);
  }
});

test('each reason the server gives reads as its own text', async () => {
  const cases = [
    [500, { error: 'x', reason: 'not_writable' }, EN.notWritable],
    [500, { error: 'x', reason: 'save_failed' }, 'The computer could not save the files.'],
    [400, { error: 'x', reason: 'too_large' }, 'The upload is too large (max 2GB).'],
    [400, { error: 'x', reason: 'malformed' }, EN.malformed],
    [403, { error: 'x', reason: 'cross_site' }, EN.crossSite],
    [500, { error: 'Something else' }, 'Something else'],
    [500, {}, EN.uploadFailed],
  ];
  const page = await openPage();
  const picked = [];
  for (let i = 0; i < cases.length; i++) {
    const p = path.join(dir, `reason${i}.txt`);
    fs.writeFileSync(p, 'r'.repeat(i + 1));
    picked.push(p);
    tus.refuse.set(`reason${i}.txt`, { status: cases[i][0], body: cases[i][1] });
  }
  await pick(page, ...picked);
  await send(page);
  await waitForEnd(page, 120000);
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => r.text),
    cases.map((c) => '\u2717 ' + c[2]),
  );
  assert.equal(s.status, EN.summary(0, cases.length));
  await closePage(page);
});

test('an endpoint that cannot be reached fails every row with the network text', async () => {
  const page = await openPage('lang=en', { tuning: { endpoint: 'http://127.0.0.1:9/api/tus/', retryDelays: [0] } });
  await pick(page, files.a, files.c);
  await send(page);
  await waitForEnd(page);
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.state, r.text]),
    [
      ['failed', '\u2717 ' + EN.networkError],
      ['failed', '\u2717 ' + EN.networkError],
    ],
  );
  assert.equal(s.status, EN.summary(0, 2));
  await closePage(page);
});

test('Cancel stops everything and removes what the server staged', async () => {
  const page = await openPage();
  await throttleUploads(page, 1024 * 1024);
  await pick(page, files.big, files.a, files.c);
  await send(page);
  await page.waitForFunction(() => Array.from(document.querySelectorAll('.file-item.saved')).length >= 1);
  await page.waitForFunction(() => /^[1-9]\d*%$/.test(document.querySelector('.file-item.sending .state')?.textContent || ''));
  await page.locator('#cancelBtn').tap();
  const s = await state(page);
  assert.equal(s.status.split('\n')[0], EN.cancelled);
  const byName = Object.fromEntries(s.rows.map((r) => [r.name, r.state]));
  assert.equal(byName['big.bin'], 'failed');
  assert.ok(Object.values(byName).includes('saved'), 'a file that arrived stays saved');
  assert.deepEqual(s.buttons, ['retryFailedBtn', 'sendMoreBtn']);
  assert.ok(
    await waitUntil(() => tus.deleted.includes('big.bin')),
    `the staged upload was deleted: ${tus.log.join(', ')}`,
  );
  assert.ok(!storedAs().includes('big.bin'));
  assert.equal(tus.uploads.size, 0, 'nothing left staged');
  await closePage(page);
});

test('picking the same file again after a reload resumes its upload', async () => {
  const page = await openPage('lang=en', { tuning: { stuckAfterMs: 600000 } });
  await pick(page, files.big);
  tus.stall.add('big.bin');
  await send(page);
  await waitUntil(() => tus.stalled.length > 0);
  assert.equal(tus.stalled.length, 1);
  const staged = Array.from(tus.uploads.values())[0].offset;
  await page.reload();
  tus.stalled.forEach((req) => req.socket.destroy());
  tus.stalled = [];
  await pick(page, files.big);
  await send(page);
  await waitForEnd(page);
  assert.deepEqual((await state(page)).rows.map((r) => r.state), ['saved']);
  assert.equal(tus.log.filter((l) => l.startsWith('POST')).length, 1, `no new upload: ${tus.log.join(', ')}`);
  const resumedAt = Number(tus.log.filter((l) => l.startsWith('PATCH big.bin')).at(-1).split(' ')[2]);
  assert.ok(resumedAt > 0 && resumedAt <= staged, `resumed at ${resumedAt}`);
  assert.ok(sameBytes(files.big, tus.stored[0]));
  await closePage(page);
});

test('a file name that looks like markup is shown and sent as text', async () => {
  const page = await openPage();
  await pick(page, files.xss);
  await send(page);
  await waitForEnd(page);
  assert.deepEqual(names(await state(page)), [XSS_NAME]);
  assert.deepEqual(storedAs(), [XSS_NAME]);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await closePage(page);
});

test('the access key of the address goes with every request', async () => {
  const seen = [];
  const listener = (req) => {
    if (req.url.startsWith('/api/tus/')) seen.push(req.headers['x-parlix-key']);
  };
  server.on('request', listener);
  const page = await openPage('lang=en&k=sekrit');
  await pick(page, files.a);
  await send(page);
  await waitForEnd(page);
  server.off('request', listener);
  assert.ok(seen.length >= 2);
  assert.ok(
    seen.every((k) => k === 'sekrit'),
    seen.join(','),
  );
  await closePage(page);
});

test('axe finds nothing serious in either language or colour scheme, in any state', async () => {
  for (const colorScheme of ['dark', 'light']) {
    for (const query of ['lang=en', 'lang=ja']) {
      const where = `${query} ${colorScheme}`;
      const page = await openPage(query, { colorScheme });
      assert.deepEqual(await seriousAxeViolations(page), [], `${where}, empty`);
      await pick(page, files.a, files.b);
      assert.deepEqual(await seriousAxeViolations(page), [], `${where}, listed`);
      tus.refuse.set('photo.jpg', { status: 507, body: { error: 'x', reason: 'no_space' } });
      await send(page);
      await waitForEnd(page);
      assert.deepEqual(await seriousAxeViolations(page), [], `${where}, summary with a failed row`);
      if (colorScheme === 'light' && query === 'lang=en') await screenshot(page, 'light-theme.png');
      await closePage(page);
    }
  }
});

test('every button is at least 44 by 44 CSS pixels', async () => {
  const page = await openPage();
  await pick(page, files.a);
  const small = await page.evaluate(() =>
    Array.from(document.querySelectorAll('button, label.file-input-label'))
      .filter((b) => b.offsetParent !== null)
      .map((b) => [b.id || b.className, b.getBoundingClientRect()])
      .filter(([, r]) => r.width < 44 || r.height < 44)
      .map(([id, r]) => `${id} ${r.width}x${r.height}`),
  );
  assert.deepEqual(small, []);
  await closePage(page);
});

test('texts with quotes, backslashes, line ends and markup arrive unchanged', async () => {
  const page = await openPage('', { pathname: '/hostile' });
  const got = await page.evaluate(() => ({
    uploading: window.PARLIX_TEXTS.uploading,
    noSpace: window.PARLIX_TEXTS.reasons.no_space,
    summary: window.PARLIX_TEXTS.summary,
    heading: document.querySelector('h1').textContent,
    host: document.getElementById('hostName').textContent,
    label: document.querySelector('label').textContent,
    button: document.getElementById('sendBtn').textContent,
    listLabel: document.getElementById('fileList').getAttribute('aria-label'),
    bold: document.querySelectorAll('b').length,
    scripts: document.scripts.length,
  }));
  assert.deepEqual(got, {
    uploading: hostile('uploading'),
    noSpace: hostile('no_space'),
    summary: hostile('summary'),
    heading: hostile('heading'),
    host: hostile('hostName'),
    label: hostile('selectFiles'),
    button: hostile('uploadBtn'),
    listLabel: hostile('fileListLabel'),
    bold: 0,
    scripts: 2,
  });
  // The title collapses white space, but keeps every other character.
  assert.equal(await page.title(), hostile('pageTitle').replace(/[ \n\r\t]+/g, ' '));
  // The page still works with such texts.
  await pick(page, files.a);
  await send(page);
  await waitForEnd(page);
  await closePage(page);
});
