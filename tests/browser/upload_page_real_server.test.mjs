// The upload page served by a running parlix, used from a phone: Debian's
// Chromium on a phone-sized touch screen loads the page, picks files and
// sends them as resumable uploads to the real endpoint, which stores them.
// Between the browser and parlix sits a TCP relay of the test's own
// (tcp_relay.mjs): Chromium's host resolver sends the connections for
// HOST:PORT to the relay, so the page's address, Host and Origin stay
// parlix's own. tests/e2e/upload_page_real_server.test.sh starts the servers
// and runs this.
//
// Environment (all required):
//   PARLIX_UPLOAD_PORT      the port of a parlix that stores uploads
//   PARLIX_UPLOAD_LAN_IP    its LAN address (the relay connects there)
//   PARLIX_SAVE_DIR         its save folder
//   PARLIX_FULL_BASE_URL    a parlix whose save folder is a small tmpfs
//   PARLIX_FULL_SAVE_DIR    that save folder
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
  closePage,
  names,
  openPhone,
  pick,
  pickWithDuplicatesAndRemove,
  screenshot,
  send,
  state,
  throttleUploads,
  waitForEnd,
  waitUntil,
  writeFixtures,
} from './upload_page_support.mjs';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from './chromium.mjs';
import { startRelay } from './tcp_relay.mjs';

function required(name) {
  const value = process.env[name];
  assert.ok(value, `${name} is not set`);
  return value.replace(/\/$/, '');
}
const port = Number(required('PARLIX_UPLOAD_PORT'));
const lanIp = required('PARLIX_UPLOAD_LAN_IP');
const saveDir = required('PARLIX_SAVE_DIR');
const fullBase = required('PARLIX_FULL_BASE_URL');
const fullSaveDir = required('PARLIX_FULL_SAVE_DIR');
// The page is opened under the machine's host name, one of the names parlix
// answers under; the browser resolves it to the relay.
const host = os.hostname();
const base = `http://${host}:${port}`;

let browser;
let relay;
let dir;
let files;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parlix-page-'));
  // Random, so that a misplaced chunk shows.
  files = writeFixtures(dir, crypto.randomBytes(64 * 1024 * 1024));
  relay = await startRelay(lanIp, port);
  browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: [...CHROMIUM_ARGS, `--host-resolver-rules=MAP ${host}:${port} 127.0.0.1:${relay.port}`],
  });
});

after(async () => {
  await browser?.close();
  await relay?.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

const openPage = (server = base) => openPhone(browser, `${server}/upload?lang=en`);
const stored = (folder, name) => fs.readFileSync(path.join(folder, name));
const visible = (folder) => fs.readdirSync(folder).filter((n) => !n.startsWith('.')).sort();
// The description of a stored upload stays until the upload expires, to tell
// where its file went; it holds nothing of the file.
const isStoredRecord = (folder, name) => {
  if (!name.endsWith('.json')) return false;
  try {
    return 'storedAs' in JSON.parse(fs.readFileSync(path.join(folder, name), 'utf8'));
  } catch {
    return false; // gone meanwhile, or being written: asked again
  }
};
const hidden = (folder) => fs.readdirSync(folder).filter((n) => n.startsWith('.') && !isStoredRecord(folder, n));

async function waitForNoHidden(folder) {
  await waitUntil(() => hidden(folder).length === 0);
  return hidden(folder);
}

test('the English page comes whole, in English, naming the computer', async () => {
  const requests = [];
  const page = await openPhone(browser, 'about:blank');
  page.on('request', (r) => requests.push(r.url()));
  const response = await page.goto(`${base}/upload?lang=en`);
  assert.equal(response.status(), 200);
  assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8');
  assert.deepEqual(requests, [`${base}/upload?lang=en`], 'loads nothing but itself');
  assert.equal(await page.title(), EN.title);
  assert.deepEqual(
    await page.evaluate(() => [document.documentElement.lang, target.textContent, sendBtn.textContent]),
    ['en', `Sending to ${host}`, EN.upload],
  );
  await closePage(page);
});

test('a phone picks, skips a duplicate, removes and sends three files: all stored byte for byte', async () => {
  const page = await openPage();
  await pickWithDuplicatesAndRemove(page, files);
  await send(page);
  await waitForEnd(page);
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.state]),
    [
      ['a.txt', 'saved'],
      ['same.bin', 'saved'],
      ['doc.pdf', 'saved'],
    ],
  );
  assert.equal(s.status, '3' + EN.successSuffix);
  assert.ok(stored(saveDir, 'a.txt').equals(fs.readFileSync(files.a)));
  assert.ok(stored(saveDir, 'same.bin').equals(fs.readFileSync(files.twin1)));
  assert.ok(stored(saveDir, 'doc.pdf').equals(fs.readFileSync(files.c)));
  await closePage(page);
});

