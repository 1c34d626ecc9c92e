// The administrator's screens as an administrator drives them: the
// Activiteiten page at narrow widths, a reversed period, priority on the
// overview keeping the place, the pair-device sheet, fields that say their
// limit before the text is cut, the role choice and the template arrows.
import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { sd, browser, sharePeers } from './support/shared-peers.js';
import { openApp } from './support/app-page.js';

sharePeers();
beforeEach(async () => {
  await sd.controle('PUT', '/web/me', { role: 'beheerder', user_id: 1, name: 'Anna de Vries' });
});

const admin = (deel) => sd.controle('PATCH', '/web/admin', deel);
const LANGE_NAAM = 'Prinses Catharina-Amalia Beatrix Carmen Victoria van Oranje-Nassau en Amsberg, prinses der Nederlanden';

describe('activiteiten', () => {
  // Noon two days ago is another day than today in every time zone.
  const eerder = new Date(Date.now() - 2 * 86400000);
  eerder.setUTCHours(12, 28, 0, 0);
  const rijen = Array.from({ length: 6 }, (_, i) => ({
    id: 6 - i, ts: eerder.toISOString(),
    actor: 2, event: 'report_approved', subject: 40 + i, detail_json: null,
  }));
  const gebruikers = [
    { id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, devices: [] },
    { id: 2, name: LANGE_NAAM, role: 'medewerker', active: true, devices: [] },
  ];

  for (const breedte of [900, 1180]) {
    test(`at ${breedte} px nothing scrolls sideways and a time stays on one line`, async () => {
      await admin({ audit: rijen, users: gebruikers });
      const page = await openApp(browser, sd, { hash: '#/beheer/activiteiten', viewport: { width: breedte, height: 800 } });
      await page.waitForSelector('.act-tabel tbody tr');
      const maat = await page.evaluate(() => ({ breed: document.scrollingElement.scrollWidth, venster: document.scrollingElement.clientWidth }));
      assert.ok(maat.breed <= maat.venster, `page ${maat.breed} px wide in a ${maat.venster} px window`);
      const cel = await page.$eval('.act-tabel tbody tr .act-tijd', (c) => {
        const r = document.createRange();
        r.selectNodeContents(c);
        return { tekst: c.textContent, regels: new Set([...r.getClientRects()].map((x) => Math.round(x.top))).size };
      });
      assert.match(cel.tekst, /^\d+ \S+ · \d\d:28$/);
      assert.equal(cel.regels, 1, `"${cel.tekst}" on one line`);
      await page.close();
    });
  }

  test('a reversed custom period says the end lies before the start', async () => {
    await admin({ audit: rijen, users: gebruikers });
    const page = await openApp(browser, sd, { hash: '#/beheer/activiteiten' });
    await page.waitForSelector('.act-tabel tbody tr');
    await page.selectOption('#act-periode', 'aangepast');
    await page.fill('#act-van', '2026-03-10');
    await page.fill('#act-tot', '2026-03-01');
    const voor = (await sd.log()).filter((r) => r.path === '/api/v1/admin/audit/overzicht').length;
    await page.click('.act-filters .knop.primair');
    await page.waitForSelector('.act-datumfout:not([hidden])');
    assert.equal(await page.textContent('.act-datumfout'), 'De einddatum ligt vóór de begindatum. Kies een einddatum op of na de begindatum.');
    assert.equal(await page.getAttribute('.act-datumfout', 'role'), 'alert');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'act-tot');
    assert.equal(await page.getAttribute('#act-tot', 'aria-invalid'), 'true');
    assert.equal((await sd.log()).filter((r) => r.path === '/api/v1/admin/audit/overzicht').length, voor, 'nothing asked of the Dorv');
    assert.doesNotMatch(await page.textContent('#main'), /Geen activiteiten in deze selectie/);
    // Put right, the line goes and the period applies.
    await page.fill('#act-tot', '2026-03-20');
    assert.equal(await page.isHidden('.act-datumfout'), true);
    await page.click('.act-filters .knop.primair');
    await page.waitForFunction(() => document.querySelector('.act-teller')?.textContent !== 'Laden…');
    const laatste = (await sd.log()).filter((r) => r.path === '/api/v1/admin/audit/overzicht').pop();
    assert.equal(laatste.query.van, '2026-03-10');
    assert.equal(laatste.query.tot, '2026-03-20');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('overzicht', () => {
  test('"Voorrang geven" keeps the page where it was and the focus on the row', async () => {
    const queue = [{ id: 1, owner: 'Anna', state: 'verwerken' },
      ...Array.from({ length: 14 }, (_, i) => ({ id: i + 2, owner: `Medewerker ${i + 2}`, state: 'wachten' }))];
    await admin({ status: { storage_warn: false, storage_free: '400 GB', version: '2.3.0', queue } });
    const page = await openApp(browser, sd, { hash: '#/beheer/overzicht', viewport: { width: 1180, height: 600 } });
    await page.waitForSelector('.tabel tbody tr');
    const knop = page.locator('tbody tr[data-job="14"] .link-knop');
    await knop.scrollIntoViewIfNeeded();
    await knop.focus();
    const plek = await page.evaluate(() => document.scrollingElement.scrollTop);
    assert.ok(plek > 0, 'the page is scrolled down');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.toast');
    await page.waitForFunction(() => document.querySelector('tbody tr:nth-child(2)')?.dataset.job === '14');
    await page.waitForFunction(() => document.activeElement?.closest?.('tr')?.dataset.job === '14');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Voorrang geven');
    const daarna = await page.evaluate(() => document.scrollingElement.scrollTop);
    assert.ok(Math.abs(daarna - plek) <= 1, `scrolled ${plek} px before, ${daarna} px after`);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});

describe('pair-device sheet', () => {
  test('opens at its top; an expired code is marked and a new one is made in place', async () => {
    await admin({ users: [{ id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, conversations: 0, devices: [] },
      { id: 3, name: 'Cas Jansen', role: 'medewerker', active: true, conversations: 0, devices: [] }] });
    const page = await openApp(browser, sd, { hash: '#/beheer/medewerkers', klok: true, viewport: { width: 900, height: 600 } });
    await page.waitForSelector('.mw-rij');
    await page.click('.mw-rij[data-id="3"]');
    await page.click('.mw-acties .knop.primair');
    await page.waitForSelector('.blad .koppel-paneel');
    const blad = await page.$eval('.blad', (b) => ({ top: b.scrollTop, hoger: b.scrollHeight > b.clientHeight }));
    assert.equal(blad.hoger, true, 'the sheet is taller than the window');
    assert.equal(blad.top, 0, 'the sheet opens at its top');
    assert.equal(await page.evaluate(() => document.activeElement.dataset.rol), 'sluit', 'the focus starts on its button');
    const eersteCode = await page.textContent('.kp-code');

    await page.clock.fastForward(10 * 60000 + 1000);
    await page.waitForSelector('[data-rol="nieuw"]:not([hidden])');
    assert.equal(await page.$eval('.koppelcode', (p) => p.classList.contains('verlopen')), true);
    assert.equal(await page.isVisible('.kp-code-verlopen'), true);
    assert.equal(await page.textContent('.kp-code'), eersteCode, 'the dead code stays readable');
    assert.equal(await page.isDisabled('[data-rol="kopieer"]'), true);
    await page.click('[data-rol="nieuw"]');
    await page.waitForFunction(() => /^Nog 09:/.test(document.querySelector('.kp-aftel')?.textContent));
    assert.equal((await sd.log()).filter((r) => r.path === '/api/v1/pair/start').length, 2);
    assert.equal(await page.$$eval('.blad-achter', (l) => l.length), 1, 'in the same sheet');
    assert.equal(await page.$eval('.koppelcode', (p) => p.classList.contains('verlopen')), false);
    assert.equal(await page.isHidden('[data-rol="nieuw"]'), true);
    assert.equal(await page.evaluate(() => document.activeElement.dataset.rol), 'kopieer');
    await page.click('.blad [data-rol="sluit"]');
    await page.waitForFunction(() => !document.querySelector('.blad-achter'));
    assert.deepEqual(page.fouten, []);
    await page.close();
  });
});
