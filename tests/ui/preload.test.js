// The page names, for fetching at once, every module app.js needs before it
// runs and the font: a module left out is fetched one level later, one named
// that is not needed is fetched for nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../ui');
const IMPORT = /^\s*(?:import|export)\s[^'";]*?from\s*['"]([^'"]+)['"]|^\s*import\s*['"]([^'"]+)['"]/gm;

function staticGraph(start) {
  const seen = new Set();
  const visit = (rel) => {
    if (seen.has(rel)) return;
    seen.add(rel);
    const src = fs.readFileSync(path.join(ui, rel), 'utf8');
    for (const m of src.matchAll(IMPORT)) {
      const spec = m[1] ?? m[2];
      if (spec.startsWith('.')) visit(path.posix.normalize(path.posix.join(path.posix.dirname(rel), spec)));
    }
  };
  visit(start);
  seen.delete(start);
  return seen;
}

test('index.html preloads the static module graph of app.js and the font', () => {
  const html = fs.readFileSync(path.join(ui, 'index.html'), 'utf8');
  const hrefs = (rel) => [...html.matchAll(new RegExp(`<link rel="${rel}" href="([^"]+)"[^>]*>`, 'g'))].map((m) => m[1]);
  assert.deepEqual(new Set(hrefs('modulepreload')), staticGraph('app.js'));
  const fonts = hrefs('preload');
  assert.deepEqual(fonts, ['fonts/hanken.woff2']);
  // Fonts are fetched in CORS mode; a preload without it is not reused and the font comes twice.
  assert.match(html, /<link rel="preload" href="fonts\/hanken.woff2"[^>]* crossorigin>/);
  for (const f of fonts) assert.ok(fs.existsSync(path.join(ui, f)), `${f} bestaat niet`);
  const css = fs.readFileSync(path.join(ui, 'tokens.css'), 'utf8');
  assert.ok(css.includes(`url("${fonts[0]}")`), 'het lettertype dat de stijl gebruikt');
});
