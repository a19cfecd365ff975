// Rendering the phone's pages from their templates and texts: escaping, where
// each text stands, the checks that keep a template and the texts table in
// step, and the place left for the host name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import {
  HOST_NAME_SLOT,
  PAGES,
  checkTexts,
  escapeHtml,
  escapeScriptString,
  renderPages,
  renderTemplate,
} from '../render.mjs';
import { texts } from '../src/texts.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const templates = Object.fromEntries(
  PAGES.map((p) => [p.template, fs.readFileSync(path.join(here, '../src', p.template), 'utf8')]),
);
const SCRIPT = 'console.log(1 < 2 && "a" > "b");\n';

function render(table = texts, script = SCRIPT) {
  return new Map(renderPages(table, script, templates).map((d) => [d.path, d.text]));
}

function count(haystack, needle) {
  return haystack.split(needle).length - 1;
}

// Every text of table replaced by fn(its key).
function mapTexts(table, fn) {
  return Object.fromEntries(
    Object.entries(table).map(([key, value]) => [key, typeof value === 'string' ? fn(key) : mapTexts(value, fn)]),
  );
}

const HOSTILE = 'a\'b"c\\d</script><b>e</b>&f\u2028g\u2029h\ni\rj\x01k\0<!--\x7f${x}`';

test('texts are escaped for HTML and for a single-quoted script string', () => {
  assert.equal(
    escapeHtml(HOSTILE),
    'a&#39;b&#34;c\\d&lt;/script&gt;&lt;b&gt;e&lt;/b&gt;&amp;f\u2028g\u2029h\ni&#13;j\x01k\uFFFD&lt;!--\x7f${x}`',
  );
  assert.equal(
    escapeScriptString(HOSTILE),
    "a\\'b\\\"c\\\\d\\u003C/script\\u003E\\u003Cb\\u003Ee\\u003C/b\\u003E\\u0026f\\u2028g\\u2029h\\ni\\rj\\u0001k\\u0000\\u003C!--\\u007F${x}`",
  );
  // Letters of every script pass unchanged.
  for (const text of ['Parlix - アップロード', 'é ü ß', '😀']) {
    assert.equal(escapeHtml(text), text);
    assert.equal(escapeScriptString(text), text);
  }
});

