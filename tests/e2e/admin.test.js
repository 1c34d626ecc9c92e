// The administrator's screens in Chromium against the stand-in Dorv: the
// overview's states, inviting and revoking, one policy change at a time,
// reordering template sections, the activity log's filters, paging and export,
// and the role tables that keep employees out.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import AxeBuilder from '@axe-core/playwright';
import { schermafdruk } from './support/browser.js';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';

sharePeers();
beforeEach(async () => {
  await sd.controle('PUT', '/web/me', { role: 'beheerder', user_id: 1, name: 'Anna de Vries' });
});

const admin = (deel) => sd.controle('PATCH', '/web/admin', deel);
const adminStaat = () => sd.controle('GET', '/web/admin');
const XSS = '<img src=x onerror=alert(1)>';

async function contrast(page, naam) {
  const uitslag = await new AxeBuilder({ page }).withRules(['color-contrast']).analyze();
  assert.deepEqual(uitslag.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' '))), [], `contrast on ${naam}`);
}

async function geenInjectie(page, naam) {
  const vreemd = await page.evaluate(() => [...document.body.querySelectorAll('img, script, svg:not(.icon)')].map((e) => e.outerHTML));
  assert.deepEqual(vreemd, [], `${naam}: Dorv text inserted as markup`);
}

async function verzoeken(pad, methode) {
  return (await sd.log()).filter((r) => r.path === pad && (!methode || r.method === methode));
}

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
    // A code of two digits: it reads padded to six.
    await admin({ users: gebruikers, pair: { code: '042', controlegetal: 'A1B2C-3D4E5-F6A7B-8C9D0', expires_min: 10 }, verbinding: { lan: { host: 'dorv.praktijk', poort: 8443, tls: true }, relay_url: 'https://relay.example/abc', tunnel: { actief: true } } });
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

