// The screen lock: when it arms and locks, the inactivity timer with fake
// timers, the PIN flow against the stand-in (a wrong PIN is never a revoked
// pairing), and what is parked behind it.
import { test, describe, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina, toets } from './support/dom-fixture.js';
import { startStandIn } from './support/dorv.js';
import { wachtTot } from './support/wacht.js';
import * as A from '../../ui/api.js';
import * as C from '../../ui/state/connection.js';
import * as L from '../../ui/components/lock.js';
import { toast } from '../../ui/components/toast.js';
import { bevestig } from '../../ui/components/dialog.js';

let pagina;
let app;
let herladen;
function opzet(url = 'http://dorv.test/') {
  pagina = maakPagina({ url });
  herladen = 0;
  Object.defineProperty(globalThis, 'location', { value: { origin: new URL(url).origin, reload: () => { herladen += 1; } }, configurable: true, writable: true });
  A._resetVoorTest();
  C._resetVoorTest();
  L._resetVoorTest();
  app = document.getElementById('app');
  app.innerHTML = '<main><a href="#">Gesprek met mevrouw Jansen</a></main>';
}
const echteFetch = globalThis.fetch;
afterEach(() => { L._resetVoorTest(); C._resetVoorTest(); pagina?.sluit(); pagina = null; globalThis.fetch = echteFetch; });

const me = (extra) => ({ name: 'Anna de Vries', pin_required: true, heeft_pin: true, ...extra });

describe('arming and timing', () => {
  beforeEach(() => opzet());

  test('who gets a lock', (t) => {
    const gevallen = [
      // user, locked at start, timer armed, listeners registered
      [me({ pin_required: false }), false, false, false],
      [me({ heeft_pin: false }), false, false, true],
      [me(), true, false, true],
    ];
    for (const [gebruiker, opSlot, timer, luistert] of gevallen) {
      L._resetVoorTest();
      const toegevoegd = [];
      t.mock.method(document, 'addEventListener', function (...args) { toegevoegd.push(args[0]); });
      t.mock.timers.enable({ apis: ['setTimeout'] });
      L.startVergrendeling({ me: gebruiker, app, organisatie: 'Praktijk De Linde' });
      assert.equal(L.vergrendeld(), opSlot, JSON.stringify(gebruiker));
      assert.deepEqual(toegevoegd.length > 0, luistert, gebruiker);
      L.vergrendel();
      assert.equal(L.vergrendeld(), opSlot, 'vergrendel does nothing without an active PIN lock');
      t.mock.timers.tick(L.INACTIVITEIT_MS);
      assert.equal(L.vergrendeld(), opSlot || timer, gebruiker);
      document.addEventListener.mock.restore();
      t.mock.timers.reset();
      document.querySelector('.lock-scherm')?.remove();
    }
  });

  test('inactivity locks after 10 minutes; activity and recordings postpone it', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    let opname = false;
    L.startVergrendeling({ me: me({ heeft_pin: false }), app, opnameLoopt: () => opname });
    L.zetHeeftPin(true);
    assert.equal(L.pinVergrendelingActief(), true);
    t.mock.timers.tick(L.INACTIVITEIT_MS - 1000);
    document.dispatchEvent(new window.Event('wheel'));
    t.mock.timers.tick(L.INACTIVITEIT_MS - 1000);
    assert.equal(L.vergrendeld(), false, 'a wheel turn counts as activity');
    opname = true;
    t.mock.timers.tick(1000);
    assert.equal(L.vergrendeld(), false, 'never during a recording');
    L.vergrendel();
    assert.equal(L.vergrendeld(), false);
    opname = false;
    t.mock.timers.tick(L.INACTIVITEIT_MS);
    assert.equal(L.vergrendeld(), true, 'the timer started again and locks now');
  });
});

