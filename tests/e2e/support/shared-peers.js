// The peers most browser suites share for a whole file: the stand-in Dorv, the
// static server of the desktop setting and one Chromium, put back before each
// test. Live bindings: a file imports them and sees them once `before` ran
// (every test file runs in a process of its own).
import { before, after, beforeEach } from 'node:test';
import { startBrowser } from './browser.js';
import { startStatisch } from './static-server.js';
import { startStandIn } from '../../ui/support/dorv.js';

export let sd;
export let statisch;
export let browser;

// `args`: extra Chromium switches, e.g. a fake microphone.
export function sharePeers({ args = [] } = {}) {
  before(async () => {
    sd = await startStandIn();
    statisch = await startStatisch();
    browser = await startBrowser({ args });
  });
  after(async () => { await browser?.sluit(); await statisch?.sluit(); await sd?.stop(); });
  beforeEach(async () => { await sd.reset(); });
}
