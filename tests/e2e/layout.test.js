// The screens' layout in Chromium, measured: inner room in text boxes, rows
// whose last control sits at the far edge, long words from the Dorv kept
// inside their boxes, spacing between blocks, footers and panels against the
// window's edges, the menu clear of its anchor's tooltip, and selects wide
// enough for their default option.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { schermafdruk } from './support/browser.js';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute, koppelMetAlleenAdres } from './support/app-page.js';

sharePeers({ args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });

const VENSTER = { width: 1180, height: 800 }; // the desktop window's first size
const BREED = { width: 1400, height: 860 };
const LANG = `C:/${'heelLangeMapZonderSpaties'.repeat(12)}/opname.wav`;
const OPMAAK = `<b>${'x'.repeat(160)}</b>`;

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
  sectie_ids: ['doel', 'afspraken'],
  ...extra,
});
const goedgekeurd = (extra = {}) => gesprek({
  status: 'goedgekeurd',
  approved: { report_version: 2, approved_at: '2026-03-02T11:00:00Z', markdown: REPORT },
  ...extra,
});
const zetGesprek = (g) => sd.controle('PUT', `/web/gesprek/${g.id}`, g);

async function openGesprek(viewport, hash = '#/gesprek/12') {
  const page = await openApp(browser, sd, { hash, viewport });
  await wachtOpRoute(page, 'gesprek');
  await page.waitForSelector('.werk-voet, .exportpaneel .export-inhoud');
  await page.evaluate(() => document.fonts.ready);
  return page;
}

const rechthoek = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height };
});

// Every matching element lies inside its box (the closest of `binnen`) and
// the page itself never scrolls sideways.
async function binnenHunVak(page, selectors, binnen) {
  const buiten = await page.evaluate(({ selectors, binnen }) => {
    const fout = [];
    for (const sel of selectors) {
      const lijst = [...document.querySelectorAll(sel)];
      if (!lijst.length) fout.push(`${sel}: not on the screen`);
      for (const e of lijst) {
        const vak = e.parentElement.closest(binnen);
        const r = e.getBoundingClientRect();
        const v = vak.getBoundingClientRect();
        if (r.right > v.right + 0.5 || r.left < v.left - 0.5) fout.push(`${sel} ${Math.round(r.left)}–${Math.round(r.right)} outside ${Math.round(v.left)}–${Math.round(v.right)}`);
        if (e.scrollWidth > e.clientWidth + 1) fout.push(`${sel} overflows itself (${e.scrollWidth} > ${e.clientWidth})`);
      }
    }
    const html = document.documentElement;
    if (html.scrollWidth > html.clientWidth) fout.push(`the page scrolls sideways (${html.scrollWidth} > ${html.clientWidth})`);
    return fout;
  }, { selectors, binnen });
  assert.deepEqual(buiten, []);
}

// A browser recording, looked at, then finished, so that no open recording
// is left in the profile for the next test to find.
async function metOpname(kijk) {
  const page = await openApp(browser, sd, { hash: '#/voorbereiden', viewport: VENSTER });
  await wachtOpRoute(page, 'voorbereiden');
  await page.check('#toestemming');
  await page.click('.start-knop');
  await wachtOpRoute(page, 'opname');
  await page.waitForSelector('.opname-voet');
  await kijk(page);
  await page.click('.afrond-knop');
  await page.click('.dialoog [data-rol="ok"]');
  await page.waitForFunction(() => location.hash.startsWith('#/gesprek/'));
  await page.close();
}

