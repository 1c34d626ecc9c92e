// The recording state machine: (state, event) → state with fake adapters, and
// the two real adapters behind a fake bridge, a fake microphone and a scripted
// Dorv, on mocked timers and an injected monotonic clock.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import 'fake-indexeddb/auto';
import { maakPagina } from './support/dom-fixture.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import * as A from '../../ui/api.js';
import * as R from '../../ui/state/recording.js';
import { _vergeetBufferVoorTest } from '../../ui/recorder.js';

let pagina;
let oudFetch;
let tijd;
beforeEach(() => {
  A._resetVoorTest();
  pagina = maakPagina({ url: 'https://dorv.test/' });
  localStorage.setItem('morquel.token', 't');
  oudFetch = globalThis.fetch;
  tijd = 0;
});
afterEach(() => {
  R._zetVoorTest();
  _vergeetBufferVoorTest();
  globalThis.fetch = oudFetch;
  pagina.sluit();
});

// Real time for the work outside the mocked timers (digests, fetch bodies).
const echteTimeout = setTimeout;
const rust = async () => { for (let i = 0; i < 15; i += 1) await new Promise((r) => echteTimeout(r, 1)); };
// Until the send that the last tick started has ended, however long its
// digests take on a busy machine, then the little that follows it.
const verzonden = async () => { await R._verzendingVoorTest()?.catch(() => {}); await rust(); };
// Until `klaar()` holds, in real time; the guard only ends a hang.
const totDat = async (klaar) => {
  for (let i = 0; !klaar(); i += 1) {
    if (i > 100000) throw new Error('wacht te lang');
    await new Promise((r) => echteTimeout(r, 1));
  }
};

// A fake adapter whose every step can be made to fail.
function nepAdapter(soort, faalt = {}) {
  const log = [];
  const a = {
    soort,
    kanOpnieuw: soort === 'browser',
    log,
    async start() { log.push('start'); if (faalt.start) throw new Error('start mislukt'); },
    async pauzeer() { log.push('pauzeer'); },
    async hervat() { log.push('hervat'); },
    async stop() {
      log.push('stop');
      if (faalt.stop) throw new Error('stop mislukt');
      if (soort === 'desktop') { R.opnameToestand().uitkomst = { local_id: '1' }; R.opnameToestand().toestand = 'lokaal_bewaard'; } else R.opnameToestand().toestand = 'ontvangen';
    },
    async opnieuw() { log.push('opnieuw'); if (faalt.opnieuw) throw new Error('weer mislukt'); R.opnameToestand().toestand = 'ontvangen'; },
    opruimen() { log.push('opruimen'); },
  };
  return a;
}

