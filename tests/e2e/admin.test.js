// The administrator's screens in Chromium against the stand-in Dorv: the
// role tables that keep employees out, the overview's states, inviting and
// revoking. The policy, template, activity-log, dictionary and version screens
// are in admin-settings.test.js (a file of their own, so the two run side by side).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { schermafdruk } from './support/browser.js';
import { sd, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute, contrast } from './support/app-page.js';
import { alsBeheerder, admin, XSS, geenInjectie, verzoeken } from './support/admin-page.js';

sharePeers();
alsBeheerder();

describe('role tables', () => {
  test('an employee opening an administrator route is routed away', async () => {
    await sd.controle('PUT', '/web/me', { role: 'medewerker' });
    for (const hash of ['#/beheer/activiteiten', '#/beheer/medewerkers', '#/activiteiten', '#/sjablonen']) {
      await sd.controle('DELETE', '/log');
      const page = await openApp(browser, sd, { hash });
      await wachtOpRoute(page, 'werkdag');
      assert.equal(await page.evaluate(() => location.hash), '#/werkdag', hash);
      const beheer = (await sd.log()).filter((r) => r.path.startsWith('/api/v1/admin/'));
      assert.deepEqual(beheer.map((r) => r.path), [], `${hash}: no administrator request`);
      await page.close();
    }
  });
});

