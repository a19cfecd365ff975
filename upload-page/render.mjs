// Renders the phone's pages: every page of PAGES in every language of a texts
// table (src/texts.js, or one of its shape), each into one complete document
// from its template in src/. Nothing is bundled or written here: build.mjs
// does both, and the tests call these functions directly.
//
// A template is an HTML document with markers in double braces:
//   {{text NAME}}    the page's text NAME, HTML-escaped: for element content
//                    and quoted attribute values;
//   {{lang}}         the language code, HTML-escaped (for <html lang>);
//   {{scriptTexts}}  the texts the page's script reads, as an object literal
//                    of single-quoted strings, escaped so that no text can end
//                    the string or the <script> element;
//   {{script}}       the bundled script, as it is;
//   {{hostName}}     stays in the document: the server puts the computer's
//                    HTML-escaped host name there when it serves the page.
// Every text of a page's section must be used by its template. (The comment
// at the top of src/page.html is part of the page that phones get, word for
// word as it has always been served, so it still speaks of the markers of
// the server-side template that came before these.)

// The server fills this in; it must appear exactly once in a page that
// shows the host name, and nowhere else.
export const HOST_NAME_SLOT = '{{hostName}}';

// Each page: its template in src/, the section of a language's texts its
// markup uses, and the section its script reads, if any. The documents are
// named <name>/<lang>.html.
export const PAGES = [
  { name: 'upload', template: 'page.html', texts: 'page', scriptTexts: 'script' },
  { name: 'key', template: 'key.html', texts: 'keyPage' },
];