test('each language shows every text once in its place', () => {
  // The exact texts, written out again so that a changed text shows up here.
  const expected = {
    ja: {
      pageTitle: 'Parlix - アップロード',
      heading: 'Parlix',
      selectFiles: 'ファイルを選択',
      fileHint: '画像・動画・PDF など',
      uploadBtn: 'アップロード',
      uploading: 'アップロード中...',
      uploadingPct: 'アップロード中... ',
      successSuffix: ' 件のファイルをアップロードしました',
      uploadFailed: 'アップロードに失敗しました',
      networkError: 'ネットワークエラーです。接続を確認してください。',
      cancelled: 'アップロードがキャンセルされました。',
      reasonNoSpace: 'パソコンのディスクの空き容量が足りません。',
      reasonNotWritable: 'パソコンの保存先フォルダに書き込めません。',
      reasonSaveFailed: 'パソコンでファイルを保存できませんでした。',
      reasonTooLarge: 'ファイルが大きすぎます（最大 2GB）。',
      reasonTooManyFiles: '一度に送れるファイルが多すぎます（最大 1000 件）。',
      reasonMalformed: 'アップロードが途中で途切れました。もう一度お試しください。',
      reasonCrossSite: 'このページ以外からのアップロードは受け付けません。',
      notSaved: '保存されなかったファイル: ',
      sendingTo: '送信先:',
      fileListLabel: '送信するファイル',
      removeFile: '一覧から外す: ',
      overallProgress: '全体の進み具合',
      stateWaiting: '待機中',
      stateSaved: '保存しました',
      savedAs: '保存名: ',
      stuck: '接続が止まっているようです。',
      ofTotal: ' / ',
      perSecond: '/秒',
      timeLeft: '残り約 {time}',
      seconds: '{n} 秒',
      minutes: '{n} 分',
      summary: '保存 {saved} 件、失敗 {failed} 件',
      cancel: 'キャンセル',
      retry: '再試行',
      retryFailed: '失敗したファイルを再送',
      sendMore: 'ほかのファイルを送る',
      keyTitle: 'Parlix - コードを読み取ってください',
      keyText:
        'このパソコンは、QRコードを読み取ったスマートフォンからのみファイルを受け付けます。パソコンの Parlix ' +
        'ウィンドウに表示されているQRコードを読み取り、開いたページからファイルを送ってください。',
    },
    en: {
      pageTitle: 'Parlix - Upload',
      heading: 'Parlix',
      selectFiles: 'Select Files',
      fileHint: 'Images, videos, PDFs, etc.',
      uploadBtn: 'Upload',
      uploading: 'Uploading...',
      uploadingPct: 'Uploading... ',
      successSuffix: ' file(s) uploaded successfully!',
      uploadFailed: 'Upload failed',
      networkError: 'Network error. Please check your connection.',
      cancelled: 'Upload cancelled.',
      reasonNoSpace: 'The computer has run out of disk space.',
      reasonNotWritable: 'The save folder on the computer cannot be written to.',
      reasonSaveFailed: 'The computer could not save the files.',
      reasonTooLarge: 'The upload is too large (max 2GB).',
      reasonTooManyFiles: 'Too many files at once (max 1000).',
      reasonMalformed: 'The upload was cut off. Please try again.',
      reasonCrossSite: 'Uploads are only accepted from this page.',
      notSaved: 'Not saved: ',
      sendingTo: 'Sending to',
      fileListLabel: 'Files to send',
      removeFile: 'Remove ',
      overallProgress: 'Overall progress',
      stateWaiting: 'Waiting',
      stateSaved: 'Saved',
      savedAs: 'Saved as ',
      stuck: 'The connection seems stuck.',
      ofTotal: ' of ',
      perSecond: '/s',
      timeLeft: 'about {time} left',
      seconds: '{n} s',
      minutes: '{n} min',
      summary: '{saved} saved, {failed} failed',
      cancel: 'Cancel',
      retry: 'Retry',
      retryFailed: 'Retry failed',
      sendMore: 'Send more',
      keyTitle: 'Parlix - Scan the code',
      keyText:
        'This computer accepts files only from phones that scanned its QR code. Scan the code shown in the ' +
        'Parlix window on the computer, then send your files from the page that opens.',
    },
  };
  // Where each text must stand, as [before, text name, after].
  const placements = [
    ['<title>', 'pageTitle', '</title>'],
    ['<h1>', 'heading', '</h1>'],
    ['class="file-input-label">', 'selectFiles', '<input'],
    ['<p class="hint">', 'fileHint', '</p>'],
    ['class="send-btn" disabled>', 'uploadBtn', '</button>'],
    ['class="target">', 'sendingTo', ' <strong'],
    ['class="file-list" aria-label="', 'fileListLabel', '"'],
    ['aria-valuenow="0" aria-label="', 'overallProgress', '"'],
    ['id="retryBtn" class="send-btn" hidden>', 'retry', '</button>'],
    ['id="retryFailedBtn" class="send-btn" hidden>', 'retryFailed', '</button>'],
    ['id="sendMoreBtn" class="second-btn" hidden>', 'sendMore', '</button>'],
    ['id="cancelBtn" class="second-btn" hidden>', 'cancel', '</button>'],
    ["no_space: '", 'reasonNoSpace', "',"],
    ["not_writable: '", 'reasonNotWritable', "',"],
    ["save_failed: '", 'reasonSaveFailed', "',"],
    ["too_large: '", 'reasonTooLarge', "',"],
    ["too_many_files: '", 'reasonTooManyFiles', "',"],
    ["malformed: '", 'reasonMalformed', "',"],
    ["cross_site: '", 'reasonCrossSite', "'\n"],
  ];
  // The texts the script reads, each under its own name in window.PARLIX_TEXTS.
  for (const name of ['uploading', 'uploadingPct', 'successSuffix', 'uploadFailed', 'networkError', 'cancelled',
    'notSaved', 'removeFile', 'stateWaiting', 'stateSaved', 'savedAs', 'stuck', 'ofTotal', 'perSecond', 'timeLeft',
    'seconds', 'minutes', 'summary']) {
    placements.push([`${name}: '`, name, "',"]);
  }
  const keyPlacements = [
    ['<title>', 'keyTitle', '</title>'],
    ['<p id="keyRequired">', 'keyText', '</p>'],
  ];

  const documents = render();
  assert.deepEqual([...documents.keys()].sort(), ['key/en.html', 'key/ja.html', 'upload/en.html', 'upload/ja.html']);
  for (const [lang, t] of Object.entries(expected)) {
    const page = documents.get(`upload/${lang}.html`);
    for (const [before, name, after] of placements) {
      assert.equal(count(page, before + t[name] + after), 1, `${lang} ${name}`);
    }
    assert.equal(count(page, `<html lang="${lang}">`), 1);
    assert.equal(count(page, `<strong id="hostName">${HOST_NAME_SLOT}</strong>`), 1);
    assert.equal(count(page, '{{'), 1, 'only the host name is left to fill in');
    const key = documents.get(`key/${lang}.html`);
    for (const [before, name, after] of keyPlacements) {
      assert.equal(count(key, before + t[name] + after), 1, `${lang} ${name}`);
    }
    assert.equal(count(key, `<html lang="${lang}">`), 1);
    assert.equal(count(key, '{{'), 0);
  }
});

