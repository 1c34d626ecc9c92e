// Nothing on a screen lies over a control a person may need: at the desktop
// window's smallest width (900 px) no control of any screen is covered, the
// recording's notes end above its footer also under a bar, and a toast keeps
// clear of controls and of the bars at the window's bottom edge.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { schermafdruk } from './support/browser.js';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';

sharePeers({ args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });

const SMAL = { width: 900, height: 700 };
const VENSTER = { width: 1180, height: 800 }; // the desktop window's first size
const BEDIENING = 'button, a[href], input:not([type="hidden"]), select, textarea, summary, [role="button"], [role="radio"], [role="menuitem"], [tabindex]:not([tabindex="-1"])';

const REPORT = '# Intake Jan\n## Doel\nJan wil weer **rust** in huis.\n## Afspraken\n- Jan belt de huisarts.\n- We spreken over twee weken weer.';
const gesprek = (extra = {}) => ({
  id: 12, title: 'Intake Jan', status: 'te_reviewen', ctype: 'intake', report: REPORT, report_version: 2, transcript: true,
  transcript_lines: [{ id: 1, ts: '00:05', speaker: 'Jan', text: 'Ja, Jan belt de huisarts. Morgen al.' }],
  annotations: { 'Jan belt de huisarts.': [1] }, started_at: '2026-03-02T09:30:00Z', duration_sec: 1500, sectie_ids: ['doel', 'afspraken'],
  ...extra,
});
const zetGesprek = (g) => sd.controle('PUT', `/web/gesprek/${g.id}`, g);
const beheerder = () => sd.controle('PUT', '/web/me', { role: 'beheerder', user_id: 1, name: 'Anna de Vries' });
const rechthoek = (page, sel) => page.$eval(sel, (e) => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
});

// Every visible control, brought into view, is the topmost element at its
// middle and at the middle of each of its edges (3 px in): whatever else is
// found there lies over it. A control's own label counts as the control; one
// that takes no pointer (the word mark during a recording) is left out, and
// so is what lies under an open menu or dialog: only its own controls count.
async function bedekteBediening(page) {
  const aantal = await page.evaluate((sel) => {
    const lagen = document.querySelectorAll('.uitklap, .dialoog-achter, .blad-achter');
    const binnen = lagen.length ? lagen[lagen.length - 1] : document;
    window.__bediening = [...binnen.querySelectorAll(sel)]
      .filter((e) => e.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && !e.closest('.toasts'))
      .filter((e) => getComputedStyle(e).pointerEvents !== 'none')
      .filter((e) => { const r = e.getBoundingClientRect(); return r.width >= 8 && r.height >= 8; });
    return window.__bediening.length;
  }, BEDIENING);
  const fouten = [];
  for (let i = 0; i < aantal; i++) {
    const fout = await page.evaluate((i) => {
      const c = window.__bediening[i];
      if (!c.isConnected) return null;
      c.scrollIntoView({ block: 'center', inline: 'center' });
      const b = c.getBoundingClientRect();
      const naam = (e) => `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''}${[...e.classList].map((k) => `.${k}`).join('')} "${(e.getAttribute('aria-label') || e.textContent).trim().replace(/\s+/g, ' ').slice(0, 40)}"`;
      const x = (b.left + b.right) / 2;
      const y = (b.top + b.bottom) / 2;
      for (const [px, py] of [[x, y], [b.left + 3, y], [b.right - 3, y], [x, b.top + 3], [x, b.bottom - 3]]) {
        if (px < 0 || py < 0 || px >= innerWidth || py >= innerHeight) continue;
        const boven = document.elementFromPoint(px, py);
        if (!boven || c.contains(boven) || [...(c.labels ?? [])].some((l) => l.contains(boven))) continue;
        return `${naam(c)} lies under ${naam(boven)} at ${Math.round(px)},${Math.round(py)}`;
      }
      return null;
    }, i);
    if (fout) fouten.push(fout);
  }
  await page.evaluate(() => window.scrollTo(0, 0));
  return fouten;
}

const DESKTOP_OPNAME = {
  start_recording: { waarde: { local_id: '1765800000000', capture_system: false } },
  pause_recording: { waarde: true }, resume_recording: { waarde: true },
  recording_status: { reeks: [
    { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 } },
    { waarde: { recording: true, paused: false, local_id: '1765800000000', elapsed_sec: 3, pending: 0 } },
  ] },
  notitie_lezen: { waarde: null }, notitie_bewaren: { waarde: { local_id: '1765800000000', revisie: 1 } },
};

