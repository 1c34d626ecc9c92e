// Removing a dictionary word against the stand-in Dorv: the term travels in
// the body; an older Dorv gets the term percent-encoded in the path, except
// the dot segments "." and "..", which the URL parser would resolve into
// another route.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { startStandIn } from './support/dorv.js';
import * as A from '../../ui/api.js';
import { verwijderWoord } from '../../ui/screens/admin-dictionary.js';

let sd;
let pagina;
before(async () => { sd = await startStandIn(); });
after(async () => { await sd.stop(); });
beforeEach(async () => {
  await sd.reset();
  A._resetVoorTest();
  pagina = maakPagina({ url: `${sd.url}/` });
  Object.defineProperty(globalThis, 'location', { value: { origin: sd.url, href: `${sd.url}/`, reload() {} }, configurable: true, writable: true });
  localStorage.setItem('morquel.token', sd.token);
});
afterEach(() => { pagina?.sluit(); pagina = null; });

const woorden = [{ spoken: 'en/of', written: 'en-of' }, { spoken: '.', written: 'punt' }, { spoken: '..', written: 'puntpunt' }, { spoken: 'café', written: 'Café' }];

test('removal: body route, path fall-back for an older Dorv, dot segments refused', async () => {
  const gevallen = [
    ['body route', false, 'en/of', { verwijderd: true }, { method: 'POST', path: '/api/v1/dictionary/verwijderen' }],
    ['body route, dot', false, '..', { verwijderd: true }, { method: 'POST', path: '/api/v1/dictionary/verwijderen' }],
    ['older Dorv, slash encoded', true, 'en/of', { verwijderd: true }, { method: 'DELETE', path: '/api/v1/dictionary/en%2Fof' }],
    ['older Dorv, accent', true, 'café', { verwijderd: true }, { method: 'DELETE', path: '/api/v1/dictionary/caf%C3%A9' }],
    ['older Dorv, "."', true, '.', /deze Dorv kan “\.” pas verwijderen na een update\. Werk de Dorv eerst bij\./, null],
    ['older Dorv, ".."', true, '..', /deze Dorv kan “\.\.” pas verwijderen na een update/, null],
  ];
  for (const [naam, oud, term, verwacht, laatste] of gevallen) {
    await sd.controle('PATCH', '/web/admin', { dictionary: woorden.map((w) => ({ ...w })), dictionaryOud: oud });
    await sd.controle('DELETE', '/log');
    if (verwacht instanceof RegExp) {
      await assert.rejects(verwijderWoord(term), verwacht, naam);
    } else {
      assert.deepEqual(await verwijderWoord(term), verwacht, naam);
    }
    const log = (await sd.log()).filter((r) => r.path.startsWith('/api/v1/'));
    const naPost = log.filter((r) => r.method !== 'POST');
    if (laatste) {
      assert.deepEqual({ method: log.at(-1).method, path: log.at(-1).path }, laatste, naam);
      const over = (await sd.controle('GET', '/web/admin')).dictionary.map((w) => w.spoken);
      assert.deepEqual(over, woorden.map((w) => w.spoken).filter((s) => s !== term), `${naam}: exactly that term removed`);
    } else {
      assert.deepEqual(naPost, [], `${naam}: nothing sent by path`);
      assert.equal((await sd.controle('GET', '/web/admin')).dictionary.length, woorden.length, `${naam}: nothing removed`);
    }
  }
});
