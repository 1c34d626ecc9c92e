// The API client against the stand-in Dorv: error shape and markers, headers,
// the ticket route and its fall-back, the revoked-pairing step and its one
// reload, file names and server-made files, the chunk upload.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { maakPagina } from './support/dom-fixture.js';
import { startStandIn } from './support/dorv.js';
import { wachtTot } from './support/wacht.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import * as A from '../../ui/api.js';
import { isNetwerkFout } from '../../ui/components/state-view.js';

const { api, auth } = A;
let sd;
let pagina;
let herladen;

before(async () => { sd = await startStandIn(); });
after(async () => { await sd.stop(); });

function browserPagina() {
  pagina = maakPagina({ url: `${sd.url}/` });
  herladen = 0;
  Object.defineProperty(globalThis, 'location', {
    value: { origin: sd.url, href: `${sd.url}/`, reload: () => { herladen += 1; } },
    configurable: true, writable: true,
  });
  localStorage.setItem('morquel.token', sd.token);
}

function desktopPagina(antwoorden = {}) {
  browserPagina();
  localStorage.removeItem('morquel.token');
  return installeerNepBrug(window, { antwoorden: { proxy_base: { waarde: sd.proxyBase }, ...antwoorden } });
}

beforeEach(async () => { await sd.reset(); A._resetVoorTest(); });
afterEach(() => { pagina?.sluit(); pagina = null; });

async function fout(belofte) {
  try { await belofte; } catch (e) { return e; }
  assert.fail('expected a rejection');
}

describe('JSON requests', () => {
  beforeEach(browserPagina);

  test('error shape and markers', async () => {
    const gevallen = [
      // name, fault answer, expected message, status, isOudeDorv, extra check
      ['Dutch detail on 404', { status: 404, body: { detail: 'Dit gesprek bestaat niet (meer).', code: 'gesprek_onbekend' } }, 'Dit gesprek bestaat niet (meer).', 404, false,
        (e) => assert.equal(e.data.code, 'gesprek_onbekend')],
      ['older Dorv 404', { status: 404, body: { detail: 'Not Found' } }, 'Not Found', 404, true],
      ['HTML 500', { status: 500, rawBody: '<html><body>stuk</body></html>', headers: { 'content-type': 'text/html' } }, 'Fout 500', 500, false,
        (e) => assert.match(e.data, /stuk/)],
      ['validation list', { status: 422, body: { detail: [{ loc: ['body', 'x'], msg: 'verplicht' }] } }, 'Fout 422', 422, false,
        (e) => { assert.ok(Array.isArray(e.detail)); assert.equal(e.data.detail[0].msg, 'verplicht'); }],
      ['conflict with code', { status: 409, body: { detail: 'Iemand anders was je voor.', code: 'revisie', laatste: { revisie: 4 } } }, 'Iemand anders was je voor.', 409, false,
        (e) => assert.equal(e.data.laatste.revisie, 4)],
      ['blank detail', { status: 400, body: { detail: '   ' } }, 'Fout 400', 400, false],
      ['JSON type, broken body', { status: 500, rawBody: '{"detail": "half', headers: { 'content-type': 'application/json' } }, 'Fout 500', 500, false,
        (e) => assert.equal(e.data, '{"detail": "half')],
    ];
    for (const [naam, antwoord, bericht, status, oud, extra] of gevallen) {
      await sd.fout({ path: '/api/v1/proef', responses: [antwoord] });
      const e = await fout(api.get('/api/v1/proef'));
      assert.ok(!(e instanceof SyntaxError), naam);
      assert.equal(e.message, bericht, naam);
      assert.equal(e.status, status, naam);
      assert.equal(A.isOudeDorv(e), oud, naam);
      assert.equal(isNetwerkFout(e), false, naam);
      extra?.(e);
    }
    // A route the stand-in does not know answers its own "Not Found".
    assert.equal(A.isOudeDorv(await fout(api.post('/api/v1/bestaat-niet'))), true);
  });

  test('successful answers, also when the body is not what its type claims', async () => {
    const gevallen = [
      ['JSON', { status: 200, body: { a: 1 } }, { a: 1 }],
      ['JSON type, broken body', { status: 200, rawBody: '{kapot', headers: { 'content-type': 'application/json' } }, '{kapot'],
      ['JSON type, empty', { status: 204, rawBody: '', headers: { 'content-type': 'application/json' } }, ''],
      ['text', { status: 200, rawBody: 'gewoon tekst', headers: { 'content-type': 'text/plain' } }, 'gewoon tekst'],
      ['empty without type', { status: 200, rawBody: '' }, ''],
    ];
    for (const [naam, antwoord, verwacht] of gevallen) {
      await sd.fout({ path: '/api/v1/proef', responses: [antwoord] });
      assert.deepEqual(await api.get('/api/v1/proef'), verwacht, naam);
    }
  });

  test('headers and bodies of each method', async () => {
    await sd.fout({ pathPrefix: '/api/v1/proef', responses: [{ status: 200, body: {} }], repeat: true });
    await api.get('/api/v1/proef/a');
    await api.post('/api/v1/proef/b');
    await api.put('/api/v1/proef/c', { x: 'ë' });
    await api.del('/api/v1/proef/d');
    await api.putRaw('/api/v1/proef/e', new Blob([new Uint8Array([1, 2, 3])]));
    const log = (await sd.log()).filter((r) => r.path.startsWith('/api/v1/proef'));
    const samen = log.map((r) => [r.method, r.headers.authorization, r.headers['x-morquel-versie'], r.headers['content-type'] ?? null, r.bodySize]);
    assert.deepEqual(samen, [
      ['GET', `Bearer ${sd.token}`, 'web-1.4', null, 0],
      ['POST', `Bearer ${sd.token}`, 'web-1.4', 'application/json', 2],
      ['PUT', `Bearer ${sd.token}`, 'web-1.4', 'application/json', Buffer.byteLength('{"x":"ë"}')],
      ['DELETE', `Bearer ${sd.token}`, 'web-1.4', null, 0],
      ['PUT', `Bearer ${sd.token}`, 'web-1.4', null, 3],
    ]);
    assert.equal(log[1].bodySha256, createHash('sha256').update('{}').digest('hex'));
  });

  test('the browser base is morquel.base or the page origin', () => {
    assert.equal(auth.base, sd.url);
    auth.base = 'https://dorv.praktijk:8443';
    assert.equal(auth.base, 'https://dorv.praktijk:8443');
    assert.equal(auth.token, sd.token);
    assert.equal(auth.paired, true);
    auth.save('t2', 'u9', '', undefined);
    assert.deepEqual(['morquel.token', 'morquel.uid', 'morquel.role', 'morquel.name'].map((k) => localStorage.getItem(k)), ['t2', 'u9', 'medewerker', '']);
    localStorage.setItem('morquel.notify', '0');
    auth.clear();
    assert.deepEqual(['morquel.base', 'morquel.token', 'morquel.uid', 'morquel.role', 'morquel.name'].map((k) => localStorage.getItem(k)), [null, null, null, null, null]);
    assert.equal(localStorage.getItem('morquel.notify'), '0');
    assert.equal(auth.paired, false);
  });
});

