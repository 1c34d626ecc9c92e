import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina, ontleed } from './support/dom-fixture.js';
import { LADINGEN, geenInjectie } from './support/injectie.js';
import { VERSLAG_STATUS, statusCel, gesprekRij, gesprekId } from '../../ui/components/conversation-row.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => pagina.sluit());

test('VERSLAG_STATUS: every status with its text, dot and turning icon', () => {
  assert.deepEqual(Object.entries(VERSLAG_STATUS).map(([k, v]) => [k, v.tekst, v.stip, v.draait]), [
    ['opgenomen', 'Opname ontvangen', 'wacht', false],
    ['in_wachtrij', 'Wacht op verwerking', 'wacht', false],
    ['verwerken', 'Verslag wordt gemaakt', null, true],
    ['te_reviewen', 'Concept', 'concept', false],
    ['goedgekeurd', 'Goedgekeurd', 'klaar', false],
    ['mislukt', 'Verwerken mislukt', 'fout', false],
  ]);
});

test('statusCel: a dot or the turning icon, and always the text', () => {
  const gevallen = [
    ['te_reviewen', 'concept', 'Concept'],
    ['mislukt', 'fout', 'Verwerken mislukt'],
    ['verwerken', null, 'Verslag wordt gemaakt'],
    ['gearchiveerd', 'wacht', 'gearchiveerd'],
    [LADINGEN[0], 'wacht', LADINGEN[0]],
    ['__proto__', 'wacht', '__proto__'],
  ];
  for (const [status, stip, tekst] of gevallen) {
    document.body.replaceChildren(ontleed(statusCel(status)));
    const dot = document.querySelector('.status-stip');
    assert.equal(dot ? [...dot.classList].filter((c) => c !== 'status-stip').join(' ') : null, stip, status);
    assert.equal(!!document.querySelector('svg.icon.draait'), stip === null, `${status}: turning icon`);
    assert.equal(document.body.textContent, tekst, status);
    geenInjectie(status);
  }
});

test('gesprekRij: title, meta line, status, link and the row click', () => {
  const geopend = [];
  const c = { id: 42, title: 'Intake familie', status: 'te_reviewen', started_at: new Date(2026, 0, 5, 9, 7).toISOString(), duration_sec: 1800 };
  const rij = gesprekRij(c, { actieTekst: 'Nakijken', onOpen: (id) => geopend.push(id) });
  document.body.append(rij);
  assert.equal(rij.querySelector('.titel').textContent, 'Intake familie');
  assert.equal(rij.querySelector('.meta').textContent, '5 januari · 09:07 · 30 min');
  assert.equal(rij.querySelector('.status').textContent, 'Concept');
  const link = rij.querySelector('a');
  assert.equal(link.getAttribute('href'), '#/gesprek/42');
  assert.equal(link.textContent.trim(), 'Nakijken');
  rij.querySelector('.titel').click();
  link.click();
  link.dispatchEvent(new window.MouseEvent('click', { bubbles: true, cancelable: true, ctrlKey: true }));
  assert.deepEqual(geopend, ['42', '42'], 'row and plain link click open; a ctrl-click stays the browser\'s');
});

test('gesprekRij: fallbacks and what never reaches markup', () => {
  const gevallen = [
    ['no title, no duration', { id: '7', title: '  ', status: 'opgenomen', started_at: null, duration_sec: 0 }, 'Gesprek', '— · —', '#/gesprek/7'],
    ['a duration of null', { id: 8, title: 'x', status: 'x', duration_sec: null }, 'x', '— · —', '#/gesprek/8'],
    ['an id that is no number', { id: '7/../../beheer', title: LADINGEN[1], status: LADINGEN[2] }, LADINGEN[1], '— · —', null],
    ['a negative id', { id: -3, title: 'x' }, 'x', '— · —', null],
  ];
  for (const [naam, c, titel, meta, href] of gevallen) {
    const geopend = [];
    const rij = gesprekRij(c, { actieTekst: LADINGEN[3], onOpen: (id) => geopend.push(id) });
    document.body.replaceChildren(rij);
    assert.equal(rij.querySelector('.titel').textContent, titel, naam);
    assert.equal(rij.querySelector('.meta').textContent, meta, naam);
    assert.equal(rij.querySelector('a')?.getAttribute('href') ?? null, href, naam);
    rij.click();
    assert.deepEqual(geopend, href ? [gesprekId(c)] : [], naam);
    geenInjectie(naam);
  }
});
