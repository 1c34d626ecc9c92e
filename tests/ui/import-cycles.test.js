// The interface's modules form a tree of imports, never a circle: a module
// that wires another hands it what it needs, so the one wired never imports
// its wirer. A circle makes the load order decide which binding is still
// uninitialised when a module's top level runs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join, dirname, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const UI = resolve(dirname(fileURLToPath(import.meta.url)), '../../ui');

function modules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const pad = join(dir, d.name);
    if (d.isDirectory()) return modules(pad);
    return d.name.endsWith('.js') ? [pad] : [];
  });
}

// Static imports and re-exports, and dynamic imports of a literal path; only
// the page's own modules (relative paths) count.
function importsVan(tekst) {
  const zonderCommentaar = tekst.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  const paden = [];
  const patronen = [
    /\b(?:import|export)\s+(?:[^'"`;]*?\s+from\s+)?['"]([^'"]+)['"]/g,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  for (const p of patronen) for (const m of zonderCommentaar.matchAll(p)) paden.push(m[1]);
  return paden.filter((p) => p.startsWith('./') || p.startsWith('../'));
}

function graaf() {
  const g = new Map();
  for (const bestand of modules(UI)) {
    const doelen = importsVan(readFileSync(bestand, 'utf8'))
      .map((p) => resolve(dirname(bestand), p))
      .filter((p) => existsSync(p));
    g.set(bestand, doelen);
  }
  return g;
}

// Every circle, each once, as the list of modules along it.
function cirkels(g) {
  const gevonden = new Map();
  const kleur = new Map();
  const pad = [];
  const bezoek = (m) => {
    kleur.set(m, 'grijs');
    pad.push(m);
    for (const n of g.get(m) ?? []) {
      if (kleur.get(n) === 'grijs') {
        const ring = pad.slice(pad.indexOf(n)).map((p) => relative(UI, p));
        const sleutel = [...ring].sort().join(' ');
        if (!gevonden.has(sleutel)) gevonden.set(sleutel, [...ring, ring[0]].join(' → '));
      } else if (!kleur.has(n)) bezoek(n);
    }
    pad.pop();
    kleur.set(m, 'zwart');
  };
  for (const m of g.keys()) if (!kleur.has(m)) bezoek(m);
  return [...gevonden.values()];
}

test('the import reader finds static, re-exported and literal dynamic imports, not commented ones', () => {
  const bron = [
    "import { a } from './a.js';",
    "import * as b from '../b.js';",
    "import './c.js';",
    "export { d } from './d.js';",
    "export * from './e.js';",
    "const f = () => import('./f.js');",
    "import {\n  g,\n  h,\n} from './g.js';",
    "// import { x } from './x.js';",
    "/* import { y } from './y.js'; */",
    "import { z } from 'node:fs';",
  ].join('\n');
  assert.deepEqual(importsVan(bron).sort(), ['../b.js', './a.js', './c.js', './d.js', './e.js', './f.js', './g.js']);
});

test('the circle finder reports a circle of two and of three, once each', () => {
  const g = new Map([
    ['/a', ['/b']], ['/b', ['/a', '/c']], ['/c', ['/d']], ['/d', ['/e']], ['/e', ['/c']], ['/f', ['/a']],
  ]);
  assert.equal(cirkels(g).length, 2);
});

test('no module of the interface imports, through any path, a module that imports it', () => {
  const g = graaf();
  assert.ok(g.size > 50, `only ${g.size} modules found under ui/`);
  assert.deepEqual(cirkels(g), []);
});