describe('browser pairing', () => {
  beforeEach(browserPagina);

  test('a claim answer without a token is the claim\'s failure, never an empty pairing', async () => {
    const gevallen = [
      ['not JSON', { status: 200, rawBody: '<html>ok</html>', headers: { 'content-type': 'text/html' } }],
      ['no token', { status: 200, body: { user_id: 42, role: 'medewerker' } }],
      ['empty token', { status: 200, body: { token: '  ', user_id: 42 } }],
      ['token not a text', { status: 201, body: { token: 7 } }],
      ['a list', { status: 200, body: [] }],
    ];
    for (const [naam, antwoord] of gevallen) {
      await sd.fout({ method: 'POST', path: '/api/v1/pair/claim', responses: [antwoord] });
      const e = await fout(api.pair(sd.url, 'KOPPEL-1234', 'Laptop'));
      assert.equal(e.message, 'Koppelen mislukt — controleer het adres van de Dorv.', naam);
      assert.equal(e.status, antwoord.status, naam);
    }
    const goed = await api.pair(sd.url, 'KOPPEL-1234', 'Laptop');
    assert.equal(goed.token, sd.token);
  });
});

describe('desktop transport', () => {
  test('a token from an earlier browser use is removed, the proxy found and used', async () => {
    desktopPagina();
    for (const k of ['morquel.base', 'morquel.token', 'morquel.uid', 'morquel.role', 'morquel.name']) localStorage.setItem(k, 'oud');
    assert.equal(auth.base, null);
    const e = await fout(api.get('/api/v1/me'));
    assert.equal(e.message, 'De verbinding met de Dorv start nog op — probeer het zo opnieuw.');
    assert.equal(isNetwerkFout(e), true);
    await A.initTransport();
    assert.equal(localStorage.length, 0);
    assert.equal(auth.paired, true);
    assert.equal(auth.base, sd.proxyBase);
    assert.equal(auth.token, '');
    auth.token = 'mag-niet';
    assert.equal(localStorage.getItem('morquel.token'), null);
    const me = await api.get('/api/v1/me');
    assert.equal(me.name, 'Anna de Vries');
    const verzoek = (await sd.log()).find((r) => r.path.endsWith('/api/v1/me') && r.path.startsWith('/p/'));
    assert.equal(verzoek.headers.authorization.trim(), 'Bearer', 'the page holds no secret');
    assert.deepEqual(await A.verbinding(), { verbonden: true, route: 'LAN' });
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
    assert.deepEqual(await A.verbinding(), { verbonden: false, route: null });
    await sd.controle('PUT', '/web/proxy', { probeStatus: 502 });
    assert.equal(await A.verbinding(), null);
  });

  test('proxy_base polling: up to 10 tries, 300 ms apart', async (t) => {
    const gevallen = [
      // answers of proxy_base, expected base, expected calls, expected time
      [[null, '', null, `${'http://127.0.0.1:9/p/abc'}//`], 'http://127.0.0.1:9/p/abc', 4, 900],
      [[null], null, 10, 2700],
      [[{ fout: 'kapot' }], null, 1, 0],
    ];
    for (const [reeks, base, aanroepen, ms] of gevallen) {
      A._resetVoorTest();
      const brug = desktopPagina({ proxy_base: { reeks: reeks.map((w) => (w && typeof w === 'object' ? w : { waarde: w })) } });
      t.mock.timers.enable({ apis: ['setTimeout'] });
      let klaar = false;
      const bezig = A.initTransport().then(() => { klaar = true; });
      let verstreken = 0;
      while (!klaar && verstreken < 5000) {
        await new Promise((r) => setImmediate(r));
        if (klaar) break;
        t.mock.timers.tick(100);
        verstreken += 100;
      }
      await bezig;
      t.mock.timers.reset();
      assert.equal(auth.base, base, JSON.stringify(reeks));
      assert.equal(brug.aanroepen('proxy_base').length, aanroepen, JSON.stringify(reeks));
      assert.ok(Math.abs(verstreken - ms) <= 100, `${verstreken} ms for ${JSON.stringify(reeks)}`);
      pagina.sluit();
      pagina = null;
    }
  });

  test('invoke passes the command text on unchanged; no bridge rejects', async () => {
    browserPagina();
    assert.equal((await fout(A.invoke('sync_now'))).message, 'native functie niet beschikbaar buiten de app');
    assert.equal((await fout(api.pairNative('x', '1'))).message, 'Native koppelen is hier niet beschikbaar');
    assert.equal(await A.appVersie(), null);
    assert.equal(typeof (await A.onNative('morquel://x', () => {})), 'function');
    const brug = installeerNepBrug(window, {
      antwoorden: {
        a: { fout: 'state vergrendeld' },
        b: () => { throw new Error('met bericht'); },
        c: () => Promise.reject({ iets: 1 }),
        app_versie: { reeks: [{ waarde: '  ' }, { waarde: ' 1.2.4 ' }, { waarde: '9' }] },
        pair: { waarde: { route: 'LAN' } },
        is_paired: { waarde: false },
      },
    });
    const berichten = [];
    for (const cmd of ['a', 'b', 'c']) berichten.push((await fout(A.invoke(cmd))).message);
    assert.deepEqual(berichten, ['state vergrendeld', 'met bericht', 'native fout (c)']);
    assert.deepEqual([await A.appVersie(), await A.appVersie(), await A.appVersie()], [null, '1.2.4', '1.2.4']);
    assert.deepEqual(await api.pairNative('https://d:8443', '123456', 'Laptop', '', ''), { route: 'LAN' });
    assert.deepEqual(brug.aanroepen('pair')[0].args, {
      code: '123456', deviceName: 'Laptop', device_name: 'Laptop', baseUrl: 'https://d:8443', base_url: 'https://d:8443',
      relayUrl: null, relay_url: null, fingerprint: '',
    });
    const gehoord = [];
    const los = await A.onNative('morquel://recovered-recordings', (p) => gehoord.push(p));
    brug.emit('morquel://recovered-recordings', 2);
    los();
    brug.emit('morquel://recovered-recordings', 3);
    assert.deepEqual(gehoord, [2]);
  });
});