// A recording under way in the desktop setting; with `geenVerbinding` the
// Dorv then stops answering, so the bar "Geen verbinding met de Dorv" shows.
async function opname(viewport, { geenVerbinding = false } = {}) {
  // The route probe says so at once: no wait for its next round.
  if (geenVerbinding) await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
  const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/voorbereiden', viewport, antwoorden: DESKTOP_OPNAME });
  await wachtOpRoute(page, 'voorbereiden');
  await page.check('#toestemming');
  await page.click('.start-knop');
  await wachtOpRoute(page, 'opname');
  await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname loopt');
  if (geenVerbinding) await page.waitForSelector('#balken .melding');
  return page;
}

async function koppelen(stap) {
  const page = await openApp(browser, sd, {
    setting: 'desktop', statisch, hash: '#/', viewport: SMAL,
    antwoorden: { is_paired: { waarde: false }, pair: { waarde: { user_id: 42, base_url: 'https://dorv.praktijk:8443', device_name: 'Laptop', route: 'LAN' } } },
  });
  await page.waitForSelector('#koppelbericht');
  if (stap === 1) return page;
  if (stap === 'handmatig') {
    await page.click('.koppel-vorm .link-knop[data-rol="handmatig"]');
    await page.waitForSelector('#h-adres');
    return page;
  }
  await page.fill('#koppelbericht', 'Koppel je apparaat aan Morquel (Anna de Vries):\n2. Adres van de Dorv: https://dorv.praktijk:8443\n3. Koppelcode: 482 913\n4. Controlegetal: A1B2C-3D4E5-F6A7B-8C9D0');
  await page.click('.koppel-vorm [type="submit"]');
  await page.waitForSelector('.ontvangen');
  if (stap === 2) return page;
  await page.click('.koppel-vorm [type="submit"]');
  await page.waitForSelector('.koppel-midden > .knop.primair');
  return page;
}

const scherm = (route, hash, { klaar, voor } = {}) => async () => {
  await voor?.();
  const page = await openApp(browser, sd, { hash, viewport: SMAL });
  await wachtOpRoute(page, route);
  if (klaar) await page.waitForSelector(klaar);
  return page;
};

const SCHERMEN = [
  ['workday', scherm('werkdag', '#/werkdag', { klaar: '.pagina-kop' })],
  ['conversations', scherm('gesprekken', '#/gesprekken', { klaar: '#zoekterm' })],
  ['help', scherm('hulp', '#/hulp', { klaar: '.pagina-kop' })],
  ['settings', scherm('instellingen', '#/instellingen', { klaar: '.pagina-kop' })],
  ['new conversation', scherm('voorbereiden', '#/voorbereiden', { klaar: '.type-keuze button' })],
  ['review', scherm('gesprek', '#/gesprek/12', { klaar: '.werk-voet', voor: () => zetGesprek(gesprek()) })],
  ['approved report', scherm('gesprek', '#/gesprek/12', {
    klaar: '.exportpaneel',
    voor: () => zetGesprek(gesprek({ status: 'goedgekeurd', approved: { report_version: 2, approved_at: '2026-03-02T11:00:00Z', markdown: REPORT } })),
  })],
  ['recording', () => opname(SMAL)],
  ['recording without a connection', () => opname(SMAL, { geenVerbinding: true })],
  ['user menu', async () => {
    const page = await scherm('werkdag', '#/werkdag', { klaar: '.pagina-kop' })();
    await page.click('.avatar-knop');
    await page.waitForSelector('.uitklap');
    return page;
  }],
  ...['overzicht', 'medewerkers', 'sjablonen', 'woordenboek', 'bewaarbeleid', 'verbinding', 'activiteiten', 'hulp'].map((r) => (
    [`administrator: ${r}`, scherm(r, `#/beheer/${r}`, { klaar: '.beheer-inhoud h1', voor: beheerder })]
  )),
  ['pairing, paste', () => koppelen(1)],
  ['pairing, check', () => koppelen(2)],
  ['pairing, by hand', () => koppelen('handmatig')],
  ['pairing, done', () => koppelen(3)],
  ['reconnect', async () => {
    await sd.fout({ method: 'GET', pathPattern: '/p/:t/api/v1/me', responses: [{ status: 503, body: { detail: 'weg' }, headers: { 'access-control-allow-origin': '*' } }], repeat: true });
    await sd.controle('PUT', '/web/proxy', { verbinding: { verbonden: false, route: null } });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, viewport: SMAL });
    await page.waitForSelector('.diagnose .diag-regel >> nth=1');
    await page.click('.instelling-details summary');
    return page;
  }],
  ['screen lock', async () => {
    await sd.controle('PUT', '/web/me', { pin_required: true, heeft_pin: true });
    const page = await openApp(browser, sd, { viewport: SMAL });
    await page.waitForSelector('.lock-scherm #lock-pin');
    return page;
  }],
];