describe('the lock screen', () => {
  beforeEach(() => opzet());

  test('parks the page, suppresses toasts, traps the focus', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const dialoog = bevestig('Een vraag die open stond');
    const al = document.createElement('div');
    al.setAttribute('inert', '');
    al.setAttribute('aria-hidden', 'false');
    document.body.append(al);
    L.startVergrendeling({ me: me(), app, organisatie: 'Praktijk <De Linde>' });
    const lock = document.querySelector('.lock-scherm');
    assert.equal(lock.getAttribute('role'), 'dialog');
    assert.equal(lock.getAttribute('aria-modal'), 'true');
    assert.equal(document.getElementById(lock.getAttribute('aria-labelledby')).textContent, 'Welkom terug, Anna');
    assert.equal(lock.querySelector('.verbinding-tekst').textContent, 'Verbinding controleren');
    assert.ok(document.body.classList.contains('vergrendeld'));
    assert.equal(app.hidden, true);
    for (const kind of document.body.children) {
      if (kind === lock) continue;
      assert.ok(kind.hasAttribute('inert'), kind.className);
    }
    assert.equal(document.activeElement.id, 'lock-pin');
    const invoer = lock.querySelector('#lock-pin');
    assert.deepEqual([invoer.type, invoer.getAttribute('inputmode'), invoer.getAttribute('maxlength'), invoer.getAttribute('autocomplete')], ['password', 'numeric', '6', 'off']);
    toast('Je verslag van Gesprek met mevrouw Jansen staat klaar');
    assert.equal(document.querySelector('.toast'), null, 'nothing shown behind the lock');
    const laatste = [...lock.querySelectorAll('button')].at(-1);
    laatste.focus();
    toets(laatste, 'Tab');
    assert.ok(lock.contains(document.activeElement), 'Tab wraps inside the lock');
    assert.equal(document.activeElement.dataset.rol, 'hulp');
    // Shift+Tab as WebKitGTK sends it (key "Unidentified", code "Tab") wraps back.
    toets(document.activeElement, 'Unidentified', { code: 'Tab', shiftKey: true });
    assert.equal(document.activeElement, laatste, 'Shift+Tab wraps inside the lock');
    lock.querySelector('[data-rol="vergeten"]').click();
    const blad = document.querySelector('.blad-achter');
    assert.ok(blad.classList.contains('lock-hulp'));
    assert.match(blad.textContent, /Na vijf verkeerde pogingen wordt dit apparaat ontkoppeld/);
    assert.equal(blad.hasAttribute('inert'), false, 'the help sheet is usable');
    blad.querySelector('[data-rol="sluit"]').click();
    void dialoog;
  });

  test('the connection line follows the status', async () => {
    const bronnen = [];
    globalThis.EventSource = class { constructor() { this.l = {}; bronnen.push(this); } addEventListener(n, f) { this.l[n] = f; } close() {} };
    globalThis.fetch = async () => new Response('{"ticket":"t"}', { status: 200, headers: { 'content-type': 'application/json' } });
    localStorage.setItem('morquel.token', 't');
    L.startVergrendeling({ me: me(), app, organisatie: '' });
    const lock = document.querySelector('.lock-scherm');
    const regel = () => [lock.querySelector('.verbinding-tekst').textContent, lock.classList.contains('geen-verbinding')];
    assert.deepEqual(regel(), ['Verbinding controleren', false]);
    await C.openSse();
    bronnen[0].l.hello({ data: '{}' });
    assert.deepEqual(regel(), ['Verbonden met jullie Dorv', false]);
    window.dispatchEvent(new window.Event('offline'));
    assert.deepEqual(regel(), ['Geen verbinding met de Dorv — ontgrendelen kan zodra de verbinding terug is.', true]);
    C.zetIngetrokken();
    assert.deepEqual(regel(), ['Koppeling ingetrokken', false]);
    delete globalThis.EventSource;
  });
});