describe('state machine with fake adapters', () => {
  test('(state, event) → state', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
    const gevallen = [
      // setting, start state, event, fails, expected state, extra check
      ['browser', 'rust', 'start', {}, 'opnemen'],
      ['browser', 'rust', 'start', { start: true }, 'rust', (s) => assert.equal(s.fout.message, 'start mislukt')],
      ['browser', 'opnemen', 'start', {}, 'opnemen', null, 'Er loopt al een opname — rond die eerst af.'],
      ['browser', 'opnemen', 'pauzeer', {}, 'gepauzeerd'],
      ['browser', 'gepauzeerd', 'hervat', {}, 'opnemen'],
      ['browser', 'rust', 'pauzeer', {}, 'rust'],
      ['browser', 'opnemen', 'hervat', {}, 'opnemen'],
      ['browser', 'opnemen', 'stop', {}, 'ontvangen'],
      ['browser', 'gepauzeerd', 'stop', {}, 'ontvangen'],
      ['browser', 'opnemen', 'stop', { stop: true }, 'mislukt', (s) => assert.equal(s.fout.message, 'stop mislukt')],
      ['browser', 'mislukt', 'opnieuw', {}, 'ontvangen'],
      ['browser', 'mislukt', 'opnieuw', { opnieuw: true }, 'mislukt', (s) => assert.equal(s.fout.message, 'weer mislukt')],
      ['browser', 'opnemen', 'afgehandeld', {}, 'opnemen'],
      ['browser', 'mislukt', 'afgehandeld', {}, 'rust'],
      ['browser', 'rust', 'stop', {}, 'rust'],
      ['desktop', 'opnemen', 'stop', {}, 'lokaal_bewaard', (s) => assert.deepEqual(s.uitkomst, { local_id: '1' })],
      ['desktop', 'lokaal_bewaard', 'afgehandeld', {}, 'rust', (s) => assert.equal(s.uitkomst, null)],
      ['desktop', 'lokaal_bewaard', 'opnieuw', {}, 'lokaal_bewaard'],
    ];
    for (const [setting, begin, event, faalt, verwacht, extra, fout] of gevallen) {
      const naam = `${setting} ${begin} + ${event}${Object.keys(faalt).length ? ' (fails)' : ''}`;
      let adapter;
      const maak = (soort) => () => { adapter = nepAdapter(soort, faalt); return adapter; };
      R._zetVoorTest({ desktop: maak('desktop'), browser: maak('browser'), klok: () => tijd });
      if (setting === 'desktop') installeerNepBrug(window); else delete window.__MORQUEL__;
      const zonderStartFout = { ...faalt, start: false };
      // Reach the start state with an adapter that does not fail on the way.
      if (begin !== 'rust') {
        R._zetVoorTest({ desktop: () => { adapter = nepAdapter('desktop', zonderStartFout); return adapter; }, browser: () => { adapter = nepAdapter('browser', zonderStartFout); return adapter; }, klok: () => tijd });
        await R.startOpname({ ctype: 'intake' });
        if (begin === 'gepauzeerd') await R.pauzeerOpname();
        if (begin === 'mislukt') { const f = adapter.stop; adapter.stop = async () => { throw new Error('x'); }; await R.stopOpname(); adapter.stop = f; }
        if (begin === 'lokaal_bewaard') await R.stopOpname();
        assert.equal(R.opnameToestand().toestand, begin, `${naam}: set-up`);
        Object.assign(adapter, nepAdapter(adapter.soort, faalt), { log: adapter.log });
      }
      const gezien = [];
      const los = R.abonneerOpname((s) => gezien.push(s.toestand));
      let gegooid = null;
      try {
        if (event === 'start') await R.startOpname({ ctype: 'intake', micNaam: 'USB' });
        if (event === 'pauzeer') await R.pauzeerOpname();
        if (event === 'hervat') await R.hervatOpname();
        if (event === 'stop') await R.stopOpname();
        if (event === 'opnieuw') await R.opnieuwVersturen();
        if (event === 'afgehandeld') R.opnameAfgehandeld();
      } catch (e) { gegooid = e; }
      los();
      const s = R.opnameToestand();
      assert.equal(s.toestand, verwacht, naam);
      assert.equal(gegooid?.message ?? null, fout ?? (faalt.start && event === 'start' ? 'start mislukt' : null), `${naam}: thrown`);
      assert.ok(gezien.every((x) => typeof x === 'string'), `${naam}: listeners get the state`);
      extra?.(s);
      assert.equal(R.opnameLoopt(), R.OPNAME_LOOPT.includes(verwacht), `${naam}: opnameLoopt`);
    }
  });

  test('a listener that throws does not stop the others', async () => {
    R._zetVoorTest({ browser: () => nepAdapter('browser'), klok: () => tijd });
    const gezien = [];
    const fout = console.error;
    console.error = () => {};
    try {
      R.abonneerOpname(() => { throw new Error('kapot'); });
      R.abonneerOpname((s) => gezien.push(s.toestand));
      await R.startOpname({ ctype: 'intake' });
    } finally { console.error = fout; }
    assert.deepEqual(gezien, ['rust', 'voorbereiden', 'opnemen']);
  });

  test('seconds come from the monotonic clock minus pauses, however rarely the timer fires', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    R._zetVoorTest({ browser: () => nepAdapter('browser'), klok: () => tijd });
    await R.startOpname({ ctype: 'intake' });
    // A hidden tab: 65 s pass, the timer fires once.
    tijd += 65000;
    t.mock.timers.tick(1000);
    assert.equal(R.opnameToestand().seconden, 65);
    await R.pauzeerOpname();
    tijd += 30000;
    t.mock.timers.tick(1000);
    assert.equal(R.opnameToestand().seconden, 65, 'a pause does not count');
    await R.hervatOpname();
    tijd += 5400;
    await R.stopOpname();
    assert.equal(R.opnameToestand().seconden, 70);
  });
});

