// Resumable chunk upload: against the stand-in for what goes over the wire,
// with a scripted fetch and fake timers for the retry waits.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { maakPagina } from './support/dom-fixture.js';
import { startStandIn } from './support/dorv.js';
import * as A from '../../ui/api.js';

const MiB = 1024 * 1024;
const CHUNK = '/api/v1/recordings/:c/tracks/:t/chunks/:n';

function track(grootte) {
  const bytes = new Uint8Array(grootte);
  for (let i = 0; i < grootte; i += 4093) bytes[i] = (i / 4093) & 0xff;
  return new Blob([bytes]);
}

describe('against the stand-in', () => {
  let sd;
  let pagina;
  before(async () => { sd = await startStandIn(); });
  after(async () => { await sd.stop(); });
  beforeEach(async () => {
    await sd.reset();
    A._resetVoorTest();
    pagina = maakPagina({ url: `${sd.url}/` });
    localStorage.setItem('morquel.token', sd.token);
  });
  afterEach(() => pagina.sluit());

  const puts = async () => (await sd.log()).filter((r) => r.method === 'PUT');

  test('chunk counts, sizes and checksums', async () => {
    const gevallen = [
      [0, [0]],
      [5, [5]],
      [16 * MiB, [8 * MiB, 8 * MiB]],
      [16 * MiB + 1, [8 * MiB, 8 * MiB, 1]],
    ];
    for (const [grootte, stukken] of gevallen) {
      await sd.reset();
      await sd.fout({ method: 'PUT', pathPattern: CHUNK, responses: [{ status: 200, body: {} }], repeat: true });
      const blob = track(grootte);
      const voortgang = [];
      await A.uploadTrackChunked('41', 'mic', blob, { onVoortgang: (v) => voortgang.push(v) });
      const log = await puts();
      assert.deepEqual(log.map((r) => r.bodySize), stukken, `size ${grootte}`);
      assert.deepEqual(log.map((r) => r.path), stukken.map((_, n) => `/api/v1/recordings/41/tracks/mic/chunks/${n}`), JSON.stringify(grootte));
      assert.deepEqual(voortgang, stukken.map((_, n) => (n + 1) / stukken.length), JSON.stringify(grootte));
      const bytes = Buffer.from(await blob.arrayBuffer());
      for (const [n, r] of log.entries()) {
        const verwacht = createHash('sha256').update(bytes.subarray(n * 8 * MiB, (n + 1) * 8 * MiB)).digest('hex');
        assert.equal(r.headers['x-chunk-sha256'], verwacht, JSON.stringify(grootte));
        assert.equal(r.bodySha256, verwacht, JSON.stringify(grootte));
        assert.equal(r.headers.authorization, `Bearer ${sd.token}`, JSON.stringify(grootte));
        assert.equal(r.headers['x-morquel-versie'], undefined, JSON.stringify(grootte));
        assert.equal(r.headers['content-type'], undefined, JSON.stringify(grootte));
      }
    }
  });

  test('held chunks are skipped and progress still counts them', async () => {
    await sd.fout({ method: 'GET', path: '/api/v1/recordings/7/tracks/mic/chunks', responses: [{ status: 200, body: { received: [0, 2] } }] });
    await sd.fout({ method: 'PUT', pathPattern: CHUNK, responses: [{ status: 200, body: {} }], repeat: true });
    const voortgang = [];
    await A.uploadTrackChunked('7', 'mic', track(4 * 8 * MiB - 10), { onVoortgang: (v) => voortgang.push(v) });
    assert.deepEqual((await puts()).map((r) => r.path.split('/').at(-1)), ['1', '3']);
    assert.deepEqual(voortgang, [0.25, 0.5, 0.75, 1]);
  });

  test('a Dorv without chunk routes gets the whole track in one request', async () => {
    // The stand-in has no chunk route: chunk 0 answers its plain 404.
    await sd.fout({ method: 'PUT', path: '/api/v1/recordings/8/tracks/system', responses: [{ status: 200, body: {} }] });
    const voortgang = [];
    await A.uploadTrackChunked('8', 'system', track(100), { onVoortgang: (v) => voortgang.push(v) });
    const log = await puts();
    assert.deepEqual(log.map((r) => [r.path, r.bodySize]), [['/api/v1/recordings/8/tracks/system/chunks/0', 100], ['/api/v1/recordings/8/tracks/system', 100]]);
    assert.deepEqual(voortgang, [1]);
  });

  test('a single chunk: a 404 on any index is the missing chunk route, a view is copied', async () => {
    const groot = new Uint8Array(64).fill(9);
    const view = groot.subarray(8, 24);
    await sd.fout({ method: 'PUT', pathPattern: CHUNK, responses: [{ status: 200, body: {} }] });
    await A.uploadChunk('9', 'mic', 3, view);
    const [r] = await puts();
    assert.equal(r.bodySize, 16);
    const e = await A.uploadChunk('9', 'mic', 4, new ArrayBuffer(3)).then(() => null, (x) => x);
    assert.equal(e.geenChunkPad, true);
    assert.equal(e.nietOpnieuw, true);
    assert.equal((await puts()).length, 2, 'not retried');
  });
});

