// The real interface in Chromium against the stand-in Dorv: boot, router and
// its locks, the shells, the connection state with the event stream, the
// screen lock, the revoked pairing, the reconnect screen, contrast per screen.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import AxeBuilder from '@axe-core/playwright';
import { schermafdruk } from './support/browser.js';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute, status } from './support/app-page.js';

sharePeers();

// Scripted answers of the proxy carry its CORS header, as every proxy answer does.
const CORS = { 'access-control-allow-origin': '*' };
const zetMe = (extra) => sd.controle('PUT', '/web/me', extra);
const duw = (event, data) => sd.controle('POST', '/web/events', { event, data });
// How often the app asked the Dorv who it is (each boot asks once).
const meVragen = async () => (await sd.log()).filter((r) => r.method === 'GET' && /\/api\/v1\/me$/.test(r.path)).length;

// The desktop app started while the Dorv is gone: its first `mislukt` boots
// fail and the probe finds no Dorv, so it shows the reconnect screen.
// `opties` go to openApp.
async function opHetHerverbindScherm(mislukt, opties = {}) {
  const WEG = { status: 503, body: { detail: 'weg' }, headers: CORS };
  await sd.fout({ method: 'GET', pathPattern: '/p/:t/api/v1/me', responses: Array(mislukt).fill(WEG) });
  await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
  return openApp(browser, sd, { setting: 'desktop', statisch, klok: true, ...opties });
}

async function contrast(page, naam) {
  const uitslag = await new AxeBuilder({ page }).withRules(['color-contrast']).analyze();
  assert.deepEqual(uitslag.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' '))), [], `contrast on ${naam}`);
}