describe('desktop adapter', () => {
  let brug;
  beforeEach(() => {
    brug = installeerNepBrug(window);
    brug.zet('start_recording', { waarde: { local_id: '1765800000000', capture_system: false } });
    brug.zet('pause_recording', { waarde: true });
    brug.zet('resume_recording', { waarde: true });
  });

  test('start arguments: the chosen microphone by name only when chosen', async () => {
    const gevallen = [
      ['default device', { micId: 'default', micNaam: 'Ingebouwd' }, null],
      ['no choice', { micId: null, micNaam: 'Ingebouwd' }, null],
      ['explicit choice', { micId: 'abc', micNaam: 'USB-microfoon' }, 'USB-microfoon'],
      ['choice without a name', { micId: 'abc', micNaam: '' }, null],
    ];
    for (const [naam, mic, verwacht] of gevallen) {
      R._zetVoorTest({ klok: () => tijd });
      brug.journaal.length = 0;
      await R.startOpname({ ctype: 'mdo', title: null, goal: 'g', participants: null, consent: true, systeem: true, ...mic });
      const [{ args }] = brug.aanroepen('start_recording');
      assert.deepEqual(args, { meta: { ctype: 'mdo', goal: 'g', participants: null, consent: true, title: null, capture_system: true }, mic: verwacht }, naam);
      assert.equal(R.opnameToestand().localId, '1765800000000', naam);
      assert.equal(R.opnameToestand().meldingen.geensysteem, 'Systeemgeluid is op dit apparaat niet beschikbaar; alleen de microfoon wordt opgenomen.', naam);
    }
  });

  test('status polling every fifth tick; the 6 s window after a toggle', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    R._zetVoorTest({ klok: () => tijd });
    await R.startOpname({ ctype: 'intake' });
    const status = (paused, elapsed) => brug.zet('recording_status', { waarde: { recording: true, paused, local_id: '1765800000000', elapsed_sec: elapsed, pending: 0 } });
    const tel = () => brug.aanroepen('recording_status').length;
    status(false, 4.2);
    for (let i = 1; i <= 4; i += 1) { tijd += 1000; t.mock.timers.tick(1000); }
    assert.equal(tel(), 0, 'not before the fifth tick');
    tijd += 1000; t.mock.timers.tick(1000);
    await rust();
    assert.equal(tel(), 1);
    assert.equal(R.opnameToestand().seconden, 4, 'the native side is the source of truth');
    // The user pauses; a status answer that left before still says recording.
    await R.pauzeerOpname();
    status(false, 5.0);
    for (let i = 0; i < 5; i += 1) { tijd += 1000; t.mock.timers.tick(1000); }
    await rust();
    assert.equal(tel(), 2);
    assert.equal(R.opnameToestand().toestand, 'gepauzeerd', 'within 6 s the toggle wins');
    for (let i = 0; i < 5; i += 1) { tijd += 1000; t.mock.timers.tick(1000); }
    await rust();
    assert.equal(tel(), 3);
    assert.equal(R.opnameToestand().toestand, 'opnemen', 'after 6 s the native answer wins');
    assert.equal(R.opnameToestand().seconden, 5);
    // A failing poll changes nothing.
    brug.zet('recording_status', { fout: 'state vergrendeld' });
    for (let i = 0; i < 5; i += 1) { tijd += 1000; t.mock.timers.tick(1000); }
    await rust();
    assert.equal(R.opnameToestand().toestand, 'opnemen');
  });

  test('track notices and the cut-off event', async () => {
    R._zetVoorTest({ klok: () => tijd });
    brug.zet('stop_recording', { waarde: { local_id: '1765800000000', afgekapt: true, mislukte_sporen: [] } });
    await R.startOpname({ ctype: 'intake' });
    const m = () => R.opnameToestand().meldingen;
    brug.emit('morquel://opname-spoor-weg', 'system');
    assert.equal(m()['spoor-system'], 'Het systeemgeluid is weggevallen. Morquel probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.');
    const voor = m();
    brug.emit('morquel://opname-spoor-terug', 'system');
    assert.notEqual(m(), voor, 'a new map for every change');
    assert.equal(m()['spoor-system'], undefined);
    assert.match(m()['spoor-terug-system'], /^Het systeemgeluid is terug en de opname loopt door\./);
    // A writer that cannot write (a full disk) is no lost source: the disk is named, and the kept audio.
    brug.emit('morquel://opname-spoor-schijf', 'mic');
    assert.match(m()['schijf-mic'], /^De microfoon kan niet verder worden opgeslagen: de schijf is vol\. Wat tot nu toe is opgenomen blijft bewaard/);
    assert.equal(m()['spoor-mic'], undefined);
    // The question names the settings of the system the app runs on.
    const navigatorVoor = Object.getOwnPropertyDescriptor(globalThis, 'navigator');
    for (const [systeem, ua, vraag] of [
      ['Linux', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', /de invoer uit of te zacht in de geluidsinstellingen\?$/],
      ['Windows', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', /blokkeert Windows de microfoon\?$/],
    ]) {
      Object.defineProperty(globalThis, 'navigator', { value: { userAgent: ua }, configurable: true, writable: true });
      brug.emit('morquel://opname-spoor-stil', 'mic');
      assert.match(m()['stil-mic'], /^De microfoon levert alleen stilte\. Staat hij gedempt \(knop op de headset\), of /, systeem);
      assert.match(m()['stil-mic'], vraag, systeem);
      brug.emit('morquel://opname-spoor-geluid', 'mic');
    }
    if (navigatorVoor) Object.defineProperty(globalThis, 'navigator', navigatorVoor);
    else delete globalThis.navigator;
    brug.emit('morquel://opname-spoor-stil', 'mic');
    brug.emit('morquel://opname-spoor-geluid', 'mic');
    assert.equal(m()['stil-mic'], undefined);
    brug.emit('morquel://opname-spoor-weg', 'usb');
    assert.match(m()['spoor-usb'], /^Usb is weggevallen/);
    await R.pauzeerOpname();
    brug.emit('morquel://opname-afgekapt', null);
    await rust();
    assert.equal(R.opnameToestand().toestand, 'lokaal_bewaard', 'cut off while paused stops too');
    assert.equal(brug.aanroepen('stop_recording').length, 1);
    R.opnameAfgehandeld();
    brug.emit('morquel://opname-afgekapt', null);
    await rust();
    assert.equal(brug.aanroepen('stop_recording').length, 1, 'not recording: nothing');
    assert.equal(brug.aantalLuisteraars('morquel://opname-afgekapt'), 0, 'unsubscribed on clean-up');
  });

  test('the meter: the native level at the meter\'s rate, only while shown and recording', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    R._zetVoorTest({ klok: () => tijd });
    await R.startOpname({ ctype: 'intake' });
    let niveau = 0.45;
    brug.zet('recording_status', () => ({ recording: true, paused: false, local_id: '1765800000000', elapsed_sec: 1, pending: 0, level: niveau }));
    const tel = () => brug.aanroepen('recording_status').length;
    let zichtbaar = true;
    const stop = R.volgNiveau(() => zichtbaar);
    t.mock.timers.tick(120);
    await rust();
    assert.equal(tel(), 1, 'one question per meter tick');
    assert.equal(R.opnameToestand().level, 0.45);
    for (const [antwoord, verwacht] of [[0, 0], [1.7, 1], [-0.2, 0], ['x', 0], [0.05, 0.05]]) {
      niveau = antwoord;
      t.mock.timers.tick(120);
      await rust();
      assert.equal(R.opnameToestand().level, verwacht, `answer ${antwoord}`);
    }
    // Paused: nothing asked, the meter shows nothing.
    niveau = 0.6;
    await R.pauzeerOpname();
    const voor = tel();
    for (let i = 0; i < 3; i += 1) { t.mock.timers.tick(120); await rust(); }
    assert.equal(tel(), voor, 'not asked while paused');
    assert.equal(R.opnameToestand().level, 0);
    await R.hervatOpname();
    t.mock.timers.tick(120);
    await rust();
    assert.equal(R.opnameToestand().level, 0.6);
    // The screen is gone: the meter stops asking by itself.
    zichtbaar = false;
    const daarna = tel();
    for (let i = 0; i < 10; i += 1) { t.mock.timers.tick(120); await rust(); }
    assert.equal(tel(), daarna);
    stop();
    // Without a screen showing it the meter asks nothing: only the clock's fifth tick does.
    for (let i = 0; i < 5; i += 1) { tijd += 1000; t.mock.timers.tick(1000); }
    await rust();
    assert.equal(tel(), daarna + 1);
  });

  test('a refused stop: the recording under way again while the recorder still runs, else the audio told and let go', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const LOOPT = { recording: true, paused: true, local_id: '1765800000000', elapsed_sec: 42.6, pending: 0 };
    const GESTOPT = { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 };
    const gevallen = [
      // name, status after the refusal, state, under way
      ['recorder still runs', { waarde: LOOPT }, 'gepauzeerd', true],
      ['status unreadable: counted as running', { fout: 'state vergrendeld' }, 'opnemen', true],
      ['recorder stopped', { waarde: GESTOPT }, 'mislukt', false],
    ];
    for (const [naam, status, verwacht, loopt] of gevallen) {
      R._zetVoorTest({ klok: () => tijd });
      await R.startOpname({ ctype: 'intake' });
      brug.zet('stop_recording', { fout: 'vault-map maken: /data/vault/1765800000000: Permission denied (os error 13)' });
      brug.zet('recording_status', status);
      const s = await R.stopOpname();
      assert.equal(s.toestand, verwacht, naam);
      assert.equal(R.opnameLoopt(), loopt, `${naam}: navigation lock`);
      if (loopt) {
        assert.equal(s.meldingen['stop-mislukt'], 'Afronden lukte niet: vault-map maken: /data/vault/1765800000000: Permission denied (os error 13). De opname loopt nog; probeer het zo opnieuw.', naam);
        if (status.waarde) assert.equal(s.seconden, 42, `${naam}: the native clock`);
        // The status poll goes on, and the stop can be given again.
        const voor = brug.aanroepen('recording_status').length;
        for (let i = 0; i < 5; i += 1) { tijd += 1000; t.mock.timers.tick(1000); }
        await rust();
        assert.equal(brug.aanroepen('recording_status').length, voor + 1, `${naam}: status poll`);
        brug.zet('stop_recording', { waarde: { local_id: '1765800000000', afgekapt: false, mislukte_sporen: [] } });
        const na = await R.stopOpname();
        assert.equal(na.toestand, 'lokaal_bewaard', naam);
        assert.equal(na.meldingen['stop-mislukt'], undefined, `${naam}: the notice goes with the next stop`);
      } else {
        assert.equal(R.stopFoutTekst(s.fout), 'De opname is gestopt, maar afronden lukte niet: vault-map maken: /data/vault/1765800000000: Permission denied (os error 13). Wat is opgenomen, blijft op dit apparaat staan; Morquel probeert het bij de volgende start van de app af te ronden.');
        R.opnameAfgehandeld();
        await R.startOpname({ ctype: 'intake' });
        assert.equal(R.opnameToestand().toestand, 'opnemen', `${naam}: a new start goes through`);
        assert.equal(brug.aantalLuisteraars('morquel://opname-afgekapt'), 1, `${naam}: one adapter listens`);
      }
    }
  });

  test('a pairing that ends mid-recording stops it through this state, also when unpairing fails', async () => {
    const gevallen = [
      ['unpair fails', { fout: 'sleutelbos vergrendeld' }, false],
      ['unpair succeeds', { waarde: null }, true],
    ];
    for (const [naam, unpair, gelukt] of gevallen) {
      R._zetVoorTest({ klok: () => tijd });
      brug.journaal.length = 0;
      await R.startOpname({ ctype: 'intake' });
      // The recorder records until it is stopped.
      const loopt = () => brug.aanroepen('stop_recording').length === 0;
      brug.zet('recording_status', () => ({ recording: loopt(), paused: false, local_id: loopt() ? '1765800000000' : null, elapsed_sec: 5, pending: 0 }));
      brug.zet('stop_recording', { waarde: { local_id: '1765800000000', afgekapt: false, mislukte_sporen: [] } });
      brug.zet('unpair', unpair);
      assert.equal(await A.signOut(), gelukt, naam);
      assert.equal(brug.aanroepen('stop_recording').length, 1, `${naam}: stopped once`);
      const s = R.opnameToestand();
      assert.equal(s.toestand, 'lokaal_bewaard', `${naam}: the screen knows the audio is saved`);
      assert.equal(s.uitkomst.local_id, '1765800000000', naam);
      assert.equal(R.opnameLoopt(), false, naam);
      R.opnameAfgehandeld();
    }
  });

  test('a pairing revoked during a start or stop under way: the sign-out waits for it and never leaves the recorder running', async () => {
    // The recorder behind the bridge: a start or stop the test lets go of, and
    // a status that says what the recorder does at that moment.
    function nepRecorder({ stops }) {
      const r = { loopt: false, wachtend: [], stops: [...stops] };
      const later = (fn) => new Promise((resolve, reject) => { r.wachtend.push(() => fn(resolve, reject)); });
      r.laatGaan = async () => { await totDat(() => r.wachtend.length > 0); r.wachtend.shift()(); await rust(); };
      brug.zet('start_recording', () => later((ok) => { r.loopt = true; ok({ local_id: '1765800000000', capture_system: false }); }));
      brug.zet('recording_status', () => ({ recording: r.loopt, paused: false, local_id: r.loopt ? '1765800000000' : null, elapsed_sec: 3, pending: 0 }));
      brug.zet('stop_recording', () => {
        const gaat = r.stops.length > 1 ? r.stops.shift() : r.stops[0];
        const antwoord = (ok, fout) => {
          if (gaat.weigert) { fout('vault-map maken: geen ruimte'); return; }
          r.loopt = false;
          ok({ local_id: '1765800000000', afgekapt: false, mislukte_sporen: [] });
        };
        return gaat.wacht ? later(antwoord) : new Promise(antwoord);
      });
      return r;
    }
    const gevallen = [
      // name, what is under way when the pairing ends, the stops' answers, sign-out, stops, final state
      ['a start under way', 'start', [{}], true, 1, 'lokaal_bewaard'],
      ['a stop under way, refused with the recorder still running', 'stop', [{ wacht: true, weigert: true }, {}], true, 2, 'lokaal_bewaard'],
      ['a recorder that cannot be stopped', 'stop', [{ wacht: true, weigert: true }, { weigert: true }], false, 3, 'opnemen'],
    ];
    for (const [naam, onderweg, stops, gelukt, aantalStops, toestand] of gevallen) {
      R._zetVoorTest({ klok: () => tijd });
      brug.journaal.length = 0;
      brug.zet('unpair', { waarde: null });
      const rec = nepRecorder({ stops });
      const start = R.startOpname({ ctype: 'intake' });
      if (onderweg === 'stop') {
        await rec.laatGaan();
        await start;
        R.stopOpname();
      }
      const afmelding = A.signOut();
      await rust();
      assert.equal(brug.aanroepen('unpair').length, 0, `${naam}: no unpair while the ${onderweg} is under way`);
      await rec.laatGaan();
      if (onderweg === 'start') await start;
      assert.equal(await afmelding, gelukt, naam);
      assert.equal(brug.aanroepen('stop_recording').length, aantalStops, `${naam}: stops`);
      assert.equal(rec.loopt, !gelukt, `${naam}: the recorder runs only when the sign-out says it failed`);
      const volgorde = brug.journaal.map((j) => j.cmd).filter((c) => c === 'stop_recording' || c === 'unpair');
      assert.deepEqual(volgorde, [...Array(aantalStops).fill('stop_recording'), ...(gelukt ? ['unpair'] : [])], `${naam}: unpaired only after the recorder stopped`);
      assert.equal(R.opnameToestand().toestand, toestand, naam);
      if (toestand === 'lokaal_bewaard') R.opnameAfgehandeld();
    }
  });

  test('take-over after a reload of the interface', async () => {
    R._zetVoorTest({ klok: () => tijd });
    brug.zet('recording_status', { waarde: { recording: true, paused: true, local_id: '99', elapsed_sec: 125.7, pending: 1 } });
    assert.equal(await R.hervatNaHerlaad(), true);
    const s = R.opnameToestand();
    assert.deepEqual([s.toestand, s.localId, s.seconden], ['gepauzeerd', '99', 125]);
    assert.equal(brug.aantalLuisteraars('morquel://opname-spoor-weg'), 1);
    assert.equal(await R.hervatNaHerlaad(), false, 'already under way here');
    R._zetVoorTest({ klok: () => tijd });
    brug.zet('recording_status', { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 } });
    assert.equal(await R.hervatNaHerlaad(), false);
    brug.zet('recording_status', { fout: 'kapot' });
    assert.equal(await R.hervatNaHerlaad(), false);
  });
});