describe('retries with a scripted fetch', () => {
  let pagina;
  let oudFetch;
  beforeEach(() => {
    A._resetVoorTest();
    pagina = maakPagina({ url: 'http://dorv.test/' });
    localStorage.setItem('morquel.token', 't');
    oudFetch = globalThis.fetch;
  });
  afterEach(() => { globalThis.fetch = oudFetch; pagina.sluit(); });

  // A virtual clock: every wait the client asks for is added to `nu` and run
  // at once, so the schedule is exact and the test takes no real time.
  async function draai(t, antwoorden, werk) {
    const momenten = [];
    let nu = 0;
    globalThis.fetch = async (url, init) => {
      if (!init?.method || init.method === 'GET') return new Response('{}', { status: 404, headers: { 'content-type': 'application/json' } });
      momenten.push([nu, url.split('/').slice(-3).join('/')]);
      const status = antwoorden.shift() ?? 200;
      if (status === 'netwerk') throw new TypeError('Failed to fetch');
      return new Response('{}', { status, headers: { 'content-type': 'application/json' } });
    };
    const echt = globalThis.setTimeout;
    // Only the client's retry waits are taken over; every other timer (the
    // HTTP client's own) keeps its real delay.
    t.mock.method(globalThis, 'setTimeout', (fn, ms = 0, ...rest) => {
      if (ms === 800 || ms === 1600) { nu += ms; return echt(fn, 0); }
      return echt(fn, ms, ...rest);
    });
    let uitkomst;
    try {
      await werk();
      uitkomst = 'ok';
    } catch (e) {
      uitkomst = e;
    } finally {
      globalThis.setTimeout.mock.restore();
    }
    return { momenten, uitkomst };
  }

  test('three tries per chunk, 800 ms then 1600 ms apart', async (t) => {
    const gevallen = [
      ['recovers on the third try', [500, 'netwerk', 200], [0, 800, 2400], 'ok'],
      ['the third failure is passed on', [503, 503, 503], [0, 800, 2400], 'Fout 503'],
      ['401 is never retried', [401], [0], 'Koppeling verbroken'],
      ['404 on chunk 0 falls back at once', [404, 200], [0, 0], 'ok'],
    ];
    for (const [naam, antwoorden, tijden, verwacht] of gevallen) {
      sessionStorage.clear();
      Object.defineProperty(globalThis, 'location', { value: { origin: 'http://dorv.test', reload() {} }, configurable: true, writable: true });
      const { momenten, uitkomst } = await draai(t, [...antwoorden], () => A.uploadTrackChunked('1', 'mic', new Blob([new Uint8Array(10)])));
      assert.deepEqual(momenten.map(([ms]) => ms), tijden, naam);
      assert.equal(uitkomst === 'ok' ? 'ok' : uitkomst.message, verwacht, naam);
    }
  });

  test('a 404 on a later chunk is an ordinary failure, tried three times', async (t) => {
    const blob = new Blob([new Uint8Array(8 * MiB + 1)]);
    const { momenten, uitkomst } = await draai(t, [200, 404, 404, 404], () => A.uploadTrackChunked('1', 'mic', blob));
    assert.deepEqual(momenten, [[0, 'mic/chunks/0'], [0, 'mic/chunks/1'], [800, 'mic/chunks/1'], [2400, 'mic/chunks/1']]);
    assert.equal(uitkomst.message, 'Fout 404');
    assert.equal(uitkomst.geenChunkPad, undefined);
  });
});