describe('revoked pairing', () => {
  test('browser: several 401s start one sign-out and one reload', async () => {
    browserPagina();
    await sd.controle('PATCH', '/state', { tokens: ['ander-token'] });
    const fouten = await Promise.all([1, 2, 3].map(() => fout(api.get('/api/v1/me'))));
    assert.deepEqual(fouten.map((e) => e.message), ['Koppeling verbroken', 'Koppeling verbroken', 'Koppeling verbroken']);
    await wachtTot(() => herladen >= 1);
    assert.equal(herladen, 1);
    assert.equal(sessionStorage.getItem(A.INGETROKKEN_SLEUTEL), '1');
    assert.equal(localStorage.getItem('morquel.token'), null);
  });

  test('a second revocation in one session shows the fixed state instead of reloading', async () => {
    browserPagina();
    sessionStorage.setItem(A.HERLADEN_SLEUTEL, '1');
    await sd.controle('PATCH', '/state', { tokens: ['ander-token'] });
    await fout(api.get('/api/v1/me'));
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(herladen, 0);
    assert.match(document.body.textContent, /Ontkoppelen is niet gelukt/);
    // A pairing that works again ends the revoked state of the session.
    A.bevestigKoppeling();
    assert.equal(sessionStorage.getItem(A.HERLADEN_SLEUTEL), null);
  });

  test('desktop: a failing unpair never reloads and says what to do', async () => {
    const brug = desktopPagina({ unpair: { fout: 'Morquel draait al. Gebruik het venster dat al open is.' } });
    await A.initTransport();
    await sd.controle('PATCH', '/state', { tokens: ['ander-token'] });
    await Promise.all([fout(api.get('/api/v1/me')), fout(api.post('/api/v1/events/ticket'))]);
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(herladen, 0);
    assert.equal(brug.aanroepen('unpair').length, 1);
    const tekst = document.body.textContent;
    assert.match(tekst, /Ontkoppelen is niet gelukt/);
    assert.match(tekst, /Morquel draait al/);
    assert.match(tekst, /start het opnieuw/);
    assert.equal(auth.base, sd.proxyBase, 'nothing forgotten while the pairing is still active');
    // The user's retry: the unpair works now, and the page reloads once.
    brug.zet('unpair', { waarde: null });
    document.querySelector('button').click();
    await wachtTot(() => herladen >= 1);
    assert.equal(herladen, 1);
  });

  test('while keep-on-unpair is set a 401 is marked and nothing signs out', async () => {
    browserPagina();
    A.setBehoudBijOntkoppel(true);
    await sd.controle('PATCH', '/state', { tokens: ['ander-token'] });
    const e = await fout(api.get('/api/v1/me'));
    assert.equal(e.message, 'De koppeling is verbroken tijdens het versturen.');
    assert.equal(e.ontkoppeld, true);
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(herladen, 0);
    assert.equal(localStorage.getItem('morquel.token'), sd.token);
  });

  test('signOut keeps everything when the native unpair fails', async () => {
    desktopPagina({ unpair: { fout: 'nee' } });
    await A.initTransport();
    assert.equal(await A.signOut(), false);
    assert.equal(auth.base, sd.proxyBase);
    window.__nepBrug.zet('unpair', { waarde: null });
    assert.equal(await A.signOut(), true);
    assert.equal(auth.base, null);
    assert.equal(auth.paired, false);
  });
});