describe('PIN flow against the stand-in', () => {
  let sd;
  before(async () => { sd = await startStandIn(); });
  after(async () => { await sd.stop(); });
  beforeEach(async () => {
    await sd.reset();
    opzet(`${sd.url}/`);
    localStorage.setItem('morquel.token', sd.token);
  });

  async function voerIn(pin) {
    const lock = document.querySelector('.lock-scherm');
    const invoer = lock.querySelector('#lock-pin');
    invoer.value = pin;
    lock.querySelector('form').dispatchEvent(new window.Event('submit', { cancelable: true }));
    await wachtTot(() => !lock.querySelector('button[type="submit"]').disabled);
    await new Promise((r) => setTimeout(r, 10));
    return { fout: lock.querySelector('#lock-pin-fout'), invoer, lock };
  }

  test('local checks, the Dorv\'s own refusal, and the unlock', async (t) => {
    let ontgrendeld = 0;
    L.startVergrendeling({ me: me(), app, naOntgrendelen: () => { ontgrendeld += 1; } });
    const gevallen = [
      ['123', 'Een pincode bestaat uit 4 tot 6 cijfers.', false],
      ['12a4', 'Een pincode bestaat uit 4 tot 6 cijfers.', false],
      ['1234567', 'Een pincode bestaat uit 4 tot 6 cijfers.', false],
      ['٣٣٣٣', 'Een pincode bestaat uit 4 tot 6 cijfers.', false],
      ['9999', 'Onjuiste pincode. Je kunt het nog 4 keer proberen.', true],
      ['0000 ', 'Onjuiste pincode. Je kunt het nog 3 keer proberen.', true],
    ];
    for (const [pin, bericht, verzonden] of gevallen) {
      const voor = (await sd.log()).filter((r) => r.path === '/api/v1/pin/verify').length;
      const { fout, invoer } = await voerIn(pin);
      assert.equal(fout.textContent, bericht, pin);
      assert.equal(fout.hidden, false, JSON.stringify(pin));
      assert.equal(invoer.value, '', 'emptied');
      assert.equal(invoer.getAttribute('aria-invalid'), 'true', JSON.stringify(pin));
      assert.equal(document.activeElement, invoer, JSON.stringify(pin));
      const na = (await sd.log()).filter((r) => r.path === '/api/v1/pin/verify').length;
      assert.equal(na - voor, verzonden ? 1 : 0, `${pin} sent`);
      assert.equal(L.vergrendeld(), true, JSON.stringify(pin));
    }
    assert.equal(herladen, 0, 'a wrong PIN is no revoked pairing');
    assert.equal(localStorage.getItem('morquel.token'), sd.token);
    const log = (await sd.log()).filter((r) => r.path === '/api/v1/pin/verify');
    assert.equal(log.at(-1).bodySha256, (await import('node:crypto')).createHash('sha256').update('{"pin":"0000"}').digest('hex'), 'sent without the blank');
    await voerIn(' 1234');
    assert.equal(L.vergrendeld(), false);
    assert.equal(ontgrendeld, 1);
    assert.equal(app.hidden, false);
    assert.equal(document.body.classList.contains('vergrendeld'), false);
    assert.equal([...document.body.children].some((e) => e.hasAttribute('inert')), false);
    t.mock.timers.enable({ apis: ['setTimeout'] });
    toast('weer zichtbaar');
    assert.ok(document.querySelector('.toast'));
    t.mock.timers.tick(6000);
    t.mock.timers.reset();
  });

  test('an unreachable Dorv keeps the lock and says so', async () => {
    L.startVergrendeling({ me: me(), app });
    await sd.fout({ path: '/api/v1/pin/verify', responses: [{ status: 503, body: { detail: 'even niet' } }] });
    const { fout } = await voerIn('1234');
    assert.equal(fout.textContent, 'Ontgrendelen lukt alleen met verbinding met de Dorv. Morquel probeert opnieuw te verbinden; probeer het zo nog eens.');
    assert.equal(L.vergrendeld(), true);
  });

  test('the fifth wrong PIN revokes; only the next request takes the revoked path', async () => {
    await sd.controle('PUT', '/web/pin', { fouten: 4 });
    L.startVergrendeling({ me: me(), app });
    const { fout } = await voerIn('1111');
    assert.equal(fout.textContent, 'Onjuiste pincode. Dit apparaat is nu ontkoppeld.');
    assert.equal(herladen, 0);
    await voerIn('1234');
    await wachtTot(() => herladen >= 1);
    assert.equal(herladen, 1, 'the 401 signs out and reloads once');
  });
});