describe('text boxes', () => {
  test('the notes and the chat question leave room between the text and the edge, like every field', async () => {
    const rand = (p, sel) => p.$eval(sel, (e) => {
      const cs = getComputedStyle(e);
      return { links: parseFloat(cs.paddingLeft) + parseFloat(cs.borderLeftWidth), rechts: parseFloat(cs.paddingRight), rand: cs.borderTopStyle };
    });
    await metOpname(async (page) => {
      await page.fill('#notities', 'Jan belt de huisarts');
      const notities = await rand(page, '#notities');
      assert.ok(notities.links >= 12, `notes: text ${notities.links}px from the edge`);
      assert.ok(notities.rechts >= 12, `notes: ${notities.rechts}px on the right`);
      assert.equal(notities.rand, 'solid');
    });

    await zetGesprek(gesprek());
    const chat = await openGesprek(BREED);
    await chat.click('[data-rol="chat"]');
    await chat.waitForSelector('.chat-form input');
    const vraag = await rand(chat, '.chat-form input');
    assert.ok(vraag.links >= 12, `chat question: text ${vraag.links}px from the edge`);
    assert.ok(vraag.rechts >= 12);
    const [invoer, knop] = await Promise.all([rechthoek(chat, '.chat-form input'), rechthoek(chat, '.chat-form button')]);
    assert.equal(invoer.height, knop.height, 'the question is as high as its button');
    await chat.close();

    // The section editor of the review is a field like the others.
    const review = await openGesprek(VENSTER);
    await review.click('.onderdeel [data-rol="aanpassen"]');
    await review.waitForSelector('.sectie-editor textarea');
    const editor = await rand(review, '.sectie-editor textarea');
    assert.ok(editor.links >= 12, `section editor: text ${editor.links}px from the edge`);
    assert.ok(editor.rechts >= 12, `section editor: ${editor.rechts}px on the right`);
    assert.equal(editor.rand, 'solid');
    const boven = await review.$eval('.sectie-editor textarea', (e) => parseFloat(getComputedStyle(e).paddingTop));
    assert.ok(boven >= 8, `section editor: text ${boven}px below the top edge`);
    await review.close();
  });
});

describe('rows that push their last control to the edge', () => {
  test('the sheet\'s and the panel\'s close buttons sit at the right edge, the bar\'s "···" at its end', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek(VENSTER);
    const [balk, meer, titel] = await Promise.all([
      rechthoek(page, '.gesprek-balk'), rechthoek(page, '[data-rol="meer"]'), rechthoek(page, '.gesprek-balk .balk-titel'),
    ]);
    assert.ok(balk.right - meer.right <= 32, `"···" ends ${balk.right - meer.right}px before the bar's end`);
    assert.ok(titel.width > 500, `the title takes the room left (${titel.width}px)`);
    await page.click('.claim');
    await page.waitForSelector('.blad [aria-label="Bron sluiten"]');
    const [inhoud, sluit] = await Promise.all([rechthoek(page, '.blad-inhoud'), rechthoek(page, '.blad [aria-label="Bron sluiten"]')]);
    assert.ok(Math.abs(inhoud.right - sluit.right) <= 1, `× ends ${inhoud.right - sluit.right}px before the sheet's edge`);
    await schermafdruk(page, 'opmaak-bron-blad');
    await page.close();

    const breed = await openGesprek(BREED);
    await breed.click('[data-rol="chat"]');
    await breed.waitForSelector('[aria-label="Vraagpaneel sluiten"]');
    const [paneel, x] = await Promise.all([rechthoek(breed, '.chat-kolom'), rechthoek(breed, '[aria-label="Vraagpaneel sluiten"]')]);
    assert.ok(Math.abs(paneel.right - x.right) <= 1, `× ends ${paneel.right - x.right}px before the panel's edge`);
    await breed.close();
  });

  test('the recording footer\'s buttons sit at its right end', async () => {
    await metOpname(async (page) => {
      const [voet, afronden] = await Promise.all([rechthoek(page, '.opname-voet'), rechthoek(page, '.afrond-knop')]);
      assert.ok(voet.right - afronden.right <= 24, `"Afronden" ends ${voet.right - afronden.right}px before the footer's end`);
    });
  });
});

// The labels of the controls there stay on one line each.
async function labelsOpEenRegel(page, sel) {
  const gebroken = await page.$$eval(sel, (lijst) => lijst.filter((b) => b.getClientRects().length).flatMap((b) => {
    const tops = [];
    const teksten = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
    for (let t = teksten.nextNode(); t; t = teksten.nextNode()) {
      if (t.parentElement.closest('.vo')) continue;
      const r = document.createRange();
      r.selectNodeContents(t);
      for (const q of r.getClientRects()) if (q.width > 0) tops.push(q.top);
    }
    const hoogte = parseFloat(getComputedStyle(b).fontSize);
    return tops.length && Math.max(...tops) - Math.min(...tops) >= hoogte ? [b.textContent.trim()] : [];
  }));
  assert.deepEqual(gebroken, [], `labels broken over lines: ${gebroken.join(' | ')}`);
}