describe('event stream', () => {
  class NepBron {
    static laatste = [];
    constructor(url, opties) { this.url = url; this.opties = opties; this.luister = {}; NepBron.laatste.push(this); }
    addEventListener(naam, fn) { this.luister[naam] = fn; }
    close() {}
  }
  beforeEach(() => { browserPagina(); NepBron.laatste = []; globalThis.EventSource = NepBron; });
  afterEach(() => { delete globalThis.EventSource; });

  test('ticket first; 404 or 405 falls back to the token; any other failure opens nothing', async () => {
    const gevallen = [
      ['ticket', null, /^\?ticket=[0-9a-f]{32}$/],
      ['405', { status: 405, body: { detail: 'Method Not Allowed' } }, new RegExp(`^\\?token=${sd.token}$`)],
      ['404', { status: 404, body: { detail: 'Not Found' } }, new RegExp(`^\\?token=${sd.token}$`)],
      ['503', { status: 503, body: { detail: 'even niet' } }, null],
      ['429', { status: 429, body: { detail: 'rustig aan' } }, null],
    ];
    for (const [naam, antwoord, query] of gevallen) {
      NepBron.laatste = [];
      if (antwoord) await sd.fout({ path: '/api/v1/events/ticket', responses: [antwoord] });
      const gezien = [];
      const belofte = api.events((n, d) => gezien.push([n, d]));
      if (!query) {
        const e = await fout(belofte);
        assert.equal(e.status, antwoord.status, naam);
        assert.equal(NepBron.laatste.length, 0, naam);
        continue;
      }
      const bron = await belofte;
      const url = new URL(bron.url);
      assert.equal(url.origin + url.pathname, `${sd.url}/api/v1/events`, naam);
      assert.match(url.search, query, naam);
      assert.equal(bron.opties.withCredentials, false, naam);
      bron.luister.job({ data: '{"state":"klaar","conversation_id":7}' });
      bron.luister.hello({ data: 'geen json' });
      assert.deepEqual(gezien, [['job', { state: 'klaar', conversation_id: 7 }], ['hello', 'geen json']], naam);
    }
  });

  test('without a base the stream is not ready', async () => {
    pagina.sluit();
    desktopPagina();
    globalThis.EventSource = NepBron;
    assert.equal((await fout(api.events(() => {}))).message, 'verbindingslaag nog niet klaar');
  });
});