test('a connection cut in the middle of a 64 MiB file: the page resumes by itself, stored once, byte for byte', async () => {
  const page = await openPage();
  await pick(page, files.big);
  relay.cutOnceAfter(32 * 1024 * 1024);
  await send(page);
  await waitForEnd(page, 120000);
  assert.equal(relay.cuts, 1, 'the relay cut one connection');
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.state, r.text]),
    [['big.bin', 'saved', '\u2713 Saved']],
  );
  assert.ok(stored(saveDir, 'big.bin').equals(fs.readFileSync(files.big)), 'byte-identical');
  assert.deepEqual(
    visible(saveDir).filter((n) => n.startsWith('big')),
    ['big.bin'],
    'stored once',
  );
  assert.deepEqual(await waitForNoHidden(saveDir), [], 'nothing left staged');
  await closePage(page);
});

test('the answer to the last bytes is lost: the page asks again and shows the file saved, under its name', async () => {
  const file = path.join(dir, 'answer-lost.bin');
  fs.writeFileSync(file, crypto.randomBytes(8 * 1024 * 1024));
  fs.writeFileSync(path.join(saveDir, 'answer-lost.bin'), 'taken');
  const page = await openPage();
  await pick(page, file);
  const cuts = relay.cuts;
  relay.cutAnswerOnceAfter(8 * 1024 * 1024);
  await send(page);
  await waitForEnd(page);
  assert.equal(relay.cuts, cuts + 1, 'the relay cut the answer');
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.state, r.text]),
    [['answer-lost.bin', 'saved', '\u2713 ' + EN.savedAs + 'answer-lost (1).bin']],
  );
  assert.equal(s.status, '1' + EN.successSuffix);
  assert.ok(stored(saveDir, 'answer-lost (1).bin').equals(fs.readFileSync(file)), 'byte-identical');
  assert.deepEqual(
    visible(saveDir).filter((n) => n.startsWith('answer-lost')),
    ['answer-lost (1).bin', 'answer-lost.bin'],
    'stored once',
  );
  await closePage(page);
});

test('a frozen connection shows the stuck state after 20 s; Retry recovers', async () => {
  const page = await openPage();
  // Held back in the browser so that the freeze comes while the file is sent.
  const cdp = await throttleUploads(page, 8 * 1024 * 1024);
  const file = path.join(dir, 'frozen.bin');
  fs.copyFileSync(files.big, file);
  await pick(page, file);
  await send(page);
  await page.waitForFunction(() => /^[1-9]\d*%$/.test(document.querySelector('.file-item .state')?.textContent || ''));
  relay.freeze();
  await page.waitForFunction(() => !document.getElementById('retryBtn').hidden, null, { timeout: 120000 });
  let s = await state(page);
  assert.equal(s.status, EN.stuck);
  assert.deepEqual(
    s.rows.map((r) => [r.state, r.text]),
    [['stuck', EN.stuck]],
  );
  await screenshot(page, 'stuck-real-server.png');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: -1,
  });
  await page.locator('#retryBtn').tap();
  await waitForEnd(page, 120000);
  s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => r.state),
    ['saved'],
  );
  assert.ok(stored(saveDir, 'frozen.bin').equals(fs.readFileSync(files.big)), 'byte-identical');
  await closePage(page);
});

