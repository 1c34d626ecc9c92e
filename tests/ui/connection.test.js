// Connection state as sequences of stream and probe events, with a scripted
// event source and fake timers; the connection button follows it.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import * as A from '../../ui/api.js';
import * as C from '../../ui/state/connection.js';
import { verbindingsKnop } from '../../ui/components/connection-status.js';

class NepBron {
  static alle = [];
  constructor(url) { this.url = url; this.luister = {}; this.dicht = false; NepBron.alle.push(this); }
  addEventListener(naam, fn) { (this.luister[naam] ??= []).push(fn); }
  vuur(naam, data) { for (const fn of this.luister[naam] ?? []) fn(data === undefined ? {} : { data: JSON.stringify(data) }); }
  close() { this.dicht = true; }
}

let pagina;
let ticketAntwoorden;
let probeAntwoord;
let fetches;

function opzet({ native = false } = {}) {
  pagina = maakPagina({ url: 'http://dorv.test/' });
  NepBron.alle = [];
  globalThis.EventSource = NepBron;
  ticketAntwoorden = [];
  probeAntwoord = { status: 200, body: { verbonden: true, route: 'LAN' } };
  fetches = [];
  globalThis.fetch = async (url) => {
    fetches.push(url);
    if (url.endsWith('/__morquel/verbinding')) {
      if (probeAntwoord === 'netwerk') throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify(probeAntwoord.body), { status: probeAntwoord.status, headers: { 'content-type': 'application/json' } });
    }
    const a = ticketAntwoorden.shift() ?? 200;
    if (a === 'netwerk') throw new TypeError('Failed to fetch');
    return new Response(JSON.stringify(a === 200 ? { ticket: 'abc' } : { detail: 'x' }), { status: a, headers: { 'content-type': 'application/json' } });
  };
  A._resetVoorTest();
  if (native) installeerNepBrug(window, { antwoorden: { proxy_base: { waarde: 'http://127.0.0.1:5/p/tok' } } });
  else localStorage.setItem('morquel.token', 't');
  C._resetVoorTest();
}
const oudFetch = globalThis.fetch;
beforeEach(() => {});
afterEach(() => { C._resetVoorTest(); pagina?.sluit(); globalThis.fetch = oudFetch; delete globalThis.EventSource; });

const rust = async () => { for (let i = 0; i < 10; i += 1) await new Promise((r) => setImmediate(r)); };

test('browser: hello means local, no probe needed', async () => {
  opzet();
  const gezien = [];
  C.abonneer((s) => gezien.push(s));
  await C.openSse();
  NepBron.alle[0].vuur('hello', {});
  assert.deepEqual(gezien, ['onbekend', 'lokaal']);
  assert.equal(C.routeVanProbe(), null);
});

test('desktop: the stream and the probe must agree', async () => {
  opzet({ native: true });
  await A.initTransport();
  const gezien = [];
  C.abonneer((s) => gezien.push(s));
  await C.openSse();
  NepBron.alle[0].vuur('hello', {});
  assert.equal(C.verbindingsStatus(), 'verbinden', 'hello without a probe answer');
  probeAntwoord = { status: 200, body: { verbonden: true, route: 'relay' } };
  C.startRoutePoll();
  await rust();
  assert.equal(C.verbindingsStatus(), 'op_afstand');
  assert.equal(C.routeVanProbe(), 'relay');
  assert.deepEqual(gezien, ['onbekend', 'verbinden', 'op_afstand']);
});

test('desktop: probe answers over time', async (t) => {
  opzet({ native: true });
  await A.initTransport();
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  await C.openSse();
  NepBron.alle[0].vuur('open');
  const stappen = [
    // probe answer, expected status after the next poll
    [{ status: 200, body: { verbonden: true, route: 'LAN' } }, 'lokaal'],
    [{ status: 200, body: { verbonden: false, route: null } }, 'niet_verbonden'],
    [{ status: 200, body: { verbonden: true, route: 'relay' } }, 'op_afstand'],
    ['netwerk', 'verbinden'],
    [{ status: 502, body: {} }, 'verbinden'],
    [{ status: 200, body: { verbonden: true, route: 'LAN' } }, 'lokaal'],
  ];
  C.startRoutePoll();
  for (const [i, [antwoord, verwacht]] of stappen.entries()) {
    probeAntwoord = antwoord;
    if (i > 0) t.mock.timers.tick(15000);
    await rust();
    assert.equal(C.verbindingsStatus(), verwacht, JSON.stringify(antwoord));
  }
  const probes = fetches.filter((u) => u.endsWith('/__morquel/verbinding'));
  assert.equal(probes.length, stappen.length);
});

