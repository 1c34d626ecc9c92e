// Notes during a recording: debounce, saves in the app and on the Dorv, the
// revision conflict, an older Dorv and the retry, on a mocked clock.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import * as A from '../../ui/api.js';
import * as N from '../../ui/state/notes.js';

let pagina;
let oudFetch;
beforeEach(() => {
  A._resetVoorTest();
  pagina = maakPagina({ url: 'https://dorv.test/' });
  localStorage.setItem('morquel.token', 't');
  oudFetch = globalThis.fetch;
});
afterEach(() => { N.stopNotities(); globalThis.fetch = oudFetch; pagina.sluit(); });

const rust = async () => { for (let i = 0; i < 20; i += 1) await new Promise((r) => setImmediate(r)); };
const json = (status, body) => new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

// A Dorv for the notes routes: a revision counter, scripted failures, a log.
function nepDorv({ tekst = '', revisie = 0 } = {}) {
  const dorv = { tekst, revisie, puts: [], fouten: [], status: 200 };
  globalThis.fetch = async (url, init = {}) => {
    const methode = init.method ?? 'GET';
    if (dorv.status === 404) return json(404, { detail: 'Not Found' });
    if (methode === 'GET') return json(200, { text: dorv.tekst, revision: dorv.revisie });
    const body = JSON.parse(init.body);
    dorv.puts.push(body);
    const fout = dorv.fouten.shift();
    if (fout === 'netwerk') throw new TypeError('Failed to fetch');
    if (fout) return json(fout, { detail: 'fout' });
    if (body.expected_revision !== dorv.revisie) return json(409, { detail: 'gewijzigd' });
    dorv.tekst = body.text;
    dorv.revisie += 1;
    return json(200, { text: dorv.tekst, revision: dorv.revisie });
  };
  return dorv;
}

describe('in the browser', () => {
  test('three keystrokes within 800 ms give one save', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const dorv = nepDorv();
    await N.startNotities({ cid: 12 });
    assert.equal(N.notitieToestand().toestand, 'leeg');
    for (const tekst of ['a', 'ab', 'abc']) {
      N.zetNotitieTekst(tekst);
      t.mock.timers.tick(300);
      await rust();
    }
    assert.equal(N.notitieToestand().toestand, 'wijzigt');
    assert.equal(N.notitieStatusTekst(), 'Nog niet opgeslagen');
    assert.equal(dorv.puts.length, 0);
    assert.equal(N.notitiesVuil(), true);
    t.mock.timers.tick(500);
    await rust();
    assert.deepEqual(dorv.puts, [{ text: 'abc', expected_revision: 0 }]);
    assert.equal(N.notitieToestand().toestand, 'opgeslagen');
    assert.equal(N.notitieStatusTekst(), 'Op de Dorv opgeslagen');
    assert.equal(N.notitiesVuil(), false);
  });

  test('409: equal text is saved, other text is a conflict until the user overwrites', async () => {
    const dorv = nepDorv();
    await N.startNotities({ cid: 12 });
    // Another window saved the same text first.
    dorv.tekst = 'zelfde'; dorv.revisie = 3;
    N.zetNotitieTekst('zelfde');
    await N.opslaanNu();
    assert.equal(N.notitieToestand().toestand, 'opgeslagen');
    assert.equal(N.notitieToestand().revisie, 3);
    // And now a different text.
    dorv.tekst = 'van het andere venster'; dorv.revisie = 5;
    N.zetNotitieTekst('van mij');
    await N.opslaanNu();
    const s = N.notitieToestand();
    assert.equal(s.toestand, 'conflict');
    assert.equal(s.conflict, true);
    assert.equal(s.revisie, 5);
    assert.equal(s.tekst, 'van mij', 'the text here stays');
    assert.equal(N.notitiesVuil(), true, 'what is here is stored nowhere else');
    assert.match(N.notitieStatusTekst(), /ook in een ander venster gewijzigd/);
    const voor = dorv.puts.length;
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(dorv.puts.length, voor, 'no retry on a conflict');
    dorv.revisie = 6;
    await N.overschrijfConflict();
    assert.deepEqual(dorv.puts.at(-1), { text: 'van mij', expected_revision: 6 });
    assert.equal(N.notitieToestand().toestand, 'opgeslagen');
    assert.equal(dorv.tekst, 'van mij');
  });

  test('an older Dorv without notes routes: nothing is sent', async () => {
    const dorv = nepDorv();
    dorv.status = 404;
    await N.startNotities({ cid: 12 });
    assert.equal(N.notitieToestand().toestand, 'oude_dorv');
    assert.equal(N.notitieStatusTekst(), 'Notities vragen een nieuwere Dorv. Vraag je beheerder de Dorv bij te werken.');
    N.zetNotitieTekst('iets');
    await N.opslaanNu();
    assert.equal(dorv.puts.length, 0);
    assert.equal(N.notitiesVuil(), false);
  });

  test('a failed save is retried after 10 s and not before', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const dorv = nepDorv();
    dorv.fouten = ['netwerk'];
    await N.startNotities({ cid: 12 });
    N.zetNotitieTekst('hallo');
    t.mock.timers.tick(800);
    await rust();
    assert.equal(N.notitieToestand().toestand, 'mislukt');
    assert.equal(N.notitieStatusTekst(), 'Nog niet op de Dorv opgeslagen — Morquel probeert het opnieuw. Laat dit venster open.');
    assert.equal(N.notitiesVuil(), true);
    t.mock.timers.tick(9999);
    await rust();
    assert.equal(dorv.puts.length, 1);
    t.mock.timers.tick(1);
    await rust();
    assert.equal(dorv.puts.length, 2);
    assert.equal(N.notitieToestand().toestand, 'opgeslagen');
  });

  test('emptying: a saved text saves empty, a never-saved one is just empty', async () => {
    const dorv = nepDorv({ tekst: 'oud', revisie: 2 });
    await N.startNotities({ cid: 12 });
    assert.equal(N.notitieToestand().toestand, 'opgeslagen');
    N.zetNotitieTekst('');
    assert.equal(N.notitieToestand().toestand, 'wijzigt');
    await N.opslaanNu();
    assert.deepEqual(dorv.puts, [{ text: '', expected_revision: 2 }]);
    nepDorv();
    await N.startNotities({ cid: 13 });
    N.zetNotitieTekst('x');
    N.zetNotitieTekst('');
    assert.equal(N.notitieToestand().toestand, 'leeg');
  });

  test('typing during a save saves again at once with the latest text', async () => {
    const dorv = nepDorv();
    await N.startNotities({ cid: 12 });
    N.zetNotitieTekst('een');
    const bezig = N.opslaanNu();
    N.zetNotitieTekst('een twee');
    await bezig;
    await N.opslaanNu();
    assert.deepEqual(dorv.puts.map((p) => [p.text, p.expected_revision]), [['een', 0], ['een twee', 1]]);
  });
});