test('Cancel stops the upload and removes what the server staged', async () => {
  const page = await openPage();
  await throttleUploads(page, 4 * 1024 * 1024);
  const file = path.join(dir, 'cancelled.bin');
  fs.copyFileSync(files.big, file);
  await pick(page, file, files.a);
  await send(page);
  await page.waitForFunction(() => document.querySelector('.file-item.saved'));
  await page.waitForFunction(() => /^[1-9]\d*%$/.test(document.querySelector('.file-item.sending .state')?.textContent || ''));
  assert.ok(hidden(saveDir).length > 0, 'the upload is staged in the save folder');
  await page.locator('#cancelBtn').tap();
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.state]),
    [
      ['cancelled.bin', 'failed'],
      ['a.txt', 'saved'],
    ],
  );
  assert.equal(s.status.split('\n')[0], EN.cancelled);
  assert.deepEqual(await waitForNoHidden(saveDir), [], 'the staged upload is gone');
  assert.ok(!visible(saveDir).includes('cancelled.bin'));
  await closePage(page);
});

test('Cancel once the last bytes arrived: the row says the file was saved', async () => {
  const file = path.join(dir, 'cancel-late.bin');
  fs.writeFileSync(file, crypto.randomBytes(8 * 1024 * 1024));
  const page = await openPage();
  await pick(page, file);
  relay.holdAnswerOnceAfter(8 * 1024 * 1024);
  await send(page);
  // Stored on the computer, while the phone still waits for the answer.
  assert.ok(await waitUntil(() => visible(saveDir).includes('cancel-late.bin')), 'stored');
  await page.locator('#cancelBtn').tap();
  await page.waitForFunction(() => document.querySelector('.file-item')?.getAttribute('data-state') === 'saved');
  const s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.state, r.text]),
    [['cancel-late.bin', 'saved', '\u2713 ' + EN.saved]],
  );
  assert.deepEqual(s.status.split('\n'), [EN.cancelled, '1' + EN.successSuffix]);
  assert.ok(stored(saveDir, 'cancel-late.bin').equals(fs.readFileSync(file)), 'byte-identical');
  assert.deepEqual(
    visible(saveDir).filter((n) => n.startsWith('cancel-late')),
    ['cancel-late.bin'],
    'stored once',
  );
  await closePage(page);
});

test('a full disk: that file shows the reason on its row, the others are saved', async () => {
  const page = await openPage(fullBase);
  // The small files first. Two go at a time, so a small one may still be
  // sending while the big one fills the disk: it then meets the full disk as
  // well, and must say so on its own row.
  await pick(page, files.a, files.c, files.big);
  await send(page);
  await waitForEnd(page, 120000);
  const s = await state(page);
  const saved = JSON.stringify(['saved', '\u2713 Saved']);
  const noSpace = JSON.stringify(['failed', '\u2717 ' + EN.noSpace]);
  for (const r of s.rows) {
    const got = JSON.stringify([r.state, r.text]);
    if (r.name === 'big.bin') assert.equal(got, noSpace);
    else assert.ok(got === saved || got === noSpace, `${r.name}: ${got}`);
  }
  // The big one starts only when a small one is done: that one is stored.
  assert.ok(s.rows.some((r) => r.state === 'saved'), 'a small file stored');
  const stored = s.rows.filter((r) => r.state === 'saved').map((r) => r.name);
  assert.equal(s.status, EN.summary(stored.length, s.rows.length - stored.length));
  assert.deepEqual(s.buttons, ['retryFailedBtn', 'sendMoreBtn']);
  assert.deepEqual([...visible(fullSaveDir)].sort(), [...stored].sort());
  await screenshot(page, 'full-disk-real-server.png');
  await closePage(page);
});

test('a file name that looks like markup is shown as text and stored under its cleaned name', async () => {
  const page = await openPage();
  await pick(page, files.xss);
  await send(page);
  await waitForEnd(page);
  const s = await state(page);
  assert.deepEqual(names(s), [XSS_NAME]);
  // "<" and ">" are not allowed in stored names: each became "_", and the row says so.
  const cleaned = '_img src=x onerror=window.__xss=1_.txt';
  assert.equal(s.rows[0].text, '\u2713 ' + EN.savedAs + cleaned);
  assert.equal(await page.evaluate(() => [document.querySelectorAll('img').length, window.__xss].join()), '0,');
  assert.ok(stored(saveDir, cleaned).equals(fs.readFileSync(files.xss)));
  await closePage(page);
});
