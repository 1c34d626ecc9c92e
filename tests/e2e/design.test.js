// The design system in a real browser: tokens, font, breakpoints, reduced
// motion, forced colours and contrast, on a proof page of the shared classes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import AxeBuilder from '@axe-core/playwright';
import { startBrowser, schermafdruk } from './support/browser.js';
import { startStatisch } from './support/static-server.js';

const TOKENS = [
  '--papier', '--wit', '--steen', '--lijn', '--tekst', '--tekst-2', '--groen', '--groen-zacht',
  '--groen-hover', '--terracotta', '--terracotta-donker', '--aandacht-zacht', '--bron', '--fout',
  '--fout-zacht', '--opname', '--font-body', '--font-titel', '--font-mono', '--s1', '--s2', '--s3',
  '--s4', '--s5', '--s6', '--s7', '--s8', '--r', '--r-groot', '--r-rond', '--topbalk', '--beheernav',
  '--inhoud-max', '--document-kolom', '--bron-kolom', '--knop', '--veld', '--touch',
  '--schaduw-dialoog', '--t', '--t-lang', '--ease',
];

const PROEF = `<!doctype html><html lang="nl"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1"><title>Proef</title>
<link rel="stylesheet" href="/tokens.css"><link rel="stylesheet" href="/app.css"></head>
<body><div class="app">
<header class="topbalk"><div class="topbalk-in">
  <button class="menu-knop" aria-label="Menu openen">≡</button>
  <a class="woordmerk groen" href="#/werkdag">morquel</a>
  <nav class="topnav" aria-label="Hoofdnavigatie"><a href="#/werkdag" aria-current="page">Mijn werkdag</a><a href="#/gesprekken">Gesprekken</a></nav>
  <span class="opname-indicator" role="status"><span class="opname-stip"></span>Opname loopt</span>
  <div class="topbalk-rechts"><button class="verbinding-knop niet-verbonden"><span class="regels"><span class="regel1">Geen verbinding met de Dorv</span><span class="regel2">Praktijk</span></span></button></div>
</div></header>
<main class="inhoud" id="main">
  <div class="pagina-kop"><div class="kop-tekst"><p class="datum-etiket">MAANDAG 14 DECEMBER</p><h1>Mijn werkdag</h1><p class="sub">Drie gesprekken</p></div>
    <div class="acties"><button class="knop primair">Nieuw gesprek</button></div></div>
  <div class="knop-rij"><button class="knop">Gewoon</button><button class="knop omlijnd">Omlijnd</button><button class="knop stil">Stil</button><button class="knop gevaar">Gevaar</button><button class="knop koppel">Koppelen</button></div>
  <div class="melding aandacht" role="status"><span>Let op: er staat iets klaar.</span></div>
  <div class="melding fout" role="alert"><span>Dat lukte niet.</span></div>
  <span class="chip aandacht">Concept</span><span class="chip klaar">Klaar</span><span class="chip fout">Fout</span>
  <div class="veld"><div class="label-rij"><label for="t">Naam</label></div><input id="t" type="text"><p class="hulp">Hulptekst</p></div>
  <div class="veld"><div class="label-rij"><label for="s">Keuze</label></div><select id="s"><option>Een</option></select></div>
  <label class="schakel"><input id="aan" class="schakel-invoer" type="checkbox" role="switch" checked><span class="schakel-stand" aria-hidden="true"><span class="schakel-aan">Aan</span><span class="schakel-uit">Uit</span></span></label>
  <label class="schakel"><input id="uit" class="schakel-invoer" type="checkbox" role="switch" aria-label="Uit-schakelaar"><span class="schakel-stand" aria-hidden="true"><span class="schakel-aan">Aan</span><span class="schakel-uit">Uit</span></span></label>
  <div class="skelet-groep" aria-busy="true" aria-label="Laden"><div class="skelet titel"></div><div class="skelet"></div></div>
  <div class="werkvlak"><div class="document">Verslag</div><aside class="bronpaneel">Bronnen</aside></div>
</main></div>
<div class="toasts"><div class="toast" role="status">Opgeslagen</div><div class="toast fout" role="alert">Mislukt</div></div>
</body></html>`;

let browser, server;
before(async () => {
  server = await startStatisch({ '/__proef.html': PROEF });
  browser = await startBrowser();
});
after(async () => { await browser?.sluit(); await server?.sluit(); });

