// The employee's own notes beside a running recording: saved shortly after
// typing stops, and honest about where the text is. In the app it is saved
// encrypted on this device; in a browser on the Dorv with a revision check,
// and never called saved before the Dorv confirmed it. Knows nothing of the
// recording, so a failed save never touches the audio.
import { api, invoke, isNative, isOudeDorv } from '../api.js';

export const DEBOUNCE_MS = 800;
export const HERPROBEER_MS = 10000;

const beginToestand = () => ({
  toestand: 'leeg', tekst: '', waar: isNative() ? 'apparaat' : 'dorv', revisie: 0, fout: null, conflict: false,
});

const st = beginToestand();
const luisteraars = new Set();
let doel = null;
let debounce = null;
let herprobeer = null;
let lopend = null;
let vuil = false;

function meld() {
  for (const fn of [...luisteraars]) {
    try { fn(st); } catch (e) { console.error('Notitie-luisteraar faalde:', e); }
  }
}

const notitiePad = (cid) => `/api/v1/conversations/${encodeURIComponent(cid)}/notes`;
const idArgs = (localId) => ({ localId, local_id: localId });

export const notitieToestand = () => st;

export function abonneerNotities(fn) {
  luisteraars.add(fn);
  try { fn(st); } catch (e) { console.error('Notitie-luisteraar faalde:', e); }
  return () => luisteraars.delete(fn);
}

function wisTimers() {
  clearTimeout(debounce);
  clearTimeout(herprobeer);
  debounce = null;
  herprobeer = null;
}

export function stopNotities() {
  wisTimers();
  doel = null;
  vuil = false;
}

function geladen(tekst, revisie) {
  st.tekst = typeof tekst === 'string' ? tekst : '';
  st.revisie = Number.isFinite(Number(revisie)) ? Number(revisie) : 0;
  st.toestand = st.tekst ? 'opgeslagen' : 'leeg';
}

export async function startNotities(nieuwDoel) {
  stopNotities();
  Object.assign(st, beginToestand());
  const native = isNative();
  const sleutel = native ? nieuwDoel?.localId : nieuwDoel?.cid;
  doel = sleutel === undefined || sleutel === null || sleutel === '' ? null : { native, id: String(sleutel) };
  const mijn = doel;
  meld();
  if (!mijn) return st;
  if (mijn.native) {
    try {
      const view = await invoke('notitie_lezen', idArgs(mijn.id));
      if (doel === mijn && view && typeof view.text === 'string') geladen(view.text, view.revisie ?? 0);
    } catch { /* starts empty */ }
  } else {
    try {
      const antwoord = await api.get(notitiePad(mijn.id));
      if (doel === mijn) geladen(antwoord?.text, antwoord?.revision ?? 0);
    } catch (e) {
      if (doel === mijn && isOudeDorv(e)) st.toestand = 'oude_dorv';
    }
  }
  if (doel === mijn) meld();
  return st;
}

export function zetNotitieTekst(tekst) {
  if (!doel || st.toestand === 'oude_dorv') return;
  vuil = true;
  st.tekst = String(tekst ?? '');
  st.toestand = st.tekst === '' && st.revisie === 0 ? 'leeg' : 'wijzigt';
  st.conflict = false;
  clearTimeout(debounce);
  debounce = setTimeout(() => { opslaanNu(); }, DEBOUNCE_MS);
  meld();
}

export function notitiesVuil() {
  return vuil || st.toestand === 'bezig' || st.toestand === 'mislukt' || st.toestand === 'conflict';
}

async function leesDorv(id) {
  try { return await api.get(notitiePad(id)); } catch { return null; }
}

async function eenKeer(mijn) {
  vuil = false;
  const tekst = st.tekst;
  st.toestand = 'bezig';
  st.fout = null;
  meld();
  try {
    if (mijn.native) {
      const meta = await invoke('notitie_bewaren', { ...idArgs(mijn.id), text: tekst });
      if (doel !== mijn) return false;
      st.revisie = Number.isFinite(Number(meta?.revisie)) ? Number(meta.revisie) : st.revisie + 1;
      st.waar = 'apparaat';
    } else {
      const antwoord = await api.put(notitiePad(mijn.id), { text: tekst, expected_revision: st.revisie });
      if (doel !== mijn) return false;
      st.revisie = Number(antwoord?.revision) || 0;
      st.waar = 'dorv';
    }
    st.toestand = 'opgeslagen';
    meld();
    return true;
  } catch (e) {
    if (doel !== mijn) return false;
    if (!mijn.native && Number(e?.status) === 409) {
      // Changed elsewhere: never overwrite silently.
      const daar = await leesDorv(mijn.id);
      if (doel !== mijn) return false;
      if (daar && typeof daar.text === 'string' && daar.text === tekst) {
        st.revisie = Number(daar.revision) || 0;
        st.waar = 'dorv';
        st.toestand = 'opgeslagen';
        meld();
        return true;
      }
      if (daar) st.revisie = Number(daar.revision) || 0;
      st.toestand = 'conflict';
      st.conflict = true;
      st.fout = e;
      meld();
      return false;
    }
    vuil = true;
    st.toestand = 'mislukt';
    st.fout = e;
    clearTimeout(herprobeer);
    herprobeer = setTimeout(() => { opslaanNu(); }, HERPROBEER_MS);
    meld();
    return false;
  }
}

export async function opslaanNu() {
  clearTimeout(debounce);
  debounce = null;
  // One save at a time; a save asked for meanwhile runs after it with the latest text.
  while (lopend) await lopend.catch(() => {});
  if (!doel || !vuil) return st;
  const mijn = doel;
  lopend = eenKeer(mijn);
  let gelukt = false;
  try { gelukt = await lopend; } finally { lopend = null; }
  // Typed during the save: save again now. After a failure only the retry timer does.
  if (gelukt && vuil && doel === mijn) return opslaanNu();
  return st;
}

export async function overschrijfConflict() {
  if (!doel || doel.native) return st;
  const mijn = doel;
  const daar = await leesDorv(mijn.id);
  if (doel !== mijn) return st;
  if (daar) st.revisie = Number(daar.revision) || 0;
  vuil = true;
  return opslaanNu();
}

export function notitieStatusTekst(toestand = st) {
  const t = toestand ?? st;
  switch (t.toestand) {
    case 'wijzigt': return 'Nog niet opgeslagen';
    case 'bezig': return 'Bezig met opslaan…';
    case 'opgeslagen':
      if (t.waar === 'apparaat') return 'Op dit apparaat opgeslagen';
      if (t.waar === 'dorv') return 'Op de Dorv opgeslagen';
      return 'Opgeslagen';
    case 'mislukt':
      return t.waar === 'apparaat'
        ? 'Opslaan op dit apparaat lukte niet — Morquel probeert het opnieuw.'
        : 'Nog niet op de Dorv opgeslagen — Morquel probeert het opnieuw. Laat dit venster open.';
    case 'conflict': return 'Deze notities zijn ook in een ander venster gewijzigd. Wat hier staat is niet opgeslagen; typ verder om deze versie te bewaren.';
    case 'oude_dorv': return 'Notities vragen een nieuwere Dorv. Vraag je beheerder de Dorv bij te werken.';
    default: return '';
  }
}
