// The one recording of this page: its state lives here, apart from the router
// and the screens, so leaving the recording screen never ends a recording.
// Two adapters behind one contract: the desktop one drives the native recorder,
// the browser one records itself and sends one-minute segments while the
// conversation goes on. Screens subscribe and show only what this confirms.
import { invoke, isNative, zetOpnameStopper } from '../api.js';
import { recordWav } from '../recorder.js';
import {
  beginOpnieuw, klokLoop, klokMs, klokOp, luisteraarsWissen, meld, nu, opnameActief, opnameLoopt, st, wisMelding, zet, zetNu,
} from './recording-core.js';
import { desktopAdapter } from './recording-desktop.js';
import { browserAdapter, opnameBron } from './recording-browser.js';

export {
  OPNAME_LOOPT, SPOORNAAM, MELDING, opnameToestand, opnameLoopt, opnameActief, abonneerOpname,
} from './recording-core.js';
export { herstelbareOpname, herstelVersturen, herstelWeggooien } from './recording-recovery.js';

const AL_BEZIG = 'Er loopt al een opname — rond die eerst af.';
const TOGGLE_VENSTER_MS = 6000;
const METER_MS = 120;

let adapter = null;
let klokTimer = null;
let tikken = 0;
let laatsteToggle = -Infinity;
let niveauTimer = null;
let niveauVraagt = false;
// The starts and stops not yet settled: a sign-out waits for them, since a
// start under way may yet set the recorder running and a stop may be refused.
const onderweg = new Set();

function houdBij(belofte) {
  onderweg.add(belofte);
  const klaar = () => { onderweg.delete(belofte); };
  belofte.then(klaar, klaar);
  return belofte;
}

// ---- the clock ------------------------------------------------------------------

function stopKlok() {
  if (klokTimer !== null) clearInterval(klokTimer);
  klokTimer = null;
}

function startKlok() {
  stopKlok();
  tikken = 0;
  klokTimer = setInterval(tik, 1000);
}

function tik() {
  tikken += 1;
  const seconden = Math.floor(klokMs() / 1000);
  if (seconden !== st.seconden) { st.seconden = seconden; meld(); }
  if (adapter?.soort === 'desktop' && tikken % 5 === 0) peil();
}

async function peil() {
  let status;
  try { status = await invoke('recording_status', {}); } catch { return; }
  if (!status?.recording || !opnameActief()) return;
  const ms = Math.max(0, Number(status.elapsed_sec) || 0) * 1000;
  // An answer that left before the user's last toggle must not switch the
  // pause button back: within the window only the time follows the native side.
  if (nu() - laatsteToggle < TOGGLE_VENSTER_MS) {
    klokOp(ms, st.toestand === 'opnemen');
  } else {
    const gepauzeerd = status.paused === true;
    klokOp(ms, !gepauzeerd);
    st.toestand = gepauzeerd ? 'gepauzeerd' : 'opnemen';
  }
  st.seconden = Math.floor(ms / 1000);
  meld();
}

// The desktop meter: the native recorder's level rides on `recording_status`,
// asked at the meter's rate only while a screen shows the meter (`toont`
// answers whether it still does) and only while recording; the browser
// recorder sets the level itself. Answers a function that stops it.
export function volgNiveau(toont) {
  stopNiveau();
  const timer = setInterval(async () => {
    if (timer !== niveauTimer) return;
    if (!toont()) { stopNiveau(); return; }
    if (adapter?.soort !== 'desktop' || niveauVraagt) return;
    if (st.toestand !== 'opnemen') {
      if (st.level !== 0) { st.level = 0; meld(); }
      return;
    }
    niveauVraagt = true;
    let status = null;
    try { status = await invoke('recording_status', {}); } catch { /* the next tick asks again */ }
    niveauVraagt = false;
    if (timer !== niveauTimer || st.toestand !== 'opnemen' || adapter?.soort !== 'desktop' || !status) return;
    const level = Math.min(1, Math.max(0, Number(status.level) || 0));
    if (level !== st.level) { st.level = level; meld(); }
  }, METER_MS);
  niveauTimer = timer;
  return () => { if (niveauTimer === timer) stopNiveau(); };
}

function stopNiveau() {
  if (niveauTimer !== null) clearInterval(niveauTimer);
  niveauTimer = null;
}


// For tests: the browser recorder's send under way, if any. Its digests and
// bodies run outside any mocked timer, so a test waits for it, not for a time.
export function _verzendingVoorTest() {
  return adapter?.verzending?.() ?? null;
}

// For tests: other adapters, another capture, another monotonic clock.
const fabrieken = { desktop: desktopAdapter, browser: browserAdapter };
export function _zetVoorTest({ desktop, browser, opname, klok: klokFn } = {}) {
  fabrieken.desktop = desktop ?? desktopAdapter;
  fabrieken.browser = browser ?? browserAdapter;
  opnameBron.recordWav = opname ?? recordWav;
  zetNu(klokFn);
  stopKlok();
  stopNiveau();
  niveauVraagt = false;
  adapter?.opruimen?.();
  adapter = null;
  luisteraarsWissen();
  laatsteToggle = -Infinity;
  beginOpnieuw();
  klokOp(0, false);
}

// ---- the state machine --------------------------------------------------------------

function herstart() {
  beginOpnieuw();
  klokOp(0, false);
  laatsteToggle = -Infinity;
}

export function startOpname(meta) {
  return houdBij(begin(meta));
}