describe('files', () => {
  test('bestandsnaamUit', () => {
    const gevallen = [
      ['Verslag%20van%20Jan%3A%20intake', 'pdf', 'Verslag van Jan intake.pdf'],
      [null, 'docx', 'verslag.docx'],
      ['NOTITIE.PDF', 'pdf', 'NOTITIE.PDF'],
      ['%E0%A4%A', 'tekst', '%E0%A4%A.txt'],
      ['..%2F..%2Fetc%2Fpasswd', 'markdown', '....etcpasswd.md'],
      ['a\u0001b<c>|d?*"e', 'onbekend', 'abcde'],
      ['   ', 'pdf', 'verslag.pdf'],
      ['activiteiten', 'csv', 'activiteiten.csv'],
      ['export.CSV', 'csv', 'export.CSV'],
      [undefined, 'csv', 'verslag.csv'],
      ['x', 'toString', 'x'],
    ];
    for (const [header, format, verwacht] of gevallen) assert.equal(A.bestandsnaamUit(header, format), verwacht, `${header} ${format}`);
  });

  test('apiBestand: a file, an error, and an older Dorv answering JSON or HTML', async () => {
    browserPagina();
    const gevallen = [
      ['pdf', { status: 200, rawBody: '%PDF-1.7', headers: { 'content-type': 'application/pdf', 'x-morquel-bestandsnaam': 'Intake%20Jan.pdf' } }, null],
      ['json', { status: 200, body: { tekst: 'oude vorm' } }, { message: 'Deze Dorv kan dit bestandsformaat nog niet maken — werk de Dorv bij.', verouderd: true, status: 200, data: null }],
      ['html', { status: 200, rawBody: '<html></html>', headers: { 'content-type': 'text/html' } }, { verouderd: true }],
      ['detail', { status: 422, body: { detail: 'Onbekend formaat' } }, { message: 'Onbekend formaat', status: 422 }],
      ['broken json', { status: 500, rawBody: '{', headers: { 'content-type': 'application/json' } }, { message: 'Fout 500', data: null }],
    ];
    for (const [naam, antwoord, verwachteFout] of gevallen) {
      await sd.fout({ path: '/api/v1/conversations/3/export', responses: [antwoord] });
      const belofte = A.apiBestand('/api/v1/conversations/3/export', { format: 'pdf' });
      if (!verwachteFout) {
        const r = await belofte;
        assert.equal(r.naam, 'Intake Jan.pdf', naam);
        assert.equal(r.type, 'application/pdf', naam);
        assert.equal(await r.blob.text(), '%PDF-1.7', naam);
        continue;
      }
      const e = await fout(belofte);
      for (const [k, v] of Object.entries(verwachteFout)) assert.deepEqual(e[k], v, `${naam}.${k}`);
    }
    const log = (await sd.log()).filter((r) => r.path.endsWith('/export'));
    assert.equal(log[0].headers['content-type'], 'application/json');
    assert.equal(log[0].headers['x-morquel-versie'], 'web-1.4');
  });
});