describe('overview', () => {
  test('queue, back-up and update states; priority and update now', async () => {
    await admin({
      status: {
        storage_warn: true, storage_free: '9 GB', version: '2.3.0', backup: null,
        queue: [{ id: 1, owner: XSS, state: 'verwerken' }, { id: 2, owner: 'Bram', state: 'wachten' }, { id: 3, owner: 'Cas', state: 'wachten' }, { id: 4, owner: 'Dirk', state: 'wachten' }],
        update: { versie: '2.3.0', automatisch: true, laatste_update: { van: '2.3.0', naar: '2.4.0', status: 'teruggedraaid', reden: 'gezondheidscheck faalde' }, handmatig: { bezig: false } },
        opdracht_op_afstand: { toegestaan: false },
      },
      policies: { audio_retention: 'days', audio_retention_days: 30 },
    });
    const page = await openApp(browser, sd, { hash: '#/beheer/overzicht' });
    await wachtOpRoute(page, 'overzicht');
    await page.waitForSelector('.kerncijfers');
    const tekst = await page.textContent('#main');
    for (const t of ['De Dorv vraagt aandacht.', ' · versie 2.3.0', 'De schijf van de Dorv raakt vol (nog 9 GB vrij). Zie Verbinding of het Morquel-icoon',
      'Laatste back-upNog niet gemaakt', 'Audio gewist30 dagen na de opname', 'Update naar 2.4.0 is teruggedraaid; Morquel draait door op 2.3.0.',
      'Reden: gezondheidscheck faalde', 'Opdrachten op afstand staan uit; Morquel kan deze Dorv niets op afstand laten doen.',
      'Verslag wordt gemaakt', 'Wacht op verwerking', 'Wacht op verwerking (2e in de rij)', 'Wacht op verwerking (3e in de rij)']) {
      assert.ok(tekst.includes(t), `overview shows "${t}"`);
    }
    assert.equal(await page.getAttribute('.kerncijfers [title]', 'title'), 'De opname wordt 30 dagen na de opname gewist, ook als het verslag nog niet is goedgekeurd.');
    await geenInjectie(page, 'overview');
    await schermafdruk(page, 'beheer-overzicht');
    await contrast(page, 'overview');

    // Priority for the third job: its id goes into the path.
    await page.click('tbody tr:nth-child(3) .link-knop');
    await page.waitForSelector('.toast');
    assert.equal(await page.textContent('.toast'), 'Deze verwerking krijgt voorrang.');
    assert.equal((await verzoeken('/api/v1/admin/jobs/3/prioritize', 'POST')).length, 1);
    await page.waitForFunction(() => document.querySelector('tbody tr:nth-child(2) td')?.textContent === 'Cas');

    await admin({ updateNu: { uitkomst: 'geen_update' } });
    await page.click('.ov-bijwerken .knop');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog h2'), 'Morquel nu bijwerken?');
    await page.click('.dialoog .knop.primair');
    await page.waitForFunction(() => /Morquel is bij\./.test(document.querySelector('.ov-bijwerken').textContent));
    assert.equal(await page.isEnabled('.ov-bijwerken .knop'), true, 'the other outcomes enable the button again');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('an update seen running when the screen opened: its end reloads the overview at the next look', async () => {
    const update = (bezig) => ({ versie: '2.3.0', laatste_poging: { uitkomst: 'check_mislukt', moment: '2026-01-01T04:15:00Z' }, handmatig: { bezig } });
    await admin({ status: { version: '2.3.0', storage_free: '1 TB', queue: [], update: update(true) } });
    const page = await openApp(browser, sd, { hash: '#/beheer/overzicht', klok: true });
    await page.waitForFunction(() => /Bijwerken loopt… De Dorv is onderweg/.test(document.querySelector('#main')?.textContent));
    await admin({ status: { version: '2.3.0', storage_free: '1 TB', queue: [], update: update(false) } });
    await page.clock.runFor(5000);
    await page.waitForFunction(() => document.querySelector('.kerncijfers') && !/onderweg een paar minuten/.test(document.querySelector('#main')?.textContent));
    assert.doesNotMatch(await page.textContent('#main'), /Bijwerken loopt/);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('no update button while busy or without the update-now route; failing side requests only remove their parts', async () => {
    const gevallen = [
      ['busy, older Dorv without connection route', 404, { versie: '2.3.0', laatste_poging: { uitkomst: 'check_mislukt', moment: '2026-01-01T04:15:00Z' }, handmatig: { bezig: true } }, /Bijwerken loopt… De Dorv is onderweg/],
      ['no update-now route, connection failing', 500, { versie: '2.3.0', laatste_poging: { uitkomst: 'check_mislukt', moment: '2026-01-01T04:15:00Z' } }, /de Dorv kon de updateserver niet bereiken\./],
    ];
    for (const [naam, verbindingStatus, update, verwacht] of gevallen) {
      await admin({ status: { version: '2.3.0', storage_free: '1 TB', queue: [], update }, verbindingStatus });
      await sd.fout({ method: 'GET', path: '/api/v1/admin/policies', responses: [{ status: 500, body: { detail: 'kapot' } }] });
      const page = await openApp(browser, sd, { hash: '#/beheer/overzicht' });
      await page.waitForSelector('.kerncijfers');
      assert.match(await page.textContent('#main'), verwacht, naam);
      assert.equal(await page.$('.ov-bijwerken button'), null, `${naam}: no "Nu bijwerken"`);
      assert.doesNotMatch(await page.textContent('.kerncijfers'), /Laatste back-up/, `${naam}: no back-up figure`);
      assert.deepEqual(await page.$$eval('.kerncijfers > div > .hulp', (l) => l.map((e) => e.textContent)), ['Opslag vrij'], `${naam}: the failed requests' figures are left out`);
      assert.match(await page.textContent('#main'), /De Dorv werkt normaal\./, naam);
      assert.match(await page.textContent('#main'), /Er wordt op dit moment niets verwerkt\./, naam);
      await page.close();
    }
  });
});

describe('employees', () => {
  const gebruikers = [
    { id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, conversations: 0, devices: [{ id: 11, name: 'Testlaptop', platform: 'macos', last_seen: null, revoked_at: null }] },
    { id: 2, name: `Bram ${XSS}`, role: 'medewerker', active: true, conversations: 2, devices: [{ id: 21, name: `Laptop ${XSS}`, platform: 'windows', last_seen: new Date().toISOString(), revoked_at: null }] },
    { id: 3, name: 'Cas Jansen', role: 'medewerker', active: true, conversations: 0, devices: [] },
  ];

  test('invite: one code for a double click, countdown from the Dorv\'s answer, the pairing message', async () => {
    await admin({ users: gebruikers, verbinding: { lan: { host: 'dorv.praktijk', poort: 8443, tls: true }, relay_url: 'https://relay.example/abc', tunnel: { actief: true } } });
    // The connection answer comes late: the code's validity must not start after it.
    await sd.fout({ method: 'GET', path: '/api/v1/admin/verbinding', responses: [{ delayMs: 2500 }] });
    const page = await openApp(browser, sd, { hash: '#/beheer/medewerkers', klok: true });
    await page.evaluate(() => {
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (t) => { window.geplakt = t; } }, configurable: true });
    });
    await page.waitForSelector('.mw-rij');
    await page.click('.mw-rij[data-id="3"]');
    assert.equal(await page.$$eval('.mw-acties button', (l) => l.map((b) => b.textContent.trim())).then((t) => t.join('|')), 'Apparaat koppelen|Pincode|Verwijderen');
    await page.evaluate(() => { const b = document.querySelector('.mw-acties .knop.primair'); b.click(); b.click(); });
    await page.waitForSelector('.koppel-paneel');
    const eerste = await page.textContent('.kp-aftel');
    assert.match(eerste, /^Nog 09:5[0-8] geldig$/, `countdown runs from the pair/start answer (${eerste})`);
    assert.equal((await verzoeken('/api/v1/pair/start', 'POST')).length, 1, 'one code for a double click');
    assert.equal(await page.textContent('.koppelcode .kp-code'), '000 042');
    // Screen readers skip a label on a plain paragraph: the code carries its name as text.
    assert.equal(await page.textContent('.koppelcode'), 'Koppelcode 000 042');
    assert.equal(await page.$eval('.koppelcode', (p) => p.hasAttribute('aria-label')), false);
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Kopieer koppelbericht');
    assert.equal(await page.$eval('.mw-rij[data-id="3"]', (r) => r.classList.contains('gekozen')), true);
    await schermafdruk(page, 'beheer-koppelen');
    await contrast(page, 'pairing panel');

    await page.clock.fastForward(9 * 60000 + 25000);
    await page.click('[data-rol="kopieer"]');
    await page.waitForFunction(() => typeof window.geplakt === 'string');
    const bericht = await page.evaluate(() => window.geplakt);
    assert.match(bericht, /^Koppel je apparaat aan Morquel \(Cas Jansen\):\n/);
    assert.match(bericht, /2\. Adres van de Dorv — in het pand: https:\/\/dorv\.praktijk:8443\n/);
    assert.match(bericht, /Op een andere locatie of thuis: https:\/\/relay\.example\/abc/);
    assert.match(bericht, /3\. Koppelcode: 000 042 \(nog 1 minuten geldig\)/);
    assert.match(bericht, /4\. Controlegetal \(vraagt de desktop-app om\): A1B2C-3D4E5-F6A7B-8C9D0/);
    assert.equal(await page.textContent('.kp-gekopieerd'), 'Koppelbericht gekopieerd — deel het met Cas.');
    await page.clock.fastForward(40000);
    await page.waitForFunction(() => document.querySelector('.kp-aftel').textContent === 'Deze code is verlopen — maak een nieuwe.');
    assert.equal(await page.isDisabled('[data-rol="kopieer"]'), true);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('revoke a device, protected rows, names as text', async () => {
    await admin({ users: gebruikers });
    const page = await openApp(browser, sd, { hash: '#/beheer/medewerkers' });
    await page.waitForSelector('.mw-rij');
    await page.click('.mw-rij[data-id="1"]');
    assert.deepEqual(await page.$$eval('.mw-acties button', (l) => l.map((b) => b.textContent.trim())), ['Apparaat koppelen', 'Pincode'], 'the signed-in administrator is protected');
    await page.click('.mw-rij[data-id="2"]');
    assert.match(await page.textContent('.mw-item:nth-child(2) .mw-acties'), /Archiveren/);
    await page.click('.mw-item:nth-child(2) .mw-apparaat button');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog-tekst'),
      `Het apparaat "Laptop ${XSS}" van Bram ${XSS} intrekken? Dat apparaat kan daarna niets meer versturen of ophalen; opnieuw koppelen kan met een nieuw koppelbericht.`);
    await geenInjectie(page, 'revoke confirmation');
    await page.click('.dialoog .knop.gevaar');
    await page.waitForSelector('.toast');
    assert.equal(await page.textContent('.toast'), 'Apparaat ingetrokken.');
    assert.equal((await verzoeken('/api/v1/admin/devices/21/revoke', 'POST')).length, 1);
    await page.waitForFunction(() => document.querySelector('.mw-rij[data-id="2"] .mw-aantal').textContent === '0 apparaten');
    assert.equal(await page.getAttribute('.mw-rij[data-id="2"]', 'aria-expanded'), 'true', 'open rows stay open after the change');
    await geenInjectie(page, 'employees');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a narrow window shows the pairing panel in a bottom sheet', async () => {
    await admin({ users: gebruikers });
    const page = await openApp(browser, sd, { hash: '#/beheer/medewerkers', viewport: { width: 1000, height: 800 } });
    await page.waitForSelector('.mw-rij');
    await page.click('.mw-rij[data-id="3"]');
    await page.click('.mw-acties .knop.primair');
    await page.waitForSelector('.blad .koppel-paneel');
    assert.equal(await page.getAttribute('.blad', 'aria-label'), 'Nieuw apparaat koppelen');
    assert.equal(await page.$('.koppel-paneel [aria-label="Paneel sluiten"]'), null, 'the sheet has its own close button');
    await page.click('.blad [data-rol="sluit"]');
    await page.waitForSelector('.blad', { state: 'detached' });
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('the overview\'s "Medewerker toevoegen" opens the add dialog; adding starts pairing', async () => {
    await admin({ users: gebruikers });
    const page = await openApp(browser, sd, { hash: '#/beheer/overzicht' });
    await page.waitForSelector('.ov-sectie.vlak .knop.primair');
    await page.click('.ov-sectie.vlak .knop.primair');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog h2'), 'Medewerker toevoegen');
    await page.click('.dialoog [data-rol="ok"]');
    assert.match(await page.textContent('.dialoog .veld-fout'), /Vul een naam in\./);
    await page.fill('.dialoog input[type="text"]', 'Dirk Dekker');
    await page.click('.dialoog [data-rol="ok"]');
    await page.waitForSelector('.koppel-paneel');
    assert.equal(await page.textContent('.koppel-paneel .sub'), 'Voor Dirk Dekker');
    const start = await verzoeken('/api/v1/pair/start', 'POST');
    assert.equal(start.length, 1);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});
