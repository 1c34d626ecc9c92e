// House rules that hold across modules: one way to the network, one default
// Dorv address on both sides of the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DORV_HOSTNAAM, DEFAULT_DORV_URL } from '../../ui/api.js';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));

function modules(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const pad = join(dir, e.name);
    if (e.isDirectory()) return modules(pad);
    return e.name.endsWith('.js') ? [pad] : [];
  });
}

test('only the transport calls fetch, from one place', () => {
  const plaatsen = [];
  for (const pad of modules(join(ROOT, 'ui'))) {
    const regels = readFileSync(pad, 'utf8').split('\n');
    regels.forEach((regel, i) => {
      if (/\bfetch\s*\(/.test(regel.replace(/\/\/.*$/, ''))) plaatsen.push(`${relative(ROOT, pad)}:${i + 1}`);
    });
  }
  assert.equal(plaatsen.length, 1, `fetch is called at ${plaatsen.join(', ')}`);
  assert.match(plaatsen[0], /^ui\/api\.js:/);
});

test('the native default Dorv address is the interface\'s', () => {
  const kop = readFileSync(join(ROOT, 'src/lib/connection/server_address.hpp'), 'utf8');
  const native = /kDefaultDorvAddress = "([^"]+)"/.exec(kop)?.[1];
  assert.equal(native, DEFAULT_DORV_URL);
  assert.equal(new URL(native).hostname, DORV_HOSTNAAM);
});
