// The upload page's resumable path against the multipart path it replaced,
// in Chromium over loopback: one large file sent through the page as a tus
// upload, and the same file posted as multipart/form-data to /api/upload by
// an XMLHttpRequest in the same page, as the page used to send. The page sends
// a file in one PATCH; 64 MiB requests are measured beside it for
// comparison. Prints the median times and multipart time / resumable time
// (target: at least 0.8).
//
//   node bench/upload_page_resumable.mjs BASE_URL FILE SAVE_DIR ROUNDS
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.join(here, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');
const { CHROMIUM_ARGS, CHROMIUM_PATH } = await import('../tests/browser/chromium.mjs');

const [base, file, saveDir, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText || 3);

function clearSaveDir() {
  for (const name of fs.readdirSync(saveDir)) fs.rmSync(path.join(saveDir, name), { force: true });
}

const browser = await chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });

async function resumable(chunkSize) {
  const context = await browser.newContext();
  const page = await context.newPage();
  if (chunkSize) await page.addInitScript((c) => (window.PARLIX_TUNING = { chunkSize: c }), chunkSize);
  await page.goto(`${base}/upload?lang=en`);
  await page.locator('#fileInput').setInputFiles(file);
  const start = Date.now();
  await page.locator('#sendBtn').click();
  await page.waitForFunction(() => !document.getElementById('sendMoreBtn').hidden, null, { timeout: 600000, polling: 50 });
  const seconds = (Date.now() - start) / 1000;
  const saved = await page.evaluate(() => document.querySelector('.file-item').getAttribute('data-state'));
  await context.close();
  if (saved !== 'saved') throw new Error(`resumable upload ended ${saved}`);
  return seconds;
}

async function multipart() {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${base}/upload?lang=en`);
  await page.evaluate(() => {
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'benchInput';
    document.body.appendChild(input);
  });
  await page.locator('#benchInput').setInputFiles(file);
  const start = Date.now();
  const status = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const form = new FormData();
        const f = document.getElementById('benchInput').files[0];
        form.append('files', f, f.name);
        const xhr = new XMLHttpRequest();
        xhr.open('POST', '/api/upload');
        xhr.onload = () => resolve(xhr.status);
        xhr.onerror = () => resolve(0);
        xhr.send(form);
      }),
  );
  const seconds = (Date.now() - start) / 1000;
  await context.close();
  if (status !== 200) throw new Error(`multipart upload answered ${status}`);
  return seconds;
}

const contenders = {
  multipart: () => multipart(),
  'resumable (the page as served)': () => resumable(0),
  'resumable (64 MiB requests)': () => resumable(64 * 1024 * 1024),
};
const times = Object.fromEntries(Object.keys(contenders).map((k) => [k, []]));
for (let r = 0; r < rounds; r++) {
  for (const [name, run] of Object.entries(contenders)) {
    clearSaveDir();
    times[name].push(await run());
  }
}
clearSaveDir();
await browser.close();

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const size = fs.statSync(file).size;
const ref = median(times.multipart);
for (const [name, xs] of Object.entries(times)) {
  const m = median(xs);
  console.log(`${name}: median ${m.toFixed(2)} s (${(size / 1048576 / m).toFixed(0)} MiB/s) over ${xs.length} rounds`);
}
for (const name of Object.keys(contenders).filter((n) => n !== 'multipart')) {
  console.log(`${name} vs multipart: ${(ref / median(times[name])).toFixed(2)}x (target >= 0.80)`);
}
