// What the upload page's browser tests share: Debian's Chromium, a phone to
// open the page on, reading the page's state, and the checks that hold
// whichever server answers the page (the Node stand-in of
// upload_page.test.mjs or a running parlix in upload_page_real_server.test.mjs).
//
// Environment: CHROMIUM (default /usr/bin/chromium), PARLIX_ARTIFACTS_DIR
// (where screenshots go; default test-artifacts/ of the source tree).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from './chromium.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = process.env.PARLIX_SOURCE_DIR || path.resolve(here, '../..');
export const artifactDir = process.env.PARLIX_ARTIFACTS_DIR || path.join(sourceDir, 'test-artifacts');

export const EN = {
  title: 'Parlix - Upload',
  upload: 'Upload',
  uploading: 'Uploading...',
  uploadingPct: 'Uploading... ',
  successSuffix: ' file(s) uploaded successfully!',
  uploadFailed: 'Upload failed',
  networkError: 'Network error. Please check your connection.',
  cancelled: 'Upload cancelled.',
  noSpace: 'The computer has run out of disk space.',
  notWritable: 'The save folder on the computer cannot be written to.',
  malformed: 'The upload was cut off. Please try again.',
  crossSite: 'Uploads are only accepted from this page.',
  notSaved: 'Not saved: ',
  waiting: 'Waiting',
  saved: 'Saved',
  savedAs: 'Saved as ',
  stuck: 'The connection seems stuck.',
  saving: 'Saving on the computer…',
  retry: 'Retry',
  retryFailed: 'Retry failed',
  sendMore: 'Send more',
  cancel: 'Cancel',
  summary: (saved, failed) => `${saved} saved, ${failed} failed`,
};
export const JA = {
  noSpace: 'パソコンのディスクの空き容量が足りません。',
  successSuffix: ' 件のファイルをアップロードしました',
  notSaved: '保存されなかったファイル: ',
  saved: '保存しました',
  saving: 'パソコンに保存しています…',
  summary: (saved, failed) => `保存 ${saved} 件、失敗 ${failed} 件`,
};
export const XSS_NAME = '<img src=x onerror=window.__xss=1>.txt';

// Headless Chromium with nothing running in the background. playwright gives
// every launch a fresh, temporary --user-data-dir of its own.
export function launchChromium() {
  return chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

// The files the tests pick, written under dir; bigContent fills the file
// whose upload shows progress.
export function writeFixtures(dir, bigContent) {
  const write = (rel, content) => {
    const p = path.join(dir, rel);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, content);
    return p;
  };
  return {
    a: write('a.txt', 'hello'),
    a7: write('other/a.txt', 'hello!!'),
    twin1: write('one/same.bin', 'AAAA'),
    twin2: write('two/same.bin', 'BBBB'),
    b: write('photo.jpg', Buffer.alloc(3000, 7)),
    c: write('doc.pdf', Buffer.alloc(1536, 1)),
    xss: write(XSS_NAME, 'xss'),
    big: write('big.bin', bigContent),
  };
}

// A fresh phone (small viewport, touch, mobile layout) with the page at url.
// The page's script errors are collected and must be none when it closes.
export async function openPhone(browser, url) {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    colorScheme: 'dark',
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    userAgent:
      'Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36',
  });
  // Waits and actions may take long on a machine busy with other work.
  context.setDefaultTimeout(60000);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.scriptErrors = errors;
  await page.goto(url);
  return page;
}

export async function closePage(page) {
  assert.deepEqual(page.scriptErrors, [], 'no script errors');
  await page.context().close();
}

export const pick = (page, ...paths) => page.locator('#fileInput').setInputFiles(paths);
export const send = (page) => page.locator('#sendBtn').tap();

// The page as a user sees it. A row has a remove button only while the list
// may change, and a state only once sending has started.
export function state(page) {
  return page.evaluate(() => {
    const status = document.getElementById('status');
    const shown = (id) => !document.getElementById(id).hidden;
    return {
      rows: Array.from(document.querySelectorAll('#fileList .file-item')).map((row) => {
        const remove = row.querySelector('.remove-btn');
        const out = {
          name: row.querySelector('.name').textContent,
          size: row.querySelector('.size').textContent,
        };
        if (remove) Object.assign(out, { index: remove.getAttribute('data-index'), remove: remove.textContent });
        const stateEl = row.querySelector('.state');
        if (stateEl) Object.assign(out, { state: row.getAttribute('data-state'), text: stateEl.textContent });
        return out;
      }),
      status: status.textContent,
      statusClass: status.className,
      sendDisabled: document.getElementById('sendBtn').disabled,
      inputDisabled: document.getElementById('fileInput').disabled,
      buttons: ['sendBtn', 'cancelBtn', 'retryBtn', 'retryFailedBtn', 'sendMoreBtn'].filter(shown),
      progressShown: shown('overall'),
      inputValue: document.getElementById('fileInput').value,
    };
  });
}