test('the upload page carries its script once and lets the phone zoom', () => {
  const page = render().get('upload/en.html');
  assert.equal(count(page, `<script>${SCRIPT}</script>`), 1);
  assert.equal(count(page, '</script>'), 2, "the texts' script and the page's script, nothing more");
  assert.ok(!page.includes('user-scalable=no'));
  assert.ok(!page.includes('maximum-scale'));
});

test('hostile texts reach the page and its script unchanged, and open nothing', () => {
  const hostile = mapTexts(texts, (key) => `${key}:${HOSTILE}`);
  for (const [lang, t] of Object.entries(hostile)) {
    const page = render(hostile).get(`upload/${lang}.html`);
    const html = escapeHtml(HOSTILE);
    assert.equal(count(page, `<title>pageTitle:${html}</title>`), 1);
    assert.equal(count(page, `<h1>heading:${html}</h1>`), 1);
    assert.equal(count(page, `aria-label="fileListLabel:${html}"`), 1);
    assert.equal(count(page, '<b>'), 0);
    assert.equal(count(page, '</script>'), 2);
    // The texts' script, run as the browser would, hands the script the texts.
    const start = page.indexOf('<script>') + '<script>'.length;
    const code = page.slice(start, page.indexOf('</script>', start));
    assert.ok(!/[\u2028\u2029]/.test(code));
    const got = vm.runInNewContext(`${code}\nJSON.stringify(window.PARLIX_TEXTS)`, { window: {} });
    assert.deepEqual(JSON.parse(got), t.script);
  }
});

