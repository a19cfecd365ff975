import { defineConfig } from 'vite';

// The view is written against React's API and runs on Preact through its
// compatibility layer: the same components at a fraction of the runtime's
// size, which is most of what the window has to load and parse at start.
const reactOnPreact = [
  { find: /^react-dom\/test-utils$/, replacement: 'preact/test-utils' },
  { find: /^react-dom\/client$/, replacement: 'preact/compat/client' },
  { find: /^react-dom$/, replacement: 'preact/compat' },
  { find: /^react\/jsx-runtime$/, replacement: 'preact/jsx-runtime' },
  { find: /^react\/jsx-dev-runtime$/, replacement: 'preact/jsx-dev-runtime' },
  { find: /^react$/, replacement: 'preact/compat' },
];

// Puts the built script and style sheet into index.html itself, so that the
// window loads one document and nothing else. A "</script" or "</style" inside
// the inlined text would end its element early; it is written so that it
// does not ("<\/script" means the same in JavaScript, and CSS has no such text
// outside strings, where the escape is equally harmless).
function inlineIntoPage() {
  const guard = (code, tag) => code.replaceAll(`</${tag}`, `<\\/${tag}`);
  return {
    name: 'parlix-inline-into-page',
    enforce: 'post',
    generateBundle(_, bundle) {
      const page = bundle['index.html'];
      if (!page || page.type !== 'asset') return;
      let html = String(page.source);
      for (const [file, item] of Object.entries(bundle)) {
        if (file.endsWith('.js') && item.type === 'chunk') {
          const tag = new RegExp(`<script type="module" crossorigin src="\\./${file.replace('.', '\\.')}"></script>`);
          if (!tag.test(html)) continue;
          html = html.replace(tag, () => `<script type="module">${guard(item.code, 'script')}</script>`);
          delete bundle[file];
        } else if (file.endsWith('.css') && item.type === 'asset') {
          const tag = new RegExp(`<link rel="stylesheet" crossorigin href="\\./${file.replace('.', '\\.')}">`);
          if (!tag.test(html)) continue;
          html = html.replace(tag, () => `<style>${guard(String(item.source), 'style')}</style>`);
          delete bundle[file];
        }
      }
      page.source = html;
    },
  };
}

// The built page is served from the desktop shell's own URI scheme, so every
// reference in it is relative. File names are fixed (no content hashes): the
// files are embedded into the executable, where nothing is cached.
export default defineConfig({
  base: './',
  plugins: [inlineIntoPage()],
  resolve: { alias: reactOnPreact },
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/[name][extname]',
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{js,jsx}'],
    setupFiles: ['./src/test/setup.js'],
    // qrcode.react imports react itself: run it through the same
    // aliases, so that the tests render with the runtime the window ships.
    server: { deps: { inline: ['qrcode.react'] } },
  },
});