async function begin(meta) {
  if (opnameLoopt()) throw new Error(AL_BEZIG);
  stopKlok();
  herstart();
  st.meta = meta ?? {};
  st.gestart = Date.now();
  st.micNaam = meta?.micNaam ? String(meta.micNaam) : '';
  st.toestand = 'voorbereiden';
  // An outcome left unhandled still holds its adapter and its event subscriptions.
  try { adapter?.opruimen?.(); } catch { /* best effort */ }
  const nieuw = isNative() ? fabrieken.desktop({ stop: stopOpname }) : fabrieken.browser();
  adapter = nieuw;
  meld();
  try {
    await nieuw.start(st.meta);
  } catch (e) {
    try { nieuw.opruimen?.(); } catch { /* best effort */ }
    if (adapter === nieuw) adapter = null;
    st.fout = e;
    zet('rust');
    throw e;
  }
  klokOp(0, true);
  zet('opnemen');
  startKlok();
  return st;
}

export async function pauzeerOpname() {
  if (st.toestand !== 'opnemen' || !adapter) return false;
  await adapter.pauzeer();
  if (st.toestand !== 'opnemen') return false;
  laatsteToggle = nu();
  zet('gepauzeerd');
  return true;
}

export async function hervatOpname() {
  if (st.toestand !== 'gepauzeerd' || !adapter) return false;
  await adapter.hervat();
  if (st.toestand !== 'gepauzeerd') return false;
  laatsteToggle = nu();
  zet('opnemen');
  return true;
}

export function stopOpname() {
  return houdBij(stop());
}

async function stop() {
  if (!opnameActief() || !adapter) return st;
  const was = st.toestand;
  stopKlok();
  klokLoop(false);
  st.seconden = Math.floor(klokMs() / 1000);
  st.level = 0;
  wisMelding('stop-mislukt');
  zet('afronden');
  const stopper = adapter;
  try {
    await stopper.stop();
  } catch (e) {
    st.fout = e;
    if (stopper.soort === 'desktop' && adapter === stopper && await nogActief(was)) return st;
    zet('mislukt');
  }
  return st;
}

// The pairing ends while the native recorder records: the stop goes through
// here, so the screen shows the saved audio, not a recording still under way.
// A start or stop still under way settles first; a recording that then still
// runs (the start went through, or the stop was refused) is stopped again.
// Answers whether it stopped one; the recorder itself has the last word.
zetOpnameStopper(async () => {
  if (adapter?.soort !== 'desktop') return false;
  while (onderweg.size) await Promise.allSettled([...onderweg]);
  if (!opnameActief() || adapter?.soort !== 'desktop') return false;
  await stopOpname();
  return true;
});

// A refused native stop may leave the recorder running: then the recording
// stays under way here (navigation lock, clock and status poll) and the stop
// can be given again. An unreadable status counts as running: letting go of a
// recorder that may still record is what must not happen.
async function nogActief(was) {
  let status;
  try { status = await invoke('recording_status', {}); } catch { status = { recording: true, paused: was === 'gepauzeerd', elapsed_sec: st.seconden }; }
  if (status?.recording !== true) return false;
  const ms = Math.max(0, Number(status.elapsed_sec) || 0) * 1000;
  const gepauzeerd = status.paused === true;
  klokOp(ms, !gepauzeerd);
  st.seconden = Math.floor(ms / 1000);
  st.meldingen = { ...st.meldingen, 'stop-mislukt': `Afronden lukte niet: ${zinVan(foutTekst(st.fout))} De opname loopt nog; probeer het zo opnieuw.` };
  zet(gepauzeerd ? 'gepauzeerd' : 'opnemen');
  startKlok();
  return true;
}

const foutTekst = (e) => (typeof e === 'string' ? e : String(e?.message ?? e ?? ''));
// A text that ends without closing punctuation of its own gets a full stop.
const zinVan = (t) => { const r = String(t).trim(); return !r || /[.!?…]$/.test(r) ? r : `${r}.`; };

// What the screen says of a native stop that ended the recording without
// finishing it: the stop's own text says where it got stuck.
export function stopFoutTekst(e) {
  return `De opname is gestopt, maar afronden lukte niet: ${zinVan(foutTekst(e))} Wat is opgenomen, blijft op dit apparaat staan; Morquel probeert het bij de volgende start van de app af te ronden.`;
}

export async function opnieuwVersturen() {
  if (st.toestand !== 'mislukt' || !adapter?.kanOpnieuw) return st;
  st.fout = null;
  zet('verzenden');
  try {
    await adapter.opnieuw();
  } catch (e) {
    st.fout = e;
    zet('mislukt');
  }
  return st;
}

export function opnameAfgehandeld() {
  if (opnameLoopt()) return;
  stopKlok();
  try { adapter?.opruimen?.(); } catch { /* best effort */ }
  adapter = null;
  herstart();
  meld();
}

export async function hervatNaHerlaad() {
  if (!isNative() || opnameLoopt()) return false;
  try {
    const status = await invoke('recording_status', {});
    if (!status?.recording) return false;
    herstart();
    const nieuw = fabrieken.desktop({ stop: stopOpname });
    adapter = nieuw;
    await nieuw.abonneer?.();
    const ms = Math.max(0, Number(status.elapsed_sec) || 0) * 1000;
    const gepauzeerd = status.paused === true;
    st.localId = status.local_id ?? null;
    st.seconden = Math.floor(ms / 1000);
    st.gestart = Date.now() - ms;
    st.meta = {};
    klokOp(ms, !gepauzeerd);
    zet(gepauzeerd ? 'gepauzeerd' : 'opnemen');
    startKlok();
    return true;
  } catch {
    return false;
  }
}

