// The one recording of this page: its state lives here, apart from the router
// and the screens, so leaving the recording screen never ends a recording.
// Two adapters behind one contract: the desktop one drives the native recorder,
// the browser one records itself and sends one-minute segments while the
// conversation goes on. Screens subscribe and show only what this confirms.
import {
  api, invoke, isNative, onNative, setBehoudBijOntkoppel, uploadChunk, uploadTrackChunked,
} from '../api.js';
import { recordWav, segmentNaarPcm16, wavHeader, opnameBuffer } from '../recorder.js';

export const OPNAME_LOOPT = Object.freeze(['voorbereiden', 'opnemen', 'gepauzeerd', 'afronden', 'verzenden']);
export const SPOORNAAM = Object.freeze({ mic: 'de microfoon', system: 'het systeemgeluid' });
export const MELDING = Object.freeze({
  stil: 'We horen al even niets — controleer of de juiste microfoon aanstaat.',
  'mic-weg': 'De microfoon is losgeraakt — sluit hem weer aan of rond de opname af.',
  onderbroken: 'De opname is onderbroken (inkomend gesprek of scherm op slot?) — er wordt nu niets opgenomen. Kom terug naar dit venster; de opname hervat dan vanzelf.',
  lagerate: 'Deze microfoon levert telefoonkwaliteit (waarschijnlijk een Bluetooth-headset). Het verslag wordt daar minder nauwkeurig van.',
  geenverbinding: 'Geen verbinding met de Dorv — laat dit venster open. De opname loopt door en wordt verstuurd zodra de Dorv weer bereikbaar is.',
  ontkoppeld: 'De koppeling met de Dorv is verbroken — de opname loopt gewoon door en blijft in dit venster bewaard. Vraag een nieuwe koppelcode en laat dit venster open.',
});

const AL_BEZIG = 'Er loopt al een opname — rond die eerst af.';
const GEEN_MICROFOON = 'Geen toegang tot de microfoon. Controleer je microfoonkeuze bij Instellingen.';
const NIET_COMPLEET = 'De opname is niet compleet bewaard — een deel ontbreekt.';
const DEEL_WEG = 'De Dorv mist een deel dat hier niet meer staat.';
const TOGGLE_VENSTER_MS = 6000;
const SEGMENT_MS = 60000;
const METER_MS = 120;
const STIL_MS = 20000;
const STIL_NIVEAU = 0.006;
const HARTSLAG_OUD_MS = 3 * 60 * 1000;
const BYTES_PER_SECONDE = 32000;

const beginToestand = () => ({
  toestand: 'rust', localId: null, cid: null, meta: null, seconden: 0, level: 0, micNaam: '', systeem: false,
  meldingen: {}, fout: null, voortgang: 0, uitkomst: null, gestart: null,
});

const st = beginToestand();
const luisteraars = new Set();
let adapter = null;
let klokTimer = null;
let tikken = 0;
let laatsteToggle = -Infinity;
let niveauTimer = null;
let niveauVraagt = false;

// A monotonic clock, so a wall-clock jump or a throttled timer in a hidden tab
// never makes the recorded time wrong: the seconds are derived, not counted.
let nu = () => (globalThis.performance?.now ? globalThis.performance.now() : Date.now());
const klok = { basisMs: 0, sinds: null };
const klokMs = () => klok.basisMs + (klok.sinds === null ? 0 : Math.max(0, nu() - klok.sinds));
function klokLoop(loopt) {
  if (loopt && klok.sinds === null) klok.sinds = nu();
  if (!loopt && klok.sinds !== null) { klok.basisMs = klokMs(); klok.sinds = null; }
}
function klokOp(ms, loopt) {
  klok.basisMs = Math.max(0, ms);
  klok.sinds = loopt ? nu() : null;
}

function meld() {
  for (const fn of [...luisteraars]) {
    try { fn(st); } catch (e) { console.error('Opname-luisteraar faalde:', e); }
  }
}

function zet(toestand) {
  st.toestand = toestand;
  if (toestand === 'opnemen' || toestand === 'gepauzeerd') klokLoop(toestand === 'opnemen');
  meld();
}

function zetMelding(sleutel, tekst) {
  st.meldingen = { ...st.meldingen, [sleutel]: tekst ?? MELDING[sleutel] ?? sleutel };
  meld();
}