test('failures: the first never shows "niet_verbonden"; retries wait 5, 10, 20, 30, 30 s', async (t) => {
  opzet();
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const gezien = [];
  C.abonneer((s) => gezien.push(s));
  ticketAntwoorden = ['netwerk', 503, 503, 503, 503, 503];
  await C.openSse();
  await rust();
  assert.equal(C.verbindingsStatus(), 'onbekend', 'one failure from the start');
  const pogingen = () => fetches.length;
  const wachttijden = [];
  for (let n = 0; n < 5; n += 1) {
    const voor = pogingen();
    let ms = 0;
    while (pogingen() === voor && ms < 60000) { t.mock.timers.tick(1000); ms += 1000; await rust(); }
    wachttijden.push(ms);
  }
  assert.deepEqual(wachttijden, [5000, 10000, 20000, 30000, 30000]);
  assert.deepEqual(gezien, ['onbekend', 'niet_verbonden']);
  // A successful open resets the schedule: the next failure waits 5 s again.
  ticketAntwoorden = [200];
  t.mock.timers.tick(30000);
  await rust();
  const bron = NepBron.alle.at(-1);
  bron.vuur('open');
  bron.vuur('hello', {});
  assert.equal(C.verbindingsStatus(), 'lokaal');
  bron.vuur('error');
  assert.equal(bron.dicht, true, 'closed: the browser never reconnects on its own');
  assert.equal(C.verbindingsStatus(), 'niet_verbonden', 'down after it had been up');
  const voor = fetches.length;
  t.mock.timers.tick(4999);
  await rust();
  assert.equal(fetches.length, voor);
  t.mock.timers.tick(1);
  await rust();
  assert.equal(fetches.length, voor + 1);
});

test('one stream only; a stale source is closed without touching the state', async () => {
  opzet();
  await Promise.all([C.openSse(), C.openSse()]);
  assert.equal(NepBron.alle.length, 1);
  const eerste = NepBron.alle[0];
  eerste.vuur('hello', {});
  await C.openSse();
  assert.equal(eerste.dicht, true);
  const tweede = NepBron.alle[1];
  tweede.vuur('hello', {});
  eerste.vuur('error');
  assert.equal(C.verbindingsStatus(), 'lokaal');
  C.sluitSse();
  assert.equal(tweede.dicht, true);
});

test('events reach every listener, also when one throws; offline and revoked', async (t) => {
  opzet();
  t.mock.method(console, 'error', () => {});
  const a = [];
  const b = [];
  C.opEvent(() => { throw new Error('stuk'); });
  C.opEvent((n, d) => a.push([n, d]));
  const los = C.opEvent((n) => b.push(n));
  C.abonneer(() => { throw new Error('luisteraar stuk'); });
  await C.openSse();
  const bron = NepBron.alle[0];
  bron.vuur('hello', {});
  bron.vuur('job', { state: 'klaar', conversation_id: 4 });
  los();
  bron.vuur('progress', { p: 0.5 });
  assert.deepEqual(a, [['hello', {}], ['job', { state: 'klaar', conversation_id: 4 }], ['progress', { p: 0.5 }]]);
  assert.deepEqual(b, ['hello', 'job']);
  assert.ok(console.error.mock.calls.some((c) => c.arguments[0] === 'SSE-handler faalde:'));
  window.dispatchEvent(new window.Event('offline'));
  assert.equal(C.verbindingsStatus(), 'niet_verbonden');
  C.zetIngetrokken();
  assert.equal(C.verbindingsStatus(), 'ingetrokken');
  bron.vuur('hello', {});
  assert.equal(C.verbindingsStatus(), 'ingetrokken', 'final until the page reloads');
});

test('statusTekst and the connection button', async () => {
  opzet();
  const gevallen = [
    ['onbekend', 'Verbinding controleren'], ['verbinden', 'Verbinden…'], ['lokaal', 'Verbonden in de praktijk'],
    ['op_afstand', 'Verbonden op afstand'], ['niet_verbonden', 'Geen verbinding met de Dorv'],
    ['ingetrokken', 'Koppeling ingetrokken'], ['iets_anders', 'iets_anders'],
  ];
  for (const [s, tekst] of gevallen) assert.equal(C.statusTekst(s), tekst);
  let geklikt = 0;
  const knop = verbindingsKnop({ organisatie: 'Praktijk <De Linde>', onKlik: () => { geklikt += 1; } });
  const toestand = () => [knop.querySelector('.regel1').textContent, knop.classList.contains('onbekend'), knop.classList.contains('niet-verbonden'), knop.getAttribute('aria-label')];
  assert.deepEqual(toestand(), ['Verbinding controleren', true, false, 'Verbinding: Verbinding controleren. Details bekijken']);
  assert.equal(knop.querySelector('.regel2').textContent, 'Praktijk <De Linde>');
  await C.openSse();
  NepBron.alle[0].vuur('hello', {});
  assert.deepEqual(toestand(), ['Verbonden in de praktijk', false, false, 'Verbinding: Verbonden in de praktijk. Details bekijken']);
  C.zetIngetrokken();
  assert.deepEqual(toestand(), ['Koppeling ingetrokken', false, true, 'Verbinding: Koppeling ingetrokken. Details bekijken']);
  knop.stop();
  knop.click();
  assert.equal(geklikt, 1);
  assert.equal(verbindingsKnop({}).querySelector('.regel2'), null);
});