describe('router', () => {
  test('(role, start hash) → (final hash, screen)', async () => {
    const gevallen = [
      ['medewerker', '', '#/werkdag', 'werkdag', 'werkdag'],
      ['medewerker', '#/gesprekken', '#/gesprekken', 'gesprekken', 'gesprekken'],
      ['medewerker', '#verbinding', '#/werkdag', 'werkdag', 'werkdag'],
      ['medewerker', '#/instellingen', '#/instellingen', 'instellingen', 'werkdag'],
      ['medewerker', '#/gesprek/12', '#/gesprek/12', 'gesprek', 'werkdag'],
      ['medewerker', '#/gesprek/12a', '#/werkdag', 'werkdag', 'werkdag'],
      ['medewerker', '#/beheer/overzicht', '#/werkdag', 'werkdag', 'werkdag'],
      ['medewerker', '#/onbekend', '#/werkdag', 'werkdag', 'werkdag'],
      ['beheerder', '', '#/beheer/overzicht', 'overzicht', 'overzicht'],
      ['beheerder', '#verbinding', '#/beheer/verbinding', 'verbinding', 'verbinding'],
      ['beheerder', '#/gesprek/12', '#/beheer/overzicht', 'overzicht', 'overzicht'],
      ['beheerder', '#/beheer', '#/beheer/overzicht', 'overzicht', 'overzicht'],
      ['beheerder', '#/beheer/sjablonen', '#/beheer/sjablonen', 'sjablonen', 'sjablonen'],
      ['beheerder', '#/beheer/hulp', '#/beheer/hulp', 'hulp', 'hulp'],
      ['beheerder', '#/werkdag', '#/beheer/overzicht', 'overzicht', 'overzicht'],
    ];
    for (const [rol, start, eindHash, route, gemarkeerd] of gevallen) {
      await zetMe({ role: rol });
      const page = await openApp(browser, sd, { hash: start });
      await wachtOpRoute(page, route);
      assert.equal(await page.evaluate(() => location.hash), eindHash, `${rol} ${start}`);
      const huidig = await page.$$eval('[data-route][aria-current="page"]', (l) => l.map((a) => a.dataset.route));
      assert.deepEqual(huidig, [gemarkeerd], `${rol} ${start} marks`);
      // Screens that are not built yet show the router's own state view.
      const klaar = await page.evaluate(async ([r, beheer]) => {
        const app = await import('/app.js');
        return (beheer ? app.BEHEER_ROUTES : app.MEDEWERKER_ROUTES)[r].klaar;
      }, [route, rol === 'beheerder']);
      if (!klaar) assert.match(await page.textContent('#main'), /Nog niet beschikbaar/, `${rol} ${start}`);
      else assert.doesNotMatch(await page.textContent('#main'), /Nog niet beschikbaar/, `${rol} ${start}`);
      assert.equal(await page.locator('.opstart').count(), 0, `${rol} ${start}: the start frame is replaced`);
      assert.deepEqual(page.fouten, [], rol);
      await page.close();
    }
  });

  test('the page draws its start frame before any script, and the pairing screen replaces it', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, antwoorden: { is_paired: { waarde: false } },
      voorLaden: (p) => p.route('**/app.js', (r) => r.abort()),
    });
    await page.waitForSelector('.opstart');
    assert.equal(await page.textContent('.opstart .woordmerk'), 'morquel');
    assert.equal(await page.getAttribute('.opstart', 'role'), 'status');
    await contrast(page, 'start frame');
    await page.unroute('**/app.js');
    await page.reload();
    await page.waitForFunction(() => /Verbind met je organisatie\./.test(document.body.textContent));
    assert.equal(await page.locator('.opstart').count(), 0);
    // The step column's label stands clear of the window's edge.
    assert.ok(await page.$eval('#koppel-stappen-titel', (p) => p.getBoundingClientRect().left) >= 16, 'label off the edge');
    await page.close();
  });

  test('navigation locks ask once, fast navigations keep the latest, back is restored while recording', async () => {
    const page = await openApp(browser, sd, { hash: '#/werkdag' });
    await wachtOpRoute(page, 'werkdag');
    await page.evaluate(async () => {
      const app = await import('/app.js');
      const { bevestig } = await import('/components/dialog.js');
      window.vragen = 0;
      app.MEDEWERKER_ROUTES.gesprekken = {
        scherm: async (main, ctx) => {
          main.textContent = 'Concept open';
          ctx.zetNavGrendel(() => { window.vragen += 1; return bevestig('Je wijzigingen gaan verloren. Toch weg?', { ok: 'Weggaan', gevaar: true }); });
        },
      };
      app.MEDEWERKER_ROUTES.hulp = {
        scherm: async (main, ctx) => {
          // Its answer comes when the test says so: after the next navigation.
          await new Promise((r) => { window.hulpLos = r; });
          if (ctx.actueel()) main.textContent = 'Hulp (laat)';
          else window.laatGenegeerd = true;
        },
      };
    });
    await page.click('.topnav a[data-route="gesprekken"]');
    await page.waitForFunction(() => document.querySelector('#main').textContent === 'Concept open');
    // Two quick clicks on navigation entries ask once.
    await page.evaluate(() => {
      document.querySelector('.topnav a[data-route="werkdag"]').click();
      document.querySelector('.topnav a[data-route="hulp"]').click();
    });
    await page.waitForSelector('.dialoog');
    assert.equal(await page.evaluate(() => window.vragen), 1, 'asked once');
    assert.equal(await page.$$eval('.dialoog', (d) => d.length), 1);
    // A destructive question starts on cancel: Enter keeps the screen.
    await page.keyboard.press('Enter');
    await page.waitForSelector('.dialoog', { state: 'detached' });
    assert.equal(await page.evaluate(() => location.hash), '#/gesprekken');
    // The browser's back button asks the lock too; refused puts the hash back.
    await page.evaluate(() => history.back());
    await page.waitForSelector('.dialoog');
    await page.click('.dialoog .knop:not(.gevaar)');
    await page.waitForFunction(() => location.hash === '#/gesprekken');
    assert.equal(await page.textContent('#main'), 'Concept open');
    // Allowed: leave, then two fast navigations; the first's late answer is dropped.
    await page.click('.topnav a[data-route="hulp"]');
    await page.click('.dialoog .knop.gevaar');
    await wachtOpRoute(page, 'hulp');
    await page.click('.topnav a[data-route="werkdag"]');
    await wachtOpRoute(page, 'werkdag');
    await page.evaluate(() => window.hulpLos());
    await page.waitForFunction(() => window.laatGenegeerd === true);
    assert.match(await page.textContent('#main h1'), /Mijn werkdag/);
    // While a recording runs every other route is refused, back included.
    await page.evaluate(async () => {
      const app = await import('/app.js');
      window.opname = true;
      app.opnameBron.opnameLoopt = () => window.opname;
      await app.ga('opname');
    });
    await wachtOpRoute(page, 'opname');
    await page.evaluate(async () => (await import('/app.js')).ga('gesprekken'));
    await page.waitForSelector('.toast');
    assert.match(await page.textContent('.toasts'), /Rond eerst de opname af — daarna kun je verder\./);
    await page.evaluate(() => history.back());
    await page.waitForTimeout(100);
    // The guard puts the route back; on a busy machine that may take a while.
    await page.waitForFunction(() => location.hash === '#/opname');
    assert.equal(await page.evaluate(() => location.hash), '#/opname');
    assert.equal(await page.$eval('#main', (m) => m.dataset.route), 'opname');
    assert.equal(await page.$eval('#main', (m) => m.className), 'inhoud opname-inhoud');
    assert.equal(await page.$eval('.app', (a) => a.classList.contains('opname-loopt')), true);
    await schermafdruk(page, 'opname-loopt');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('shells', () => {
  test('employee shell: user menu, compact menu, contrast; administrator shell: drawer', async () => {
    await zetMe({ role: 'medewerker', name: 'Anna de Vries', pin_required: true, heeft_pin: false });
    const page = await openApp(browser, sd, { viewport: { width: 1280, height: 860 } });
    await wachtOpRoute(page, 'werkdag');
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Verbonden in de praktijk');
    assert.equal(await page.getAttribute('.avatar-knop', 'aria-label'), 'Gebruikersmenu van Anna de Vries');
    assert.equal(await page.textContent('.avatar-knop'), 'AD');
    assert.match(await page.textContent('.toasts'), /Stel er een in via Instellingen › Vergrendeling\./);
    await page.click('.avatar-knop');
    const items = await page.$$eval('.uitklap [role="menuitem"]', (l) => l.map((e) => e.textContent));
    assert.deepEqual(items, ['Instellingen', 'Dit apparaat ontkoppelen'], 'no lock item without a PIN');
    await schermafdruk(page, 'medewerker-werkdag-menu');
    await contrast(page, 'employee shell with menu');
    await page.keyboard.press('Escape');
    await page.setViewportSize({ width: 899, height: 800 });
    assert.equal(await page.isVisible('.topnav a'), false);
    await page.click('.menu-knop');
    assert.equal(await page.isVisible('.topnav a'), true);
    assert.equal(await page.getAttribute('.menu-knop', 'aria-label'), 'Menu sluiten');
    await schermafdruk(page, 'medewerker-compact-menu');
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('menu-knop')), true);
    await page.close();

    await zetMe({ role: 'beheerder', name: 'Bram Beheer', organisatie: 'Praktijk De Linde' });
    const beheer = await openApp(browser, sd, { viewport: { width: 1280, height: 860 } });
    await wachtOpRoute(beheer, 'overzicht');
    assert.equal(await beheer.textContent('.merk .sub'), 'Beheer · Praktijk De Linde');
    await beheer.evaluate(async () => (await import('/app.js')).ga('medewerkers'));
    await wachtOpRoute(beheer, 'medewerkers');
    assert.equal(await beheer.getAttribute('.zijnav a[data-route="medewerkers"]', 'aria-current'), 'page');
    await schermafdruk(beheer, 'beheer-shell');
    await contrast(beheer, 'administrator shell');
    await beheer.setViewportSize({ width: 800, height: 800 });
    await beheer.click('.menu-knop');
    await beheer.waitForFunction(() => document.querySelector('.zijbalk').classList.contains('open'));
    assert.equal(await beheer.isVisible('.zijbalk-achter'), true);
    await beheer.waitForTimeout(250);
    await schermafdruk(beheer, 'beheer-lade-open');
    await beheer.keyboard.press('Escape');
    assert.equal(await beheer.isVisible('.zijbalk-achter'), false);
    assert.equal(await beheer.evaluate(() => document.activeElement.classList.contains('menu-knop')), true);
    assert.deepEqual(beheer.fouten, []);
    await beheer.close();
  });

  test('sign-out from the user menu: confirmation, failure told, success reloads to pairing', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, antwoorden: { unpair: { reeks: [{ fout: 'kan niet' }, { waarde: null }] } } });
    await wachtOpRoute(page, 'werkdag');
    const ontkoppel = async () => {
      await page.click('.avatar-knop');
      await page.click('.uitklap [role="menuitem"].gevaar');
      await page.waitForSelector('.dialoog');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annuleren');
      await page.click('.dialoog .knop.gevaar');
    };
    await ontkoppel();
    await page.waitForSelector('.toast.fout');
    assert.match(await page.textContent('.toast.fout'), /Ontkoppelen is niet gelukt — de koppeling is nog actief/);
    await page.evaluate(() => window.__nepBrug.zet('is_paired', { waarde: false }));
    await ontkoppel();
    await page.waitForFunction(() => /Verbind met je organisatie\./.test(document.body.textContent));
    await page.close();
  });
  test('pairing again after unpairing opens "Mijn werkdag", never the previous pairing\'s last conversation', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, hash: '#/gesprekken',
      antwoorden: { unpair: { waarde: null }, pair: { waarde: { user_id: 42, base_url: 'https://dorv.praktijk:8443', device_name: 'Laptop', route: 'LAN' } } },
    });
    await wachtOpRoute(page, 'gesprekken');
    await page.evaluate(() => window.__nepBrug.zet('is_paired', { waarde: false }));
    await page.click('.avatar-knop');
    await page.click('.uitklap [role="menuitem"].gevaar');
    await page.click('.dialoog .knop.gevaar');
    await page.waitForSelector('#koppelbericht');
    await page.click('.koppel-vorm .link-knop[data-rol="handmatig"]');
    await page.fill('#h-adres', 'https://dorv.praktijk:8443');
    await page.fill('#h-code', '482913');
    await page.fill('#h-cg', 'A1B2C3D4E5F6A7B8C9D0');
    await page.evaluate(() => window.__nepBrug.zet('is_paired', { waarde: true }));
    await page.click('.koppel-vorm [type="submit"]');
    await page.waitForSelector('.koppel-midden > .knop.primair');
    await page.click('.koppel-midden > .knop.primair');
    await page.waitForFunction(() => document.querySelector('#main')?.dataset.route);
    assert.equal(await page.evaluate(() => document.querySelector('#main').dataset.route), 'werkdag');
    assert.equal(await page.evaluate(() => location.hash), '#/werkdag');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('connection state and events', () => {
  test('browser: stream up, a job event, stream down and back on the schedule', async () => {
    await zetMe({ role: 'medewerker' });
    const page = await openApp(browser, sd, { klok: true });
    await wachtOpRoute(page, 'werkdag');
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Verbonden in de praktijk');
    const log = await sd.log();
    assert.ok(log.some((r) => r.path === '/api/v1/events' && /^[0-9a-f]{32}$/.test(r.query.ticket ?? '')), 'opened with a ticket');
    assert.ok(!log.some((r) => r.path === '/api/v1/events' && r.query.token), 'the token never in a URL');
    await duw('job', { state: 'klaar', conversation_id: 12, title: 'Intake <b>Jan</b>' });
    await page.waitForSelector('.toast');
    assert.equal(await page.textContent('.toast'), 'Je verslag van Intake <b>Jan</b> staat klaar om na te kijken.');
    await sd.controle('POST', '/web/events/close');
    await page.waitForSelector('#balken .melding');
    assert.equal(await status(page), 'Geen verbinding met de Dorv');
    assert.match(await page.textContent('#balken'), /Laat dit venster open: wat nog niet naar de Dorv is verstuurd, staat alleen hier\./);
    await schermafdruk(page, 'browser-niet-verbonden');
    await contrast(page, 'not connected bar');
    await page.clock.runFor(5100);
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Verbonden in de praktijk');
    assert.equal(await page.$('#balken .melding'), null);
    assert.equal((await sd.controle('GET', '/web/events')).open, 1, 'one stream only');
    await page.close();
  });

  test('desktop: through the proxy, the probe decides the route; an older Dorv without tickets', async () => {
    await sd.fout({ method: 'POST', pathPattern: '/p/:t/api/v1/events/ticket', responses: [{ status: 405, body: { detail: 'Method Not Allowed' }, headers: CORS }] });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true });
    await wachtOpRoute(page, 'werkdag');
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Verbonden in de praktijk');
    const stroom = (await sd.log()).find((r) => r.path.endsWith('/api/v1/events'));
    assert.equal(stroom.path.startsWith('/p/'), true);
    assert.deepEqual(stroom.query, { token: '' }, 'the page has no token; the proxy adds it');
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: true, route: 'relay' } });
    await page.clock.runFor(15000);
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Verbonden op afstand');
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
    await page.clock.runFor(15000);
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Geen verbinding met de Dorv');
    assert.match(await page.textContent('#balken'), /Opnemen kan gewoon; versturen gebeurt vanzelf/);
    const journaal = await page.evaluate(() => window.__nepBrug.journaal.map((j) => j.cmd));
    assert.deepEqual(journaal.slice(0, 3), ['is_paired', 'proxy_base', 'toggle_shortcut']);
    await page.close();
  });

  test('desktop native events: recovered recordings, the shortcut, a revoked pairing', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, antwoorden: { unpair: { fout: 'Morquel draait al in een ander venster.' } } });
    await wachtOpRoute(page, 'werkdag');
    await page.evaluate(() => window.__nepBrug.emit('morquel://recovered-recordings', 2));
    await page.waitForSelector('.toast');
    assert.equal(await page.textContent('.toast'), '2 opname(s) hersteld na een herstart — ze worden vanzelf verstuurd.');
    await page.evaluate(() => window.__nepBrug.emit('morquel://toggle-recording', null));
    await wachtOpRoute(page, 'voorbereiden');
    await page.evaluate(() => window.__nepBrug.emit('morquel://pairing-revoked', null));
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Koppeling ingetrokken');
    assert.match(await page.textContent('.toasts'), /De koppeling is ingetrokken door de beheerder/);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('morquel.ingetrokken')), '1');
    await page.close();
  });
});

