// The pairing screen in jsdom: steps, what is asked for, validation, the
// native and browser calls, and that nothing of the message becomes markup or
// is stored.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import { koppelberichtTekst } from '../../ui/koppelbericht.js';
import { koppelen } from '../../ui/screens/pairing.js';
import * as A from '../../ui/api.js';

const LAN = 'https://morquel-dorv.local:8443';
const RELAY = 'https://relay.example.org/linde';
const CG = 'A1B2C-3D4E5-F6A7B-8C9D0';
const BERICHT = koppelberichtTekst({ naam: 'Anna de Vries', adres: LAN, adresOpAfstand: RELAY, code: '482913', controlegetal: CG });

let pagina;
let oudFetch;
beforeEach(() => {
  A._resetVoorTest();
  pagina = maakPagina({ url: 'https://dorv.praktijk.test/' });
  oudFetch = globalThis.fetch;
  globalThis.fetch = async () => new Response('{"detail":"Not Found"}', { status: 404, headers: { 'content-type': 'application/json' } });
});
afterEach(() => { globalThis.fetch = oudFetch; pagina.sluit(); });

const host = () => document.getElementById('app');
const midden = () => document.querySelector('.koppel-midden');
const wachtOp = async (fn) => { for (let i = 0; i < 300 && !fn(); i += 1) await new Promise((r) => setTimeout(r, 2)); };
function plak(tekst) {
  const area = document.querySelector('#koppelbericht');
  area.value = tekst;
  area.dispatchEvent(new window.Event('input', { bubbles: true }));
  document.querySelector('.koppel-vorm').dispatchEvent(new window.Event('submit', { cancelable: true }));
}
const verbind = () => document.querySelector('.koppel-vorm').dispatchEvent(new window.Event('submit', { cancelable: true }));
const rijen = () => [...document.querySelectorAll('.gegevens-rij')].map((r) => [...r.querySelectorAll('p')].map((p) => p.textContent).join(' '));
const typ = (sel, waarde) => {
  const i = document.querySelector(sel);
  i.value = waarde;
  i.dispatchEvent(new window.Event('input', { bubbles: true }));
};

