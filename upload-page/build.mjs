// Builds the phone's pages, which the server embeds: bundles the upload
// page's script (src/page.js with tus-js-client) into one minified classic
// script, then renders every page in every language of src/texts.js
// (render.mjs) into OUTDIR/<page>/<lang>.html.
//
//   node build.mjs OUTDIR [--texts FILE]
//
// --texts renders the texts of a JSON file of src/texts.js's shape instead
// (the browser tests use it for texts full of characters that need escaping).
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { PAGES, renderPages } from './render.mjs';
import { texts as builtInTexts } from './src/texts.js';

const here = path.dirname(fileURLToPath(import.meta.url));

function usage() {
  console.error('usage: node build.mjs OUTDIR [--texts FILE]');
  process.exit(2);
}

const args = process.argv.slice(2);
let outDir;
let textsFile;
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--texts' && i + 1 < args.length) textsFile = args[++i];
  else if (!args[i].startsWith('-') && outDir === undefined) outDir = args[i];
  else usage();
}
if (!outDir) usage();

const bundle = await build({
  entryPoints: [path.join(here, 'src/page.js')],
  bundle: true,
  format: 'iife',
  platform: 'browser',
  // Phones a few years old (Safari 13, Chrome 80) run ES2019.
  target: 'es2019',
  minify: true,
  legalComments: 'eof',
  charset: 'utf8',
  write: false,
  outfile: path.join(outDir, 'page.js'),
  logLevel: 'warning',
});

let documents;
try {
  const texts = textsFile ? JSON.parse(fs.readFileSync(textsFile, 'utf8')) : builtInTexts;
  const templates = Object.fromEntries(
    PAGES.map((p) => [p.template, fs.readFileSync(path.join(here, 'src', p.template), 'utf8')]),
  );
  documents = renderPages(texts, bundle.outputFiles[0].text, templates);
} catch (err) {
  console.error(`build.mjs: ${err.message}`);
  process.exit(1);
}

// Every build writes the whole set, so a language taken out of the table
// leaves no document behind.
for (const page of PAGES) fs.rmSync(path.join(outDir, page.name), { recursive: true, force: true });
for (const { path: name, text } of documents) {
  const file = path.join(outDir, name);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}
