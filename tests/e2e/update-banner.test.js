// The update banner in the desktop setting: what the announcement shows, what
// "Nu bijwerken" and "Later" do, and when the install command is never called.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';

sharePeers();

const kondig = (page, payload) => page.evaluate((p) => window.__nepBrug.emit('morquel://update-beschikbaar', p), payload);
const aanroepen = (page) => page.evaluate(() => window.__nepBrug.aanroepen('update_installeren').length);

describe('update banner', () => {
  test('announcement text with and without a version; "Later" forgets it', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch });
    await wachtOpRoute(page, 'werkdag');
    for (const [payload, kop] of [
      [{ versie: '1.3.0', notities: 'Geheime notities' }, 'Er staat een nieuwe versie van Morquel klaar (1.3.0).'],
      [{}, 'Er staat een nieuwe versie van Morquel klaar.'],
      [null, 'Er staat een nieuwe versie van Morquel klaar.'],
    ]) {
      await kondig(page, payload);
      await page.waitForSelector('.update-melding');
      assert.equal(await page.textContent('.update-melding strong'), kop, JSON.stringify(payload));
      assert.doesNotMatch(await page.textContent('.update-melding'), /Geheime notities/);
      assert.equal(await page.locator('.update-melding').count(), 1, 'one banner at a time');
    }
    await page.click('.update-melding [data-rol="later"]');
    assert.equal(await page.locator('.update-melding').count(), 0);
    assert.equal(await aanroepen(page), 0);
    await page.close();
  });

  test('"Nu bijwerken": a failure is shown and the button comes back', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch,
      antwoorden: { update_installeren: { vertraagMs: 50, fout: 'Er staat geen update meer klaar.' } },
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
    await page.waitForSelector('.toast.fout');
    assert.ok((await page.evaluate(() => window.standen)).includes('uit:Bijwerken…'), 'spinner while it runs');
    assert.equal(await page.textContent('.toast.fout'), 'Bijwerken lukte niet: Er staat geen update meer klaar.');
    await page.waitForSelector('.update-melding [data-rol="nu"]:not(:disabled)');
    assert.equal(await page.textContent('.update-melding [data-rol="nu"]'), 'Nu bijwerken');
    assert.equal(await aanroepen(page), 1);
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
