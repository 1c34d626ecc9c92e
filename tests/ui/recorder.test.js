// The browser recorder's conversions and its buffer in IndexedDB (the
// fake-indexeddb implementation), and the recovery of a closed tab's recording.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { IDBFactory } from 'fake-indexeddb';
import 'fake-indexeddb/auto';
import { maakPagina } from './support/dom-fixture.js';
import * as A from '../../ui/api.js';
import { naar16k, segmentNaarPcm16, wavHeader, opnameBuffer, _vergeetBufferVoorTest } from '../../ui/recorder.js';
import * as R from '../../ui/state/recording.js';

describe('conversion', () => {
  test('resampling to 16 kHz: lengths and values', () => {
    const gevallen = [
      ['48 kHz block', 48000, 4096, 1365],
      ['44.1 kHz block', 44100, 4096, 1486],
      ['8 kHz headset block', 8000, 4096, 8192],
      ['16 kHz unchanged', 16000, 4096, 4096],
      ['empty', 48000, 0, 0],
    ];
    for (const [naam, rate, n, verwacht] of gevallen) {
      assert.equal(naar16k(new Float32Array(n).fill(0.25), rate).length, verwacht, naam);
    }
    // Down: the mean of each window; up: linear interpolation, clamped at the end.
    assert.deepEqual([...naar16k(Float32Array.from([0, 0.5, 1, 0.25, 0.25, 0.25]), 48000)], [0.5, 0.25]);
    assert.deepEqual([...naar16k(Float32Array.from([0, 1]), 8000)], [0, 0.5, 1, 1]);
  });

  test('PCM: clamping, the asymmetric scale, truncation towards zero', () => {
    const gevallen = [[-1, -32768], [1, 32767], [1.5, 32767], [-2, -32768], [0.5, 16383], [-0.5, -16384], [0.00001, 0], [-0.00004, -1]];
    const bytes = segmentNaarPcm16(Float32Array.from(gevallen.map(([v]) => v)), 16000);
    const view = new DataView(bytes.buffer);
    gevallen.forEach(([v, s], i) => assert.equal(view.getInt16(i * 2, true), s, `sample ${v}`));
  });

  test('the WAV header for ten seconds', () => {
    const kop = wavHeader(320000);
    const v = new DataView(kop.buffer);
    const tekst = (o) => String.fromCharCode(...kop.slice(o, o + 4));
    assert.equal(kop.length, 44);
    assert.deepEqual([tekst(0), tekst(8), tekst(12), tekst(36)], ['RIFF', 'WAVE', 'fmt ', 'data']);
    assert.deepEqual([v.getUint32(4, true), v.getUint32(16, true), v.getUint16(20, true), v.getUint16(22, true), v.getUint32(24, true), v.getUint32(28, true), v.getUint16(32, true), v.getUint16(34, true), v.getUint32(40, true)],
      [320036, 16, 1, 1, 16000, 32000, 2, 16, 320000]);
  });
});

// Every test its own empty database.
let pagina;
let oudFetch;
beforeEach(() => {
  _vergeetBufferVoorTest();
  globalThis.indexedDB = new IDBFactory();
  A._resetVoorTest();
  pagina = maakPagina({ url: 'https://dorv.test/' });
  localStorage.setItem('morquel.token', 't');
  oudFetch = globalThis.fetch;
});
afterEach(() => { R._zetVoorTest(); globalThis.fetch = oudFetch; pagina.sluit(); });

const UUR = 3600 * 1000;
const bytes = (n, v = 1) => new Uint8Array(n).fill(v);

async function metTijd(ms, werk) {
  const echt = Date.now;
  Date.now = () => ms;
  try { return await werk(); } finally { Date.now = echt; }
}

describe('the buffer', () => {
  test('segments, confirmation keeps the length, removal, orphans dropped', async () => {
    await opnameBuffer.begin(5, 'u-1');
    await opnameBuffer.bewaar(5, 1, bytes(4));
    await opnameBuffer.bewaar(5, 2, bytes(6, 2));
    await opnameBuffer.bevestigd(5, 1, 4);
    let [rij] = await opnameBuffer.openstaand('u-1');
    assert.deepEqual(rij.segmenten.map((s) => [s.idx, s.lengte, s.bytes === null ? null : s.bytes.length]), [[1, 4, null], [2, 6, 6]]);
    await opnameBuffer.wis(5);
    assert.deepEqual(await opnameBuffer.openstaand('u-1'), []);
    assert.equal(await opnameBuffer.bewaar(5, 3, bytes(2)), false, 'a segment after wis is dropped');
    assert.equal(await opnameBuffer.bevestigd(5, 3, 2), false);
    await opnameBuffer.begin(6, 'u-1');
    [rij] = await opnameBuffer.openstaand('u-1');
    assert.equal(rij, undefined, 'a row without segments is not answered');
  });

  test('a buffer older than 48 h is removed, whoever it belongs to', async () => {
    const nu = Date.now();
    await metTijd(nu - 72 * UUR, async () => { await opnameBuffer.begin(1, 'ander'); await opnameBuffer.bewaar(1, 1, bytes(2)); });
    await metTijd(nu - 47 * UUR, async () => { await opnameBuffer.begin(2, 'ander'); await opnameBuffer.bewaar(2, 1, bytes(2)); });
    await opnameBuffer.begin(3, 'u-1');
    await opnameBuffer.bewaar(3, 1, bytes(2));
    assert.deepEqual((await opnameBuffer.openstaand('u-1')).map((r) => r.cid), [3], 'only this user');
    // The three-day-old one is gone for good, the other user's recent one stays.
    assert.deepEqual((await opnameBuffer.openstaand('ander')).map((r) => r.cid), [2]);
  });

  test('sign-out wipes the buffer', async () => {
    await opnameBuffer.begin(9, 'u-1');
    await opnameBuffer.bewaar(9, 1, bytes(2));
    await A.signOut();
    assert.deepEqual(await opnameBuffer.openstaand('u-1'), []);
  });

  test('without IndexedDB every operation answers null and nothing throws', async () => {
    delete globalThis.indexedDB;
    _vergeetBufferVoorTest();
    assert.equal(await opnameBuffer.begin(1, 'u'), null);
    assert.equal(await opnameBuffer.bewaar(1, 1, bytes(1)), null);
    assert.equal(await opnameBuffer.openstaand('u'), null);
    assert.equal(await R.herstelbareOpname('u'), null);
  });
});