describe('long words from the Dorv', () => {
  test('approved report: the processing details wrap inside the export panel, at either width', async () => {
    await zetGesprek(goedgekeurd({
      title: `Intake ${'Janssen'.repeat(20)}`,
      approved: { report_version: OPMAAK, approved_at: '2026-03-02T11:00:00Z', markdown: REPORT },
      report: `# Intake\n## Doel\n${LANG}`,
      sectie_ids: ['doel'],
    }));
    for (const viewport of [VENSTER, BREED]) {
      const page = await openGesprek(viewport);
      await page.click('.exportpaneel summary');
      await binnenHunVak(page, ['dl.paspoort dd', '.verslag-titel', '.verslag-body p'], '.exportpaneel, .document');
      await labelsOpEenRegel(page, '.exportpaneel button, .document button, .gesprek-balk button');
      await schermafdruk(page, `opmaak-paspoort-${viewport.width}`);
      await page.close();
    }
  });

  test('employees: long names, devices, code and check code wrap inside the list and the pairing panel', async () => {
    await sd.controle('PUT', '/web/me', { role: 'beheerder', user_id: 1, name: 'Anna de Vries' });
    await sd.controle('PATCH', '/web/admin', {
      users: [
        { id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, conversations: 0, devices: [] },
        { id: 2, name: `Bram${'Vandenberghe'.repeat(14)}`, role: 'medewerker', active: true, conversations: 1, devices: [{ id: 21, name: OPMAAK, platform: 'linux', last_seen: null, revoked_at: null }] },
      ],
      pair: { code: '042'.repeat(30), controlegetal: 'A1B2C'.repeat(30), expires_min: 10 },
    });
    const page = await openApp(browser, sd, { hash: '#/beheer/medewerkers', viewport: BREED });
    await page.waitForSelector('.mw-rij[data-id="2"]');
    await page.click('.mw-rij[data-id="2"]');
    await page.waitForSelector('.mw-apparaat');
    await page.click('.mw-item:nth-child(2) .mw-acties .knop.primair');
    await page.waitForSelector('.koppel-paneel');
    await page.click('.koppel-paneel summary');
    await binnenHunVak(page, ['.mw-rij .mw-naam', '.mw-apparaat .groei'], '.mw-item, .lijst, .beheer-inhoud');
    await labelsOpEenRegel(page, '.mw-item button:not(.mw-rij), .koppel-paneel button, .mw-apparaat > .hulp');
    // The panel's heading keeps to the panel's edge, not the pairing screen's header room.
    const [paneel, kop] = await Promise.all([rechthoek(page, '.koppel-paneel'), rechthoek(page, '.koppel-paneel h2')]);
    assert.equal(kop.left, paneel.left);
    await binnenHunVak(page, ['.koppel-paneel .koppelcode', '.koppel-paneel dl.gegevens dd', '.koppel-paneel .sub', '.koppel-paneel .kp-geef'], '.koppel-paneel');
    await schermafdruk(page, 'opmaak-medewerkers');
    await page.close();
  });

  test('a failure notice with a long path wraps inside the notice', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, hash: '#/', viewport: VENSTER,
      antwoorden: { is_paired: { waarde: false }, pair: { fout: `Kan ${LANG} niet schrijven` } },
    });
    await page.waitForSelector('#koppelbericht');
    await page.click('.koppel-vorm .link-knop[data-rol="handmatig"]');
    await page.fill('#h-adres', 'https://dorv.praktijk:8443');
    await page.fill('#h-code', '482913');
    await page.fill('#h-cg', 'A1B2C3D4E5F6A7B8C9D0');
    await page.click('.koppel-vorm [type="submit"]');
    await page.waitForSelector('.verbind-fout:not([hidden])');
    await binnenHunVak(page, ['.verbind-fout p'], '.melding');
    await binnenHunVak(page, ['.verbind-fout'], '.koppel-midden');
    await page.close();
  });
});

describe('texts of the platform', () => {
  test('the pairing footer and the connection screen name the platform the app runs on', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/', antwoorden: { is_paired: { waarde: false } } });
    await page.waitForSelector('.koppel-voet');
    assert.match(await page.textContent('.koppel-voet'), /\bLinux\b/);
    await page.close();
    await sd.controle('PUT', '/web/me', { role: 'beheerder', user_id: 1, name: 'Anna de Vries' });
    const beheer = await openApp(browser, sd, { hash: '#/beheer/verbinding' });
    await beheer.waitForFunction(() => /Morquel-app voor/.test(document.querySelector('#main')?.textContent ?? ''));
    assert.match(await beheer.textContent('#main'), /Morquel-app voor Linux, macOS en Windows\./);
    await beheer.close();
  });
});