test('"online" reopens only a stream the boot opened, never one before or after', async () => {
  opzet();
  localStorage.removeItem('morquel.token');
  window.dispatchEvent(new window.Event('online'));
  await rust();
  assert.deepEqual(fetches, [], 'the pairing screen asks nothing');
  assert.equal(NepBron.alle.length, 0);

  localStorage.setItem('morquel.token', 't');
  await C.openSse();
  assert.equal(NepBron.alle.length, 1);
  window.dispatchEvent(new window.Event('offline'));
  window.dispatchEvent(new window.Event('online'));
  await rust();
  assert.equal(NepBron.alle.length, 2, 'back online: a new stream');
  assert.equal(NepBron.alle[0].dicht, true);

  C.sluitSse();
  const voor = fetches.length;
  window.dispatchEvent(new window.Event('online'));
  await rust();
  assert.equal(fetches.length, voor, 'signed out: nothing reopened');
  assert.equal(NepBron.alle.length, 2);
});

test('a successful answer of the Dorv, a sent recording among them, ends the offline state at once', async (t) => {
  const gevallen = [
    ['an answer to a request of the interface', false, () => A.api.get('/api/v1/conversations')],
    ['a recording sent by this device', true, () => C.meldVerzonden()],
  ];
  for (const [naam, native, antwoord] of gevallen) {
    opzet({ native });
    if (native) await A.initTransport();
    t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    if (native) {
      probeAntwoord = { status: 200, body: { verbonden: false, route: null } };
      C.startRoutePoll();
    }
    const verzonden = [];
    const los = C.opVerzonden(() => verzonden.push(naam));
    await C.openSse();
    NepBron.alle[0].vuur('open');
    NepBron.alle[0].vuur('error');
    await rust();
    assert.equal(C.verbindingsStatus(), 'niet_verbonden', naam);
    const bronnen = NepBron.alle.length;
    const probes = () => fetches.filter((u) => u.endsWith('/__morquel/verbinding')).length;
    const probesVoor = probes();
    // The Dorv is back; nothing but its answer tells the page so.
    probeAntwoord = { status: 200, body: { verbonden: true, route: 'LAN' } };
    await antwoord();
    await rust();
    // The stream's retry is 5 s away, and its clock has not moved.
    assert.equal(NepBron.alle.length, bronnen + 1, `${naam}: the stream is opened again now`);
    if (native) assert.equal(probes(), probesVoor + 1, `${naam}: the probe is asked now`);
    NepBron.alle.at(-1).vuur('open');
    assert.equal(C.verbindingsStatus(), 'lokaal', naam);
    assert.deepEqual(verzonden, naam === 'a recording sent by this device' ? [naam] : [], naam);
    los();
    t.mock.timers.reset();
    C._resetVoorTest();
    pagina.sluit();
  }
});

test('desktop: a probe that finds the Dorv again opens the stream now, not at its retry', async (t) => {
  opzet({ native: true });
  await A.initTransport();
  t.mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
  await C.openSse();
  NepBron.alle[0].vuur('open');
  NepBron.alle[0].vuur('error');
  // Two retries fail: the next waits until 35 s.
  ticketAntwoorden = ['netwerk', 'netwerk'];
  t.mock.timers.tick(5000);
  await rust();
  probeAntwoord = { status: 200, body: { verbonden: false, route: null } };
  C.startRoutePoll();
  await rust();
  t.mock.timers.tick(10000);
  await rust();
  assert.equal(C.verbindingsStatus(), 'niet_verbonden');
  assert.equal(NepBron.alle.length, 1);
  probeAntwoord = { status: 200, body: { verbonden: true, route: 'LAN' } };
  t.mock.timers.tick(5000);
  await rust();
  assert.equal(NepBron.alle.length, 2, 'opened at the probe, 15 s before its retry');
  NepBron.alle[1].vuur('open');
  assert.equal(C.verbindingsStatus(), 'lokaal');
});
