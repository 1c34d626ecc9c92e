// The connection status shows only confirmed state: "connected" needs the
// Dorv's event stream alive and, inside the app, the proxy's route probe to
// say the Dorv is reachable. This module also keeps that stream open, with its
// own retry schedule, and hands its events to the screens.
import { api, isNative, verbinding, zetAntwoordLuisteraar } from '../api.js';

const TEKSTEN = {
  onbekend: 'Verbinding controleren',
  verbinden: 'Verbinden…',
  lokaal: 'Verbonden in de praktijk',
  op_afstand: 'Verbonden op afstand',
  niet_verbonden: 'Geen verbinding met de Dorv',
  ingetrokken: 'Koppeling ingetrokken',
};
const START_VERTRAGING = 5000;
const MAX_VERTRAGING = 30000;
const PROBE_MS = 15000;

const st = {};
function beginStaat() {
  Object.assign(st, {
    status: 'onbekend',
    luisteraars: new Set(),
    levend: false,
    probe: null,
    ingetrokken: false,
    bron: null,
    vertraging: START_VERTRAGING,
    bezig: false,
    retry: null,
    fouten: 0,
    eventLuisteraars: new Set(),
    probeTimer: null,
    // Set once the boot (with a user) opened the stream; until then, and
    // after a sign-out, there is nothing to reopen.
    gewild: false,
    verzondenLuisteraars: new Set(),
    probeVraagt: false,
  });
}
beginStaat();

export function verbindingsStatus() {
  return st.status;
}

export function routeVanProbe() {
  return st.probe?.route ?? null;
}

export function statusTekst(status) {
  return Object.prototype.hasOwnProperty.call(TEKSTEN, status) ? TEKSTEN[status] : status;
}

function meld(fn) {
  try { fn(st.status); } catch (e) { console.error('Verbindingsluisteraar faalde:', e); }
}

function zet(nieuw) {
  if (nieuw === st.status) return;
  st.status = nieuw;
  for (const fn of [...st.luisteraars]) meld(fn);
}

function herbereken() {
  if (st.ingetrokken) return zet('ingetrokken');
  if (!st.levend) return zet(st.status === 'onbekend' || st.status === 'verbinden' ? 'verbinden' : 'niet_verbonden');
  if (st.probe && st.probe.verbonden === false) return zet('niet_verbonden');
  if (st.probe?.route === 'relay') return zet('op_afstand');
  if (st.probe?.route === 'LAN') return zet('lokaal');
  // A browser on the practice network is local by definition.
  return zet(isNative() ? 'verbinden' : 'lokaal');
}

export function abonneer(fn) {
  st.luisteraars.add(fn);
  meld(fn);
  return () => st.luisteraars.delete(fn);
}

export function opEvent(fn) {
  st.eventLuisteraars.add(fn);
  return () => st.eventLuisteraars.delete(fn);
}

export function zetIngetrokken() {
  st.ingetrokken = true;
  herbereken();
}

function planRetry() {
  st.fouten += 1;
  // A second failure in a row is a fact, no longer a connection in progress.
  if (st.fouten >= 2 && !st.ingetrokken && (st.status === 'verbinden' || st.status === 'onbekend')) zet('niet_verbonden');
  clearTimeout(st.retry);
  st.retry = setTimeout(() => { st.retry = null; openSse(); }, st.vertraging);
  st.vertraging = Math.min(st.vertraging * 2, MAX_VERTRAGING);
}

function opEventVanStroom(naam, data) {
  if (naam === 'hello') {
    st.levend = true;
    st.fouten = 0;
    herbereken();
  }
  for (const fn of [...st.eventLuisteraars]) {
    try { fn(naam, data); } catch (e) { console.error('SSE-handler faalde:', e); }
  }
}

export async function openSse() {
  // There are never two streams.
  if (st.bezig) return;
  st.bezig = true;
  st.gewild = true;
  try {
    clearTimeout(st.retry);
    st.retry = null;
    if (st.bron) { st.bron.close(); st.bron = null; }
    let bron;
    try {
      bron = await api.events(opEventVanStroom);
    } catch {
      planRetry();
      return;
    }
    st.bron = bron;
    bron.addEventListener('open', () => {
      if (st.bron !== bron) return;
      st.vertraging = START_VERTRAGING;
      st.levend = true;
      st.fouten = 0;
      herbereken();
    });
    bron.addEventListener('error', () => {
      if (st.bron !== bron) { bron.close(); return; }
      st.levend = false;
      herbereken();
      // Our own schedule, never the browser's own reconnection.
      bron.close();
      st.bron = null;
      planRetry();
    });
  } finally {
    st.bezig = false;
  }
}

export function sluitSse() {
  st.gewild = false;
  clearTimeout(st.retry);
  st.retry = null;
  if (st.bron) { st.bron.close(); st.bron = null; }
}

async function probeer() {
  st.probe = await verbinding().catch(() => null);
  herbereken();
  if (st.probe?.verbonden === true) dorvAntwoordde();
}

// A successful answer of the Dorv proves it reachable again: the stream that
// waits for its next retry (up to 30 s away) is opened now, and the probe is
// asked now, so the offline state ends with the answer, not a retry later.
// A stream being opened or alive is left alone.
export function dorvAntwoordde() {
  if (!st.gewild || st.ingetrokken) return;
  if (!st.levend && !st.bron && !st.bezig) {
    st.vertraging = START_VERTRAGING;
    openSse();
  }
  if (isNative() && st.probeTimer && st.probe?.verbonden !== true && !st.probeVraagt) {
    st.probeVraagt = true;
    probeer().finally(() => { st.probeVraagt = false; });
  }
}

// A recording left this device for the Dorv: the Dorv answered, and the
// screens that list what waits or what the Dorv has look again.
export function meldVerzonden() {
  dorvAntwoordde();
  for (const fn of [...st.verzondenLuisteraars]) {
    try { fn(); } catch (e) { console.error('Verzendluisteraar faalde:', e); }
  }
}

export function opVerzonden(fn) {
  st.verzondenLuisteraars.add(fn);
  return () => st.verzondenLuisteraars.delete(fn);
}

export function startRoutePoll() {
  if (!isNative() || st.probeTimer) return;
  st.probeTimer = setInterval(probeer, PROBE_MS);
  probeer();
}

let netwerkWin = null;
function luisterNaarNetwerk() {
  const win = globalThis.window;
  if (!win?.addEventListener || netwerkWin === win) return;
  netwerkWin = win;
  // Online only means a network again, not that the Dorv answers: the status
  // follows the outcome of the new attempt.
  win.addEventListener('offline', () => { st.levend = false; herbereken(); });
  // Before the boot has a user (the pairing screen) a stream request would go
  // out without a token and read as a revoked pairing.
  win.addEventListener('online', () => {
    if (!st.gewild) return;
    st.vertraging = START_VERTRAGING;
    openSse();
  });
}
luisterNaarNetwerk();
zetAntwoordLuisteraar(dorvAntwoordde);

// For tests: the module as after a page load, listening to the current window.
export function _resetVoorTest() {
  sluitSse();
  clearInterval(st.probeTimer);
  beginStaat();
  luisterNaarNetwerk();
}
