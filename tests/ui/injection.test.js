// Every text that can reach markup, from the Dorv or the user, carries a
// payload; none may become an element or an attribute.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { LADINGEN, geenInjectie } from './support/injectie.js';
import { bevestig, vraagTekst, openBlad } from '../../ui/components/dialog.js';
import { veld, zetVeldFout, schakelKnop, schakelaar } from '../../ui/components/field.js';
import { opMenu } from '../../ui/components/menu.js';
import { toast } from '../../ui/components/toast.js';
import { leegToestand, foutToestand, nietVerbondenToestand } from '../../ui/components/state-view.js';
import { el } from '../../ui/components/dom.js';
import { mdToHtml } from '../../ui/ui.js';
import { icon } from '../../ui/icons.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => pagina.sluit());

const BRONNEN = [
  ['bevestig', (x) => { bevestig(x, { titel: x, ok: x, annuleer: x }); }],
  ['bevestig zonder titel', (x) => { bevestig(x); }],
  ['vraagTekst', (x) => { vraagTekst(x, { placeholder: x, waarde: x, hulp: x, ok: x }); }],
  ['openBlad', (x) => { openBlad(el('<div></div>'), { titel: x, sluitTekst: x, klasse: x }); }],
  ['veld', (x) => { const v = veld({ label: x, waarde: x, placeholder: x, hulp: x, type: x, id: x }); document.body.append(v); zetVeldFout(v, x); }],
  ['veld textarea', (x) => { document.body.append(veld({ label: x, waarde: x, textarea: true })); }],
  ['schakelKnop', (x) => { document.body.append(schakelKnop({ label: x, id: x })); document.body.append(schakelKnop({ labelId: x })); }],
  ['schakelaar', (x) => { document.body.append(schakelaar({ label: x, uitleg: x })); }],
  ['opMenu', (x) => { const a = el('<button>a</button>'); document.body.append(a); opMenu(a, { label: x, items: [{ tekst: x, icoon: x }] }); }],
  ['toast', (x) => { toast(x); toast(x, 'fout'); }],
  ['leegToestand', (x) => { document.body.append(leegToestand({ titel: x, tekst: x, icoon: x })); }],
  ['foutToestand', (x) => { document.body.append(foutToestand({ titel: x, fout: new Error(x), behouden: x, herstel: () => {}, herstelTekst: x })); }],
  ['nietVerbondenToestand', (x) => { document.body.append(nietVerbondenToestand({ tekst: x })); }],
  ['mdToHtml', (x) => { document.body.insertAdjacentHTML('beforeend', mdToHtml(`## ${x}\n- ${x}\n${x}\n**${x}**`, { [x]: [x, x], [`**${x}**`]: [x] })); }],
  ['icon', (x) => { document.body.insertAdjacentHTML('beforeend', icon('check', x) + icon(x, x)); }],
];

test('no payload becomes markup', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  for (const [naam, maak] of BRONNEN) {
    for (const lading of LADINGEN) {
      document.body.replaceChildren();
      maak(lading);
      geenInjectie(`${naam} ${lading}`);
      assert.ok(document.body.children.length > 0, `${naam} rendered`);
    }
  }
});