describe('every screen at 900 px', () => {
  for (const [naam, open] of SCHERMEN) {
    test(`${naam}: no control lies under another element`, async () => {
      const page = await open();
      await page.evaluate(() => document.fonts.ready);
      const fouten = await bedekteBediening(page);
      if (fouten.length) await schermafdruk(page, `bedekt-${naam.replace(/[^a-z0-9]+/gi, '-')}`);
      assert.deepEqual(fouten, []);
      assert.deepEqual(page.fouten, []);
      await page.close();
    });
  }
});

describe('the recording screen under a bar', () => {
  for (const viewport of [VENSTER, SMAL]) {
    test(`at ${viewport.width} × ${viewport.height} the notes end above the footer, with and without "Geen verbinding"`, async () => {
      for (const geenVerbinding of [false, true]) {
        await sd.reset();
        const page = await opname(viewport, { geenVerbinding });
        const [notities, voet] = await Promise.all([rechthoek(page, '#notities'), rechthoek(page, '.opname-voet')]);
        const wat = geenVerbinding ? 'under the bar' : 'without a bar';
        assert.ok(notities.bottom <= voet.top, `${wat}: the notes end at ${notities.bottom}, the footer starts at ${voet.top}`);
        assert.equal(Math.round(voet.bottom), viewport.height, `${wat}: the footer sits at the window's bottom`);
        assert.ok(notities.bottom - notities.top >= 3 * 46, `${wat}: room for three lines of notes`);
        const scroll = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
        assert.ok(scroll <= 0, `${wat}: the page scrolls ${scroll}px`);
        if (geenVerbinding) await schermafdruk(page, `opname-geen-verbinding-${viewport.width}`);
        await page.close();
      }
    });
  }
});

// The toasts lie clear of every visible control and of the given bars.
async function toastsVrij(page, balken = []) {
  return page.evaluate(({ sel, balken }) => {
    const toasts = [...document.querySelectorAll('.toast')].map((t) => t.getBoundingClientRect());
    if (!toasts.length) return ['no toast shows'];
    const fout = [];
    const doelen = [...document.querySelectorAll(sel), ...balken.flatMap((b) => [...document.querySelectorAll(b)])]
      .filter((e) => !e.closest('.toasts') && e.checkVisibility());
    for (const e of doelen) {
      const r = e.getBoundingClientRect();
      if (r.width < 1 || r.height < 1) continue;
      for (const t of toasts) {
        if (t.left < r.right && r.left < t.right && t.top < r.bottom && r.top < t.bottom) {
          fout.push(`${e.tagName.toLowerCase()}.${[...e.classList].join('.')} "${e.textContent.trim().slice(0, 30)}"`);
        }
      }
    }
    return fout;
  }, { sel: BEDIENING, balken });
}

describe('toasts', () => {
  test('a failed start leaves "Opname starten" and "Annuleren" free at the foot of the form', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, hash: '#/voorbereiden', viewport: VENSTER,
      antwoorden: { start_recording: { fout: 'Geen microfoon gevonden.' }, recording_status: { waarde: { recording: false } } },
    });
    await wachtOpRoute(page, 'voorbereiden');
    await page.check('#toestemming');
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await page.click('.start-knop');
    await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Geen microfoon gevonden.')));
    await schermafdruk(page, 'toast-formulier');
    assert.deepEqual(await toastsVrij(page), []);
    await page.close();
  });

  test('on the review the toasts leave the footer\'s progress, hint and buttons free, also after scrolling', async () => {
    const lang = `# Verslag\n${Array.from({ length: 8 }, (_, i) => `## Deel ${i + 1}\n${'Een regel tekst die het verslag lang maakt. '.repeat(8)}`).join('\n')}`;
    await zetGesprek(gesprek({ report: lang, sectie_ids: Array.from({ length: 8 }, (_, i) => `deel-${i + 1}`) }));
    for (const viewport of [VENSTER, SMAL]) {
      const page = await openApp(browser, sd, { hash: '#/gesprek/12', viewport });
      await wachtOpRoute(page, 'gesprek');
      await page.waitForSelector('.werk-voet .voortgang-segmenten');
      await page.evaluate(async () => {
        const { toast } = await import('/components/toast.js');
        toast('Deze wijziging kan nu niet worden opgeslagen.', 'fout');
        toast('Verslag klaar: Evaluatie Piet.');
      });
      await page.waitForSelector('.toast >> nth=1');
      const balk = ['.werk-voet', '.voortgang-segmenten', '.voet-hint'];
      assert.deepEqual(await toastsVrij(page, balk), [], `${viewport.width}: at the top of the report`);
      await page.mouse.move(viewport.width / 2, viewport.height / 3);
      await page.mouse.wheel(0, 600);
      await page.waitForFunction(() => window.scrollY > 0);
      // The place follows the scroll within a frame or two.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      assert.deepEqual(await toastsVrij(page, balk), [], `${viewport.width}: after scrolling`);
      await schermafdruk(page, `toast-review-${viewport.width}`);
      await page.close();
    }
  });
});
