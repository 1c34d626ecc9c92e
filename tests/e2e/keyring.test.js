// The real interface in Chromium, paired, while the local proxy cannot read
// the device token from the keyring: the screen names the keyring and how to
// open it, retries only when asked, and boots once the keyring is open.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import AxeBuilder from '@axe-core/playwright';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';

sharePeers();

const CORS = { 'access-control-allow-origin': '*' };
// What the proxy answers then (its body as the native side writes it).
const sleutelbos = (reden) => ({
  status: 503,
  headers: CORS,
  body: { detail: 'Morquel kan het apparaat-token niet uit de sleutelbos lezen: device-token uit keychain lezen: …', reden },
});
const meVragen = async () => (await sd.log()).filter((r) => r.method === 'GET' && /\/api\/v1\/me$/.test(r.path)).length;

describe('keyring screen', () => {
  test('a locked keyring is named with how to open it; the retry button boots once it is open', async () => {
    await sd.fout({ method: 'GET', pathPattern: '/p/:t/api/v1/me', responses: [sleutelbos('sleutelbos_vergrendeld'), sleutelbos('sleutelbos_vergrendeld')] });
    // The Dorv itself answers: the screen must not send the user to it.
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: true, route: 'LAN' } });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true });
    await page.waitForSelector('h2:text("De sleutelbos is vergrendeld")');
    const tekst = await page.textContent('#main');
    assert.match(tekst, /sleutelbos van je computer, en die is nu op slot/);
    assert.match(tekst, /Vul dan het wachtwoord in waarmee je op deze computer inlogt/);
    assert.match(tekst, /Open Wachtwoorden en sleutels, kies de sleutelbos Aanmelding en klik op Ontgrendelen/);
    assert.doesNotMatch(tekst, /Geen verbinding met de Dorv|Dorv-Mac|reageert weer|device-token|keychain/);
    const uitslag = await new AxeBuilder({ page }).withRules(['color-contrast']).analyze();
    assert.deepEqual(uitslag.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' '))), []);

    // No attempt of its own: each may put the system's unlock question up.
    await page.clock.runFor(30000);
    assert.equal(await meVragen(), 1);

    // Still locked: said so, the button back in use and focused.
    await page.getByRole('button', { name: 'Opnieuw proberen' }).click();
    await page.waitForSelector('.herverbind-uitslag');
    assert.match(await page.textContent('.herverbind-uitslag'), /Nog steeds vergrendeld/);
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Opnieuw proberen');
    assert.equal(await meVragen(), 2);

    // Opened: the next attempt boots.
    await page.getByRole('button', { name: 'Opnieuw proberen' }).click();
    await wachtOpRoute(page, 'werkdag');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a keyring service that does not answer is named too; a 503 without the mark stays the Dorv\'s', async () => {
    await sd.fout({ method: 'GET', pathPattern: '/p/:t/api/v1/me', responses: [sleutelbos('sleutelbos_onbereikbaar')] });
    let page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true });
    await page.waitForSelector('h2:text("De sleutelbos antwoordt niet")');
    assert.match(await page.textContent('#main'), /Log uit en weer in/);
    await page.close();

    await sd.fout({ method: 'GET', pathPattern: '/p/:t/api/v1/me', responses: [{ status: 503, headers: CORS, body: { detail: 'weg' } }] });
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
    page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true });
    await page.waitForSelector('h2:text("Geen verbinding met de Dorv")');
    await page.close();
  });
});