// ---- the browser adapter ---------------------------------------------------------

function nepMicrofoon() {
  const mic = {
    paused: false, level: 0.2, sampleRate: 16000, micRate: 16000, gesloten: false, wachtend: [],
    pause() { mic.paused = true; }, resume() { mic.paused = false; },
    drain() {
      if (!mic.wachtend.length) return null;
      const uit = Float32Array.from(mic.wachtend.flat());
      mic.wachtend = [];
      return uit;
    },
    close() { mic.gesloten = true; },
    spreek(n) { mic.wachtend.push(Array.from({ length: n }, (_, i) => Math.sin(i / 5) * 0.5)); },
  };
  return mic;
}

// The Dorv's recording routes, scripted per chunk index: a list of statuses
// taken one per request (the last repeats).
function nepDorv() {
  const d = { chunks: new Map(), geheel: null, puts: [], compleet: [], script: {}, ontvangenOverride: null, maakFout: null };
  globalThis.fetch = async (url, init = {}) => {
    const pad = new URL(url).pathname + new URL(url).search;
    const methode = init.method ?? 'GET';
    const json = (s, b) => new Response(JSON.stringify(b), { status: s, headers: { 'content-type': 'application/json' } });
    if (methode === 'POST' && pad === '/api/v1/recordings') {
      if (d.maakFout) return json(d.maakFout, { detail: 'nee' });
      return json(200, { conversation_id: 77 });
    }
    let m = /^\/api\/v1\/recordings\/77\/tracks\/mic\/chunks\/(\d+)$/.exec(pad);
    if (m && methode === 'PUT') {
      const n = Number(m[1]);
      d.puts.push(n);
      const lijst = d.script[n];
      const status = Array.isArray(lijst) && lijst.length ? (lijst.length > 1 ? lijst.shift() : lijst[0]) : 200;
      if (status === 'netwerk') throw new TypeError('Failed to fetch');
      if (status !== 200) return json(status, { detail: 'Not Found' });
      d.chunks.set(n, new Uint8Array(await new Response(init.body).arrayBuffer()));
      return json(200, {});
    }
    if (pad === '/api/v1/recordings/77/tracks/mic/chunks' && methode === 'GET') {
      return json(200, { received: d.ontvangenOverride ?? [...d.chunks.keys()] });
    }
    if (pad === '/api/v1/recordings/77/tracks/mic' && methode === 'PUT') {
      d.geheel = new Uint8Array(await new Response(init.body).arrayBuffer());
      return json(200, {});
    }
    m = /^\/api\/v1\/recordings\/77\/complete\?duration_sec=(.*)$/.exec(pad);
    if (m) {
      const fout = d.compleetFout?.shift();
      if (fout) return json(409, { detail: fout });
      d.compleet.push(m[1]);
      return json(200, {});
    }
    return json(404, { detail: 'Not Found' });
  };
  return d;
}