describe('in the app', () => {
  let brug;
  beforeEach(() => { brug = installeerNepBrug(window); });

  test('loads, saves on this device with the local revision, retries a failure', async (t) => {
    brug.zet('notitie_lezen', { waarde: { text: 'eerder', revisie: 4, bevestigd: 0, conversation_id: null, conflict: false } });
    brug.zet('notitie_bewaren', { reeks: [{ fout: 'notitiemap maken: /x: geen ruimte' }, { waarde: { local_id: '17', revisie: 5 } }] });
    await N.startNotities({ localId: '17' });
    assert.deepEqual(brug.aanroepen('notitie_lezen').map((a) => a.args), [{ localId: '17', local_id: '17' }]);
    assert.equal(N.notitieToestand().tekst, 'eerder');
    assert.equal(N.notitieToestand().revisie, 4);
    t.mock.timers.enable({ apis: ['setTimeout'] });
    N.zetNotitieTekst('eerder en nu');
    await N.opslaanNu();
    assert.equal(N.notitieToestand().toestand, 'mislukt');
    assert.equal(N.notitieStatusTekst(), 'Opslaan op dit apparaat lukte niet — Morquel probeert het opnieuw.');
    t.mock.timers.tick(10000);
    await rust();
    assert.equal(N.notitieToestand().toestand, 'opgeslagen');
    assert.equal(N.notitieToestand().revisie, 5);
    assert.equal(N.notitieStatusTekst(), 'Op dit apparaat opgeslagen');
    assert.deepEqual(brug.aanroepen('notitie_bewaren').map((a) => a.args), [
      { localId: '17', local_id: '17', text: 'eerder en nu' },
      { localId: '17', local_id: '17', text: 'eerder en nu' },
    ]);
  });

  test('without a target nothing is saved', async () => {
    await N.startNotities({ localId: null });
    N.zetNotitieTekst('x');
    await N.opslaanNu();
    assert.equal(brug.aanroepen('notitie_bewaren').length, 0);
  });
});