describe('recovery after a closed tab', () => {
  // The Dorv's chunk routes for conversation 5; a log of what arrived.
  function nepDorv(ontvangen = []) {
    const log = [];
    globalThis.fetch = async (url, init = {}) => {
      const pad = new URL(url).pathname + new URL(url).search;
      log.push([init.method ?? 'GET', pad]);
      const json = (b) => new Response(JSON.stringify(b), { status: 200, headers: { 'content-type': 'application/json' } });
      if (pad.endsWith('/tracks/mic/chunks')) return json({ received: ontvangen });
      return json({});
    };
    return log;
  }

  // By default left by a tab that died ten minutes ago.
  async function gebufferd(cid, segmenten, { hartslag = Date.now() - 10 * 60 * 1000 } = {}) {
    await metTijd(hartslag, async () => {
      await opnameBuffer.begin(cid, 'u-1');
      for (const [idx, n, bevestigd] of segmenten) {
        await opnameBuffer.bewaar(cid, idx, bytes(n));
        if (bevestigd) await opnameBuffer.bevestigd(cid, idx, n);
      }
    });
  }

  test('sends what the Dorv misses, then the header, then completes with the length in seconds', async () => {
    await gebufferd(5, [[1, 160000, true], [2, 96000], [3, 64000]]);
    const log = nepDorv([1]);
    const o = await R.herstelbareOpname('u-1');
    assert.equal(o.cid, 5);
    assert.equal(await R.herstelVersturen(o), 5);
    assert.deepEqual(log.filter(([m]) => m !== 'GET'), [
      ['PUT', '/api/v1/recordings/5/tracks/mic/chunks/2'],
      ['PUT', '/api/v1/recordings/5/tracks/mic/chunks/3'],
      ['PUT', '/api/v1/recordings/5/tracks/mic/chunks/0'],
      ['POST', '/api/v1/recordings/5/complete?duration_sec=10'],
    ]);
    assert.equal(await R.herstelbareOpname('u-1'), null, 'the buffer entry is gone');
  });

  test('refusals: a missing segment, a confirmed one the Dorv lost', async () => {
    const gevallen = [
      ['segment 2 missing', [[1, 10], [3, 10]], [], 'De opname is niet compleet bewaard — een deel ontbreekt.'],
      ['the Dorv lost a confirmed segment', [[1, 10, true], [2, 10]], [], 'De Dorv mist een deel dat hier niet meer staat.'],
    ];
    for (const [naam, segmenten, ontvangen, tekst] of gevallen) {
      globalThis.indexedDB = new IDBFactory();
      _vergeetBufferVoorTest();
      await gebufferd(5, segmenten);
      const log = nepDorv(ontvangen);
      const o = await R.herstelbareOpname('u-1');
      await assert.rejects(R.herstelVersturen(o), new RegExp(`^Error: ${tekst}$`), naam);
      assert.deepEqual(log.filter(([m]) => m !== 'GET'), [], `${naam}: nothing sent`);
      assert.ok(await R.herstelbareOpname('u-1'), `${naam}: the buffer stays`);
    }
  });

  test('a recording alive in another tab is not offered', async () => {
    await gebufferd(5, [[1, 10]], { hartslag: Date.now() });
    // Without Web Locks: the heartbeat decides.
    assert.equal(await R.herstelbareOpname('u-1'), null, 'a fresh heartbeat');
    globalThis.indexedDB = new IDBFactory();
    _vergeetBufferVoorTest();
    await gebufferd(5, [[1, 10]], { hartslag: Date.now() - 4 * 60 * 1000 });
    assert.equal((await R.herstelbareOpname('u-1'))?.cid, 5, 'a heartbeat older than 3 minutes');
    // With Web Locks: the lock decides, whatever the heartbeat.
    const gehouden = new Set(['morquel-opname-5']);
    Object.defineProperty(globalThis.navigator, 'locks', {
      configurable: true,
      value: { request: async (naam, opties, fn) => fn(gehouden.has(naam) ? null : { name: naam }) },
    });
    assert.equal(await R.herstelbareOpname('u-1'), null, 'the lock is held');
    gehouden.clear();
    assert.equal((await R.herstelbareOpname('u-1'))?.cid, 5);
    await R.herstelWeggooien({ cid: 5 });
    assert.equal(await R.herstelbareOpname('u-1'), null);
  });
});
