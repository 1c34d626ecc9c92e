// Names from the Dorv (user, device, organisation) in the shells, the headers
// and the lock screen never become markup.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { LADINGEN, geenInjectie } from './support/injectie.js';
import { sluitMenu } from '../../ui/components/menu.js';
import { medewerkerShell, beheerShell, paginaKop, sectieKop } from '../../ui/components/shell.js';
import * as L from '../../ui/components/lock.js';
import * as C from '../../ui/state/connection.js';

let pagina;
afterEach(() => { L._resetVoorTest(); C._resetVoorTest(); pagina?.sluit(); });

test('shells, headers and the lock escape every name', () => {
  for (const x of LADINGEN) {
    pagina = maakPagina();
    const me = { name: x, device: x, organisatie: x, pin_required: true, heeft_pin: true };
    const m = medewerkerShell({ me, organisatie: x, ga: () => {} });
    const b = beheerShell({ me, organisatie: x, ga: () => {} });
    document.body.append(m, b, paginaKop({ etiket: x, titel: x, sub: x }), sectieKop(x, { teller: 3 }));
    m.querySelector('.avatar-knop').click();
    b.zetOrganisatie(x);
    L.startVergrendeling({ me, app: document.getElementById('app'), organisatie: x });
    assert.ok(document.querySelector('.lock-scherm'));
    assert.equal(document.querySelector('.uitklap-kop strong').textContent, x);
    geenInjectie(`shells ${x}`);
    sluitMenu();
    m.stop(); b.stop();
    L._resetVoorTest(); C._resetVoorTest();
    pagina.sluit();
    pagina = null;
  }
});