function wisMelding(sleutel) {
  if (!(sleutel in st.meldingen)) return;
  const { [sleutel]: _weg, ...rest } = st.meldingen;
  st.meldingen = rest;
  meld();
}

export const opnameToestand = () => st;
export const opnameLoopt = () => OPNAME_LOOPT.includes(st.toestand);
export const opnameActief = () => st.toestand === 'opnemen' || st.toestand === 'gepauzeerd';

export function abonneerOpname(fn) {
  luisteraars.add(fn);
  try { fn(st); } catch (e) { console.error('Opname-luisteraar faalde:', e); }
  return () => luisteraars.delete(fn);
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

// ---- the desktop adapter ----------------------------------------------------------

const spoorNaam = (spoor) => {
  const naam = Object.prototype.hasOwnProperty.call(SPOORNAAM, spoor) ? SPOORNAAM[spoor] : String(spoor ?? '');
  return naam.charAt(0).toUpperCase() + naam.slice(1);
};

// Where a silent input is switched off depends on the system the app runs on.
function stilteVraag() {
  return /Linux/.test(globalThis.navigator?.userAgent ?? '')
    ? 'Staat hij gedempt (knop op de headset), of staat de invoer uit of te zacht in de geluidsinstellingen?'
    : 'Staat hij gedempt (knop op de headset), of blokkeert Windows de microfoon?';
}
function desktopAdapter() {
  const los = [];
  const a = {
    soort: 'desktop',
    async abonneer() {
      const op = async (event, fn) => { los.push(await onNative(event, fn)); };
      await Promise.all([
        op('morquel://opname-spoor-weg', (s) => zetMelding(`spoor-${s}`, `${spoorNaam(s)} is weggevallen. Morquel probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.`)),
        op('morquel://opname-spoor-terug', (s) => {
          wisMelding(`spoor-${s}`);
          zetMelding(`spoor-terug-${s}`, `${spoorNaam(s)} is terug en de opname loopt door. Wat er in de tussentijd is gezegd, ontbreekt.`);
        }),
        // The writer could not write (a full disk): the source is fine, what was recorded is kept.
        op('morquel://opname-spoor-schijf', (s) => zetMelding(`schijf-${s}`, `${spoorNaam(s)} kan niet verder worden opgeslagen: de schijf is vol. Wat tot nu toe is opgenomen blijft bewaard; stop de opname en maak ruimte vrij, dan gaat het in de wachtrij.`)),
        op('morquel://opname-spoor-stil', (s) => zetMelding(`stil-${s}`, `${spoorNaam(s)} levert alleen stilte. ${stilteVraag()}`)),
        op('morquel://opname-spoor-geluid', (s) => wisMelding(`stil-${s}`)),
        // The cut-off recording takes the normal stop path: encrypted and sent.
        op('morquel://opname-afgekapt', () => { if (opnameActief()) stopOpname(); }),
      ]);
    },
    async start(meta) {
      const gekozen = meta.micId && meta.micId !== 'default' && meta.micNaam ? String(meta.micNaam) : null;
      const antwoord = await invoke('start_recording', {
        meta: {
          ctype: meta.ctype,
          goal: meta.goal ?? null,
          participants: meta.participants ?? null,
          consent: meta.consent === true,
          title: meta.title ?? null,
          capture_system: meta.systeem === true,
        },
        mic: gekozen,
      });
      st.localId = antwoord?.local_id ?? null;
      st.systeem = antwoord?.capture_system === true;
      if (meta.systeem === true && antwoord?.capture_system === false) {
        zetMelding('geensysteem', 'Systeemgeluid is op dit apparaat niet beschikbaar; alleen de microfoon wordt opgenomen.');
      }
      await a.abonneer();
    },
    pauzeer: () => invoke('pause_recording', {}),
    hervat: () => invoke('resume_recording', {}),
    async stop() {
      const uitkomst = await invoke('stop_recording', {});
      st.uitkomst = uitkomst;
      zet('lokaal_bewaard');
    },
    opruimen() {
      for (const f of los.splice(0)) { try { f(); } catch { /* already gone */ } }
    },
  };
  return a;
}

// ---- the browser adapter ----------------------------------------------------------

const lokaal = (sleutel) => { try { return globalThis.localStorage?.getItem(sleutel) || null; } catch { return null; } };
const leeg = (v) => (v === undefined || v === null || String(v).trim() === '' ? null : v);
const chunksPad = (cid) => `/api/v1/recordings/${encodeURIComponent(cid)}/tracks/mic/chunks`;

function hersteldTekst(seconden) {
  const duur = seconden >= 90 ? `${Math.round(seconden / 60)} minuten` : `${Math.max(1, Math.round(seconden))} seconden`;
  return `De opname was ongeveer ${duur} onderbroken en loopt weer. Wat in die tijd is gezegd staat niet in het verslag.`;
}

function browserAdapter() {
  let rec = null;
  let cid = null;
  let rate = 16000;
  const segmenten = [];
  let live = true;
  let mislukteFlushes = 0;
  let flush = null;
  let flushTimer = null;
  let meterTimer = null;
  let stilSinds = nu();
  let slotLos = null;
  const paginaWeg = () => { lopendeFlush(); };
  const zichtbaarheid = () => { if (globalThis.document?.visibilityState === 'hidden') lopendeFlush(); };

  const opProbleem = (soort, seconden) => {
    if (soort === 'mic-weg' || soort === 'onderbroken') zetMelding(soort);
    if (soort === 'hersteld') {
      wisMelding('onderbroken');
      if (seconden >= 1) zetMelding('hersteld', hersteldTekst(seconden));
    }
  };

  async function openMicrofoon(micId) {
    const eerste = micId || lokaal('morquel.mic') || undefined;
    try {
      return await fabrieken.recordWav(eerste, { onProbleem: opProbleem });
    } catch {
      try { return await fabrieken.recordWav(undefined, { onProbleem: opProbleem }); } catch { throw new Error(GEEN_MICROFOON); }
    }
  }

  function maakSegment() {
    const samples = rec?.drain();
    if (!samples || !samples.length) return;
    const bytes = segmentNaarPcm16(samples, rate);
    const s = { idx: segmenten.length + 1, bytes, lengte: bytes.byteLength, bevestigd: false };
    segmenten.push(s);
    opnameBuffer.bewaar(cid, s.idx, bytes);
  }

  async function stuur(s) {
    await uploadChunk(cid, 'mic', s.idx, s.bytes);
    s.bevestigd = true;
    opnameBuffer.bevestigd(cid, s.idx, s.lengte);
  }

  // Once the Dorv confirmed a segment it has chunk routes: a later 404 (a
  // restart behind a proxy, an unknown conversation) is an ordinary failure,
  // never a reason to send the whole file, which the Dorv would join with the
  // segments it already holds into garbage.
  const magLiveUit = (e) => e?.geenChunkPad === true && !segmenten.some((s) => s.bevestigd);

  async function doeFlush() {
    maakSegment();
    if (!live) return;
    for (const s of segmenten) {
      if (s.bevestigd) continue;
      try {
        await stuur(s);
      } catch (e) {
        if (magLiveUit(e)) { live = false; return; }
        mislukteFlushes += 1;
        if (mislukteFlushes >= 2) zetMelding('geenverbinding');
        if (e?.ontkoppeld) zetMelding('ontkoppeld');
        return;
      }
    }
    mislukteFlushes = 0;
    wisMelding('geenverbinding');
  }

  function lopendeFlush() {
    if (flush) return flush;
    flush = doeFlush().finally(() => { flush = null; });
    return flush;
  }

  function meter() {
    st.level = rec && !rec.paused ? rec.level : 0;
    if (st.toestand !== 'opnemen' || st.level >= STIL_NIVEAU) {
      stilSinds = nu();
      wisMelding('stil');
    } else if (nu() - stilSinds > STIL_MS && !('stil' in st.meldingen)) {
      zetMelding('stil');
    }
    meld();
  }

  function stopTimers() {
    if (flushTimer !== null) clearInterval(flushTimer);
    if (meterTimer !== null) clearInterval(meterTimer);
    flushTimer = null;
    meterTimer = null;
    globalThis.document?.removeEventListener('visibilitychange', zichtbaarheid);
    globalThis.window?.removeEventListener('pagehide', paginaWeg);
    globalThis.window?.removeEventListener('beforeunload', paginaWeg);
  }

  async function stuurRest() {
    const dataLengte = segmenten.reduce((n, s) => n + s.lengte, 0);
    try {
      if (live) {
        const aantal = segmenten.length;
        let gedaan = 0;
        for (const s of segmenten) {
          if (!s.bevestigd) {
            try {
              await stuur(s);
            } catch (e) {
              if (!magLiveUit(e)) throw e;
              live = false;
              break;
            }
          }
          gedaan += 1;
          st.voortgang = gedaan / (aantal + 1);
          meld();
        }
      }
      if (live) {
        await uploadChunk(cid, 'mic', 0, wavHeader(dataLengte));
      } else {
        const blob = new Blob([wavHeader(dataLengte), ...segmenten.map((s) => s.bytes)]);
        await uploadTrackChunked(cid, 'mic', blob, { onVoortgang: (v) => { st.voortgang = v; meld(); } });
      }
      st.voortgang = 1;
      meld();
      await api.post(`/api/v1/recordings/${encodeURIComponent(cid)}/complete?duration_sec=${st.seconden}`, {});
      await opnameBuffer.wis(cid);
      st.cid = cid;
      zet('ontvangen');
    } catch (e) {
      if (!e?.ontkoppeld && /ontbreken/i.test(String(e?.message ?? ''))) {
        try {
          const antwoord = await api.get(chunksPad(cid));
          const ontvangen = new Set((Array.isArray(antwoord?.received) ? antwoord.received : []).map(Number));
          for (const s of segmenten) {
            if (ontvangen.has(s.idx)) continue;
            s.bevestigd = false;
            opnameBuffer.bewaar(cid, s.idx, s.bytes);
          }
        } catch { /* the retry asks again */ }
      }
      throw e;
    }
  }

  return {
    soort: 'browser',
    kanOpnieuw: true,
    async start(meta) {
      rec = await openMicrofoon(meta.micId);
      let antwoord;
      try {
        antwoord = await api.post('/api/v1/recordings', {
          ctype: meta.ctype,
          title: leeg(meta.title),
          goal: leeg(meta.goal),
          participants: leeg(meta.participants),
          consent: meta.consent === true,
        });
      } catch (e) {
        rec.close();
        rec = null;
        throw e;
      }
      cid = antwoord?.conversation_id ?? null;
      if (cid === null) {
        rec.close();
        rec = null;
        throw new Error('Onverwacht antwoord van de Dorv: geen gesprek aangemaakt.');
      }
      rate = rec.sampleRate;
      st.cid = cid;
      st.localId = null;
      if (Math.min(rec.sampleRate, rec.micRate) < 16000) zetMelding('lagerate');
      setBehoudBijOntkoppel(true);
      const locks = globalThis.navigator?.locks;
      if (locks?.request) {
        locks.request(opnameBuffer.slotNaam(cid), () => new Promise((los) => { slotLos = los; })).catch(() => {});
      }
      await opnameBuffer.begin(cid, meta.userId ?? null);
      stilSinds = nu();
      meterTimer = setInterval(meter, METER_MS);
      flushTimer = setInterval(lopendeFlush, SEGMENT_MS);
      globalThis.document?.addEventListener('visibilitychange', zichtbaarheid);
      globalThis.window?.addEventListener('pagehide', paginaWeg);
      globalThis.window?.addEventListener('beforeunload', paginaWeg);
    },
    async pauzeer() { rec?.pause(); return true; },
    async hervat() { rec?.resume(); return true; },
    async stop() {
      stopTimers();
      st.voortgang = 0;
      st.level = 0;
      zet('verzenden');
      // A flush under way finishes first, so no segment goes out twice at once.
      if (flush) await flush.catch(() => {});
      const laatste = rec?.drain();
      rec?.close();
      if (laatste?.length) {
        const bytes = segmentNaarPcm16(laatste, rate);
        const s = { idx: segmenten.length + 1, bytes, lengte: bytes.byteLength, bevestigd: false };
        segmenten.push(s);
        opnameBuffer.bewaar(cid, s.idx, bytes);
      }
      await stuurRest();
    },
    opnieuw: () => stuurRest(),
    verzending: () => flush,
    opruimen() {
      stopTimers();
      rec?.close();
      setBehoudBijOntkoppel(false);
      slotLos?.();
      slotLos = null;
    },
  };
}

// For tests: the browser recorder's send under way, if any. Its digests and
// bodies run outside any mocked timer, so a test waits for it, not for a time.
export function _verzendingVoorTest() {
  return adapter?.verzending?.() ?? null;
}

// For tests: other adapters, another capture, another monotonic clock.
const fabrieken = { desktop: desktopAdapter, browser: browserAdapter, recordWav };
export function _zetVoorTest({ desktop, browser, opname, klok: klokFn } = {}) {
  fabrieken.desktop = desktop ?? desktopAdapter;
  fabrieken.browser = browser ?? browserAdapter;
  fabrieken.recordWav = opname ?? recordWav;
  if (klokFn) nu = klokFn;
  else nu = () => (globalThis.performance?.now ? globalThis.performance.now() : Date.now());
  stopKlok();
  stopNiveau();
  niveauVraagt = false;
  adapter?.opruimen?.();
  adapter = null;
  luisteraars.clear();
  laatsteToggle = -Infinity;
  Object.assign(st, beginToestand());
  klokOp(0, false);
}

// ---- the state machine --------------------------------------------------------------

function herstart() {
  Object.assign(st, beginToestand());
  klokOp(0, false);
  laatsteToggle = -Infinity;
}

export async function startOpname(meta) {
  if (opnameLoopt()) throw new Error(AL_BEZIG);
  stopKlok();
  herstart();
  st.meta = meta ?? {};
  st.gestart = Date.now();
  st.micNaam = meta?.micNaam ? String(meta.micNaam) : '';
  st.toestand = 'voorbereiden';
  // An outcome left unhandled still holds its adapter and its event subscriptions.
  try { adapter?.opruimen?.(); } catch { /* best effort */ }
  const nieuw = isNative() ? fabrieken.desktop() : fabrieken.browser();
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

export async function stopOpname() {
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
    const nieuw = fabrieken.desktop();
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

// ---- recovery of a recording a closed tab left behind -----------------------------------

export async function herstelbareOpname(userId) {
  if (isNative() || opnameLoopt()) return null;
  const rijen = (await opnameBuffer.openstaand(userId)) ?? [];
  const locks = globalThis.navigator?.locks;
  for (const o of rijen) {
    if (locks?.request) {
      let vrij = false;
      try {
        vrij = await locks.request(opnameBuffer.slotNaam(o.cid), { ifAvailable: true }, (lock) => lock !== null);
      } catch { vrij = false; }
      if (vrij) return o;
    } else if (Date.now() - Number(o.hartslag) > HARTSLAG_OUD_MS) {
      return o;
    }
  }
  return null;
}

export async function herstelVersturen(o) {
  const cid = o.cid;
  const segmenten = [...(o.segmenten ?? [])].sort((a, b) => a.idx - b.idx);
  const hoogste = segmenten.length ? segmenten.at(-1).idx : 0;
  const aanwezig = new Set(segmenten.map((s) => s.idx));
  for (let i = 1; i <= hoogste; i += 1) if (!aanwezig.has(i)) throw new Error(NIET_COMPLEET);
  const antwoord = await api.get(chunksPad(cid));
  const ontvangen = new Set((Array.isArray(antwoord?.received) ? antwoord.received : []).map(Number));
  const teSturen = segmenten.filter((s) => !ontvangen.has(s.idx));
  if (teSturen.some((s) => !s.bytes)) throw new Error(DEEL_WEG);
  const dataLengte = segmenten.reduce((n, s) => n + Number(s.lengte || 0), 0);
  for (const s of teSturen) {
    await uploadChunk(cid, 'mic', s.idx, s.bytes);
    await opnameBuffer.bevestigd(cid, s.idx, s.lengte);
  }
  await uploadChunk(cid, 'mic', 0, wavHeader(dataLengte));
  await api.post(`/api/v1/recordings/${encodeURIComponent(cid)}/complete?duration_sec=${Math.round(dataLengte / BYTES_PER_SECONDE)}`, {});
  await opnameBuffer.wis(cid);
  return cid;
}

export async function herstelWeggooien(o) {
  await opnameBuffer.wis(o.cid);
}
