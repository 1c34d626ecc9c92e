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

describe('limits', () => {
  const sectie = { title: 'Doel', description: '', style: 'vrij', evidence: 'samenvatten', required: false };
  const openen = {
    naam: async (page) => { await page.waitForSelector('.mw-rij'); await page.click('.pagina-kop .knop.omlijnd'); },
    instructie: async (page) => { await page.waitForSelector('.sj-item'); await page.click('.sj-item [data-rol="rij"]'); },
    term: async (page) => { await page.waitForSelector('#wb-gesproken'); },
    organisatie: async (page) => { await page.waitForSelector('#bb-org'); },
  };
  const gevallen = [
    ['employee name', '#/beheer/medewerkers', 'naam', '.dialoog input[type="text"]', 80],
    ['template instruction', '#/beheer/sjablonen', 'instructie', '.sj-paneel textarea', 2000],
    ['dictionary term', '#/beheer/woordenboek', 'term', '#wb-gesproken', 200],
    ['organisation name', '#/beheer/bewaarbeleid', 'organisatie', '#bb-org', 120],
  ];
  for (const [naam, hash, open, veld, max] of gevallen) {
    test(`${naam}: a line under the field says the limit of ${max} when it is reached and when a paste does not fit`, async () => {
      await admin({ templates: { intake: { versions: [{ version: 1, updated_at: '2026-03-02T10:00:00Z', updated_by: 1, sections: [sectie] }] } } });
      const page = await openApp(browser, sd, { hash });
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: sd.url });
      await openen[open](page);
      const invoer = page.locator(veld);
      const regel = page.locator(`${veld} ~ .limiet`);
      await invoer.click();
      await invoer.fill('');
      await page.keyboard.type('x'.repeat(max - 1));
      assert.equal(await regel.isHidden(), true, 'below the limit no line');
      await page.keyboard.type('yz');
      assert.equal((await invoer.inputValue()).length, max);
      assert.equal(await regel.textContent(), `Maximaal ${max} tekens: meer past er niet in.`);
      assert.match(await invoer.getAttribute('aria-describedby'), new RegExp(await regel.getAttribute('id')));

      await page.keyboard.press('Control+A');
      await page.keyboard.press('Backspace');
      assert.equal(await regel.isHidden(), true);
      const zin = 'De medewerker bespreekt met de cliënt wat goed ging en wat beter kan. ';
      const geplakt = zin.repeat(Math.ceil((max + 100) / zin.length));
      await page.evaluate((t) => navigator.clipboard.writeText(t), geplakt);
      await page.keyboard.press('Control+V');
      await page.waitForFunction((s) => document.querySelector(s).value.length > 0, veld);
      assert.equal(await invoer.inputValue(), geplakt.slice(0, max), 'the browser cut it at the limit');
      assert.equal(await regel.textContent(), `Maximaal ${max} tekens: de rest van de geplakte tekst past er niet meer in.`);
      assert.equal(await regel.getAttribute('aria-live'), 'polite');
      assert.deepEqual(page.fouten, []);
      await page.close();
    });
  }
});

describe('controls', () => {
  test('the "Rol" choice reads as a field, and its radios get the focus ring', async () => {
    const page = await openApp(browser, sd, { hash: '#/beheer/medewerkers' });
    await page.waitForSelector('.mw-rij');
    await page.click('.pagina-kop .knop.omlijnd');
    await page.waitForSelector('.dialoog fieldset');
    const groep = await page.$eval('.dialoog fieldset', (f) => {
      const s = getComputedStyle(f);
      const l = getComputedStyle(f.querySelector('legend'));
      const label = getComputedStyle(document.querySelector('.dialoog .label-rij label'));
      return { rand: s.borderTopWidth, vulling: s.paddingLeft, legendDik: l.fontWeight, labelDik: label.fontWeight, legendMaat: l.fontSize, labelMaat: label.fontSize };
    });
    assert.deepEqual(groep, { rand: '0px', vulling: '0px', legendDik: groep.labelDik, labelDik: groep.labelDik, legendMaat: groep.labelMaat, labelMaat: groep.labelMaat });
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.type), 'radio');
    // Drawn by the style sheet, not in the engine's own look (which WebKitGTK gives no ring).
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return `${s.appearance} ${s.outlineStyle} ${s.outlineWidth}`;
    });
    assert.equal(ring, 'none solid 2px', 'the focused radio button shows the ring');
    await page.close();
  });

  test('the template list: the disabled arrows look disabled, up and down are one size', async () => {
    const sectie = (title) => ({ title, description: '', style: 'vrij', evidence: 'samenvatten', required: false });
    await admin({ templates: { intake: { versions: [{ version: 1, updated_at: '2026-03-02T10:00:00Z', updated_by: 1, sections: [sectie('Aanleiding'), sectie('Beeld')] }] } } });
    const page = await openApp(browser, sd, { hash: '#/beheer/sjablonen' });
    await page.waitForSelector('.sj-item');
    const pijlen = await page.$$eval('.sj-item [data-rol="op"], .sj-item [data-rol="neer"]', (l) => l.map((b) => {
      const r = b.getBoundingClientRect();
      return { uit: b.disabled, maat: `${Math.round(r.width)}×${Math.round(r.height)}`, dekking: getComputedStyle(b).opacity, muis: getComputedStyle(b).cursor };
    }));
    assert.equal(new Set(pijlen.map((p) => p.maat)).size, 1, `one size: ${pijlen.map((p) => p.maat).join(', ')}`);
    const uit = pijlen.filter((p) => p.uit);
    const aan = pijlen.filter((p) => !p.uit);
    assert.equal(uit.length, 2);
    for (const p of uit) {
      assert.ok(Number(p.dekking) <= 0.5, `a disabled arrow is faded (${p.dekking})`);
      assert.equal(p.muis, 'default');
    }
    for (const p of aan) assert.equal(p.dekking, '1');
    await page.close();
  });
});