describe('approved report', () => {
  test('below the report the export panel lines up with the report\'s text; the source sheet just closes', async () => {
    await zetGesprek(goedgekeurd());
    const page = await openGesprek(VENSTER);
    const [kop, titel, paneel] = await Promise.all([
      rechthoek(page, '.export-inhoud h2'), rechthoek(page, '.verslag-titel'), rechthoek(page, '.exportpaneel'),
    ]);
    assert.equal(kop.left, titel.left, 'the panel\'s heading starts where the report\'s title starts');
    const zijlijn = await page.$eval('.exportpaneel', (e) => getComputedStyle(e).borderLeftWidth);
    assert.ok(paneel.left > 0 || zijlijn === '0px', `no side line at the window's edge (${paneel.left}px, ${zijlijn})`);
    await page.click('.claim');
    await page.waitForSelector('.blad');
    assert.equal((await page.textContent('.blad [data-rol="sluit"]')).trim(), 'Sluiten');
    await page.click('.blad [data-rol="sluit"]');
    await page.waitForSelector('.blad', { state: 'detached' });
    // The source went to a sheet: the panel below the report stays as it was.
    const terug = await rechthoek(page, '.export-inhoud h2');
    assert.ok(terug.height > 0, 'the export panel still shows after the source sheet closed');
    // So does the chat, in a sheet named for it.
    await page.click('[data-rol="chat"]');
    await page.waitForSelector('.blad .chat-form');
    assert.equal(await page.getAttribute('.blad', 'aria-label'), 'Vraag het gesprek');
    assert.equal((await page.textContent('.blad [data-rol="sluit"]')).trim(), 'Sluiten');
    await page.click('.blad [data-rol="sluit"]');
    await page.waitForSelector('.blad', { state: 'detached' });
    assert.ok((await rechthoek(page, '.export-inhoud h2')).height > 0, 'the export panel still shows after the chat sheet closed');
    await page.close();

    // Under review the same sheet still says where the user goes next.
    await zetGesprek(gesprek());
    const review = await openGesprek(VENSTER);
    await review.click('.claim');
    await review.waitForSelector('.blad');
    assert.equal((await review.textContent('.blad [data-rol="sluit"]')).trim(), 'Sluiten en verder nakijken');
    await review.close();
  });
});

