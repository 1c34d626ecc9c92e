// The update banner in the desktop setting: what the announcement shows (the
// release notes among it), what "Nu bijwerken" and "Later" do, the download's
// progress and its stop, failures that stay until read, and when the install
// command is never called.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';

sharePeers();

const kondig = (page, payload) => page.evaluate((p) => window.__nepBrug.emit('morquel://update-beschikbaar', p), payload);
const aanroepen = (page) => page.evaluate(() => window.__nepBrug.aanroepen('update_installeren').length);

describe('update banner', () => {
  test('announcement text with and without a version, the release notes as text; "Later" forgets it', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch });
    await wachtOpRoute(page, 'werkdag');
    const notities = 'Sneller versturen.\n<img src=x onerror="window.geraakt=1"> blijft tekst.';
    for (const [payload, kop, nieuw] of [
      [{ versie: '1.3.0', notities }, 'Er staat een nieuwe versie van Morquel klaar (1.3.0).', notities],
      [{ versie: '1.3.1', notities: '  ' }, 'Er staat een nieuwe versie van Morquel klaar (1.3.1).', null],
      [{}, 'Er staat een nieuwe versie van Morquel klaar.', null],
      [null, 'Er staat een nieuwe versie van Morquel klaar.', null],
    ]) {
      await kondig(page, payload);
      await page.waitForSelector('.update-melding');
      assert.equal(await page.textContent('.update-melding strong'), kop, JSON.stringify(payload));
      assert.equal(await page.locator('.update-notities').count(), nieuw ? 1 : 0, JSON.stringify(payload));
      if (nieuw) {
        assert.equal(await page.textContent('.update-notities-kop'), 'Wat is er nieuw');
        assert.equal(await page.textContent('.update-notities-tekst'), nieuw);
        assert.ok((await page.innerText('.update-notities-tekst')).includes('\n'), 'the notes keep their line breaks');
      }
      assert.equal(await page.locator('.update-melding').count(), 1, 'one banner at a time');
    }
    assert.equal(await page.evaluate(() => window.geraakt), undefined, 'the notes are never markup');
    await page.click('.update-melding [data-rol="later"]');
    assert.equal(await page.locator('.update-melding').count(), 0);
    assert.equal(await aanroepen(page), 0);
    await page.close();
  });

  test('"Nu bijwerken": a failure stays until it is closed and the button comes back', async () => {
    const fout = 'De Dorv heeft het bestand van deze update niet (meer). Er is niets veranderd: Morquel werkt gewoon verder.';
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, klok: true,
      antwoorden: { update_installeren: { vertraagMs: 50, fout } },
    });
    await wachtOpRoute(page, 'werkdag');
    await kondig(page, { versie: '1.3.0', notities: '' });
    // Every state the button passes through, however quickly the answer comes.
    await page.evaluate(() => {
      const knop = document.querySelector('.update-melding [data-rol="nu"]');
      window.standen = [];
      new MutationObserver(() => window.standen.push(`${knop.disabled ? 'uit' : 'aan'}:${knop.textContent}`))
        .observe(knop, { attributes: true, childList: true, subtree: true, characterData: true });
    });
    await page.click('.update-melding [data-rol="nu"]');
    await page.clock.runFor(50);
    await page.waitForSelector('.update-uitkomst.fout[role="alert"]:not([hidden])');
    assert.ok((await page.evaluate(() => window.standen)).includes('uit:Bijwerken…'), 'spinner while it runs');
    assert.equal(await page.textContent('.update-uitkomst-tekst'), `Bijwerken lukte niet: ${fout}`);
    await page.waitForSelector('.update-melding [data-rol="nu"]:not(:disabled)');
    assert.equal(await page.textContent('.update-melding [data-rol="nu"]'), 'Nu bijwerken');
    assert.equal(await aanroepen(page), 1);
    assert.equal(await page.locator('.toast.fout').count(), 0, 'not a toast that goes by itself');
    // Long past a toast's life the text is still there, until it is closed.
    await page.clock.runFor(60_000);
    assert.equal(await page.isVisible('.update-uitkomst'), true);
    await page.click('.update-melding [data-rol="sluit-uitkomst"]');
    assert.equal(await page.isVisible('.update-uitkomst'), false);
    await page.close();
  });

  test('the download shows its progress and can be stopped; the install step cannot', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, antwoorden: { update_installeren: { hang: true } } });
    await wachtOpRoute(page, 'werkdag');
    await kondig(page, { versie: '1.3.0', notities: '' });
    await page.click('.update-melding [data-rol="nu"]');
    await page.waitForSelector('.update-voortgang:not([hidden])');
    assert.equal(await page.textContent('.update-voortgang-tekst'), 'De update wordt opgehaald bij de Dorv…');
    assert.equal(await page.isVisible('[data-rol="later"]'), false, 'no "Later" while it runs');
    const voortgang = (p) => page.evaluate((x) => window.__nepBrug.emit('morquel://update-voortgang', x), p);
    for (const [p, tekst, waarde] of [
      [{ fase: 'downloaden', ontvangen: 0, totaal: 0 }, 'De update wordt opgehaald bij de Dorv…', null],
      [{ fase: 'downloaden', ontvangen: 2_500_000, totaal: 0 }, 'Downloaden… 2,5 MB binnen', null],
      [{ fase: 'downloaden', ontvangen: 4_250_000, totaal: 17_000_000 }, 'Downloaden… 4,3 MB van 17,0 MB (25%)', 25],
      [{ fase: 'downloaden', ontvangen: 17_000_000, totaal: 17_000_000 }, 'Downloaden… 17,0 MB van 17,0 MB (100%)', 100],
    ]) {
      await voortgang(p);
      assert.equal(await page.textContent('.update-voortgang-tekst'), tekst);
      assert.equal(await page.evaluate(() => document.querySelector('.update-voortgang progress').getAttribute('value')),
        waarde === null ? null : String(waarde), tekst);
      assert.equal(await page.isVisible('[data-rol="afbreken"]'), true);
    }
    await page.click('.update-melding [data-rol="afbreken"]');
    await page.waitForFunction(() => window.__nepBrug.aanroepen('update_afbreken').length === 1);
    await voortgang({ fase: 'installeren' });
    assert.equal(await page.textContent('.update-voortgang-tekst'), 'Installeren… Morquel herstart zo.');
    assert.equal(await page.isVisible('[data-rol="afbreken"]'), false, 'the install itself runs to its end');
    await page.close();
  });

  test('a stopped download is said calmly, not as a failure', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch,
      antwoorden: { update_installeren: { fout: 'Het downloaden van de update is afgebroken.' } },
    });
    await wachtOpRoute(page, 'werkdag');
    await kondig(page, { versie: '1.3.0' });
    await page.click('.update-melding [data-rol="nu"]');
    await page.waitForSelector('.update-uitkomst:not([hidden])');
    assert.equal(await page.textContent('.update-uitkomst-tekst'), 'Het downloaden van de update is afgebroken.');
    assert.equal(await page.getAttribute('.update-uitkomst', 'role'), 'status');
    assert.equal(await page.locator('.update-uitkomst.fout').count(), 0);
    await page.close();
  });

  test('unsaved work on the screen is asked about first; refusing keeps the app as it is', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, antwoorden: { update_installeren: { hang: true } } });
    await wachtOpRoute(page, 'werkdag');
    await page.evaluate(async () => {
      const { zetNavGrendel } = await import('/app.js');
      window.gevraagd = 0;
      zetNavGrendel(() => { window.gevraagd += 1; return window.magWeg === true; });
    });
    await kondig(page, { versie: '1.3.0' });
    await page.click('.update-melding [data-rol="nu"]');
    await page.waitForFunction(() => window.gevraagd === 1);
    assert.equal(await aanroepen(page), 0, 'refused: no install');
    assert.equal(await page.isDisabled('.update-melding [data-rol="nu"]'), false);
    await page.evaluate(() => { window.magWeg = true; });
    await page.click('.update-melding [data-rol="nu"]');
    await page.waitForFunction(() => window.__nepBrug.aanroepen('update_installeren').length === 1);
    await page.close();
  });
});