// Waits until every row has left the waiting and sending states.
export async function waitForEnd(page, timeout = 60000) {
  await page.waitForFunction(() => !document.getElementById('sendMoreBtn').hidden, null, { timeout });
}

export const names = (s) => s.rows.map((r) => r.name);

// Polls until check() (which may be async) holds, timeout ms at most; says
// whether it held.
export async function waitUntil(check, timeout = 60000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() >= end) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

export async function waitForStatusClass(page, className) {
  await page.waitForFunction((c) => document.getElementById('status').className === c, className, {
    timeout: 60000,
  });
}

// Picks files the way a user adds to the list bit by bit, and removes two
// rows: a file is skipped only when one of the same name and size was listed
// before its pick. Leaves a.txt (5 B), one same.bin and doc.pdf listed.
export async function pickWithDuplicatesAndRemove(page, files) {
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

  await page.locator('.remove-btn[data-index="1"]').tap();
  await page.locator('.remove-btn[data-index="2"]').tap();
  s = await state(page);
  assert.deepEqual(
    s.rows.map((r) => [r.name, r.size, r.index]),
    [
      ['a.txt', '5 B', '0'],
      ['same.bin', '4 B', '1'],
      ['doc.pdf', '1.5 KB', '2'],
    ],
  );
  assert.equal(s.sendDisabled, false);
}

// The page's screenshots go to build/artifacts/upload-page/ of the build tree.
export const shotDir =
  process.env.PARLIX_PAGE_SHOTS_DIR ||
  path.join(process.env.PARLIX_BUILD_DIR || path.join(sourceDir, 'build/debug'), 'artifacts/upload-page');

export async function screenshot(page, name) {
  fs.mkdirSync(shotDir, { recursive: true });
  const file = path.join(shotDir, name);
  await page.screenshot({ path: file, fullPage: true });
  return file;
}

// axe-core's serious and critical findings on the page as it stands.
const axeSource = fs.readFileSync(path.join(here, 'node_modules/axe-core/axe.min.js'), 'utf8');
export async function seriousAxeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe !== 'undefined'))) await page.addScriptTag({ content: axeSource });
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Slows the page's uploads down in the browser's own network stack, so that
// progress shows in steps whatever the server. Returns the DevTools session
// that holds the throttle (it can lift it again).
export async function throttleUploads(page, bytesPerSecond) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions', {
    offline: false,
    latency: 0,
    downloadThroughput: -1,
    uploadThroughput: bytesPerSecond,
  });
  return cdp;
}

// Records every change of the status line with the progress bar beside it.
export function recordStatus(page) {
  return page.evaluate(() => {
    window.__seen = [];
    const status = document.getElementById('status');
    const fill = document.getElementById('progressFill');
    const overall = document.getElementById('overall');
    new MutationObserver(() => {
      window.__seen.push({
        text: status.textContent,
        cls: status.className,
        width: fill.style.width,
        shown: overall.hidden ? 'none' : 'block',
      });
    }).observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
  });
}

// What recordStatus saw during one upload of one file: "Uploading..." at 0%,
// then steps that show the rounded percentage, never going back, with at
// least one between 0 and 100, the bar's fill at the same percentage.
export async function checkProgressSeen(page) {
  const seen = await page.evaluate(() => window.__seen);
  assert.deepEqual(seen[0], { text: EN.uploading, cls: 'status uploading', width: '0%', shown: 'block' });
  const steps = seen.filter((x) => x.text.startsWith(EN.uploadingPct));
  for (const x of steps) {
    const m = /^Uploading\.\.\. (\d+)%$/.exec(x.text);
    assert.ok(m, x.text);
    assert.equal(x.width, m[1] + '%');
    assert.equal(x.cls, 'status uploading');
    assert.equal(x.shown, 'block');
  }
  const pcts = steps.map((x) => Number(/(\d+)%$/.exec(x.text)[1]));
  assert.ok(pcts.some((p) => p > 0 && p < 100), `intermediate progress seen: ${pcts.join(' ')}`);
  assert.deepEqual(pcts, [...pcts].sort((x, y) => x - y), 'progress never goes back');
  return pcts;
}
