// The upload page served by a running parlix, used from a phone: Debian's
// Chromium on a phone-sized touch screen loads the page from the LAN address,
// picks files and sends them to the real endpoint, which stores them.
// tests/e2e/upload_page_real_server.test.sh starts the servers and runs this.
//
// Environment (all required):
//   PARLIX_UPLOAD_BASE_URL  a parlix that stores uploads, e.g. http://192.168.77.1:PORT
//   PARLIX_SAVE_DIR         its save folder
//   PARLIX_BROKEN_BASE_URL  a parlix whose save folder cannot be created
// and those of upload_page_support.mjs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  EN,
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
  state,
  throttleUploads,
  waitForStatusClass,
  writeFixtures,
} from './upload_page_support.mjs';

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value.replace(/\/$/, '');
}
const base = required('PARLIX_UPLOAD_BASE_URL');
const saveDir = required('PARLIX_SAVE_DIR');
const brokenBase = required('PARLIX_BROKEN_BASE_URL');

let browser;
let dir;
let files;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlix-page-'));
  // Larger than what a request keeps in memory, so that the server spills it
  // to a temporary file; random, so that a misplaced chunk shows.
  files = writeFixtures(dir, crypto.randomBytes(64 * 1024 * 1024));
  browser = await launchChromium();
});

after(async () => {
  await browser?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const openPage = (server = base) => openPhone(browser, `${server}/upload?lang=en`);

// Taps the send button and returns the endpoint's answer as the browser got it.
async function sendAndAnswer(page) {
  const answer = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/upload', { timeout: 60000 });
  await send(page);
  const response = await answer;
  return {
    status: response.status(),
    contentType: response.headers()['content-type'],
    body: await response.text(),
  };
}

// The stored files of a success answer: each one lies in the save folder under
// its name and holds the bytes that were picked.
function checkStored(answer, picked) {
  assert.equal(answer.status, 200, answer.body);
  const json = JSON.parse(answer.body);
  assert.equal(json.count, picked.length);
  assert.equal(json.success, true);
  assert.deepEqual(
    json.files.map((f) => [f.fileName, f.savePath, f.size]),
    picked.map(([name, file]) => [name, path.join(saveDir, name), fs.statSync(file).size]),
  );
  for (const [name, file] of picked) {
    assert.ok(fs.readFileSync(path.join(saveDir, name)).equals(fs.readFileSync(file)), `${name} holds the picked bytes`);
  }
}

test('the English page comes whole from the LAN address', async () => {
  const requests = [];
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  const page = await context.newPage();
  page.on('request', (r) => requests.push(r.url()));
  const response = await page.goto(`${base}/upload?lang=en`);
  await page.waitForLoadState('load');
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
  assert.deepEqual(requests, [`${base}/upload?lang=en`], 'loads nothing but itself');
  assert.equal(await page.title(), EN.title);
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.lang, sendBtn.textContent, sendBtn.disabled, T.successSuffix]),
    ['ja', EN.upload, true, EN.successSuffix],
  );
  await context.close();
});

test('a phone picks, skips a duplicate, removes and sends three files: all stored byte for byte', async () => {
  const page = await openPage();
  await pickWithDuplicatesAndRemove(page, files);
  await screenshot(page, 'upload_page_en.png');
  const answer = await sendAndAnswer(page);
  await waitForStatusClass(page, 'status success');
  const s = await state(page);
  assert.deepEqual([s.status, s.rows, s.sendDisabled, s.progressShown], ['3' + EN.successSuffix, [], true, false]);
  checkStored(answer, [
    ['a.txt', files.a],
    ['same.bin', files.twin1],
    ['doc.pdf', files.c],
  ]);
  await closePage(page);
});

test('a save folder that cannot be created: the reason is shown in the page\'s language', async () => {
  const page = await openPage(brokenBase);
  await pick(page, files.a, files.c);
  const answer = await sendAndAnswer(page);
  assert.deepEqual(answer, {
    status: 500,
    contentType: 'application/json; charset=utf-8',
    body: '{"error":"Failed to create save directory","reason":"not_writable","success":false}\n',
  });
  await waitForStatusClass(page, 'status error');
  const s = await state(page);
  assert.deepEqual(
    [s.status, names(s), s.sendDisabled, s.progressShown],
    [EN.notWritable, ['a.txt', 'doc.pdf'], true, false],
  );
  await closePage(page);
});

test('the endpoint\'s plain-text 405 shows "Upload failed"', async () => {
  // The page always posts, and the endpoint refuses every other method. The
  // interception changes only the method of the page's request to PUT; the
  // request still goes to /api/upload, and the answer is the server's own.
  const listed = fs.readdirSync(saveDir).sort();
  const page = await openPage();
  await page.route('**/api/upload', (route) => route.continue({ method: 'PUT' }));
  await pick(page, files.a);
  const answer = await sendAndAnswer(page);
  assert.deepEqual(answer, { status: 405, contentType: 'text/plain; charset=utf-8', body: 'Method not allowed\n' });
  await waitForStatusClass(page, 'status error');
  const s = await state(page);
  assert.deepEqual([s.status, names(s), s.sendDisabled], [EN.uploadFailed, ['a.txt'], true]);
  assert.deepEqual(fs.readdirSync(saveDir).sort(), listed, 'nothing stored');
  await closePage(page);
});

test('a 64 MiB upload moves the progress bar and arrives whole', async () => {
  const page = await openPage();
  await throttleUploads(page, 16 * 1024 * 1024);
  await pick(page, files.big);
  await recordStatus(page);
  const answer = await sendAndAnswer(page);
  await waitForStatusClass(page, 'status success');
  const pcts = await checkProgressSeen(page);
  assert.ok(pcts.filter((p) => p > 0 && p < 100).length >= 3, `several steps: ${pcts.join(' ')}`);
  assert.equal((await state(page)).status, '1' + EN.successSuffix);
  checkStored(answer, [['big.bin', files.big]]);
  const hidden = fs.readdirSync(saveDir).filter((n) => n.startsWith('.'));
  assert.deepEqual(hidden, [], 'no temporary file left in the save folder');
  await closePage(page);
});

test('a file name that looks like markup is shown as text and stored under its cleaned name', async () => {
  const page = await openPage();
  await pick(page, files.xss);
  const shown = () =>
    page.evaluate(() => ({
      name: document.querySelector('#fileList .name')?.textContent,
      images: document.querySelectorAll('img').length,
      xss: window.__xss,
    }));
  assert.deepEqual(await shown(), { name: XSS_NAME, images: 0, xss: undefined });
  const answer = await sendAndAnswer(page);
  await waitForStatusClass(page, 'status success');
  assert.deepEqual(await shown(), { name: undefined, images: 0, xss: undefined });
  // "<" and ">" are not allowed in stored names: each became "_".
  checkStored(answer, [['_img src=x onerror=window.__xss=1_.txt', files.xss]]);
  await closePage(page);
});