test('a template and the texts must fit each other', () => {
  const values = { lang: 'en', texts: { a: 'A', b: 'B' }, scriptTexts: { s: 'S', g: { t: 'T' } }, script: 'go();' };
  const fits = '<p>{{text a}}{{ text  b }}</p><script>var t = {{scriptTexts}};</script><script>{{script}}</script>';
  assert.equal(
    renderTemplate('t', fits, values),
    "<p>AB</p><script>var t = {\n  s: 'S',\n  g: {\n    t: 'T'\n  }\n};</script><script>go();</script>",
  );
  const plain = { lang: 'en', texts: { a: 'A', b: 'B' } };
  const cases = [
    ['<p>{{text a}}</p>', plain, 't: texts not used: b'],
    ['<p>{{text a}}{{text b}}{{text c}}</p>', plain, 't:1:24: unknown text "c"'],
    ['<p>\n  {{text a}}{{text b}}{{css a}}</p>', plain, 't:2:23: malformed marker "{{css a}}"'],
    ['<p>{{text a}}{{text b}}{{text a b}}</p>', plain, 't:1:24: malformed marker "{{text a b}}"'],
    ['<p>{{text a}}{{text b}}{{nope}}</p>', plain, 't:1:24: unknown marker "{{nope}}"'],
    ['<p>{{text a}}{{text b}}{{text</p>', plain, 't:1:24: unterminated marker'],
    ['<p>{{text a}}{{text b}}{{text\na}}</p>', plain, 't:1:24: unterminated marker'],
    ['<p>{{text a}}{{text b}}{{scriptTexts}}</p>', plain, 't:1:24: this page has no script texts'],
    ['<p>{{text a}}{{text b}}</p>', { ...plain, scriptTexts: { s: 'S' } }, 't: the script texts are not used'],
    [
      '<p>{{text a}}{{text b}}{{scriptTexts}}</p>',
      { ...plain, scriptTexts: { 'a-b': 'S' } },
      '"a-b" is not a plain property name',
    ],
    ['<p>{{text a}}{{text b}}{{script}}</p>', plain, 't:1:24: this page has no script'],
  ];
  for (const script of ['x = "</script>"', 'x = "</SCRIPT"', 'a <!-- b']) {
    cases.push(['{{text a}}{{text b}}<script>{{script}}</script>', { ...plain, script },
      't:1:29: the script holds "</script" or "<!--" and cannot be inlined']);
  }
  for (const [template, v, message] of cases) {
    assert.throws(() => renderTemplate('t', template, v), { message }, template);
  }
});

test('the host name is left to the server in exactly one place', () => {
  const values = { lang: 'en', texts: { a: 'A' } };
  assert.equal(renderTemplate('t', '<b>{{ hostName }}</b>{{text a}}', values), `<b>${HOST_NAME_SLOT}</b>A`);
  assert.equal(renderTemplate('t', '{{text a}}', values), 'A');
  assert.throws(() => renderTemplate('t', '{{hostName}}{{hostName}}{{text a}}', values), {
    message: 't: {{hostName}} more than once',
  });
  // A text that would make a second place, before or after the real one.
  const sneaky = { ...values, texts: { a: `x${HOST_NAME_SLOT}` } };
  for (const template of ['{{hostName}}{{text a}}', '{{text a}}{{hostName}}', '{{text a}}']) {
    assert.throws(() => renderTemplate('t', template, sneaky), {
      message: `t: a text or the script holds "${HOST_NAME_SLOT}"`,
    });
  }
});

test('every language needs the texts of the first, and only texts', () => {
  const ok = { ja: { page: { a: 'あ', g: { b: 'い' } } }, en: { page: { a: 'A', g: { b: 'B' } } } };
  checkTexts(ok);
  const cases = [
    [{}, 'the texts table has no language'],
    [{ 'e n': ok.en }, '"e n" is not a language code'],
    [{ ja: ok.ja, en: { page: { a: 'A' } } }, 'en.page: no "g", which ja has'],
    [{ ja: ok.ja, en: { page: { a: 'A', g: { b: 'B' }, c: 'C' } } }, 'en.page.c: not in ja'],
    [{ ja: ok.ja, en: { page: { a: 'A', g: 'B' } } }, 'en.page.g: a text where ja has a group'],
    [{ ja: ok.ja, en: { page: { a: { x: 'A' }, g: { b: 'B' } } } }, 'en.page.a: a group where ja has a text'],
    [{ ja: ok.ja, en: { page: { a: 1, g: { b: 'B' } } } }, 'en.page.a: neither a text nor a group of texts'],
    [{ ja: ok.ja, en: { page: { a: 'A\uD800', g: { b: 'B' } } } }, 'en.page.a: the text holds a lone surrogate'],
  ];
  for (const [table, message] of cases) assert.throws(() => checkTexts(table), { message }, message);
  // The pages must find their sections, and every section must be used.
  assert.throws(() => render({ ja: { ...texts.ja, extra: { a: 'A' } } }), {
    message: 'texts: no page uses the section "extra"',
  });
  const { keyPage, ...withoutKeyPage } = texts.ja;
  assert.ok(keyPage);
  assert.throws(() => render({ ja: withoutKeyPage }), { message: 'texts: no section "keyPage" for the key page' });
});