describe('desktop', () => {
  let brug;
  beforeEach(() => { brug = installeerNepBrug(window, { antwoorden: { is_paired: { waarde: false } } }); });

  test('a full message: recognised, pair with every part, done over the relay', async () => {
    brug.zet('pair', { waarde: { user_id: '42', base_url: RELAY, device_name: 'Laptop van Anna', route: 'relay' } });
    let geboot = 0;
    await koppelen(host(), { naBoot: () => { geboot += 1; } });
    assert.equal(document.querySelector('.koppel-voet').textContent, 'Morquel voor Linux, macOS en Windows');
    assert.equal(document.querySelector('.koppel-vorm [type="submit"]').disabled, true, 'disabled while blank');
    plak(BERICHT);
    assert.match(midden().textContent, /Welkom, Anna/);
    assert.match(midden().textContent, /Je koppelbericht is herkend\. Verbind om op dit apparaat aan de slag te gaan\./);
    assert.deepEqual(rijen(), [
      `Adres van de organisatie In de praktijk en op afstand ${LAN} · ${RELAY}`,
      'Persoonlijke koppelcode 6 cijfers',
      'Controlegetal voor veilige koppeling Aanwezig',
    ]);
    assert.equal(document.querySelectorAll('.koppel-vorm .veld input[id^="k-"]').length, 0, 'nothing asked');
    assert.equal(document.querySelector('#apparaat-naam').value, 'Laptop van Anna');
    verbind();
    await wachtOp(() => document.querySelector('.stap.bezig')?.textContent.includes('Aan de slag'));
    assert.deepEqual(brug.aanroepen('pair').map((a) => a.args), [{
      code: '482913', deviceName: 'Laptop van Anna', device_name: 'Laptop van Anna',
      baseUrl: LAN, base_url: LAN, relayUrl: RELAY, relay_url: RELAY, fingerprint: 'A1B2C3D4E5F6A7B8C9D0',
    }]);
    assert.match(midden().textContent, /Verbonden op afstand\. Morquel herkent dit apparaat voortaan vanzelf/);
    assert.equal(localStorage.getItem('morquel.nieuw_gezien'), 'vers');
    // Nothing of the message is kept anywhere.
    for (const opslag of [localStorage, sessionStorage]) {
      for (let i = 0; i < opslag.length; i += 1) assert.doesNotMatch(opslag.getItem(opslag.key(i)), /482913|A1B2C/);
    }
    midden().querySelector('.knop.primair').click();
    assert.equal(geboot, 1);
  });

  test('missing parts are asked for and validated; nothing is sent until valid', async () => {
    await koppelen(host(), {});
    plak(`Koppel je apparaat aan Morquel (Anna):\nAdres van de Dorv: ${LAN}`);
    assert.match(midden().textContent, /niet alles staat erin/);
    assert.deepEqual([...document.querySelectorAll('.koppel-vorm label')].map((l) => l.textContent), [
      'Persoonlijke koppelcode', 'Controlegetal voor veilige koppeling', 'Naam van dit apparaat',
    ]);
    const gevallen = [
      ['12345', '', 'De koppelcode bestaat uit 6 cijfers.', 'Vul het controlegetal in dat naast de koppelcode staat.'],
      ['123456', 'A1B2C3D4E5F6', null, 'Het controlegetal bestaat uit 20 tekens in vier groepjes (cijfers en letters A–F). Toont de Dorv er maar 12? Werk dan eerst de Dorv bij.'],
    ];
    for (const [code, cg, codeFout, cgFout] of gevallen) {
      typ('#k-code', code);
      typ('#k-cg', cg);
      verbind();
      const tekst = (id) => { const f = document.querySelector(`#${id}-fout`); return f.hidden ? null : f.textContent; };
      assert.equal(tekst('k-code'), codeFout, code);
      assert.equal(tekst('k-cg'), cgFout, cg);
      assert.equal(document.activeElement.id, codeFout ? 'k-code' : 'k-cg', 'the first field in error has the focus');
    }
    typ('#k-cg', 'a1b2c3d4e5 f6a7b8c9d0ff');
    assert.equal(document.querySelector('#k-cg').value, CG, 'formatted while typing');
    assert.equal(brug.aanroepen('pair').length, 0);
  });

  test('a refused connection keeps the data and says the Dorv is not reachable', async () => {
    brug.zet('pair', { fout: 'Koppelen: De Dorv is niet bereikbaar op dit adres. Controleer of de Dorv aanstaat' });
    await koppelen(host(), {});
    plak(BERICHT);
    verbind();
    await wachtOp(() => !document.querySelector('.verbind-fout').hidden);
    assert.equal(document.querySelector('.verbind-fout').textContent.trim(), 'De Dorv is op dit moment niet bereikbaar.');
    assert.equal(document.activeElement, document.querySelector('.verbind-fout'));
    const knop = document.querySelector('.koppel-vorm [type="submit"]');
    assert.equal(knop.disabled, false);
    assert.equal(knop.textContent, 'Verbinden');
    brug.zet('pair', { fout: 'koppelen mislukt (410 Gone). Controleer de code — die is 10 minuten geldig.' });
    verbind();
    await wachtOp(() => /410/.test(document.querySelector('.verbind-fout').textContent));
    assert.equal(document.querySelector('.verbind-fout').textContent.trim(), 'koppelen mislukt (410 Gone). Controleer de code — die is 10 minuten geldig.');
  });

  test('"Plakken" without clipboard access names the keys of the system it runs on', async () => {
    const gevallen = [
      ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15', 'Plak het bericht met Ctrl+V.'],
      ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)', 'Plak het bericht met Ctrl+V (Windows) of ⌘V (Mac).'],
      ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'Plak het bericht met Ctrl+V (Windows) of ⌘V (Mac).'],
    ];
    for (const [ua, hulp] of gevallen) {
      Object.defineProperty(window.navigator, 'userAgent', { value: ua, configurable: true });
      // WebKitGTK refuses a read nobody allowed.
      Object.defineProperty(window.navigator, 'clipboard', { value: { readText: async () => { throw new window.DOMException('geweigerd', 'NotAllowedError'); } }, configurable: true });
      await koppelen(host(), { naBoot: () => {} });
      document.querySelector('[data-rol="plak"]').click();
      await wachtOp(() => document.querySelector('#koppelbericht-hulp').textContent.startsWith('Plak'));
      assert.equal(document.querySelector('#koppelbericht-hulp').textContent, hulp, ua);
    }
  });

  test('markup in the message stays text', async () => {
    await koppelen(host(), {});
    plak(`Koppel je apparaat aan Morquel (<img src=x onerror="window.geraakt=1">):\nAdres van de Dorv: https://x.example/"><b>y</b>\nKoppelcode: 123 456\nControlegetal: ${CG}`);
    assert.equal(document.querySelector('.koppel-scherm img, .koppel-scherm b'), null);
    assert.match(midden().textContent, /Welkom, <img/);
    assert.equal(window.geraakt, undefined);
  });

  test('back to the message keeps the text; manual entry is prefilled', async () => {
    await koppelen(host(), {});
    plak(BERICHT);
    document.querySelector('[data-rol="wijzig"]').click();
    assert.equal(document.querySelector('#koppelbericht').value, BERICHT);
    plak(BERICHT);
    [...document.querySelectorAll('.link-knop')].find((b) => b.textContent === 'Liever handmatig invullen').click();
    assert.equal(document.querySelector('#h-adres').value, LAN);
    assert.equal(document.querySelector('#h-afstand').value, RELAY);
    assert.equal(document.querySelector('#h-code').value, '482913');
    assert.equal(document.querySelector('#h-cg').value, CG);
  });

  test('an unrecognised text stays on step 1 with its error', async () => {
    await koppelen(host(), {});
    plak('Hoi! Tot morgen.');
    assert.equal(document.querySelector('#koppelbericht-fout').textContent, 'Dit lijkt geen koppelbericht. Plak het volledige bericht van je beheerder, of vul de gegevens handmatig in.');
    assert.equal(document.querySelector('.stap.bezig').textContent.trim().startsWith('1'), true);
  });
});