describe('retention policy', () => {
  test('one change at a time, validation without a request, a refused save goes back', async () => {
    await admin({ policies: { audio_retention: 'on_approval', language: 'xx', orphan_audio_days: 5 } });
    const page = await openApp(browser, sd, { hash: '#/beheer/bewaarbeleid' });
    await page.waitForSelector('.bb-rij select');
    const [audio, verslag, taal] = await page.$$('.bb-rij select');
    assert.deepEqual(await taal.$$eval('option', (o) => o.map((x) => x.textContent)), ['Nederlands', 'Engels', 'xx'], 'an unknown stored language shows as its code');

    // "Na een aantal dagen" with an empty days field saves nothing.
    await sd.controle('DELETE', '/log');
    await audio.selectOption('days');
    await page.waitForSelector('.bb-rij .veld-fout:not([hidden])');
    assert.match(await page.textContent('.bb-rij .veld-fout:not([hidden])'), /Vul eerst het aantal dagen in; de instelling wordt dan opgeslagen\./);
    assert.equal(await audio.inputValue(), 'on_approval', 'the select shows the stored choice');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('bb-dagen')), true);
    assert.equal(await page.getAttribute('.bb-dagen:focus', 'aria-invalid'), 'true');
    await page.fill('.bb-dagen:focus', '36501');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => /Dat is meer dan 100 jaar/.test(document.querySelector('.bb-rij .veld-fout:not([hidden])')?.textContent ?? ''));
    assert.equal((await verzoeken('/api/v1/admin/policies', 'POST')).length, 0, 'no request for invalid days');

    // A slow save: a second change meanwhile is refused and goes back. The
    // save is held in the page until the second change was tried, however
    // long a busy machine takes to get there.
    let laatGaan;
    const losgelaten = new Promise((r) => { laatGaan = r; });
    await page.route('**/api/v1/admin/policies', async (route) => {
      if (route.request().method() === 'POST') await losgelaten;
      await route.continue();
    });
    await audio.selectOption('never');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog h2'), 'Audio bewaren');
    await page.click('.dialoog .knop.gevaar');
    await page.waitForFunction(() => document.querySelector('.bb-status').textContent === 'Opslaan…');
    await taal.selectOption('en');
    assert.equal(await page.textContent('.bb-status'), 'Nog bezig met opslaan…');
    assert.equal(await taal.inputValue(), 'xx', 'the language select shows the stored language again');
    laatGaan();
    await page.waitForFunction(() => document.querySelector('.bb-status').textContent === 'Instellingen opgeslagen');
    assert.match(await page.textContent('.bb-rij .bb-waarschuwing:not([hidden])'), /Met 'Nooit' blijft de opname onbeperkt op de Dorv staan/);
    let staat = await adminStaat();
    assert.equal(staat.policies.audio_retention, 'never');
    assert.equal(staat.policies.language, 'xx');
    const posts = await verzoeken('/api/v1/admin/policies', 'POST');
    assert.equal(posts.length, 1, 'the refused change sent nothing');

    // Orphans accept 0; a refused save puts the stored value back.
    await page.fill('.bb-rij:nth-of-type(3) .bb-dagen', '0');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.querySelector('.bb-status').textContent === 'Instellingen opgeslagen');
    staat = await adminStaat();
    assert.equal(staat.policies.orphan_audio_days, 0);
    await sd.fout({ method: 'POST', path: '/api/v1/admin/policies', responses: [{ status: 400, body: { detail: 'Deze taal kent de Dorv niet.' } }] });
    await taal.selectOption('en');
    await page.waitForFunction(() => /Niet opgeslagen: Deze taal kent de Dorv niet\./.test(document.querySelector('.bb-status').textContent));
    assert.equal(await taal.inputValue(), 'xx');
    assert.equal(await verslag.inputValue(), 'onbeperkt');
    await schermafdruk(page, 'beheer-bewaarbeleid');
    await contrast(page, 'policy');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('templates', () => {
  test('drag a row onto another, keyboard reorder keeping focus, save as a new version', async () => {
    const sectie = (title) => ({ title, description: `Over ${title}`, style: 'vrij', evidence: 'samenvatten', required: false });
    await admin({ templates: { intake: { versions: [{ version: 1, updated_at: '2026-03-02T10:00:00Z', updated_by: 1, sections: [sectie('Aanleiding'), sectie('Beeld'), sectie(`Conclusie ${XSS}`)] }] } } });
    const page = await openApp(browser, sd, { hash: '#/beheer/sjablonen' });
    await page.waitForSelector('.sj-item');
    const titels = () => page.$$eval('.sj-item .sj-titel', (l) => l.map((t) => t.textContent));
    assert.equal(await page.textContent('.pagina-kop .sub'), 'Bepaal wat er in een intake terugkomt.');
    assert.equal(await page.isVisible('.sj-voet'), true);
    assert.equal(await page.isDisabled('[data-rol="opslaan"]'), true, 'clean editor: nothing to save');

    // The third row onto the lower half of the first becomes the second.
    const doel = await page.$('.sj-item:nth-child(1) .sj-rij');
    const vak = await doel.boundingBox();
    await page.dragAndDrop('.sj-item:nth-child(3) .sj-greep', '.sj-item:nth-child(1) .sj-rij', { targetPosition: { x: 200, y: vak.height - 6 } });
    assert.deepEqual(await titels(), ['Aanleiding', `Conclusie ${XSS}`, 'Beeld']);
    assert.equal(await page.textContent('[data-rol="verplaatst"]'), `Conclusie ${XSS} staat nu op plaats 2 van 3.`);
    assert.equal(await page.textContent('.sj-status'), 'Niet-opgeslagen wijzigingen');

    // The up button keeps the focus until the row reaches the top, then the row button has it.
    await page.focus('.sj-item:nth-child(3) [data-rol="op"]');
    await page.keyboard.press('Enter');
    assert.deepEqual(await titels(), ['Aanleiding', 'Beeld', `Conclusie ${XSS}`]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Beeld omhoog');
    await page.keyboard.press('Enter');
    assert.deepEqual(await titels(), ['Beeld', 'Aanleiding', `Conclusie ${XSS}`]);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.rol), 'rij');
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Beeld');
    // The example follows the place: the first section's text is the first two sentences.
    assert.match(await page.textContent('.sj-document .sec:nth-of-type(1)'), /^BeeldWe spreken over hoe de afgelopen weken/);
    await geenInjectie(page, 'templates');
    await schermafdruk(page, 'beheer-sjablonen');
    await contrast(page, 'templates');

    await page.click('[data-rol="opslaan"]');
    await page.waitForSelector('.toast');
    assert.equal(await page.textContent('.toast'), 'Sjabloon opgeslagen als versie 2.');
    const staat = await adminStaat();
    const v2 = staat.templates.intake.versions[1];
    assert.deepEqual(v2.sections.map((s) => s.title), ['Beeld', 'Aanleiding', `Conclusie ${XSS}`]);
    assert.equal(await page.isDisabled('[data-rol="opslaan"]'), true, 'clean after the fresh version');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sj-type');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a nameless section blocks saving; leaving with unsaved work asks first', async () => {
    const page = await openApp(browser, sd, { hash: '#/beheer/sjablonen' });
    await page.waitForSelector('.toestand');
    assert.match(await page.textContent('.toestand'), /Nog geen sjabloon voor dit type/);
    await page.click('.toestand .knop.primair');
    assert.equal(await page.evaluate(() => document.activeElement.id.startsWith('sj-titel-')), true);
    await page.click('[data-rol="erbij"]');
    await page.click('[data-rol="opslaan"]');
    assert.equal(await page.textContent('.sj-status'), '2 onderdelen hebben nog geen naam.');
    assert.equal(await page.getAttribute('.sj-status', 'role'), 'alert');
    assert.equal(await page.evaluate(() => document.activeElement.id.startsWith('sj-titel-')), true, 'the first erroneous name field has the focus');
    assert.equal((await verzoeken('/api/v1/templates', 'POST')).length, 0);
    await page.keyboard.type('Doel');
    assert.equal(await page.$$eval('.sj-merk', (l) => l.length), 1, 'a solved error leaves the list');
    await page.click('.zijnav a[data-route="woordenboek"]');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog h2'), 'Niet opgeslagen');
    await page.click('.dialoog .knop:not(.gevaar)');
    assert.equal(await page.evaluate(() => location.hash), '#/beheer/sjablonen');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('activity log', () => {
  const vandaag = new Date();
  const rijen = Array.from({ length: 120 }, (_, i) => {
    const id = 120 - i;
    const ts = new Date(vandaag.getFullYear(), vandaag.getMonth(), vandaag.getDate(), 8, 0, 0).toISOString();
    return id % 3 === 1
      ? { id, ts, actor: 2, event: 'template_saved', subject: 'mdo', detail_json: { ctype: 'mdo', version: id } }
      : { id, ts, actor: id % 2 ? 1 : null, event: 'report_approved', subject: id === 119 ? '..' : id, detail_json: null };
  });
  const gebruikers = [{ id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, devices: [] }, { id: 2, name: `Bram ${XSS}`, role: 'medewerker', active: false, devices: [] }];

  test('filters, paging with the focus, and a browser download', async () => {
    await admin({ audit: rijen, users: gebruikers });
    const page = await openApp(browser, sd, { hash: '#/beheer/activiteiten' });
    await page.waitForFunction(() => document.querySelector('.act-teller')?.textContent === '120 gebeurtenissen · pagina 1');
    assert.equal(await page.$$eval('.act-tabel tbody tr', (l) => l.length), 50);
    assert.equal(await page.isDisabled('[data-rol="vorige"]'), true);
    assert.equal(await page.isEnabled('[data-rol="volgende"]'), true);
    assert.equal(await page.isHidden('[data-rol="wis"]'), true);
    assert.deepEqual(await page.$$eval('#act-actor option', (l) => l.map((o) => o.textContent)), ['Alle medewerkers', 'Anna de Vries', `Bram ${XSS} (gearchiveerd)`]);
    // A subject that is not a positive whole number never becomes a path.
    assert.equal(await page.$eval('.act-tabel tbody tr:nth-child(2) .act-actie', (c) => c.children.length), 0, 'subject ".." offers nothing');
    assert.equal(await page.getAttribute('.act-tabel tbody tr:nth-child(1) .act-actie button', 'aria-label'), 'Gesprek #120 beheren');
    assert.match(await page.textContent('.act-tabel tbody tr:nth-child(1)'), /Dorv.*Verslag goedgekeurd.*Gesprek #120/s);

    await page.click('[data-rol="volgende"]');
    await page.waitForFunction(() => document.querySelector('.act-teller').textContent === '120 gebeurtenissen · pagina 2');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('.act-tabel tbody tr')), true, 'the focus is on the first row');
    const pagina2 = (await verzoeken('/api/v1/admin/audit/overzicht', 'GET')).pop();
    assert.deepEqual(pagina2.query, { before_id: '71', limit: '50' });
    await page.click('[data-rol="vorige"]');
    await page.waitForFunction(() => document.querySelector('.act-teller').textContent === '120 gebeurtenissen · pagina 1');

    await page.selectOption('#act-event', 'template_saved');
    await page.selectOption('#act-actor', '2');
    await page.click('.act-filters .knop.primair');
    await page.waitForFunction(() => document.querySelector('.act-teller').textContent === '40 gebeurtenissen');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('act-teller')), true);
    assert.equal(await page.isVisible('[data-rol="wis"]'), true);
    assert.match(await page.textContent('.act-tabel tbody tr:nth-child(1)'), /MDO · versie 118/);
    await geenInjectie(page, 'activity log');
    await schermafdruk(page, 'beheer-activiteiten');
    await contrast(page, 'activity log');

    const download = page.waitForEvent('download');
    await page.click('.pagina-kop .knop.omlijnd');
    assert.equal((await download).suggestedFilename(), 'activiteiten.csv');
    await page.waitForFunction(() => /Download gestart — kijk in je downloads\./.test(document.querySelector('.toasts')?.textContent ?? ''));
    const staat = await adminStaat();
    assert.deepEqual(staat.laatsteExport, { van: null, tot: null, actor: 2, event: 'template_saved', format: 'csv' });
    assert.equal(await page.evaluate(() => document.activeElement.textContent.trim()), 'Exporteer deze selectie');

    // Failures of the export speak the wording every screen uses, never the raw text.
    const exportFouten = [
      [async () => sd.fout({ method: 'POST', path: '/api/v1/admin/audit/export', responses: [{ status: 422, body: { detail: [{ loc: ['body', 'format'], msg: 'x' }] } }] }),
        'Exporteren lukte niet: De Dorv herkende dit verzoek niet (mogelijk een oudere Dorv). Er is niets gewijzigd. Het auditlog is niet veranderd.'],
      [async () => page.route('**/api/v1/admin/audit/export', (r) => r.abort(), { times: 1 }),
        'Exporteren lukte niet: De Dorv is op dit moment niet bereikbaar. Het auditlog is niet veranderd.'],
    ];
    for (const [zetFout, verwacht] of exportFouten) {
      await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
      await zetFout();
      await page.click('.pagina-kop .knop.omlijnd');
      await page.waitForSelector('.toast.fout');
      assert.equal(await page.textContent('.toast.fout'), verwacht);
    }

    await page.click('[data-rol="wis"]');
    // The export that went through wrote its own row, as the Dorv does.
    await page.waitForFunction(() => document.querySelector('.act-teller').textContent === '121 gebeurtenissen · pagina 1');
    assert.match(await page.textContent('.act-tabel tbody tr:nth-child(1)'), /Activiteiten geëxporteerd/);
    assert.equal(await page.inputValue('#act-event'), '');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('desktop: the export is saved through the app; break-glass deletion with a reason', async () => {
    await admin({ audit: rijen.slice(0, 3), users: gebruikers, conversations: { 120: { id: 120, started_at: '2026-03-02T09:30:00Z', medewerker: `Bram ${XSS}`, ctype: 'mdo', status: 'te_reviewen', audio_deleted_at: null, bewaarblokkade_at: null } } });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/beheer/activiteiten', antwoorden: { bewaar_export: { reeks: [{ fout: 'Downloads is niet beschrijfbaar.' }, { waarde: '/home/anna/Downloads/activiteiten.csv' }] } } });
    await page.waitForFunction(() => document.querySelector('.act-teller')?.textContent === '3 gebeurtenissen');
    await page.click('.pagina-kop .knop.omlijnd');
    await page.waitForSelector('.toast.fout');
    assert.equal(await page.textContent('.toast.fout'), 'De export is gemaakt maar kon niet worden opgeslagen: Downloads is niet beschrijfbaar.');
    await page.waitForFunction(() => !document.querySelector('.pagina-kop .knop.omlijnd').disabled);
    await page.click('.pagina-kop .knop.omlijnd');
    await page.waitForFunction(() => /Bestand opgeslagen: \/home\/anna\/Downloads\/activiteiten\.csv \(3 regels\)/.test(document.querySelector('.toasts')?.textContent ?? ''));
    const bewaard = await page.evaluate(() => window.__nepBrug.aanroepen('bewaar_export'));
    assert.equal(bewaard.length, 2);
    assert.equal(bewaard[1].args.naam, 'activiteiten.csv');
    // The first export was made (only saving it failed): the log holds its row.
    assert.match(Buffer.from(bewaard[1].args.data).toString('utf8'), /^id,ts,actor,event,subject\n121,[^\n]*,audit_exported,\n120,/);

    await page.click('.act-tabel tbody tr:nth-child(1) .act-actie button');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog h2'), 'Gesprek #120 beheren');
    assert.match(await page.textContent('.dialoog'), new RegExp(`Medewerker${XSS.replace(/[()]/g, '\\$&').replace(/^/, 'Bram ')}`));
    assert.match(await page.textContent('.dialoog'), /TypeMDO.*StatusConcept.*Audiobewaard.*Bewaarblokkadenee/s);
    await geenInjectie(page, 'management dialog');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Sluiten');
    await page.click('.dialoog [data-rol="actie"]');
    await page.waitForFunction(() => document.querySelectorAll('.dialoog').length === 2);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Annuleren', 'one Enter never destroys');
    assert.equal(await page.isDisabled('.dialoog [data-rol="wis"]'), true);
    await page.check('.dialoog input[value="dubbele_opname"]');
    assert.equal(await page.textContent('.act-redenen + .hulp'), 'Twee opnames van hetzelfde gesprek; deze is overbodig.');
    await page.click('.dialoog [data-rol="wis"]');
    await page.waitForFunction(() => /Het gesprek is definitief verwijderd\./.test(document.querySelector('.toasts')?.textContent ?? ''));
    await page.waitForFunction(() => !document.querySelector('.dialoog'));
    const staat = await adminStaat();
    assert.equal(staat.conversations['120'], undefined);
    const wis = await verzoeken('/p/0123456789abcdef0123456789abcdef/api/v1/conversations/120/delete', 'POST');
    assert.equal(wis.length, 1);
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Gesprek #120 beheren');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('dictionary and connection', () => {
  test('dictionary: accents make new rows, case does not; accent-free search; removal', async () => {
    await admin({ dictionary: [{ spoken: 'cafe', written: 'Café De Linde' }, { spoken: XSS, written: 'veilig' }] });
    const page = await openApp(browser, sd, { hash: '#/beheer/woordenboek' });
    await page.waitForFunction(() => document.querySelector('.wb-teller')?.textContent === '2 woorden');
    await page.fill('#wb-gesproken', 'CAFE');
    await page.fill('#wb-geschreven', 'Café De Linde');
    await sd.controle('DELETE', '/log');
    await page.click('.wb-form .knop.primair');
    assert.match(await page.textContent('.wb-form .veld-fout:not([hidden])'), /Deze schrijfwijze staat er al\./);
    assert.equal((await verzoeken('/api/v1/dictionary', 'POST')).length, 0, 'no request');
    await page.fill('#wb-gesproken', 'café');
    await page.fill('#wb-geschreven', 'Café Centraal');
    await page.click('.wb-form .knop.primair');
    await page.waitForFunction(() => document.querySelector('.wb-teller')?.textContent === '3 woorden');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'wb-gesproken');
    await page.fill('#wb-zoek', 'cafe centraal');
    await page.waitForFunction(() => document.querySelector('.wb-teller').textContent === '1 woord gevonden');
    assert.match(await page.textContent('.wb-rijen'), /caféCafé Centraal/);
    await page.fill('#wb-zoek', '');
    await geenInjectie(page, 'dictionary');
    await page.click(`.wb-rijen button[aria-label="${XSS} verwijderen"]`);
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog-tekst'), `“${XSS}” → “veilig” uit het woordenboek halen? Nieuwe verwerkingen gebruiken deze schrijfwijze dan niet meer.`);
    await page.click('.dialoog .knop.gevaar');
    await page.waitForFunction(() => document.querySelector('.wb-teller')?.textContent === '2 woorden');
    assert.match(await page.textContent('.toasts'), /Verwijderd uit het woordenboek\./);
    const body = (await verzoeken('/api/v1/dictionary/verwijderen', 'POST')).length;
    assert.equal(body, 1, 'removed through the body route');
    await schermafdruk(page, 'beheer-woordenboek');
    await contrast(page, 'dictionary');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('connection: switching remote commands off while the Dorv is unreachable puts the switch back', async () => {
    await admin({ verbinding: { lan: { host: 'dorv', poort: 8443, ip: '10.0.0.2', tls: false }, tunnel: { actief: false }, opdracht_op_afstand: { toegestaan: true },
      clients: [{ naam: `Laptop ${XSS}`, gebruiker: 'Anna', app_version: 'app-1.2.4', laatst_gezien: '2026-03-02T10:00:00Z' }] } });
    const page = await openApp(browser, sd, { hash: '#/beheer/verbinding' });
    await page.waitForSelector('.schakelaar');
    assert.match(await page.textContent('#main'), /De Dorv is verbonden \(zonder TLS — alleen voor ontwikkeling\)\./);
    assert.match(await page.textContent('#main'), /Ingesteld, maar niet actief/);
    assert.match(await page.textContent('.vb-details'), /dorv:8443 · IP 10\.0\.0\.2 · zonder TLS \(alleen ontwikkeling\)/);
    assert.match(await page.textContent('.vb-details'), /Gekoppelde apparaten \(1\)/);
    await geenInjectie(page, 'connection');
    await sd.fout({ method: 'POST', path: '/api/v1/admin/policies', responses: [{ status: 503, body: { detail: 'Dorv niet bereikbaar' } }] });
    await page.click('.schakelaar .schakel');
    await page.waitForSelector('.toast.fout');
    assert.equal(await page.textContent('.toast.fout'), 'De Dorv is nu niet bereikbaar. Probeer het zo nog eens.');
    assert.equal(await page.isChecked('.schakelaar input'), true);
    assert.equal(await page.isEnabled('.schakelaar input'), true);
    await page.click('.schakelaar .schakel');
    await page.waitForFunction(() => /Opdrachten op afstand staan uit\./.test(document.querySelector('.toasts').textContent));
    assert.equal((await adminStaat()).policies.opdrachten_op_afstand, false);
    await schermafdruk(page, 'beheer-verbinding');
    await contrast(page, 'connection');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('older Dorv and version history', () => {
  test('activity log against an older Dorv: period paging without totals or export', async () => {
    const rijen = Array.from({ length: 620 }, (_, i) => ({ id: 620 - i, ts: '2026-03-02T08:00:00Z', actor: 1, event: 'dorv_started', subject: null }));
    await admin({ audit: rijen, capabilities: null });
    const page = await openApp(browser, sd, { hash: '#/beheer/activiteiten' });
    await page.waitForFunction(() => document.querySelector('.act-teller')?.textContent === '500 getoond — er is meer; blader verder');
    assert.match(await page.textContent('.act-melding'), /vragen een nieuwere Dorv\. Je ziet hier de nieuwste regels per periode\./);
    assert.equal(await page.isDisabled('#act-actor'), true);
    assert.equal(await page.isDisabled('#act-event'), true);
    assert.equal(await page.isHidden('.pagina-kop .knop.omlijnd'), true, 'no export');
    await page.click('[data-rol="volgende"]');
    await page.waitForFunction(() => document.querySelector('.act-teller').textContent === '120 getoond');
    const laatste = (await verzoeken('/api/v1/admin/audit', 'GET')).pop();
    assert.deepEqual(laatste.query, { before_id: '121', limit: '500' });
    assert.equal(await page.isDisabled('[data-rol="volgende"]'), true);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('template history: view a version, restore it into the editor', async () => {
    const s = (title, style = 'vrij') => ({ title, description: '', style, evidence: 'samenvatten', required: false });
    await admin({ templates: { intake: { versions: [
      { version: 1, updated_at: '2026-03-01T10:00:00Z', updated_by: 1, sections: [s('Oud doel', 'bullets')] },
      { version: 2, updated_at: '2026-03-02T10:00:00Z', updated_by: 1, sections: [s('Doel')] },
    ] } } });
    const page = await openApp(browser, sd, { hash: '#/beheer/sjablonen' });
    await page.waitForSelector('.sj-item');
    await page.click('.pagina-kop .link-knop');
    await page.waitForSelector('.sj-versie');
    await page.waitForFunction(() => /v2 · 2 maart 2026 · Anna de Vries/.test(document.querySelector('.sj-versie').textContent));
    assert.match(await page.textContent('.sj-versie:nth-child(1)'), /Huidige versie/);
    await page.click('.sj-versie:nth-child(2) [data-rol="bekijk"]');
    await page.waitForFunction(() => /Oud doel.*Opsomming/s.test(document.querySelector('.sj-versie:nth-child(2) .sj-versie-inhoud').textContent));
    await page.click('.sj-versie:nth-child(2) [data-rol="zet"]');
    await page.waitForFunction(() => /Versie 1 staat klaar in de editor — sla op om terug te zetten\./.test(document.querySelector('.toasts')?.textContent ?? ''));
    assert.deepEqual(await page.$$eval('.sj-item .sj-titel', (l) => l.map((t) => t.textContent)), ['Oud doel']);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.rol), 'opslaan');
    const haal = await verzoeken('/api/v1/templates/intake/versions/1', 'GET');
    assert.equal(haal.length, 1, 'a version is fetched once per dialog');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});