describe('browser adapter', () => {
  let mic;
  let dorv;
  beforeEach(() => {
    mic = nepMicrofoon();
    dorv = nepDorv();
    R._zetVoorTest({ opname: async () => mic, klok: () => tijd });
  });

  const minuut = (t) => { tijd += 60000; t.mock.timers.tick(60000); };

  test('segments 1..n live, then the header as chunk 0 and the completion', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    await R.startOpname({ ctype: 'intake', consent: true, userId: 'u-1', title: ' ', goal: 'doel' });
    assert.equal(R.opnameToestand().cid, 77);
    mic.spreek(1000);
    minuut(t);
    await verzonden();
    mic.spreek(500);
    minuut(t);
    await verzonden();
    assert.deepEqual(dorv.puts, [1, 2]);
    mic.spreek(250);
    const s = await R.stopOpname();
    assert.equal(s.toestand, 'ontvangen');
    assert.deepEqual(dorv.puts, [1, 2, 3, 0]);
    assert.deepEqual(dorv.compleet, ['120']);
    const kop = new DataView(dorv.chunks.get(0).buffer);
    assert.equal(kop.getUint32(40, true), (1000 + 500 + 250) * 2, 'the header counts every segment');
    assert.equal(s.voortgang, 1);
    assert.equal(mic.gesloten, true);
  });

  test('a Dorv without chunk routes from the first chunk gets the whole file at the end', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    dorv.script[1] = [404];
    dorv.script[0] = [404];
    await R.startOpname({ ctype: 'intake', userId: 'u-1' });
    mic.spreek(800);
    minuut(t);
    await verzonden();
    mic.spreek(200);
    minuut(t);
    await verzonden();
    assert.deepEqual(dorv.puts, [1], 'live sending switched off after the first 404');
    await R.stopOpname();
    assert.equal(R.opnameToestand().toestand, 'ontvangen');
    assert.equal(dorv.geheel.length, 44 + 2000, 'header and every segment in one body');
    assert.equal(new DataView(dorv.geheel.buffer).getUint32(40, true), 2000);
  });

  test('after a confirmed segment a 404 is an ordinary failure, never the whole-file upload', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    dorv.script[2] = [404, 404, 200];
    await R.startOpname({ ctype: 'intake', userId: 'u-1' });
    mic.spreek(100);
    minuut(t);
    await verzonden();
    mic.spreek(100);
    minuut(t);
    await verzonden();
    assert.equal(R.opnameToestand().meldingen.geenverbinding, undefined, 'one failed flush shows nothing');
    minuut(t);
    await verzonden();
    assert.equal(R.opnameToestand().meldingen.geenverbinding, R.MELDING.geenverbinding, 'the second failed flush does');
    minuut(t);
    await verzonden();
    assert.equal(R.opnameToestand().meldingen.geenverbinding, undefined, 'a fully successful flush clears it');
    await R.stopOpname();
    assert.equal(R.opnameToestand().toestand, 'ontvangen');
    assert.equal(dorv.geheel, null);
    assert.deepEqual(dorv.puts, [1, 2, 2, 2, 0]);
  });

  test('the flush guard: a flush that finds one running does nothing', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval', 'setTimeout'] });
    await R.startOpname({ ctype: 'intake', userId: 'u-1' });
    let laat;
    const echt = globalThis.fetch;
    globalThis.fetch = (url, init) => (init?.method === 'PUT' ? new Promise((r) => { laat = () => r(echt(url, init)); }) : echt(url, init));
    mic.spreek(100);
    minuut(t);
    await totDat(() => laat);
    document.dispatchEvent(new window.Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new window.Event('visibilitychange'));
    minuut(t);
    await rust();
    laat();
    await verzonden();
    globalThis.fetch = echt;
    assert.deepEqual(dorv.puts, [1], 'segment 1 sent once');
  });

  test('a refused microphone leaves no conversation; a refused conversation frees the microphone', async () => {
    let pogingen = [];
    R._zetVoorTest({ opname: async (id) => { pogingen.push(id ?? 'standaard'); throw new Error('NotAllowedError'); }, klok: () => tijd });
    localStorage.setItem('morquel.mic', 'usb-1');
    await assert.rejects(R.startOpname({ ctype: 'intake' }), /^Error: Geen toegang tot de microfoon\. Controleer je microfoonkeuze bij Instellingen\.$/);
    assert.deepEqual(pogingen, ['usb-1', 'standaard'], 'the stored device, then the default');
    assert.equal(R.opnameToestand().toestand, 'rust');
    R._zetVoorTest({ opname: async () => mic, klok: () => tijd });
    dorv.maakFout = 500;
    await assert.rejects(R.startOpname({ ctype: 'intake' }), /nee/);
    assert.equal(mic.gesloten, true);
  });

  test('missing parts at completion: unconfirmed again, the retry sends them', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    await R.startOpname({ ctype: 'intake', userId: 'u-1' });
    mic.spreek(100);
    minuut(t);
    await verzonden();
    mic.spreek(100);
    dorv.compleetFout = ['Er ontbreken delen van spoor mic: 1'];
    dorv.chunks.delete(1);
    const s = await R.stopOpname();
    assert.equal(s.toestand, 'mislukt');
    assert.match(s.fout.message, /ontbreken/);
    await R.opnieuwVersturen();
    assert.equal(R.opnameToestand().toestand, 'ontvangen');
    assert.deepEqual(dorv.puts, [1, 2, 0, 1, 0]);
  });

  test('notices: low rate, silence after 20 s, the interruption told in seconds or minutes', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    mic.micRate = 8000;
    let probleem;
    R._zetVoorTest({ opname: async (id, { onProbleem }) => { probleem = onProbleem; return mic; }, klok: () => tijd });
    await R.startOpname({ ctype: 'intake', userId: 'u-1' });
    const m = () => R.opnameToestand().meldingen;
    assert.equal(m().lagerate, R.MELDING.lagerate);
    mic.level = 0.001;
    for (let i = 0; i < 166; i += 1) { tijd += 120; t.mock.timers.tick(120); }
    assert.equal(m().stil, undefined, '19.92 s of quiet');
    tijd += 120; t.mock.timers.tick(120);
    assert.equal(m().stil, R.MELDING.stil, 'more than 20 s');
    mic.level = 0.5;
    tijd += 120; t.mock.timers.tick(120);
    assert.equal(m().stil, undefined);
    probleem('onderbroken');
    assert.equal(m().onderbroken, R.MELDING.onderbroken);
    probleem('hersteld', 0.4);
    assert.equal(m().onderbroken, undefined);
    assert.equal(m().hersteld, undefined, 'shorter than a second: nothing to tell');
    for (const [sec, tekst] of [[5.2, '5 seconden'], [89, '89 seconden'], [300, '5 minuten']]) {
      probleem('hersteld', sec);
      assert.equal(m().hersteld, `De opname was ongeveer ${tekst} onderbroken en loopt weer. Wat in die tijd is gezegd staat niet in het verslag.`, JSON.stringify(sec));
    }
    probleem('mic-weg');
    assert.equal(m()['mic-weg'], R.MELDING['mic-weg']);
  });
});