async function proef(opties) {
  const page = await browser.nieuwePagina(opties);
  await page.goto(server.url + '/__proef.html');
  await page.evaluate(() => document.fonts.ready);
  return page;
}

test('every token resolves on :root and the font loads from the assets', async () => {
  const page = await proef();
  const waarden = await page.evaluate((namen) => {
    const cs = getComputedStyle(document.documentElement);
    return Object.fromEntries(namen.map((n) => [n, cs.getPropertyValue(n).trim()]));
  }, TOKENS);
  assert.equal(TOKENS.length, 42);
  for (const n of TOKENS) assert.notEqual(waarden[n], '', n);
  assert.equal(waarden['--groen'].toUpperCase(), '#173F35');
  assert.equal(waarden['--topbalk'], '76px');
  assert.equal(await page.evaluate(() => document.fonts.check('16px "Hanken Grotesk"')), true);
  const geladen = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family));
  assert.ok(geladen.some((f) => f.includes('Hanken Grotesk')), geladen.join());
  await schermafdruk(page, 'ontwerp-proef');
  assert.deepEqual(page.fouten, []);
  await page.close();
});

test('breakpoints', async () => {
  const gevallen = [
    // width, selector, property, expected
    [900, '.menu-knop', 'display', 'none'],
    [899, '.menu-knop', 'display', 'flex'],
    [900, '.topnav', 'display', 'flex'],
    [899, '.topnav', 'display', 'none'],
    [1200, '.bronpaneel', 'display', 'block'],
    [1199, '.bronpaneel', 'display', 'none'],
    [600, '.woordmerk', 'font-size', '44px'],
    [599, '.woordmerk', 'font-size', '32px'],
  ];
  const page = await proef();
  for (const [breedte, sel, prop, verwacht] of gevallen) {
    await page.setViewportSize({ width: breedte, height: 800 });
    const waarde = await page.$eval(sel, (e, p) => getComputedStyle(e).getPropertyValue(p), prop);
    assert.equal(waarde, verwacht, `${sel} ${prop} at ${breedte}px`);
  }
  await page.setViewportSize({ width: 899, height: 800 });
  await page.$eval('.topnav', (e) => e.classList.add('open'));
  assert.equal(await page.$eval('.topnav', (e) => getComputedStyle(e).display), 'flex');
  await schermafdruk(page, 'ontwerp-899-menu-open');
  await page.close();
});

test('reduced motion stops the recording dot and the skeleton', async () => {
  const page = await proef();
  const animaties = () => page.evaluate(() => ['.opname-stip', '.skelet'].map((s) => getComputedStyle(document.querySelector(s)).animationName));
  assert.deepEqual(await animaties(), ['opname-puls', 'shimmer']);
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.deepEqual(await animaties(), ['none', 'none']);
  await page.close();
});

test('a select looks like a text field, with the green chevron', async () => {
  const page = await proef();
  const [veld, keuze] = await page.evaluate(() => ['#t', '#s'].map((s) => {
    const e = document.querySelector(s);
    const cs = getComputedStyle(e);
    return { h: e.getBoundingClientRect().height, appearance: cs.appearance, bg: cs.backgroundImage, pr: cs.paddingRight };
  }));
  assert.equal(keuze.h, veld.h);
  assert.equal(keuze.appearance, 'none');
  assert.match(keuze.bg, /svg/);
  assert.match(decodeURIComponent(keuze.bg), /173F35/i);
  assert.equal(keuze.pr, '44px');
  await page.close();
});

test('a switch that is on differs from one that is off, also in forced colours', async () => {
  const page = await proef();
  for (const modus of ['none', 'active']) {
    await page.emulateMedia({ forcedColors: modus });
    const [aan, uit] = await page.evaluate(() => ['#aan', '#uit'].map((s) => {
      const cs = getComputedStyle(document.querySelector(s));
      return `${cs.backgroundColor}|${cs.backgroundPosition}`;
    }));
    assert.notEqual(aan, uit, `forced colours ${modus}`);
  }
  await page.close();
});

test('contrast of the shared classes (axe-core)', async () => {
  const page = await proef();
  const uitslag = await new AxeBuilder({ page }).withRules(['color-contrast']).analyze();
  assert.deepEqual(uitslag.violations.flatMap((v) => v.nodes.map((n) => n.target.join(' '))), []);
  await page.close();
});
