// Names as Chromium gives them to a screen reader, and names from the Dorv
// that do not fit their place: a state added for the ear reads as one phrase,
// and a long name is cut for the eye but stays whole for the ear.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';

sharePeers();

const REPORT = '# Intake Jan\n## Doel\nJan wil weer **rust** in huis.\n## Afspraken\n- Jan belt de huisarts.';
const gesprek = {
  id: 12, title: 'Intake Jan', status: 'te_reviewen', ctype: 'intake', report: REPORT, report_version: 2, transcript: true,
  transcript_lines: [{ id: 1, ts: '00:05', speaker: 'Jan', text: 'Jan belt de huisarts.' }], annotations: { 'Jan belt de huisarts.': [1] },
  started_at: '2026-03-02T09:30:00Z', duration_sec: 1500, sectie_ids: ['doel', 'afspraken'],
};

// The headings' names in Chromium's own accessibility tree.
async function kopNamen(page) {
  const cdp = await page.context().newCDPSession(page);
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  return nodes.filter((n) => !n.ignored && n.role?.value === 'heading').map((n) => n.name?.value ?? '');
}

describe('names spoken as one phrase', () => {
  const schermen = [
    ['pairing, step 1 done', async () => {
      const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/', antwoorden: { is_paired: { waarde: false } } });
      await page.waitForSelector('#koppelbericht');
      await page.fill('#koppelbericht', 'Koppel je apparaat aan Morquel (Anna de Vries):\n2. Adres van de Dorv: https://dorv.praktijk:8443\n');
      await page.click('.koppel-vorm [type="submit"]');
      await page.waitForSelector('.stap.klaar');
      assert.match(await page.locator('.koppel-stappen').ariaSnapshot(), /- listitem: Bericht plakken, klaar\n/);
      return page;
    }],
    ['review, a section to check and one checked', async () => {
      await sd.controle('PUT', '/web/gesprek/12', gesprek);
      const page = await openApp(browser, sd, { hash: '#/gesprek/12' });
      await wachtOpRoute(page, 'gesprek');
      await page.waitForSelector('.onderdeel h3');
      await page.click('.check-knop[data-id="afspraken"]');
      await page.waitForSelector('.check-knop[data-id="afspraken"][aria-pressed="true"]');
      const namen = await kopNamen(page);
      assert.ok(namen.includes('Doel, nog nakijken'), namen.join(' | '));
      assert.ok(namen.includes('Afspraken, nagekeken'), namen.join(' | '));
      return page;
    }],
  ];
  for (const [naam, open] of schermen) {
    test(`${naam}: no name has a blank before its comma`, async () => {
      const page = await open();
      const boom = await page.locator('body').ariaSnapshot();
      assert.deepEqual(boom.split('\n').filter((r) => / ,/.test(r)), []);
      assert.deepEqual((await kopNamen(page)).filter((n) => / ,/.test(n)), []);
      await page.close();
    });
  }
});
