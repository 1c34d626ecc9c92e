// The conversation screen in Chromium against the stand-in Dorv: review and
// approval, a refused approval, exports and their names, an older Dorv's
// export panel, two devices editing one draft, and the chat.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { startBrowser } from './support/browser.js';
import { openApp, wachtOpRoute } from './support/app-page.js';
import { startStandIn } from '../ui/support/dorv.js';

let browser;
let tweede;
let sd;
before(async () => {
  sd = await startStandIn();
  browser = await startBrowser();
});
after(async () => { await browser?.sluit(); await tweede?.sluit(); await sd?.stop(); });
beforeEach(async () => { await sd.reset(); });

const REPORT = '# Intake Jan\n## Doel\nJan wil weer **rust** in huis.\n## Afspraken\n- Jan belt de huisarts.\n- We spreken over twee weken weer.';
const gesprek = (extra = {}) => ({
  id: 12,
  title: 'Intake Jan',
  status: 'te_reviewen',
  ctype: 'intake',
  report: REPORT,
  report_version: 2,
  transcript: true,
  transcript_lines: [{ id: 1, ts: '00:05', speaker: 'Jan', text: 'Ja, Jan belt de huisarts. Morgen al.' }],
  annotations: { 'Jan belt de huisarts.': [1] },
  started_at: '2026-03-02T09:30:00Z',
  duration_sec: 1500,
  policy: { audio_retention: 'on_approval' },
  passport: { consent_at: '2026-03-02T09:29:00Z' },
  sectie_ids: ['doel', 'afspraken'],
  ...extra,
});
const zetGesprek = (g) => sd.controle('PUT', `/web/gesprek/${g.id}`, g);
const draft = (id = 12) => sd.controle('GET', `/web/gesprek/${id}/draft`);

async function openGesprek(b = browser, id = 12) {
  const page = await openApp(b, sd, { hash: `#/gesprek/${id}` });
  await wachtOpRoute(page, 'gesprek');
  await page.waitForSelector('.werk-voet, .exportpaneel, .verwerking');
  return page;
}

const wachtOpStatus = (page, tekst) => page.waitForFunction(
  (t) => document.querySelector('.review-status')?.textContent.startsWith(t), tekst,
);

