// Opens the real interface in Chromium in either setting: the browser setting
// served by the stand-in Dorv, or the desktop setting with the scriptable fake
// bridge, the page on another origin and the stand-in in its proxy mode.
import { nepBrugScript } from './fake-bridge.js';

export async function openApp(browser, sd, { setting = 'browser', hash = '', antwoorden = {}, viewport, statisch, klok = false, voorLaden } = {}) {
  const page = await browser.nieuwePagina({ viewport });
  page.meldingen = [];
  page.on('console', (m) => { if (m.type() === 'error') page.meldingen.push(m.text()); });
  if (klok) await page.clock.install();
  if (setting === 'desktop') {
    await page.addInitScript({ content: nepBrugScript({ antwoorden: { proxy_base: { waarde: sd.proxyBase }, ...antwoorden } }) });
  } else {
    await page.addInitScript(({ token }) => {
      if (!sessionStorage.getItem('proef.klaar')) {
        localStorage.setItem('morquel.token', token);
        sessionStorage.setItem('proef.klaar', '1');
      }
    }, { token: sd.token });
  }
  if (voorLaden) await voorLaden(page);
  const basis = setting === 'desktop' ? statisch.url.replace('127.0.0.1', 'localhost') : sd.url;
  await page.goto(`${basis}/${hash}`);
  return page;
}

// Waits until the router has rendered a route into the main region.
export async function wachtOpRoute(page, route) {
  await page.waitForFunction((r) => document.querySelector('#main')?.dataset.route === r, route);
}

// The desktop app not yet paired, with a pairing message that holds only
// the Dorv's address handed in (the code and the check code are asked next).
// `opties` go to openApp.
export async function koppelMetAlleenAdres(browser, sd, statisch, opties = {}) {
  const page = await openApp(browser, sd, { setting: 'desktop', statisch, hash: '#/', antwoorden: { is_paired: { waarde: false } }, ...opties });
  await page.waitForSelector('#koppelbericht');
  await page.fill('#koppelbericht', 'Koppel je apparaat aan Morquel (Anna de Vries):\n2. Adres van de Dorv: https://dorv.praktijk:8443\n');
  await page.click('.koppel-vorm [type="submit"]');
  return page;
}

export const status = (page) => page.$eval('.verbinding-knop .regel1', (e) => e.textContent);