describe('revoked pairing', () => {
  test('desktop: a 401 with a failing unpair shows what to do and never reloads', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, antwoorden: { unpair: { fout: 'Morquel draait al. Gebruik het venster dat al open is.' } } });
    await wachtOpRoute(page, 'werkdag');
    await page.evaluate(() => { window.geladen = 'eerste'; });
    await sd.controle('PATCH', '/state', { tokens: ['iets-anders'] });
    await page.evaluate(async () => {
      const { api } = await import('/api.js');
      await Promise.allSettled([api.get('/api/v1/me'), api.get('/api/v1/conversations'), api.get('/api/v1/me')]);
    });
    await page.waitForFunction(() => /Ontkoppelen is niet gelukt/.test(document.body.textContent));
    await page.waitForTimeout(300);
    assert.equal(await page.evaluate(() => window.geladen), 'eerste', 'no reload');
    assert.equal(await page.evaluate(() => window.__nepBrug.aanroepen('unpair').length), 1, 'one sign-out for three 401s');
    assert.match(await page.textContent('body'), /Morquel draait al/);
    await schermafdruk(page, 'ontkoppelen-mislukt');
    await contrast(page, 'unpairing failed');
    await page.close();
  });

  test('desktop: a recording still running is stopped before the sign-out, by the event and by a 401', async () => {
    const antwoorden = {
      unpair: { fout: 'Morquel draait al in een ander venster.' },
      recording_status: {
        tot: 'stop_recording',
        eerst: { waarde: { recording: true, paused: false, local_id: 'opn-1', elapsed_sec: 12, pending: 0 } },
        daarna: { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 1 } },
      },
      stop_recording: { waarde: { local_id: 'opn-1' } },
    };
    const wegen = [
      ['native event', (page) => page.evaluate(() => window.__nepBrug.emit('morquel://pairing-revoked', null))],
      ['401', async (page) => {
        await sd.controle('PATCH', '/state', { tokens: ['iets-anders'] });
        await page.evaluate(async () => { const { api } = await import('/api.js'); await api.get('/api/v1/me').catch(() => {}); });
      }],
    ];
    for (const [naam, trekIn] of wegen) {
      await sd.reset();
      const page = await openApp(browser, sd, { setting: 'desktop', statisch, antwoorden });
      // The running recording takes the page back to its screen.
      await wachtOpRoute(page, 'opname');
      await page.evaluate(() => window.__nepBrug.journaal.splice(0));
      await trekIn(page);
      await page.waitForFunction(() => window.__nepBrug.aanroepen('unpair').length === 1);
      const volgorde = await page.evaluate(() => window.__nepBrug.journaal.map((j) => j.cmd).filter((c) => ['recording_status', 'stop_recording', 'unpair'].includes(c)));
      // The meter keeps asking for the status while the screen shows, also after
      // the failed unpair: what counts is the order of the stop and the unpair.
      const stop = volgorde.indexOf('stop_recording');
      assert.ok(stop >= 0, `${naam}: ${volgorde.join(', ')}`);
      assert.ok(volgorde.indexOf('unpair') > stop, `${naam}: ${volgorde.join(', ')}`);
      assert.equal(volgorde.filter((c) => c === 'stop_recording').length, 1, naam);
      if (naam === 'native event') {
        // The screen follows the stop: the saved audio is told, the clock no longer counts.
        await page.waitForFunction(() => location.hash === '#/werkdag');
        assert.ok((await page.$$eval('.toast', (l) => l.map((t) => t.textContent))).includes('Je gesprek is veilig op dit apparaat opgeslagen en wordt naar de Dorv verstuurd.'), naam);
      }
      await page.close();
    }
  });

  test('browser: a revoked token reloads once into the not-paired state', async () => {
    const page = await openApp(browser, sd, {});
    await wachtOpRoute(page, 'werkdag');
    await sd.controle('PATCH', '/state', { tokens: ['iets-anders'] });
    await page.evaluate(async () => { (await import('/api.js')).api.get('/api/v1/me').catch(() => {}); });
    await page.waitForFunction(() => /Verbind met je organisatie\./.test(document.body.textContent));
    assert.match(await page.textContent('.koppel-midden'), /De koppeling van dit apparaat is ingetrokken\./);
    assert.equal(await page.evaluate(() => sessionStorage.getItem('morquel.ingetrokken')), null, 'read once');
    assert.equal(await page.evaluate(() => localStorage.getItem('morquel.token')), null);
    await page.close();
  });
});