// HTML text and quoted attribute values: & < > " ' and CR become character
// references (the HTML parser would turn a bare CR into a line feed); NUL
// becomes U+FFFD.
export function escapeHtml(text) {
  return text.replace(/[&<>"'\r\0]/g, (c) => HTML_ESCAPES[c]);
}
const HTML_ESCAPES = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&#34;',
  "'": '&#39;',
  '\r': '&#13;',
  '\0': '\uFFFD',
};

// The content of a single-quoted JavaScript string inside a <script>
// element: quotes, backslash, line ends, U+2028 and U+2029 (line ends in
// older scripts), control characters and DEL, and < > & (so that the text can
// neither end the element nor open a comment in it) become escapes.
export function escapeScriptString(text) {
  return text.replace(/[\\'"\n\r\t<>&\u2028\u2029\x00-\x1f\x7f]/g, (c) => {
    if (c in SCRIPT_ESCAPES) return SCRIPT_ESCAPES[c];
    return '\\u' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
  });
}
const SCRIPT_ESCAPES = {
  '\\': '\\\\',
  "'": "\\'",
  '"': '\\"',
  '\n': '\\n',
  '\r': '\\r',
  '\t': '\\t',
  '<': '\\u003C',
  '>': '\\u003E',
  '&': '\\u0026',
  '\u2028': '\\u2028',
  '\u2029': '\\u2029',
};

// An object of texts (nested objects allowed) as an object literal with one
// member per line, indented by two spaces a level.
export function scriptObjectLiteral(texts, depth = 0) {
  const inner = '  '.repeat(depth + 1);
  const members = Object.entries(texts).map(([key, value]) => {
    if (!/^[A-Za-z_$][\w$]*$/.test(key)) throw new Error(`"${key}" is not a plain property name`);
    const literal =
      typeof value === 'string' ? `'${escapeScriptString(value)}'` : scriptObjectLiteral(value, depth + 1);
    return inner + key + ': ' + literal;
  });
  return members.length === 0 ? '{}' : `{\n${members.join(',\n')}\n${'  '.repeat(depth)}}`;
}

// Fails unless every language of table has the keys of the first, nested
// alike, and nothing but texts that are well-formed Unicode at the leaves.
export function checkTexts(table) {
  const langs = Object.keys(table);
  if (langs.length === 0) throw new Error('the texts table has no language');
  for (const lang of langs) {
    if (!/^[A-Za-z]{2,8}(-[A-Za-z0-9]{1,8})*$/.test(lang)) throw new Error(`"${lang}" is not a language code`);
    compareShape(table[langs[0]], table[lang], lang, langs[0]);
  }
}

function compareShape(model, texts, where, modelLang) {
  if (typeof texts === 'string') {
    if (typeof model !== 'string') throw new Error(`${where}: a text where ${modelLang} has a group`);
    if (!texts.isWellFormed()) throw new Error(`${where}: the text holds a lone surrogate`);
    return;
  }
  if (typeof texts !== 'object' || texts === null || Array.isArray(texts)) {
    throw new Error(`${where}: neither a text nor a group of texts`);
  }
  if (typeof model !== 'object') throw new Error(`${where}: a group where ${modelLang} has a text`);
  for (const key of Object.keys(model)) {
    if (!(key in texts)) throw new Error(`${where}: no "${key}", which ${modelLang} has`);
  }
  for (const key of Object.keys(texts)) {
    if (!(key in model)) throw new Error(`${where}.${key}: not in ${modelLang}`);
    compareShape(model[key], texts[key], `${where}.${key}`, modelLang);
  }
}

// Renders one template. values: lang, texts (the page's section), and, when
// the template uses them, scriptTexts and script. Errors name the template,
// line and column: "page.html:12:5: unknown text \"x\"".
export function renderTemplate(name, template, values) {
  const where = (at) => {
    const before = template.slice(0, at).split('\n');
    return `${name}:${before.length}:${before[before.length - 1].length + 1}`;
  };
  const usedTexts = new Set();
  let slots = 0;
  let scriptTextsUsed = false;
  const fill = (body, at) => {
    const [kind, arg, ...rest] = body.trim().split(/\s+/);
    if (kind === 'text' && arg !== undefined && rest.length === 0) {
      if (!Object.hasOwn(values.texts, arg) || typeof values.texts[arg] !== 'string') {
        throw new Error(`${where(at)}: unknown text "${arg}"`);
      }
      usedTexts.add(arg);
      return escapeHtml(values.texts[arg]);
    }
    if (arg !== undefined) throw new Error(`${where(at)}: malformed marker "{{${body}}}"`);
    switch (kind) {
      case 'lang':
        return escapeHtml(values.lang);
      case 'hostName':
        slots += 1;
        return HOST_NAME_SLOT;
      case 'scriptTexts':
        if (values.scriptTexts === undefined) throw new Error(`${where(at)}: this page has no script texts`);
        scriptTextsUsed = true;
        return scriptObjectLiteral(values.scriptTexts);
      case 'script':
        if (values.script === undefined) throw new Error(`${where(at)}: this page has no script`);
        // Either would end the <script> element early or change how the
        // rest of it is read.
        if (/<\/script|<!--/i.test(values.script)) {
          throw new Error(`${where(at)}: the script holds "</script" or "<!--" and cannot be inlined`);
        }
        return values.script;
      default:
        throw new Error(`${where(at)}: unknown marker "{{${body}}}"`);
    }
  };

  let out = '';
  let pos = 0;
  for (let start = template.indexOf('{{'); start >= 0; start = template.indexOf('{{', pos)) {
    const end = template.indexOf('}}', start + 2);
    const body = end < 0 ? '' : template.slice(start + 2, end);
    if (end < 0 || /[{}\n]/.test(body)) throw new Error(`${where(start)}: unterminated marker`);
    out += template.slice(pos, start) + fill(body, start);
    pos = end + 2;
  }
  out += template.slice(pos);

  const unused = Object.keys(values.texts).filter((key) => !usedTexts.has(key));
  if (unused.length > 0) throw new Error(`${name}: texts not used: ${unused.join(', ')}`);
  if (values.scriptTexts !== undefined && !scriptTextsUsed) throw new Error(`${name}: the script texts are not used`);
  if (slots > 1) throw new Error(`${name}: {{hostName}} more than once`);
  if (out.split(HOST_NAME_SLOT).length - 1 !== slots) {
    throw new Error(`${name}: a text or the script holds "${HOST_NAME_SLOT}"`);
  }
  return out;
}

// Renders every page in every language: [{ path: '<page>/<lang>.html', text }].
// templates maps each page's template file name to its text.
export function renderPages(table, script, templates) {
  checkTexts(table);
  // Every language has the sections of the first (checkTexts).
  const first = Object.values(table)[0];
  const sections = new Set(PAGES.flatMap((p) => [p.texts, p.scriptTexts].filter(Boolean)));
  for (const section of Object.keys(first)) {
    if (!sections.has(section)) throw new Error(`texts: no page uses the section "${section}"`);
  }
  for (const page of PAGES) {
    for (const section of [page.texts, page.scriptTexts].filter(Boolean)) {
      if (!(section in first)) throw new Error(`texts: no section "${section}" for the ${page.name} page`);
    }
  }
  const documents = [];
  for (const [lang, texts] of Object.entries(table)) {
    for (const page of PAGES) {
      const text = renderTemplate(page.template, templates[page.template], {
        lang,
        texts: texts[page.texts],
        scriptTexts: page.scriptTexts && texts[page.scriptTexts],
        script,
      });
      documents.push({ path: `${page.name}/${lang}.html`, text });
    }
  }
  return documents;
}