describe('review and approval', () => {
  test('checking every section, approving, and the read view with its export panel', async () => {
    await zetGesprek(gesprek());
    await sd.controle('PUT', '/web/capabilities', { export_formats: ['markdown', 'pdf', 'docx'], export_options: ['include_transcript'] });
    const page = await openGesprek();
    assert.equal(await page.textContent('.teller-tekst'), '0 van 2 onderdelen nagekeken');
    assert.equal(await page.isDisabled('[data-rol="goedkeuren"]'), true);
    assert.equal(await page.getAttribute('[data-rol="goedkeuren"]', 'title'), 'Kijk eerst alle onderdelen na');
    await page.click('#onderdeel-doel .check-knop');
    await page.click('#onderdeel-afspraken .check-knop');
    assert.equal(await page.textContent('.teller-tekst'), '2 van 2 onderdelen nagekeken');
    await wachtOpStatus(page, 'Opgeslagen');
    assert.match(await page.innerText('.status-rij'), /^Concept · nog niet goedgekeurd · Opgeslagen/);
    assert.deepEqual(Object.keys((await draft()).sections).sort(), ['afspraken', 'doel']);
    await page.click('[data-rol="goedkeuren"]');
    await page.waitForSelector('.goedkeur-dialoog');
    assert.match(await page.textContent('.goedkeur-dialoog'), /wordt de opname na goedkeuring gewist/);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Terug naar verslag');
    await page.click('.goedkeur-dialoog [data-rol="ok"]');
    await page.waitForSelector('.exportpaneel .export-inhoud');
    assert.match(await page.textContent('.toasts'), /Verslag goedgekeurd\. De opname is volgens het bewaarbeleid gewist\./);
    assert.match(await page.textContent('.gesprek-status'), /^Goedgekeurd door Anna de Vries · \d+ \p{L}+ · versie 2$/u);
    assert.equal(await page.$('.check-knop'), null, 'the read view has no checks');
    const knoppen = await page.$$eval('.export-knoppen button', (l) => l.map((b) => b.textContent));
    assert.deepEqual(knoppen, ['Download PDF', 'Download Word (.docx)', 'Download Markdown']);
    assert.ok(await page.$('[data-rol="transcript"]'));
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a corrected draft approved: the read view and "Kopiëren voor Plumar" carry the correction, under one title', async () => {
    await zetGesprek(gesprek());
    await sd.controle('PUT', '/web/gesprekken', [{ id: 12, title: 'Intake Jan', ctype: 'intake', status: 'te_reviewen', started_at: '2026-03-02T09:30:00Z' }]);
    const res = await fetch(`${sd.url}/api/v1/conversations/12/review-draft`, {
      method: 'PUT',
      headers: { authorization: `Bearer ${sd.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ base_report_version: 2, expected_revision: 0, title: null, sections: {
        doel: { checked: true, text: 'Jan wil weer **rust** in huis en beter slapen.' }, afspraken: { checked: true, text: null },
      } }),
    });
    assert.equal(res.status, 200);
    const page = await openGesprek();
    await page.evaluate(() => { navigator.clipboard.writeText = async (t) => { window.__klembord = t; }; });
    await page.click('[data-rol="goedkeuren"]');
    await page.click('.goedkeur-dialoog [data-rol="ok"]');
    await page.waitForSelector('.exportpaneel .export-inhoud');
    assert.match(await page.textContent('#onderdeel-doel'), /beter slapen/);
    await page.click('[data-rol="kopieer"]');
    await page.waitForFunction(() => typeof window.__klembord === 'string');
    assert.equal(await page.evaluate(() => window.__klembord),
      '# Intake Jan\n\n## Doel\nJan wil weer **rust** in huis en beter slapen.\n## Afspraken\n- Jan belt de huisarts.\n- We spreken over twee weken weer.');
    await page.click('.hoofdnav a[href="#/gesprekken"], a[href="#/gesprekken"]');
    await wachtOpRoute(page, 'gesprekken');
    await page.waitForSelector('#main .rij');
    assert.match(await page.textContent('#main .rij'), /Goedgekeurd/);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('an approval refused with "niet_alles_nagekeken" opens the listed sections again', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek();
    await page.click('#onderdeel-doel .check-knop');
    await page.click('#onderdeel-afspraken .check-knop');
    await wachtOpStatus(page, 'Opgeslagen');
    await sd.fout({ method: 'POST', path: '/api/v1/conversations/12/approve', responses: [
      { status: 409, body: { detail: 'Niet alles nagekeken.', code: 'niet_alles_nagekeken', ontbrekend: ['afspraken'] } },
    ] });
    await page.click('[data-rol="goedkeuren"]');
    await page.click('.goedkeur-dialoog [data-rol="ok"]');
    await page.waitForSelector('#onderdeel-afspraken.na-te-kijken');
    assert.equal(await page.textContent('.teller-tekst'), '1 van 2 onderdelen nagekeken');
    assert.match(await page.textContent('.toasts'), /Niet alle onderdelen zijn nagekeken/);
    await wachtOpStatus(page, 'Opgeslagen');
    assert.equal((await draft()).sections.afspraken.checked, false);
    await page.close();
  });

  test('correcting a section in place, and putting the original back', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek();
    await page.click('#onderdeel-afspraken [data-rol="aanpassen"]');
    await page.fill('.sectie-editor textarea', '- Jan belt morgen de huisarts.\r\n');
    await page.click('.sectie-editor [data-rol="klaar"]');
    await page.waitForSelector('#onderdeel-afspraken.aangepast');
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('check-knop')), true);
    await wachtOpStatus(page, 'Opgeslagen');
    assert.deepEqual((await draft()).sections.afspraken, { checked: false, text: '- Jan belt morgen de huisarts.' });
    assert.equal(await page.$('#onderdeel-afspraken .claim'), null, 'a corrected line loses its source');
    await page.click('#onderdeel-afspraken >> text=Origineel terugzetten');
    await page.waitForSelector('#onderdeel-afspraken:not(.aangepast)');
    await wachtOpStatus(page, 'Opgeslagen');
    assert.deepEqual((await draft()).sections.afspraken, { checked: false, text: null });
    await page.close();
  });
});

describe('a new report version', () => {
  test('closing an unchanged editor on the new text keeps the correction to carry along', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek();
    await page.click('#onderdeel-afspraken [data-rol="aanpassen"]');
    await page.fill('.sectie-editor textarea', '- Jan belt morgen de huisarts.');
    await page.click('.sectie-editor [data-rol="klaar"]');
    await wachtOpStatus(page, 'Opgeslagen');
    await page.close();
    const NIEUW = '# Intake Jan\n## Doel\nJan wil rust.\n## Afspraken\n- Jan belt de huisarts vandaag.';
    await zetGesprek(gesprek({ report: NIEUW, report_version: 3 }));
    const nieuw = await openGesprek();
    await nieuw.waitForSelector('text=Er is een nieuwe versie van dit verslag.');
    await nieuw.click('#onderdeel-afspraken [data-rol="aanpassen"]');
    assert.equal(await nieuw.inputValue('.sectie-editor textarea'), '- Jan belt de huisarts vandaag.');
    await nieuw.click('.sectie-editor [data-rol="klaar"]');
    await nieuw.waitForSelector('.sectie-editor', { state: 'detached' });
    await nieuw.click('text=Nieuwe versie openen en correcties meenemen');
    await nieuw.waitForFunction(() => !document.body.textContent.includes('Er is een nieuwe versie van dit verslag.'));
    await wachtOpStatus(nieuw, 'Opgeslagen');
    const d = await draft();
    assert.equal(d.base_report_version, 3);
    assert.deepEqual(d.sections.afspraken, { checked: false, text: '- Jan belt morgen de huisarts.' });
    assert.deepEqual(nieuw.fouten, []);
    await nieuw.close();
  });
});

describe('layout', () => {
  test('a slow conversation answer leaves no loading skeleton above the screen', async () => {
    await zetGesprek(gesprek());
    await sd.fout({ method: 'GET', path: '/api/v1/conversations/12', responses: [{ delayMs: 800, pass: true }] });
    const page = await openGesprek();
    assert.equal(await page.$$eval('#main .skelet-groep', (l) => l.length), 0);
    await page.close();
  });

  test('a section\'s list keeps its bullets clear of the section\'s coloured bar', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek();
    const afstand = await page.$eval('#onderdeel-afspraken', (sec) => {
      const li = sec.querySelector('li');
      const balk = sec.getBoundingClientRect().left + parseFloat(getComputedStyle(sec).borderLeftWidth);
      // The marker sits outside the item's box, about one em wide.
      return li.getBoundingClientRect().left - parseFloat(getComputedStyle(li).fontSize) - balk;
    });
    assert.ok(afstand >= 8, `bullets ${afstand}px from the bar`);
    await page.close();
  });
});

describe('exports', () => {
  async function goedgekeurd(capabilities) {
    await zetGesprek(gesprek({
      status: 'goedgekeurd',
      approved: { reviewer_name: 'Anna', approved_at: null, report_version: 2, markdown: REPORT },
    }));
    if (capabilities) await sd.controle('PUT', '/web/capabilities', capabilities);
    return openGesprek();
  }

  test('a PDF whose name comes percent-encoded in the header', async () => {
    const page = await goedgekeurd({ export_formats: ['markdown', 'pdf'], export_options: [] });
    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('[data-formaat="pdf"]'),
    ]);
    assert.equal(download.suggestedFilename(), 'Verslag intake – Jan & Piet.pdf');
    assert.match(readFileSync(await download.path(), 'utf8'), /^%PDF-1\.4 stand-in pdf 12/);
    await page.waitForFunction(() => document.querySelector('.toasts')?.textContent.includes('Download gestart'));
    assert.equal(await page.textContent('[data-formaat="pdf"]'), 'Download PDF');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('data-formaat')), 'pdf');
    const pasp = await page.$$eval('.paspoort .gegevens-rij', (l) => l.map((r) => r.textContent));
    assert.ok(pasp.includes('Goedgekeurdversie 2'), `no empty part before the version: ${pasp}`);
    await page.close();
  });

  test('a Markdown name without ".md" still gets it', async () => {
    const page = await goedgekeurd({ export_formats: ['markdown'], export_options: [] });
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('[data-formaat="markdown"]')]);
    assert.equal(download.suggestedFilename(), 'verslag-intake.md');
    assert.equal(readFileSync(await download.path(), 'utf8'), REPORT);
    await page.close();
  });

  test('an older Dorv without capabilities offers Markdown only', async () => {
    const page = await goedgekeurd(null);
    const knoppen = await page.$$eval('.export-knoppen button', (l) => l.map((b) => b.textContent));
    assert.deepEqual(knoppen, ['Download Markdown']);
    assert.match(await page.textContent('.exportpaneel'), /PDF en Word vragen een nieuwere Dorv\./);
    // A source takes the panel area; closing it brings the export panel back.
    await page.click('.claim');
    await page.waitForSelector('.bronpaneel .bron-inhoud');
    assert.equal(await page.textContent('.bronpaneel mark'), 'Jan belt de huisarts.');
    await page.click('.bronpaneel [data-sluit]');
    await page.waitForSelector('.exportpaneel .export-inhoud');
    await page.close();
  });
});

describe('two devices on one draft', () => {
  test('the second save gets a conflict; keeping mine keeps the other side\'s checks', async () => {
    tweede = tweede ?? await startBrowser();
    await zetGesprek(gesprek());
    const a = await openGesprek(browser);
    const b = await openGesprek(tweede);
    await a.click('#onderdeel-doel .check-knop');
    await wachtOpStatus(a, 'Opgeslagen');
    await b.click('#onderdeel-afspraken .check-knop');
    await b.waitForSelector('.staat-melding .melding');
    assert.match(await b.textContent('.staat-melding'), /Dit verslag is intussen op een ander apparaat bewerkt\./);
    assert.equal(await b.isDisabled('[data-rol="goedkeuren"]'), true);
    await b.click('text=Mijn wijzigingen behouden');
    await wachtOpStatus(b, 'Opgeslagen');
    const d = await draft();
    assert.equal(d.sections.doel.checked, true, 'the other device\'s check stays');
    assert.equal(d.sections.afspraken.checked, true);
    assert.equal(await b.textContent('.teller-tekst'), '2 van 2 onderdelen nagekeken');
    assert.deepEqual([...a.fouten, ...b.fouten], []);
    await a.close();
    await b.close();
  });
});

describe('chat', () => {
  test('a conversation being processed or failed asks its questions in a sheet', async () => {
    for (const status of ['verwerken', 'mislukt']) {
      await zetGesprek(gesprek({ status, report: '', report_version: null }));
      const page = await openGesprek();
      assert.ok(await page.$eval('.verwerking h1', (h) => h.getBoundingClientRect().left) >= 16, `${status}: the view stands clear of the window's edge`);
      await page.click('[data-rol="chat"]');
      await page.waitForSelector('.blad .chat-kolom');
      await page.fill('.blad .chat-kolom input', 'Wat is afgesproken?');
      await page.click('.blad .chat-kolom button[type="submit"]');
      await page.waitForFunction(() => document.querySelector('.blad .bericht.antwoord')?.textContent === 'Er is afgesproken dat Jan belt.');
      await page.click('.blad [data-rol="sluit"]');
      await page.waitForFunction(() => !document.querySelector('.blad'));
      assert.deepEqual(page.fouten, [], status);
      await page.close();
    }
  });

  test('an answer streams in and is drawn; closing the panel mid-answer ends the Dorv\'s stream', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek();
    await page.click('[data-rol="chat"]');
    await page.waitForSelector('.chat-kolom input:focus');
    await page.fill('.chat-kolom input', 'Wat is afgesproken?');
    await page.click('.chat-kolom button[type="submit"]');
    await page.waitForFunction(() => document.querySelector('.bericht.antwoord strong')?.textContent === 'Jan');
    assert.equal(await page.textContent('.bericht.antwoord'), 'Er is afgesproken dat Jan belt.');

    await sd.controle('PUT', '/web/chat', { hold: true });
    await page.fill('.chat-kolom input', 'En verder?');
    await page.click('.chat-kolom button[type="submit"]');
    await page.waitForFunction(() => document.querySelectorAll('.bericht.antwoord')[1]?.textContent.includes('dat Jan belt.'));
    assert.equal((await sd.controle('GET', '/web/chat')).open, 1);
    await page.click('.chat-kolom [data-sluit]');
    for (let i = 0; i < 100 && (await sd.controle('GET', '/web/chat')).open !== 0; i += 1) await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(await sd.controle('GET', '/web/chat'), { opened: 2, closed: 2, open: 0 });
    await page.close();
  });
});
