// Names as Chromium gives them to a screen reader, and names from the Dorv
// that do not fit their place: a state added for the ear reads as one phrase,
// and a long name is cut for the eye but stays whole for the ear.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { schermafdruk } from './support/browser.js';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute, koppelMetAlleenAdres } from './support/app-page.js';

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
      const page = await koppelMetAlleenAdres(browser, sd, statisch);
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

describe('long names without a blank', () => {
  const LANG = 'Zorgpraktijk'.repeat(8);
  const APPARAAT = `Laptop${'Spreekkamer'.repeat(8)}`;
  const NAAM = `Anna${'Vandenberghe'.repeat(6)}`;

  // The element shows its text on one line inside the window and its box,
  // cut with an ellipsis.
  const afgekapt = (page, sel) => page.$eval(sel, (e) => {
    const r = e.getBoundingClientRect();
    const cs = getComputedStyle(e);
    return {
      binnen: r.left >= 0 && r.right <= document.documentElement.clientWidth,
      past: e.scrollWidth <= e.clientWidth || cs.textOverflow === 'ellipsis',
      ellips: cs.textOverflow === 'ellipsis' && cs.overflowX === 'hidden' && cs.whiteSpace === 'nowrap',
      eenRegel: r.height < 2.2 * parseFloat(cs.lineHeight || cs.fontSize),
    };
  });

  for (const breedte of [900, 1180]) {
    test(`at ${breedte} px the header's connection button and the user menu's head cut a long name and keep it whole for the ear`, async () => {
      await sd.controle('PUT', '/web/me', { organisatie: LANG, device: APPARAAT, name: NAAM });
      const page = await openApp(browser, sd, { hash: '#/werkdag', viewport: { width: breedte, height: 800 } });
      await wachtOpRoute(page, 'werkdag');
      await page.waitForFunction(() => document.querySelector('.verbinding-knop .regel1')?.textContent === 'Verbonden in de praktijk');
      const html = await page.evaluate(() => [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(html[0] <= html[1], `the page scrolls sideways (${html[0]} > ${html[1]})`);
      const knop = await page.$eval('.verbinding-knop', (k) => { const r = k.getBoundingClientRect(); return { links: r.left, rechts: r.right }; });
      const avatar = await page.$eval('.avatar-knop', (k) => k.getBoundingClientRect().left);
      assert.ok(knop.rechts <= avatar, `the connection button (to ${knop.rechts}) runs into the avatar (from ${avatar})`);
      const regels = await page.$$eval('.topnav a', (l) => l.map((a) => {
        const r = document.createRange();
        r.selectNodeContents(a);
        return `${a.textContent}: ${new Set([...r.getClientRects()].map((q) => Math.round(q.top))).size}`;
      }));
      assert.deepEqual(regels, ['Mijn werkdag: 1', 'Gesprekken: 1', 'Hulp: 1'], 'the navigation\'s labels each on one line');
      const regel2 = await afgekapt(page, '.verbinding-knop .regel2');
      assert.deepEqual(regel2, { binnen: true, past: true, ellips: true, eenRegel: true }, 'the practice\'s name');
      assert.equal(await page.textContent('.verbinding-knop .regel2'), LANG, 'the whole name stays in the page');
      assert.equal(await page.getAttribute('.verbinding-knop .regel2', 'title'), LANG, 'and shows whole on hover');

      await page.click('.avatar-knop');
      await page.waitForSelector('.uitklap .uitklap-kop');
      const menu = await page.$eval('.uitklap', (m) => { const r = m.getBoundingClientRect(); return { links: r.left, rechts: r.right }; });
      assert.ok(menu.links >= 0 && menu.rechts <= breedte, `the menu ${menu.links}–${menu.rechts} leaves the window`);
      for (const sel of ['.uitklap-kop strong', '.uitklap-kop .hulp']) {
        assert.deepEqual(await afgekapt(page, sel), { binnen: true, past: true, ellips: true, eenRegel: true }, sel);
        const r = await page.$eval(sel, (e) => { const b = e.getBoundingClientRect(); return b.right; });
        assert.ok(r <= menu.rechts, `${sel} ends at ${r}, outside the menu (${menu.rechts})`);
      }
      await schermafdruk(page, `lange-namen-${breedte}`);
      const boom = await page.locator('.uitklap').ariaSnapshot();
      assert.ok(boom.includes(NAAM) && boom.includes(APPARAAT), boom);
      assert.equal(await page.getAttribute('.avatar-knop', 'aria-label'), `Gebruikersmenu van ${NAAM}`);
      await page.close();
    });
  }
});
