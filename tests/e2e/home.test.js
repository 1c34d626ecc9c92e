// The employee's home screens in Chromium against the stand-in Dorv: the
// workday, the search with its paging and fall-back, settings with the PIN
// dialog and the microphone test, help, and the release news.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { sd, statisch, browser, sharePeers } from './support/shared-peers.js';
import { openApp, wachtOpRoute } from './support/app-page.js';
import { PROXY_TOKEN } from '../ui/support/dorv.js';

sharePeers({ args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream'] });

const CORS = { 'access-control-allow-origin': '*' };
const zetMe = (extra) => sd.controle('PUT', '/web/me', extra);
const zetGesprekken = (lijst) => sd.controle('PUT', '/web/gesprekken', lijst);
const vandaag = (uur, min = 0) => { const d = new Date(); d.setHours(uur, min, 0, 0); return d.toISOString(); };
const gesprek = (id, status, extra = {}) => ({ id, title: `Gesprek ${id}`, status, started_at: vandaag(9), duration_sec: 600, ctype: 'intake', ...extra });
const tekstenVan = (page, sel) => page.$$eval(sel, (l) => l.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));
const totDat = async (fn) => { while (!(await fn())) await new Promise((r) => setTimeout(r, 20)); };
const zoekVerzoeken = async () => (await sd.log()).filter((e) => e.path === '/api/v1/conversations/zoeken');

describe('workday', () => {
  test('groups by status; only approved says all is reviewed, singular and plural', async () => {
    const gevallen = [
      ['mixed', [gesprek(1, 'te_reviewen'), gesprek(2, 'verwerken'), gesprek(3, 'mislukt'), gesprek(4, 'opgenomen'), gesprek(5, 'goedgekeurd')],
        ['Nog nakijken', 'Wordt voor je gemaakt'], /Je goedgekeurde verslag vind je bij Gesprekken\./],
      ['one approved', [gesprek(5, 'goedgekeurd')], [], /Alles is nagekeken.*Je goedgekeurde verslag vind je bij Gesprekken\./],
      ['two approved', [gesprek(5, 'goedgekeurd'), gesprek(6, 'goedgekeurd')], [], /Alles is nagekeken.*Je goedgekeurde verslagen vind je bij Gesprekken\./],
      ['nothing approved yet', [gesprek(1, 'in_wachtrij')], ['Wordt voor je gemaakt'], /Goedgekeurde verslagen vind je straks bij Gesprekken\./],
      ['no conversations at all', [], [], /Begin je eerste gesprek.*Bereid het gesprek voor/],
    ];
    for (const [naam, lijst, secties, tekst] of gevallen) {
      await zetGesprekken(lijst);
      const page = await openApp(browser, sd, { hash: '#/werkdag' });
      await wachtOpRoute(page, 'werkdag');
      await page.waitForSelector('#main .pagina-kop h1');
      assert.deepEqual(await tekstenVan(page, '#main .sectie-kop h2'), secties, naam);
      assert.match((await page.textContent('#main')).replace(/\s+/g, ' '), tekst, naam);
      assert.equal(await page.textContent('#main .pagina-kop .sub'), 'Fijn dat je er bent, Anna.', naam);
      if (naam === 'mixed') {
        assert.deepEqual(await tekstenVan(page, '#main .sectie:nth-of-type(2) .rij a'), ['Bekijken', 'Bekijken', 'Bekijken'], naam);
        assert.deepEqual(await page.$$eval('#main .rij .titel', (l) => l.map((e) => e.textContent)), ['Gesprek 1', 'Gesprek 2', 'Gesprek 4', 'Gesprek 3'],
          'being made before failed');
      }
      assert.match(await page.textContent('#main'), /Verwerking op jullie eigen Dorv — via het praktijknetwerk/, naam);
      if (naam === 'mixed') {
        await page.click('#main .rij .titel');
        await wachtOpRoute(page, 'gesprek');
        assert.equal(await page.evaluate(() => location.hash), '#/gesprek/1', naam);
      }
      assert.deepEqual(page.fouten, [], naam);
      await page.close();
    }
  });

  test('desktop: a recording the background pass sent leaves the waiting list while the workday is shown', async () => {
    const opname = (id) => ({ local_id: id, ctype: 'intake', started_at: String(Date.now()), duration_sec: 17 });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true, hash: '#/werkdag',
      antwoorden: { list_pending: { waarde: [opname('a'), opname('b')] } } });
    await page.waitForSelector('.wacht-sectie .wachtrij');
    const aanroepen = () => page.evaluate(() => window.__nepBrug.aanroepen('list_pending').length);
    const rijenInLijst = () => page.$$eval('.wacht-sectie .wachtrij > *', (l) => l.length).catch(() => 0);
    assert.equal(await rijenInLijst(), 2);
    // An unchanged list is asked once per pass and leaves the screen as it is.
    const voor = await aanroepen();
    await page.clock.runFor(30000);
    await totDat(async () => (await aanroepen()) === voor + 1);
    assert.equal(await rijenInLijst(), 2);
    await page.evaluate((rest) => window.__nepBrug.zet('list_pending', { waarde: rest }), [opname('b')]);
    await page.clock.runFor(30000);
    await totDat(async () => (await rijenInLijst()) === 1);
    await page.evaluate(() => window.__nepBrug.zet('list_pending', { waarde: [] }));
    await page.clock.runFor(30000);
    await totDat(async () => (await page.$('.wacht-sectie')) === null && (await page.$('#main .pagina-kop h1')) !== null);
    // Nothing waits any more: nothing more is asked.
    const na = await aanroepen();
    await page.clock.runFor(90000);
    assert.equal(await aanroepen(), na);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('desktop: once a waiting recording is sent, the workday lists its conversation without going away and back', async () => {
    const opname = (id) => ({ local_id: id, ctype: 'intake', started_at: String(Date.now()), duration_sec: 17 });
    await zetGesprekken([]);
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true, hash: '#/werkdag',
      antwoorden: { list_pending: { waarde: [opname('a')] } } });
    await page.waitForSelector('.wacht-sectie .wachtrij');
    assert.match(await page.textContent('#main'), /Begin je eerste gesprek/);
    // The background pass sends it: the Dorv has the conversation, the vault no longer the recording.
    await zetGesprekken([{ id: 31, ctype: 'intake', title: 'Intake', status: 'opgenomen', started_at: new Date().toISOString() }]);
    await page.evaluate(() => window.__nepBrug.zet('list_pending', { waarde: [] }));
    await page.clock.runFor(30000);
    await page.waitForSelector('#main .rij');
    assert.equal(await page.$('.wacht-sectie'), null);
    assert.deepEqual(await page.$$eval('#main .rij .titel', (l) => l.map((e) => e.textContent)), ['Intake']);
    assert.doesNotMatch(await page.textContent('#main'), /Begin je eerste gesprek/);
    assert.equal(await page.evaluate(() => location.hash), '#/werkdag');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('desktop: the waiting list is redrawn on its own, and never under a dialog or the lock', async () => {
    await zetMe({ pin_required: true, heeft_pin: true });
    const opname = (id) => ({ local_id: id, ctype: 'intake', started_at: String(Date.now()), duration_sec: 17 });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, klok: true, hash: '#/werkdag',
      antwoorden: { list_pending: { waarde: [opname('a'), opname('b')] } } });
    // Locked at boot: unlocked first.
    await page.waitForSelector('.lock-scherm');
    await page.fill('#lock-pin', '1234');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.lock-scherm', { state: 'detached' });
    await page.waitForSelector('.wacht-sectie .wachtrij');
    const aanroepen = () => page.evaluate(() => window.__nepBrug.aanroepen('list_pending').length);
    const rijenInLijst = () => page.$$eval('.wacht-sectie .wachtrij > *', (l) => l.length).catch(() => 0);
    const eenPas = async () => {
      const voor = await aanroepen();
      await page.clock.runFor(30000);
      await totDat(async () => (await aanroepen()) > voor);
      // The answer's own turn of the page, before looking at the screen.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    };
    await page.evaluate(() => { document.querySelector('#main .pagina-kop').dataset.gemerkt = 'ja'; });
    await page.evaluate(async () => { (await import('/components/dialog.js')).bevestig('Een vraag die openstaat', { ok: 'Ja' }); });
    await page.waitForSelector('.dialoog');
    await page.evaluate((rest) => window.__nepBrug.zet('list_pending', { waarde: rest }), [opname('b')]);
    await eenPas();
    assert.equal(await rijenInLijst(), 2, 'not under an open dialog');
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('.dialoog'));
    await eenPas();
    await totDat(async () => (await rijenInLijst()) === 1);
    assert.equal(await page.$eval('#main .pagina-kop', (k) => k.dataset.gemerkt), 'ja', 'the rest of the screen stays as it is');
    await page.evaluate(async () => { (await import('/components/lock.js')).vergrendel(); });
    await page.waitForSelector('.lock-scherm');
    await page.evaluate(() => window.__nepBrug.zet('list_pending', { waarde: [] }));
    await eenPas();
    assert.equal(await rijenInLijst(), 1, 'not under the lock');
    assert.equal(await page.$eval('#main .pagina-kop', (k) => k.dataset.gemerkt), 'ja');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('the R key starts a new conversation, but not from an open menu', async () => {
    const page = await openApp(browser, sd, { hash: '#/werkdag' });
    await wachtOpRoute(page, 'werkdag');
    await page.waitForSelector('#main .pagina-kop h1');
    await page.click('.avatar-knop');
    await page.keyboard.press('r');
    assert.equal(await page.evaluate(() => location.hash), '#/werkdag', 'menu open');
    await page.keyboard.press('Escape');
    await page.keyboard.press('Shift+R');
    await wachtOpRoute(page, 'voorbereiden');
    // Elsewhere the key is just a letter.
    await page.evaluate(() => { location.hash = '#/gesprekken'; });
    await wachtOpRoute(page, 'gesprekken');
    await page.focus('body');
    await page.keyboard.press('r');
    assert.equal(await page.evaluate(() => location.hash), '#/gesprekken');
    await page.close();
  });

  test('desktop: a network failure of the list shows the offline screen; the check returns', async () => {
    await zetGesprekken([gesprek(1, 'te_reviewen')]);
    // The loopback proxy answers 502 when the Dorv cannot be reached.
    await sd.fout({ path: `/p/${PROXY_TOKEN}/api/v1/conversations`, responses: [{ status: 502, headers: CORS, body: { detail: 'Dorv niet bereikbaar' } }] });
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/werkdag' });
    await wachtOpRoute(page, 'werkdag');
    await page.waitForSelector('text=Je opnames blijven bewaard');
    assert.match(await page.textContent('#main'), /De Dorv is even niet bereikbaar\. Morquel probeert opnieuw te verbinden\./);
    assert.deepEqual(await tekstenVan(page, '.offline-zij h2'), ['Wat kan nu wel?', 'Wat moet even wachten?']);
    await page.click('text=Mijn verbinding controleren');
    await page.waitForSelector('text=Nog nakijken');
    assert.match(await page.textContent('#main'), /Verwerking op jullie eigen Dorv(?! —)/);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('release news: once per version, stored when closed; a fresh pairing sees none', async () => {
    await zetMe({ dorv_versie: '1.2.3' });
    const page = await openApp(browser, sd, { hash: '#/werkdag' });
    await wachtOpRoute(page, 'werkdag');
    // Nothing stored: a device paired before the key existed, now updated.
    await page.evaluate(() => localStorage.removeItem('morquel.nieuw_gezien'));
    await page.reload();
    await page.waitForSelector('.nieuw-kaart');
    assert.equal(await page.textContent('.nieuw-kaart h2'), 'Nieuw in Morquel 1.2.3');
    assert.equal(await page.$$eval('.nieuw-kaart li', (l) => l.length), 3);
    assert.equal(await page.evaluate(() => localStorage.getItem('morquel.nieuw_gezien')), null, 'not stored before closing');
    await page.click('.nieuw-kaart button[aria-label="Sluiten"]');
    assert.equal(await page.$('.nieuw-kaart'), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('morquel.nieuw_gezien')), '1.2.3');
    await page.reload();
    await page.waitForSelector('#main .pagina-kop h1');
    assert.equal(await page.$('.nieuw-kaart'), null, 'seen already');
    await page.evaluate(() => localStorage.setItem('morquel.nieuw_gezien', 'vers'));
    await page.reload();
    await page.waitForSelector('#main .pagina-kop h1');
    assert.equal(await page.$('.nieuw-kaart'), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('morquel.nieuw_gezien')), '1.2.3', 'the marker became the version');
    await page.close();
  });
});

describe('search', () => {
  test('a slow first answer that arrives after a newer one is dropped', async () => {
    await zetGesprekken([gesprek(1, 'goedgekeurd', { title: 'Intake Jansen' }), gesprek(2, 'te_reviewen', { title: 'Evaluatie Pietersen' })]);
    const eersteUrl = (u) => String(u).includes('/conversations/zoeken?limit=50');
    let vasthouden;
    const vastgehouden = new Promise((r) => { vasthouden = r; });
    const page = await openApp(browser, sd, {
      hash: '#/gesprekken',
      voorLaden: async (p) => {
        // The first search is held back until the second has been answered.
        await p.route(eersteUrl, (route) => vasthouden(route), { times: 1 });
        // Counts search answers whose body the page has read.
        await p.addInitScript(() => {
          const tekst = Response.prototype.text;
          window.gelezen = 0;
          Response.prototype.text = async function leesTekst() {
            const t = await tekst.call(this);
            if (this.url.includes('/conversations/zoeken')) window.gelezen += 1;
            return t;
          };
        });
      },
    });
    const eerste = await vastgehouden;
    await page.fill('#zoekterm', 'evaluatie');
    await page.press('#zoekterm', 'Enter');
    await page.waitForSelector('.resultaten .rij');
    const voor = await page.evaluate(() => window.gelezen);
    const laat = page.waitForResponse((r) => eersteUrl(r.url()));
    await eerste.continue();
    await laat;
    await page.waitForFunction((n) => window.gelezen === n + 1, voor);
    assert.deepEqual(await page.$$eval('.resultaten .rij .titel', (l) => l.map((e) => e.textContent)), ['Evaluatie Pietersen']);
    assert.equal(await page.textContent('.resultaat-kop'), '1 resultaat');
    assert.deepEqual(await tekstenVan(page, '.resultaten .rij a'), ['Nakijken']);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('"Meer laden": a failure keeps the rows shown, the retry appends, the focus moves', async () => {
    await zetGesprekken(Array.from({ length: 60 }, (_, i) => gesprek(i + 1, 'goedgekeurd')));
    const page = await openApp(browser, sd, { hash: '#/gesprekken' });
    await page.waitForSelector('.meer-blok button');
    assert.equal(await page.$$eval('.resultaten .rij', (l) => l.length), 50);
    assert.equal(await page.textContent('.resultaat-kop'), '60 resultaten');
    assert.equal((await page.textContent('.meer-blok button')).replace(/\s+/g, ' ').trim(), 'Meer laden (50 van 60)');
    await sd.fout({ path: '/api/v1/conversations/zoeken', responses: [{ status: 500, body: { detail: 'Interne fout' } }] });
    await page.click('.meer-blok button');
    await page.waitForSelector('.meer-blok [role="alert"]');
    assert.match(await page.textContent('.meer-blok'), /Meer laden lukte niet.*Interne fout\. Je gesprekken op de Dorv zijn niet aangeraakt\./s);
    assert.equal(await page.$$eval('.resultaten .rij', (l) => l.length), 50, 'rows kept');
    assert.equal(await page.textContent('.resultaat-kop'), '60 resultaten', 'header kept');
    await page.click('.meer-blok button:text("Opnieuw proberen")');
    await page.waitForFunction(() => document.querySelectorAll('.resultaten .rij').length === 60);
    assert.equal(await page.$('.meer-blok button'), null, 'nothing more');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '#/gesprek/10', 'first new row');
    const verzoeken = await zoekVerzoeken();
    assert.deepEqual(verzoeken.map((v) => v.query.before_id ?? null), [null, '11', '11']);
    assert.ok(verzoeken.every((v) => v.query.limit === '50'));
    await page.close();
  });

  test('filters and the kept search; an older Dorv gets the plain list with the remark', async () => {
    await zetGesprekken([gesprek(1, 'te_reviewen', { ctype: 'mdo' }), gesprek(2, 'goedgekeurd')]);
    const page = await openApp(browser, sd, { hash: '#/gesprekken' });
    await page.waitForSelector('.resultaten .rij');
    assert.equal(await page.isHidden('.wis-filters'), true);
    await page.selectOption('#filter-type', 'mdo');
    await page.waitForFunction(() => document.querySelector('.resultaat-kop').textContent === '1 resultaat');
    assert.equal(await page.isVisible('.wis-filters'), true);
    await page.selectOption('#filter-status', 'goedgekeurd');
    await page.waitForSelector('text=Probeer een ander woord of zet een filter uit.');
    assert.equal(await page.textContent('.resultaat-kop'), 'Geen gesprekken gevonden');
    await page.fill('#zoekterm', 'Gesprek');
    // Back on the screen later: the same search.
    await page.click('.topnav a[data-route="werkdag"]');
    await wachtOpRoute(page, 'werkdag');
    await page.click('.topnav a[data-route="gesprekken"]');
    await page.waitForSelector('.resultaat-kop:text("Geen gesprekken gevonden")');
    assert.equal(await page.inputValue('#zoekterm'), 'Gesprek');
    assert.equal(await page.inputValue('#filter-type'), 'mdo');
    await page.click('.wis-filters');
    await page.waitForFunction(() => document.querySelector('.resultaat-kop').textContent === '2 resultaten');
    await page.click('.wis-term');
    assert.equal(await page.inputValue('#zoekterm'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'zoekterm');
    await totDat(async () => JSON.stringify((await zoekVerzoeken()).at(-1)?.query) === '{"limit":"50"}');
    await page.close();

    await sd.controle('PUT', '/web/capabilities', null);
    await sd.controle('DELETE', '/log');
    const oud = await openApp(browser, sd, { hash: '#/gesprekken' });
    await oud.waitForSelector('.resultaten .rij');
    assert.equal(await oud.textContent('.resultaat-kop'), '2 getoond — filteren en verder zoeken vraagt een nieuwere Dorv');
    assert.equal(await oud.$('.meer-blok button'), null);
    assert.deepEqual(await zoekVerzoeken(), [], 'never asked for search');
    await oud.close();
  });
});

describe('settings', () => {
  test('the PIN dialog posts the right bodies and refuses bad PINs without a request', async () => {
    await zetMe({ pin_required: true, heeft_pin: false });
    const page = await openApp(browser, sd, { hash: '#/instellingen' });
    await wachtOpRoute(page, 'instellingen');
    await page.click('text=Pincode instellen');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.textContent('.dialoog h2'), 'Pincode instellen');
    assert.equal(await page.$$eval('.dialoog input', (l) => l.length), 1, 'no current PIN field');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'nieuw');
    for (const fout of ['123', '12a4', '12 34', '    ']) {
      await page.fill('.dialoog [name="nieuw"]', fout);
      await page.press('.dialoog [name="nieuw"]', 'Enter');
      assert.equal(await page.textContent('.pin-fout'), 'Een pincode bestaat uit 4 tot 6 cijfers.', fout);
    }
    assert.deepEqual(await sd.controle('GET', '/web/pin-verzoeken'), [], 'no request for a bad PIN');
    await page.fill('.dialoog [name="nieuw"]', ' 4321 ');
    await page.click('.dialoog [data-rol="ok"]');
    await page.waitForSelector('.dialoog', { state: 'detached' });
    assert.match(await page.textContent('.toasts'), /Pincode ingesteld\./);
    await page.waitForSelector('text=Pincode wijzigen');
    assert.match(await page.textContent('#main'), /Gevraagd door je organisatie/);
    assert.equal(await page.isEnabled('button:text("Vergrendelen")'), true, 'the lock works now');

    await page.click('text=Pincode wijzigen');
    await page.waitForSelector('.dialoog');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'huidig');
    await page.fill('.dialoog [name="huidig"]', '0000');
    await page.fill('.dialoog [name="nieuw"]', '567890');
    await page.press('.dialoog [name="nieuw"]', 'Enter');
    await page.waitForSelector('.pin-fout:text("Je huidige pincode klopt niet.")');
    await page.fill('.dialoog [name="huidig"]', '4321');
    await page.press('.dialoog [name="nieuw"]', 'Enter');
    await page.waitForSelector('.dialoog', { state: 'detached' });
    assert.match(await page.textContent('.toasts'), /Pincode gewijzigd\./);
    assert.deepEqual(await sd.controle('GET', '/web/pin-verzoeken'), [
      { pin: '4321' }, { pin: '567890', huidige_pin: '0000' }, { pin: '567890', huidige_pin: '4321' },
    ]);
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('the microphone meter moves with the fake device and stops with "Stop"', async () => {
    const page = await openApp(browser, sd, { hash: '#/instellingen' });
    await wachtOpRoute(page, 'instellingen');
    await page.click('button:text("Testen")');
    await page.waitForFunction(() => parseFloat(document.querySelector('.mic-meter span').style.width) > 0);
    assert.equal(await page.textContent('.mic-blok .instelling-rechts button'), 'Stop');
    const opties = await page.$$eval('#mic-keuze option', (l) => l.map((o) => o.textContent));
    assert.equal(opties[0], 'Automatisch (systeemstandaard)');
    await page.click('button:text("Stop")');
    assert.equal(await page.$eval('.mic-meter span', (s) => s.style.width), '0%');
    assert.equal(await page.textContent('.mic-blok .instelling-rechts button'), 'Testen');
    if (opties.length > 1) {
      await page.selectOption('#mic-keuze', { index: 1 });
      assert.ok(await page.evaluate(() => localStorage.getItem('morquel.mic')));
      await page.selectOption('#mic-keuze', { index: 0 });
      assert.equal(await page.evaluate(() => localStorage.getItem('morquel.mic')), null);
    }
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('connection row, shortcut and version line in both settings', async () => {
    const gevallen = [
      ['browser', {}, 'R', /Druk op Mijn werkdag op de R-toets/, 'Dorv 2.3.0', /Verbonden met de Dorv op http:\/\/127\.0\.0\.1/],
      ['desktop', {}, 'Ctrl+Shift+R', /Start of stop een opname vanuit elke app\./, 'App 1.2.4 · Dorv 2.3.0', /Verbonden in de praktijk met jullie Dorv/],
      ['desktop', { toggle_shortcut: { waarde: null }, app_versie: { fout: 'nee' } }, null, /kon niet worden geregistreerd/, 'Dorv 2.3.0', /Verbonden in de praktijk/],
    ];
    for (const [setting, antwoorden, toets, regel, versie, verbonden] of gevallen) {
      const page = await openApp(browser, sd, { setting, statisch, antwoorden, hash: '#/instellingen' });
      await wachtOpRoute(page, 'instellingen');
      await page.waitForFunction(() => document.querySelector('#verbinding-rij .status-tekst')?.textContent === 'Verbonden');
      assert.match(await page.textContent('#verbinding-rij .instelling-sub'), verbonden, setting);
      assert.equal(await page.$eval('#main', (m) => m.querySelector('kbd')?.textContent ?? null), toets, setting);
      assert.match(await page.textContent('#main'), regel, setting);
      assert.equal(await page.textContent('.versie-regel'), versie, setting);
      await page.click('button:text("Verbinding controleren")');
      await page.waitForSelector('.toast:text("De Dorv is bereikbaar.")');
      await page.click('button:text("Details bekijken")');
      await page.waitForSelector('.blad');
      assert.equal(await page.$$eval('.route-blad .rij', (l) => l.length), setting === 'desktop' ? 2 : 1, setting);
      await page.keyboard.press('Escape');
      assert.deepEqual(page.fouten, [], setting);
      await page.close();
    }
  });
  test('the closing line stands apart from "Geavanceerd" above it', async () => {
    const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/instellingen' });
    await page.waitForSelector('.voet-belofte');
    const ruimte = await page.$eval('.voet-belofte', (p) => p.getBoundingClientRect().top - p.previousElementSibling.getBoundingClientRect().bottom);
    assert.ok(ruimte >= 16, `${ruimte}px`);
    await page.close();
  });

  test('the connection row shows the status already known when the screen opens', async () => {
    for (const setting of ['browser', 'desktop']) {
      const page = await openApp(browser, sd, { setting, statisch, hash: '#/werkdag' });
      await wachtOpRoute(page, 'werkdag');
      await page.waitForFunction(() => /Verbonden/.test(document.querySelector('.verbinding-knop .regel1')?.textContent));
      await page.evaluate(() => { location.hash = '#/instellingen'; });
      await page.waitForSelector('#verbinding-rij');
      // No status change follows: what the row shows now is all it will show.
      assert.equal(await page.textContent('#verbinding-rij .status-tekst'), 'Verbonden', setting);
      assert.doesNotMatch(await page.textContent('#verbinding-rij .instelling-sub'), /wordt opgebouwd/, setting);
      assert.deepEqual(page.fouten, [], setting);
      await page.close();
    }
  });
});

describe('help', () => {
  test('fits the role and the setting', async () => {
    const gevallen = [
      ['medewerker', 'browser', {}, /R — start een nieuw gesprek vanaf Mijn werkdag/],
      ['medewerker', 'desktop', {}, /Ctrl\+Shift\+R — start of stopt een opname, vanuit elke app\./],
      ['medewerker', 'desktop', { toggle_shortcut: { waarde: null } }, /Er is geen systeembrede sneltoets op dit apparaat\./],
      ['beheerder', 'browser', {}, null],
    ];
    for (const [rol, setting, antwoorden, opnameRegel] of gevallen) {
      await zetMe({ role: rol });
      const hash = rol === 'beheerder' ? '#/beheer/hulp' : '#/hulp';
      const page = await openApp(browser, sd, { setting, statisch, antwoorden, hash });
      await wachtOpRoute(page, 'hulp');
      await page.waitForSelector('.hulp-blok');
      const koppen = await tekstenVan(page, '.hulp-blok h2');
      assert.deepEqual(koppen, rol === 'beheerder'
        ? ['Koppelen', 'Een collega aansluiten', 'Je dagelijkse taak', 'Waar staat wat', 'Sneltoetsen']
        : ['Koppelen', 'Je dagelijkse taak', 'Waar staat wat', 'Sneltoetsen'], `${rol} ${setting}`);
      const toetsen = await tekstenVan(page, '.toets-lijst li');
      assert.equal(toetsen.length, opnameRegel ? 2 : 1, `${rol} ${setting}`);
      if (opnameRegel) assert.match(toetsen[0], opnameRegel, `${rol} ${setting}`);
      assert.match(toetsen.at(-1), /^Esc — sluit een dialoog/, rol);
      await page.close();
    }
  });
});
