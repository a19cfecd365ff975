// Bundles the upload page's script (src/page.js with tus-js-client) into one
// minified classic script, which the server embeds into the page it serves.
//
//   node build.mjs OUTFILE
//
// Fails when the bundle holds "</script" or "<!--", which would end or change
// the inline <script> element it is placed into.
import { build } from 'esbuild';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const outfile = process.argv[2];
if (!outfile) {
  console.error('usage: node build.mjs OUTFILE');
  process.exit(2);
}

await build({
  entryPoints: [path.join(here, 'src/page.js')],
  bundle: true,
  format: 'iife',
  platform: 'browser',
  // Phones a few years old (Safari 13, Chrome 80) run ES2019.
  target: 'es2019',
  minify: true,
  legalComments: 'eof',
  charset: 'utf8',
  outfile,
  logLevel: 'warning',
});

const code = fs.readFileSync(outfile, 'utf8');
if (/<\/script|<!--/i.test(code)) {
  console.error(`${outfile}: the bundle holds "</script" or "<!--" and cannot be inlined`);
  process.exit(1);
}
