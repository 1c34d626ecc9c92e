// The real interface in Chromium against the stand-in Dorv: boot, the router
// and its locks. The shells, the connection state with the event stream, the
// screen lock, the revoked pairing and the reconnect screen are in
// app-state.test.js (a file of their own, so the two run side by side).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { schermafdruk } from './support/browser.js';
import { sd, statisch, browser, sharePeers, zetMe } from './support/shared-peers.js';
import { openApp, wachtOpRoute, contrast } from './support/app-page.js';

sharePeers();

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
