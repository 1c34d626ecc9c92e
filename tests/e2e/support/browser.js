// Debian's Chromium driven by playwright-core: headless, no sandbox (tests run
// as root), background networking off (the machine has no outside network),
// and a fresh profile for every launch.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../../..');
export const ARTEFACTEN = join(ROOT, 'test-artifacts');

// `args`: extra Chromium switches, e.g. a fake microphone.
export async function startBrowser({ args = [] } = {}) {
  const profiel = mkdtempSync(join(tmpdir(), 'morquel-chromium-'));
  const context = await chromium.launchPersistentContext(profiel, {
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--disable-gpu', '--disable-quic',
      '--disable-dev-shm-usage',
      ...args,
    ],
    viewport: { width: 1280, height: 860 },
    locale: 'nl-NL',
    timezoneId: 'Europe/Amsterdam',
  });
  return {
    context,
    async nieuwePagina(opties = {}) {
      const page = await context.newPage();
      pollOpEenInterval(page);
      if (opties.viewport) await page.setViewportSize(opties.viewport);
      const fouten = [];
      page.on('pageerror', (e) => fouten.push(String(e)));
      page.fouten = fouten;
      return page;
    },
    async sluit() {
      await context.close();
      rmSync(profiel, { recursive: true, force: true });
    },
  };
}

// Playwright checks a waitForFunction condition on every animation frame
// unless told otherwise: a page that waits seconds for its next state then
// draws sixty frames a second in the renderer, the compositor and the GPU
// process. A short interval sees the same state change without that work.
const POLL_MS = 20;
function pollOpEenInterval(page) {
  const wacht = page.waitForFunction.bind(page);
  page.waitForFunction = (fn, arg, opties = {}) => wacht(fn, arg, { polling: POLL_MS, ...opties });
}

export async function schermafdruk(page, naam) {
  mkdirSync(ARTEFACTEN, { recursive: true });
  await page.screenshot({ path: join(ARTEFACTEN, `${naam}.png`), fullPage: false });
}