describe('screen lock', () => {
  test('locked at boot, the Dorv checks the PIN, inactivity locks again', async () => {
    await zetMe({ role: 'medewerker', pin_required: true, heeft_pin: true, organisatie: 'Praktijk De Linde' });
    const page = await openApp(browser, sd, { klok: true });
    await page.waitForSelector('.lock-scherm');
    assert.equal(await page.isVisible('#app'), false);
    assert.equal(await page.textContent('.lock-kaart h1'), 'Welkom terug, Anna');
    await page.waitForFunction(() => /Verbonden met Praktijk De Linde/.test(document.querySelector('.verbinding-regel').textContent));
    await schermafdruk(page, 'vergrendeld');
    await contrast(page, 'lock screen');
    await page.fill('#lock-pin', '4321');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.querySelector('#lock-pin-fout').hidden);
    assert.equal(await page.textContent('#lock-pin-fout'), 'Onjuiste pincode. Je kunt het nog 4 keer proberen.');
    await schermafdruk(page, 'vergrendeld-fout');
    await page.click('[data-rol="vergeten"]');
    await page.waitForSelector('.blad-achter.lock-hulp');
    await schermafdruk(page, 'vergrendeld-hulp');
    await page.click('.blad-achter [data-rol="sluit"]');
    await page.fill('#lock-pin', '1234');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.lock-scherm', { state: 'detached' });
    await wachtOpRoute(page, 'werkdag');
    assert.equal(await page.isVisible('#app'), true);
    await page.clock.runFor(9 * 60 * 1000);
    await page.evaluate(() => { window.raderen = 0; document.addEventListener('wheel', () => { window.raderen += 1; }, { passive: true }); });
    await page.mouse.move(400, 400);
    await page.mouse.wheel(0, 100);
    // Only advance the clock once the page has really seen the wheel turn.
    await page.waitForFunction(() => window.raderen > 0);
    await page.clock.runFor(9 * 60 * 1000);
    assert.equal(await page.$('.lock-scherm'), null, 'a wheel turn postponed the lock');
    await page.clock.runFor(60 * 1000 + 100);
    await page.waitForSelector('.lock-scherm');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('reconnect screen', () => {
  test('paired but the Dorv does not answer: diagnosis, waiting recordings, boots again after 10 s', async () => {
    const page = await opHetHerverbindScherm(1, { antwoorden: { list_pending: { waarde: [{ local_id: '1' }, { local_id: '2' }] } } });
    await page.waitForSelector('.diagnose .diag-regel >> nth=2');
    const regels = await page.$$eval('.diag-regel', (l) => l.map((e) => e.textContent));
    assert.deepEqual(regels, [
      'Dit apparaat heeft netwerk.',
      'De Dorv reageert niet (in de praktijk én op afstand geprobeerd). Staat de Dorv-Mac aan? Kijk naar het Morquel-icoon in de menubalk van die Mac.',
      '2 opnames staan hier veilig versleuteld opgeslagen en worden vanzelf verstuurd zodra de Dorv terug is.',
    ]);
    assert.match(await page.textContent('#main'), /je hoeft niet opnieuw te koppelen/);
    await schermafdruk(page, 'herverbinden');
    await contrast(page, 'reconnect screen');
    await page.clock.runFor(10000);
    await wachtOpRoute(page, 'werkdag');
    await page.close();
  });

  test('a retry that fails again keeps the screen: the open section, the focus and the unpair question stay', async () => {
    const page = await opHetHerverbindScherm(2);
    await page.waitForSelector('.diagnose .diag-regel >> nth=1');
    await page.evaluate(() => { document.querySelector('#main').dataset.gemerkt = 'ja'; });
    await page.click('.instelling-details summary');
    await page.focus('.instelling-details .knop.gevaar');
    await page.clock.runFor(10000);
    while ((await meVragen()) < 2) await new Promise((r) => setTimeout(r, 20));
    await page.waitForSelector('.diagnose');
    assert.equal(await page.$eval('#main', (m) => m.dataset.gemerkt), 'ja', 'the same screen');
    assert.equal(await page.$eval('.instelling-details', (d) => d.open), true, '"Geavanceerd" stays open');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Dit apparaat ontkoppelen');

    await page.click('.instelling-details .knop.gevaar');
    await page.waitForSelector('.dialoog');
    await page.clock.runFor(10000);
    assert.equal(await meVragen(), 2, 'no retry under an open question');
    assert.equal(await page.$eval('#main', (m) => m.dataset.gemerkt), 'ja');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.dialoog'));
    await page.clock.runFor(10000);
    await wachtOpRoute(page, 'werkdag');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('reconnect screen, attempt after attempt', () => {
  test('each retry asks the diagnosis again; the button waits for its attempt and says when it failed', async () => {
    const page = await opHetHerverbindScherm(3);
    const dorvRegel = () => page.$eval('.diagnose .diag-regel:nth-child(2)', (e) => e.textContent);
    await page.waitForSelector('.diagnose .diag-regel >> nth=1');
    assert.match(await dorvRegel(), /^De Dorv reageert niet/);
    // The Dorv answers the probe again, but the boot still fails: the line follows.
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: true, route: 'lokaal' } });
    await page.clock.runFor(10000);
    while ((await meVragen()) < 2) await new Promise((r) => setTimeout(r, 20));
    await page.waitForFunction(() => document.querySelector('.diagnose .diag-regel:nth-child(2)')?.textContent === 'De Dorv reageert weer — je bent zo terug.');
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
    const uitgeschakeld = await page.evaluate(() => {
      const knop = document.querySelector('.toestand .knop');
      knop.click();
      knop.click();
      return knop.getAttribute('aria-disabled');
    });
    assert.equal(uitgeschakeld, 'true', 'marked unavailable while its attempt runs');
    await page.waitForFunction(() => /Opnieuw verbinden lukte niet/.test(document.querySelector('.herverbind-uitslag')?.textContent ?? ''));
    assert.equal(await meVragen(), 3);
    assert.equal(await page.getAttribute('.toestand .knop', 'aria-disabled'), null);
    await page.waitForFunction(() => /^De Dorv reageert niet/.test(document.querySelector('.diagnose .diag-regel:nth-child(2)')?.textContent ?? ''));
    assert.equal(await page.$$eval('.diagnose .diag-regel', (l) => l.length), 2, 'refilled, not added to');
    await page.clock.runFor(10000);
    await wachtOpRoute(page, 'werkdag');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('the keyboard focus stays on "Opnieuw verbinden" during and after an attempt, by the timer and by Enter', async () => {
    const page = await opHetHerverbindScherm(3);
    await page.waitForSelector('.diagnose .diag-regel >> nth=1');
    // Where the focus is each time the button is marked or unmarked.
    await page.evaluate(() => {
      const knop = document.querySelector('.toestand .knop');
      window.focusBijWissel = [];
      new MutationObserver(() => window.focusBijWissel.push(document.activeElement === knop))
        .observe(knop, { attributes: true, attributeFilter: ['disabled', 'aria-disabled'] });
    });
    while (await page.evaluate(() => document.activeElement?.textContent) !== 'Opnieuw verbinden') await page.keyboard.press('Tab');
    const opKnop = () => page.evaluate(() => document.activeElement === document.querySelector('.toestand .knop'));
    const klaar = () => page.waitForFunction(() => {
      const k = document.querySelector('.toestand .knop');
      return !k.disabled && k.getAttribute('aria-disabled') !== 'true';
    });

    await page.clock.runFor(10000);
    while ((await meVragen()) < 2) await new Promise((r) => setTimeout(r, 20));
    await klaar();
    assert.equal(await opKnop(), true, 'after the timer\'s attempt');

    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /Opnieuw verbinden lukte niet/.test(document.querySelector('.herverbind-uitslag')?.textContent ?? ''));
    await klaar();
    assert.equal(await meVragen(), 3);
    assert.equal(await opKnop(), true, 'after the user\'s own attempt');
    const wissels = await page.evaluate(() => window.focusBijWissel);
    assert.ok(wissels.length >= 4, `the button was marked and unmarked at both attempts (${wissels.length})`);
    assert.deepEqual(wissels.filter((f) => !f), [], 'the focus never left the button during an attempt');
    await page.close();
  });
});

describe('server events and the shortcut', () => {
  test('a job event re-renders only the conversation it names, compared as text', async () => {
    const page = await openApp(browser, sd, { hash: '#/gesprek/12' });
    await wachtOpRoute(page, 'gesprek');
    await page.evaluate(async () => {
      const app = await import('/app.js');
      window.renders = [];
      app.MEDEWERKER_ROUTES.gesprek = { scherm: async (main, ctx, id) => { window.renders.push(id); main.textContent = `Gesprek ${id}`; } };
      await app.render();
    });
    await page.waitForFunction(() => window.renders.length === 1);
    await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1').textContent === 'Verbonden in de praktijk');
    const gevallen = [
      // event data, renders expected afterwards
      [{ state: 'klaar', conversation_id: 12 }, 2],
      [{ state: 'transcript_klaar', conversation_id: '12' }, 3],
      [{ state: 'bezig', conversation_id: 12 }, 3],
      [{ state: 'klaar', conversation_id: 13, title: 'Evaluatie Piet' }, 3],
      [{ state: 'klaar' }, 3],
    ];
    // A render that must come is waited for; one that must not come shows up
    // at the latest as one too many at the next expected render.
    let vorige = 1;
    for (const [data, verwacht] of gevallen) {
      await duw('job', data);
      if (verwacht > vorige) await page.waitForFunction((n) => window.renders.length >= n, verwacht);
      else await page.waitForTimeout(150);
      assert.equal(await page.evaluate(() => window.renders.length), verwacht, JSON.stringify(data));
      vorige = verwacht;
    }
    assert.match(await page.textContent('.toasts'), /Je verslag van Evaluatie Piet staat klaar om na te kijken\./);
    await page.close();
  });

  test('the shortcut in display form, on a Mac and elsewhere', async () => {
    const page = await browser.nieuwePagina();
    await page.goto(`${sd.url}/logo.svg`);
    const uit = await page.evaluate(async () => {
      const { sneltoetsWeergave } = await import('/app.js');
      const vorm = (platform) => {
        Object.defineProperty(navigator, 'platform', { value: platform, configurable: true });
        return ['CmdOrCtrl+Shift+R', 'Alt+Shift+K', '', null].map(sneltoetsWeergave);
      };
      return { linux: vorm('Linux x86_64'), mac: vorm('MacIntel') };
    });
    assert.deepEqual(uit.linux, ['Ctrl+Shift+R', 'Alt+Shift+K', null, null]);
    assert.deepEqual(uit.mac, ['⌘⇧R', '⌥⇧K', null, null]);
    await page.close();
  });
});

describe('page-level guards', () => {
  test('desktop: F5 and Ctrl+R never reload, the context menu only in fields', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch });
    await wachtOpRoute(page, 'werkdag');
    await page.evaluate(() => { window.nogDezelfde = true; document.body.insertAdjacentHTML('beforeend', '<input id="veldje">'); });
    const gevallen = [['F5', true], ['Control+r', true], ['Control+Shift+R', true], ['Control+Alt+r', false]];
    for (const [toets, geslikt] of gevallen) {
      const voorkomen = await page.evaluate((t) => new Promise((r) => {
        const ev = new KeyboardEvent('keydown', { key: t.endsWith('F5') ? 'F5' : t.at(-1), ctrlKey: t.includes('Control'), altKey: t.includes('Alt'), shiftKey: t.includes('Shift'), bubbles: true, cancelable: true });
        document.getElementById('veldje').dispatchEvent(ev);
        r(ev.defaultPrevented);
      }), toets);
      assert.equal(voorkomen, geslikt, toets);
    }
    await page.keyboard.press('F5');
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.nogDezelfde), true, 'not reloaded');
    const menu = await page.evaluate(() => ['#main', '#veldje'].map((s) => {
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.querySelector(s).dispatchEvent(ev);
      return ev.defaultPrevented;
    }));
    assert.deepEqual(menu, [true, false]);
    await page.close();
  });

  test('browser: leaving asks only while a recording runs', async () => {
    const page = await openApp(browser, sd, {});
    await wachtOpRoute(page, 'werkdag');
    const vraagt = () => page.evaluate(() => {
      const ev = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(ev);
      return ev.defaultPrevented;
    });
    assert.equal(await vraagt(), false);
    await page.evaluate(async () => { (await import('/app.js')).opnameBron.opnameLoopt = () => true; });
    assert.equal(await vraagt(), true);
    await page.close();
  });
});