describe('browser', () => {
  test('the practice address becomes the page origin; the claim is stored', async () => {
    const verzoeken = [];
    globalThis.fetch = async (url, init) => {
      verzoeken.push([String(url), init?.body ? JSON.parse(init.body) : null]);
      if (String(url).endsWith('/api/v1/pair/claim')) return new Response(JSON.stringify({ token: 'tok-1', user_id: 7, role: 'medewerker' }), { status: 200, headers: { 'content-type': 'application/json' } });
      return new Response('{"detail":"Not Found"}', { status: 404, headers: { 'content-type': 'application/json' } });
    };
    await koppelen(host(), {});
    assert.equal(document.querySelector('.koppel-voet').textContent, 'Morquel in de browser — alleen in de praktijk');
    plak(BERICHT);
    assert.deepEqual(rijen(), [
      'Adres van de organisatie Herkend https://dorv.praktijk.test',
      'Persoonlijke koppelcode 6 cijfers',
      'Controlegetal voor veilige koppeling Niet nodig in de browser',
    ]);
    verbind();
    await wachtOp(() => localStorage.getItem('morquel.token'));
    assert.deepEqual(verzoeken.filter(([u]) => u.includes('/pair/')), [['https://dorv.praktijk.test/api/v1/pair/claim', { code: '482913', device_name: 'Laptop van Anna', platform: 'web' }]]);
    assert.equal(localStorage.getItem('morquel.base'), 'https://dorv.praktijk.test');
    assert.equal(localStorage.getItem('morquel.uid'), '7');
    assert.doesNotMatch(midden().textContent, /Verbonden (op afstand|in de praktijk)/);
  });

  test('no address in the message: asked for, prefilled with the page origin', async () => {
    await koppelen(host(), {});
    plak('Koppel je apparaat aan Morquel (Anna):\nKoppelcode: 482 913');
    assert.equal(rijen()[0], 'Adres van de organisatie Ontbreekt (aanvullen)');
    assert.equal(document.querySelector('#k-adres').value, 'https://dorv.praktijk.test');
    typ('#k-adres', '  ');
    verbind();
    assert.equal(document.querySelector('#k-adres-fout').textContent, 'Vul het adres van de organisatie in.');
  });
});