describe('spacing', () => {
  const afstand = async (page, boven, onder) => {
    const [a, b] = await Promise.all([rechthoek(page, boven), rechthoek(page, onder)]);
    return b.top - a.bottom;
  };

  test('pairing: the received details above the form, the device\'s heading above its field', async () => {
    // A message with the address only: the code and the check code are asked below the details.
    const page = await koppelMetAlleenAdres(browser, sd, statisch, { viewport: VENSTER });
    await page.waitForSelector('.ontvangen');
    const formulier = await afstand(page, '.ontvangen', '.koppel-vorm');
    assert.ok(formulier >= 16, `details and the first field ${formulier}px apart`);
    const apparaat = await afstand(page, '.apparaat-blok > h2', '.apparaat-blok > .veld');
    assert.ok(apparaat >= 8, `"Dit apparaat" and its field ${apparaat}px apart`);
    const [blok, veld] = await Promise.all([rechthoek(page, '.apparaat-blok'), rechthoek(page, '.apparaat-blok .zoekveld')]);
    assert.ok(blok.bottom - veld.bottom <= 32, `the panel ends ${blok.bottom - veld.bottom}px below its field`);
    await schermafdruk(page, 'opmaak-koppelen-gegevens');
    await page.close();
  });

  test('pairing: a finished step keeps a round circle, and every label starts on one line beside its circle', async () => {
    const page = await koppelMetAlleenAdres(browser, sd, statisch, { viewport: VENSTER });
    await page.waitForSelector('.stap.klaar');
    const stappen = await page.$$eval('.koppel-stappen .stap', (lijst) => lijst.map((li) => {
      const n = li.querySelector('.nummer').getBoundingClientRect();
      const label = [...li.children].find((c) => !c.classList.contains('nummer') && !c.classList.contains('vo')).getBoundingClientRect();
      return { b: n.width, h: n.height, links: label.left, midden: (label.top + label.bottom) / 2 - (n.top + n.bottom) / 2 };
    }));
    assert.equal(stappen.length, 3);
    for (const [i, s] of stappen.entries()) {
      assert.deepEqual([s.b, s.h], [40, 40], `step ${i + 1}: circle ${s.b}×${s.h}`);
      assert.ok(Math.abs(s.links - stappen[1].links) < 0.5, `step ${i + 1}: label starts at ${s.links}, the others at ${stappen[1].links}`);
      assert.ok(Math.abs(s.midden) < 1, `step ${i + 1}: label ${s.midden}px off the circle's middle`);
    }
    await page.close();
  });

  test('pairing: the trust line above "Verbinden", the promise above "Aan de slag"', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, hash: '#/', viewport: VENSTER,
      antwoorden: { is_paired: { waarde: false }, pair: { waarde: { user_id: 42, base_url: 'https://dorv.praktijk:8443', device_name: 'Laptop', route: 'LAN' } } },
    });
    await page.waitForSelector('#koppelbericht');
    await page.click('.koppel-vorm .link-knop[data-rol="handmatig"]');
    await page.fill('#h-adres', 'https://dorv.praktijk:8443');
    await page.fill('#h-code', '482913');
    await page.fill('#h-cg', 'A1B2C3D4E5F6A7B8C9D0');
    const boven = await afstand(page, '.koppel-vorm > p.hulp', '.koppel-vorm > .knop-rij');
    assert.ok(boven >= 12, `hint and "Verbinden" ${boven}px apart`);
    await page.click('.koppel-vorm [type="submit"]');
    await page.waitForSelector('.koppel-midden > .knop.primair');
    const slag = await afstand(page, '.koppel-midden > .voet-belofte', '.koppel-midden > .knop.primair');
    assert.ok(slag >= 16, `promise and "Aan de slag" ${slag}px apart`);
    await schermafdruk(page, 'opmaak-koppelen-klaar');
    await page.close();
  });

  test('review: the instruction stands apart from the first section; the footer reaches the window\'s bottom and sides', async () => {
    await zetGesprek(gesprek());
    const page = await openGesprek(VENSTER);
    const kloof = await afstand(page, '.verslag-body > .intro', '.verslag-body > .onderdeel');
    assert.ok(kloof >= 16, `instruction and first section ${kloof}px apart`);
    const voet = await rechthoek(page, '.werk-voet');
    assert.equal(Math.round(voet.bottom), VENSTER.height, 'a short report: the footer sits at the window\'s bottom');
    await page.close();

    const breed = await openGesprek(BREED);
    const balk = await rechthoek(breed, '.werk-voet');
    assert.equal(Math.round(balk.bottom), BREED.height);
    const [teller, knop] = await Promise.all([rechthoek(breed, '.werk-voet .teller-tekst'), rechthoek(breed, '[data-rol="goedkeuren"]')]);
    assert.ok(Math.abs((teller.top + teller.bottom) / 2 - (knop.top + knop.bottom) / 2) < 2, 'the footer is one row beside the report');
    // The footer's band, not the page behind it, lies under both window edges.
    const randen = await breed.evaluate((y) => [2, innerWidth - 2].map((x) => {
      const e = document.elementFromPoint(x, y);
      return e?.closest('.werk-voet') ? 'voet' : e?.className ?? String(e);
    }), balk.top + balk.height / 2);
    assert.deepEqual(randen, ['voet', 'voet']);
    assert.equal(await breed.evaluate(() => document.documentElement.scrollWidth <= document.documentElement.clientWidth), true, 'no sideways scroll');
    await schermafdruk(breed, 'opmaak-review-breed');
    await breed.close();
  });

  test('a long report: the footer stays in view while scrolling, and ends under the report', async () => {
    const lang = `# Verslag\n${Array.from({ length: 12 }, (_, i) => `## Deel ${i + 1}\n${'Een regel tekst die het verslag lang maakt. '.repeat(8)}`).join('\n')}`;
    await zetGesprek(gesprek({ report: lang, sectie_ids: Array.from({ length: 12 }, (_, i) => `deel-${i + 1}`) }));
    const page = await openGesprek(VENSTER);
    const voet = await rechthoek(page, '.werk-voet');
    assert.equal(Math.round(voet.bottom), VENSTER.height, 'sticky at the bottom edge');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const [laatste, onder] = await Promise.all([rechthoek(page, '.verslag-body > .onderdeel:last-child'), rechthoek(page, '.werk-voet')]);
    assert.ok(laatste.bottom <= onder.top, 'the last section is not hidden under the footer');
    await page.close();
  });
});

