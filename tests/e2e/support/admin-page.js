// What the administrator's screen suites share: every test runs as the
// administrator Anna, control calls on the stand-in's admin state, and the
// checks that Dorv text never becomes markup.
import { beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { sd } from './shared-peers.js';

export function alsBeheerder() {
  beforeEach(async () => {
    await sd.controle('PUT', '/web/me', { role: 'beheerder', user_id: 1, name: 'Anna de Vries' });
  });
}

export const admin = (deel) => sd.controle('PATCH', '/web/admin', deel);
export const adminStaat = () => sd.controle('GET', '/web/admin');
export const XSS = '<img src=x onerror=alert(1)>';

export async function geenInjectie(page, naam) {
  const vreemd = await page.evaluate(() => [...document.body.querySelectorAll('img, script, svg:not(.icon)')].map((e) => e.outerHTML));
  assert.deepEqual(vreemd, [], `${naam}: Dorv text inserted as markup`);
}

export async function verzoeken(pad, methode) {
  return (await sd.log()).filter((r) => r.path === pad && (!methode || r.method === methode));
}