describe('the "···" menu', () => {
  test('while it is open its anchor carries no tooltip; closing gives the tooltip back', async () => {
    await zetGesprek(goedgekeurd());
    const page = await openGesprek(VENSTER);
    await page.hover('[data-rol="meer"]');
    await page.click('[data-rol="meer"]');
    await page.waitForSelector('.uitklap [role="menuitem"]');
    const [anker, eerste] = await Promise.all([rechthoek(page, '[data-rol="meer"]'), rechthoek(page, '.uitklap [role="menuitem"]')]);
    assert.ok(eerste.top >= anker.bottom, 'the menu opens below its anchor');
    // A native tooltip comes from a title under the pointer: none is left there.
    const titel = await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('[title]')?.getAttribute('title') ?? null,
      { x: anker.left + anker.width / 2, y: anker.top + anker.height / 2 });
    assert.equal(titel, null);
    assert.equal(await page.getAttribute('[data-rol="meer"]', 'aria-label'), 'Meer acties', 'its name stays');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.uitklap', { state: 'detached' });
    assert.equal(await page.getAttribute('[data-rol="meer"]', 'title'), 'Meer acties');
    await page.close();
  });
});

describe('conversation search', () => {
  test('the search field\'s label is shown once', async () => {
    const page = await openApp(browser, sd, { hash: '#/gesprekken', viewport: VENSTER });
    await wachtOpRoute(page, 'gesprekken');
    await page.waitForSelector('#zoekterm');
    const zichtbaar = await page.evaluate(() => [...document.querySelectorAll('.zoek-blok *')]
      .filter((e) => !e.children.length && e.getBoundingClientRect().width > 1 && !e.closest('.vo'))
      .map((e) => e.textContent.trim().replace(/\.$/, '').toLowerCase())
      .filter((t) => /eigen titels, verslagen en transcripten/.test(t)));
    assert.equal(zichtbaar.length, 1, zichtbaar.join(' | '));
    assert.equal(await page.$eval('#zoekterm', (i) => i.labels[0].textContent), 'Zoeken in je eigen titels, verslagen en transcripten');
    await page.close();
  });
});

describe('microphone selects', () => {
  // The width a select needs to show its chosen option whole, in its own font.
  const nodig = (s) => {
    const cs = getComputedStyle(s);
    const ctx = document.createElement('canvas').getContext('2d');
    ctx.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const rand = ['paddingLeft', 'paddingRight', 'borderLeftWidth', 'borderRightWidth'].reduce((t, k) => t + parseFloat(cs[k]), 0);
    return { nodig: ctx.measureText(s.selectedOptions[0].textContent).width + rand, heeft: s.getBoundingClientRect().width, tekst: s.selectedOptions[0].textContent };
  };
  // The web font, and the wider fallback shown while it loads.
  const LETTERS = [null, '"DejaVu Sans", sans-serif'];

  for (const [route, hash, klaar] of [
    ['instellingen', '#/instellingen', 'button:text("Testen")'],
    ['voorbereiden', '#/voorbereiden', '.mic-status'],
  ]) {
    test(`${route}: the default option shows whole, at the desktop window's widths`, async () => {
      for (const width of [900, VENSTER.width, BREED.width]) {
        for (const letter of LETTERS) {
          const page = await openApp(browser, sd, { hash, viewport: { width, height: 800 } });
          await wachtOpRoute(page, route);
          await page.waitForSelector(klaar);
          if (route === 'instellingen') await page.click(klaar);
          // The device list fills in once the microphone answered.
          await page.waitForFunction(() => document.querySelectorAll('#mic-keuze option').length > 1);
          if (letter) await page.addStyleTag({ content: `:root { --font-body: ${letter}; }` });
          await page.evaluate(() => document.fonts.ready);
          const m = await page.$eval('#mic-keuze', nodig);
          assert.ok(m.heeft >= m.nodig, `${width}px, ${letter ?? 'web font'}: "${m.tekst}" needs ${m.nodig.toFixed(1)}px, has ${m.heeft}px`);
          await page.close();
        }
      }
    });
  }
});
