// The review draft of one conversation: checks and corrections, saved on the
// Dorv shortly after each change and guarded by a revision number. It draws
// nothing; the conversation screen draws from its state. "Opgeslagen" is only
// said after the Dorv confirmed, a newer draft of another device is never
// overwritten in silence, and approval waits until nothing is unconfirmed.
//
// Unconfirmed changes are also kept in local storage per conversation until
// the Dorv confirms them: quitting the app from the tray, the shortcut or an
// update restart ends the page without asking it, and those changes would
// otherwise be gone. The next load of the same conversation puts them back.
import { api, isOudeDorv } from '../api.js';

export const DEBOUNCE_MS = 800;
export const HERPROBEER_MS = 10000;
export const BEWAAR_PREFIX = 'morquel.review.';

const STATUS_TEKSTEN = {
  leeg: '',
  geladen: '',
  wijzigt: 'Nog niet opgeslagen',
  bezig: 'Bezig met opslaan…',
  mislukt: 'Opslaan lukte niet — Morquel probeert het opnieuw. Je wijzigingen staan nog in dit venster.',
  conflict: 'Dit verslag is intussen op een ander apparaat bewerkt.',
  nieuw_concept: 'Er is een nieuwe versie van dit verslag.',
  status: 'Dit gesprek is intussen op een ander apparaat goedgekeurd of opnieuw verwerkt. Laad het scherm opnieuw.',
  weg: 'Dit gesprek bestaat niet meer op de Dorv.',
  geweigerd: 'De Dorv kon deze wijziging niet opslaan. Je wijzigingen staan nog in dit venster.',
  laadfout: 'De nagekeken toestand kon niet worden geladen.',
  oude_dorv: 'Nakijken en goedkeuren vragen een nieuwere Dorv.',
};
const VUIL = new Set(['bezig', 'mislukt', 'conflict', 'wijzigt', 'geweigerd']);
const GEBLOKKEERD = new Set(['laadfout', 'oude_dorv', 'conflict', 'nieuw_concept', 'mislukt', 'bezig', 'wijzigt', 'status', 'weg', 'geweigerd']);
const ONVERANDERBAAR = new Set(['laadfout', 'weg', 'oude_dorv']);

function leeg() {
  return {
    cid: null,
    baseVersie: null,
    laatsteVersie: null,
    revisie: 0,
    titel: null,
    secties: {},
    toestand: 'leeg',
    fout: null,
    conflict: null,
    nieuwConcept: null,
    updatedAt: null,
  };
}

const st = leeg();
const intern = {
  debounce: null,
  herprobeer: null,
  bezigMet: null,
  vuil: false,
  bevroren: false,
  generatie: 0,
  gewijzigd: new Set(),
  titelGewijzigd: false,
  // What the last save not yet confirmed sent ({title, sections}): its answer
  // may be lost while the Dorv stored it.
  onderweg: null,
};
const luisteraars = new Set();

const kopie = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const gelijk = (a, b) => JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
const pad = (cid) => `/api/v1/conversations/${encodeURIComponent(String(cid))}/review-draft`;
const isTekst = (v) => typeof v === 'string';

function meld() {
  for (const fn of [...luisteraars]) {
    try { fn(st); } catch (e) { console.error('Reviewluisteraar faalde:', e); }
  }
}

function fout(bericht, code) {
  return Object.assign(new Error(bericht), { code });
}

// ---- the local copy of unconfirmed changes -------------------------------------

function opslag() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

function bewaarLokaal() {
  if (st.cid === null) return;
  const s = opslag();
  if (!s) return;
  try {
    if (intern.gewijzigd.size === 0 && !intern.titelGewijzigd) {
      s.removeItem(BEWAAR_PREFIX + st.cid);
      return;
    }
    const secties = {};
    for (const id of intern.gewijzigd) if (st.secties[id]) secties[id] = st.secties[id];
    s.setItem(BEWAAR_PREFIX + st.cid, JSON.stringify({
      base: st.baseVersie,
      // The draft revision these changes were made on: another device may
      // save a newer one before they are put back.
      revisie: st.revisie,
      titel: st.titel,
      titelGewijzigd: intern.titelGewijzigd,
      secties,
      verstuurd: intern.onderweg,
    }));
  } catch { /* storage full or refused: the changes still live in this window */ }
}

function leesLokaal(cid) {
  try {
    const tekst = opslag()?.getItem(BEWAAR_PREFIX + cid);
    if (!tekst) return null;
    const v = JSON.parse(tekst);
    return v && typeof v === 'object' && v.secties && typeof v.secties === 'object' ? v : null;
  } catch { return null; }
}

function wisLokaal(cid) {
  try { opslag()?.removeItem(BEWAAR_PREFIX + cid); } catch { /* storage refused */ }
}

// ---- reading ---------------------------------------------------------------

export function reviewToestand() {
  return st;
}

export function abonneerReview(fn) {
  luisteraars.add(fn);
  try { fn(st); } catch (e) { console.error('Reviewluisteraar faalde:', e); }
  return () => luisteraars.delete(fn);
}

const geladen = () => st.cid !== null && st.toestand !== 'leeg';
const veranderbaar = () => geladen() && !intern.bevroren && !ONVERANDERBAAR.has(st.toestand);

export function reviewVuil() {
  return intern.vuil || VUIL.has(st.toestand);
}

export function reviewGeblokkeerd() {
  return GEBLOKKEERD.has(st.toestand);
}

export function nagekekenSet(secties) {
  const uit = new Set();
  for (const [id, s] of Object.entries(secties ?? {})) if (s?.checked === true) uit.add(id);
  return uit;
}

// `onderdelen`: section ids or sections with an `id`; `nagekeken`: a set of
// checked ids or a sections object.
export function allesNagekeken(onderdelen, nagekeken) {
  const lijst = Array.isArray(onderdelen) ? onderdelen : [];
  if (!lijst.length) return false;
  const set = nagekeken instanceof Set ? nagekeken : nagekekenSet(nagekeken);
  return lijst.every((o) => set.has(typeof o === 'string' ? o : o?.id));
}

export function bewerkteTeksten(secties) {
  const uit = {};
  for (const [id, s] of Object.entries(secties ?? {})) if (isTekst(s?.text)) uit[id] = s.text;
  return uit;
}

export function reviewStatusTekst(toestand) {
  const t = toestand && typeof toestand === 'object' ? toestand : st;
  if (t.toestand === 'opgeslagen') {
    const d = t.updatedAt ? new Date(t.updatedAt) : null;
    if (!d || Number.isNaN(d.getTime())) return 'Opgeslagen';
    return `Opgeslagen · ${d.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' })}`;
  }
  return STATUS_TEKSTEN[t.toestand] ?? '';
}

// ---- loading ---------------------------------------------------------------

function neemOver(d) {
  const draft = d && typeof d === 'object' ? d : {};
  st.baseVersie = draft.base_report_version ?? null;
  st.laatsteVersie = draft.latest_report_version ?? draft.base_report_version ?? null;
  st.revisie = Number(draft.revision) || 0;
  st.titel = draft.title ?? null;
  st.secties = draft.sections && typeof draft.sections === 'object' ? kopie(draft.sections) : {};
  st.updatedAt = draft.updated_at ?? null;
}

function zetTerug(bewaard) {
  for (const id of Object.keys(bewaard.secties)) {
    if (bewaard.secties[id]) st.secties[id] = kopie(bewaard.secties[id]);
    intern.gewijzigd.add(id);
  }
  if (bewaard.titelGewijzigd) {
    st.titel = bewaard.titel ?? null;
    intern.titelGewijzigd = true;
  }
}

// Whether a draft already holds every kept change, as the Dorv stores them.
function alOpgeslagen(bewaard, draft) {
  const daar = draft?.sections && typeof draft.sections === 'object' ? draft.sections : {};
  const zo = (v) => ({ checked: v?.checked === true, text: isTekst(v?.text) ? v.text : null });
  for (const [id, sectie] of Object.entries(bewaard.secties)) if (!gelijk(zo(sectie), zo(daar[id]))) return false;
  return !bewaard.titelGewijzigd || gelijk(bewaard.titel ?? null, draft?.title ?? null);
}

// Whether a draft is exactly what this device sent in a save: then the Dorv
// stored that save, whether or not its answer arrived.
function zelfdeAlsVerstuurd(verstuurd, draft) {
  if (!verstuurd || typeof verstuurd !== 'object' || !draft || typeof draft !== 'object') return false;
  const zo = (v) => ({ checked: v?.checked === true, text: isTekst(v?.text) ? v.text : null });
  const mijn = verstuurd.sections && typeof verstuurd.sections === 'object' ? verstuurd.sections : {};
  const daar = draft.sections && typeof draft.sections === 'object' ? draft.sections : {};
  for (const id of new Set([...Object.keys(mijn), ...Object.keys(daar)])) if (!gelijk(zo(mijn[id]), zo(daar[id]))) return false;
  return gelijk(verstuurd.title ?? null, draft.title ?? null);
}

export async function startReview(cid) {
  const id = String(cid);
  if (st.cid !== null && intern.vuil && st.toestand !== 'laadfout') {
    try { await opslaanNu(); } catch { /* best effort */ }
  }
  let bewaard = null;
  if (st.cid === id && intern.vuil) {
    const secties = {};
    for (const s of intern.gewijzigd) if (st.secties[s]) secties[s] = kopie(st.secties[s]);
    bewaard = { secties, titel: st.titel, titelGewijzigd: intern.titelGewijzigd, revisie: st.revisie, verstuurd: intern.onderweg };
  }
  stopReview();
  st.cid = id;
  const gen = intern.generatie;
  let draft;
  try {
    draft = await api.get(pad(id));
  } catch (e) {
    if (gen !== intern.generatie) return st;
    st.toestand = isOudeDorv(e) ? 'oude_dorv' : 'laadfout';
    st.fout = e;
    meld();
    return st;
  }
  if (gen !== intern.generatie) return st;
  neemOver(draft);
  const verouderd = st.revisie !== 0 && st.laatsteVersie !== null && st.laatsteVersie !== st.baseVersie;
  if (verouderd) {
    st.toestand = 'nieuw_concept';
    st.nieuwConcept = st.laatsteVersie;
  } else {
    st.toestand = st.revisie !== 0 ? 'opgeslagen' : 'geladen';
  }
  if (!verouderd) {
    if (!bewaard) {
      const lokaal = leesLokaal(id);
      // Changes made for another report version than the one now loaded
      // belong to a text the user no longer sees.
      if (lokaal && gelijk(lokaal.base, st.baseVersie)) bewaard = lokaal;
      else if (lokaal) wisLokaal(id);
    }
    if (bewaard && (Object.keys(bewaard.secties).length || bewaard.titelGewijzigd)) {
      const opRevisie = Number(bewaard.revisie);
      // A copy kept before it had its revision is trusted only on a draft never saved.
      const anderNieuwer = Number.isFinite(opRevisie) && bewaard.revisie !== null && bewaard.revisie !== undefined
        ? opRevisie !== st.revisie : st.revisie !== 0;
      if (anderNieuwer && alOpgeslagen(bewaard, draft)) {
        // The Dorv already holds these very changes: this device's own save,
        // stored there while its answer never arrived (the app quit first).
        wisLokaal(id);
        meld();
        return st;
      }
      zetTerug(bewaard);
      // The Dorv's draft is this device's own save whose answer was lost: what
      // was changed after it goes on top of it, as after any confirmed save.
      const eigen = anderNieuwer && zelfdeAlsVerstuurd(bewaard.verstuurd, draft);
      if (anderNieuwer && !eigen) {
        // Saved meanwhile elsewhere: never put the kept changes over it in
        // silence; the user chooses, with the Dorv's draft as the other side.
        // Until then a save goes out on the revision these changes were made
        // on, so that any save (leaving the screen, a check) meets the Dorv's
        // refusal instead of replacing the other device's text.
        intern.vuil = true;
        st.revisie = Number.isFinite(opRevisie) && bewaard.revisie !== null && bewaard.revisie !== undefined ? opRevisie : 0;
        st.toestand = 'conflict';
        st.conflict = kopie(draft);
        meld();
        return st;
      }
      planOpslaan();
      return st;
    }
  }
  meld();
  return st;
}

export function stopReview() {
  intern.generatie += 1;
  clearTimeout(intern.debounce);
  clearTimeout(intern.herprobeer);
  intern.debounce = null;
  intern.herprobeer = null;
  intern.vuil = false;
  intern.bevroren = false;
  intern.bezigMet = null;
  intern.gewijzigd = new Set();
  intern.titelGewijzigd = false;
  intern.onderweg = null;
  Object.assign(st, leeg());
  meld();
}

export function bevries() {
  intern.bevroren = true;
}

export function ontdooi() {
  intern.bevroren = false;
}

// ---- changes ----------------------------------------------------------------

function planOpslaan() {
  intern.vuil = true;
  st.toestand = 'wijzigt';
  bewaarLokaal();
  clearTimeout(intern.debounce);
  intern.debounce = setTimeout(() => {
    intern.debounce = null;
    opslaanNu().catch(() => { /* the state says it */ });
  }, DEBOUNCE_MS);
  meld();
}

export function zetSectie(id, patch = {}) {
  if (!veranderbaar()) return false;
  const sleutel = String(id);
  const oud = st.secties[sleutel] ?? { checked: false, text: null };
  const nieuw = { checked: !!oud.checked, text: oud.text ?? null };
  if (Object.prototype.hasOwnProperty.call(patch, 'text')) {
    nieuw.text = isTekst(patch.text) ? patch.text : null;
    // A check always belongs to the text it was given for: only another text
    // takes it away (closing the editor without a change keeps it).
    if (!Object.prototype.hasOwnProperty.call(patch, 'checked') && nieuw.text !== (oud.text ?? null)) nieuw.checked = false;
  }
  if (Object.prototype.hasOwnProperty.call(patch, 'checked')) nieuw.checked = !!patch.checked;
  st.secties[sleutel] = nieuw;
  intern.gewijzigd.add(sleutel);
  planOpslaan();
  return true;
}

export function zetTitel(titel) {
  if (!veranderbaar()) return false;
  const t = String(titel ?? '').trim();
  st.titel = t || null;
  intern.titelGewijzigd = true;
  planOpslaan();
  return true;
}

export function zetOpen(ids) {
  if (!geladen()) return;
  const lijst = Array.isArray(ids) ? ids.map(String) : [];
  for (const id of lijst) {
    if (st.secties[id]?.checked) {
      st.secties[id] = { ...st.secties[id], checked: false };
      intern.gewijzigd.add(id);
    }
  }
  if (lijst.length) planOpslaan();
}

// ---- saving -----------------------------------------------------------------

function classificeer(e, gen) {
  const status = Number(e?.status);
  const code = e?.data && typeof e.data === 'object' ? e.data.code : undefined;
  if (status === 409 && code === 'revisie') {
    st.toestand = 'conflict';
    st.conflict = e.data.draft && typeof e.data.draft === 'object' ? e.data.draft : null;
    if (!st.conflict) haalAndereDraft(gen);
  } else if (status === 409 && code === 'nieuw_concept') {
    st.toestand = 'nieuw_concept';
    st.nieuwConcept = e.data.latest_report_version ?? null;
  } else if (status === 409) {
    st.toestand = 'status';
  } else if (status === 404) {
    st.toestand = 'weg';
  } else if (status >= 400 && status <= 499 && status !== 408 && status !== 429) {
    st.toestand = 'geweigerd';
  } else {
    // Only what may pass by itself is retried: the rest would loop for ever.
    st.toestand = 'mislukt';
    clearTimeout(intern.herprobeer);
    intern.herprobeer = setTimeout(() => {
      intern.herprobeer = null;
      if (gen === intern.generatie) opslaanNu().catch(() => {});
    }, HERPROBEER_MS);
  }
}

// An older Dorv answers a conflict without the other draft: fetch it, so that
// neither choice is a dead button.
async function haalAndereDraft(gen) {
  try {
    const d = await api.get(pad(st.cid));
    if (gen !== intern.generatie || st.toestand !== 'conflict') return;
    st.conflict = d && typeof d === 'object' ? d : null;
    meld();
  } catch { /* the conflict stays without a draft */ }
}

async function eenOpslag(gen) {
  intern.vuil = false;
  const body = {
    base_report_version: st.baseVersie,
    expected_revision: st.revisie,
    title: st.titel,
    sections: kopie(st.secties),
  };
  const verstuurd = new Set(intern.gewijzigd);
  st.toestand = 'bezig';
  st.fout = null;
  intern.onderweg = { title: body.title, sections: body.sections };
  bewaarLokaal();
  meld();
  const gelukt = (antwoord) => {
    for (const id of verstuurd) if (gelijk(st.secties[id], body.sections[id])) intern.gewijzigd.delete(id);
    if (gelijk(st.titel, body.title)) intern.titelGewijzigd = false;
    st.toestand = intern.vuil ? 'wijzigt' : 'opgeslagen';
    st.revisie = Number(antwoord?.revision) || 0;
    st.updatedAt = antwoord?.updated_at ?? null;
    if (antwoord?.base_report_version !== undefined && antwoord?.base_report_version !== null) {
      st.baseVersie = antwoord.base_report_version;
    }
    st.conflict = null;
    intern.onderweg = null;
    bewaarLokaal();
    meld();
    return true;
  };
  try {
    const antwoord = await api.put(pad(st.cid), body);
    if (gen !== intern.generatie) return false;
    return gelukt(antwoord);
  } catch (e) {
    if (gen !== intern.generatie) return false;
    if (Number(e?.status) === 409 && e?.data?.code === 'revisie') {
      // A retry of a save the Dorv stored while its answer was lost meets
      // its own text: that is the save succeeding, as at a load.
      let daar = e.data.draft && typeof e.data.draft === 'object' ? e.data.draft : null;
      if (!daar) {
        try { daar = await api.get(pad(st.cid)); } catch { daar = null; }
        if (gen !== intern.generatie) return false;
        if (daar && typeof daar === 'object') e.data.draft = daar;
      }
      if (zelfdeAlsVerstuurd(body, daar)) return gelukt(daar);
    }
    intern.vuil = true;
    st.fout = e;
    classificeer(e, gen);
    meld();
    return false;
  }
}

export async function opslaanNu() {
  for (;;) {
    clearTimeout(intern.debounce);
    intern.debounce = null;
    if (!geladen() || !intern.vuil || ONVERANDERBAAR.has(st.toestand)) return st;
    if (intern.bezigMet) {
      try { await intern.bezigMet; } catch { /* its outcome is in the state */ }
      continue;
    }
    const gen = intern.generatie;
    clearTimeout(intern.herprobeer);
    intern.herprobeer = null;
    const p = eenOpslag(gen);
    intern.bezigMet = p;
    const gelukt = await p;
    if (gen !== intern.generatie) return st;
    intern.bezigMet = null;
    if (!gelukt) return st;
    // Something changed while the save was under way: send it at once.
  }
}

// ---- conflicts, new versions and approval -----------------------------------------

export function neemServerOver() {
  if (!st.conflict) return false;
  const ander = st.conflict;
  clearTimeout(intern.debounce);
  intern.debounce = null;
  intern.vuil = false;
  intern.gewijzigd = new Set();
  intern.titelGewijzigd = false;
  neemOver(ander);
  st.toestand = 'opgeslagen';
  st.conflict = null;
  st.fout = null;
  wisLokaal(st.cid);
  meld();
  return true;
}

export function behoudMijn() {
  if (!st.conflict) return Promise.resolve(st);
  const ander = st.conflict;
  const secties = ander.sections && typeof ander.sections === 'object' ? kopie(ander.sections) : {};
  for (const id of intern.gewijzigd) if (st.secties[id]) secties[id] = kopie(st.secties[id]);
  st.secties = secties;
  if (!intern.titelGewijzigd && ander.title !== undefined && ander.title !== null) st.titel = ander.title;
  if (ander.revision !== undefined && ander.revision !== null) st.revisie = Number(ander.revision) || 0;
  if (ander.base_report_version !== undefined && ander.base_report_version !== null) st.baseVersie = ander.base_report_version;
  st.conflict = null;
  intern.vuil = true;
  bewaarLokaal();
  return opslaanNu();
}

export function neemMeeNaarVersie(versie, ids) {
  if (!geladen()) return Promise.resolve(st);
  const toegestaan = new Set((Array.isArray(ids) ? ids : []).map(String));
  const secties = {};
  for (const [id, s] of Object.entries(st.secties)) {
    // Nothing counts as checked: the text beneath is new.
    if (toegestaan.has(id) && isTekst(s?.text)) secties[id] = { checked: false, text: s.text };
  }
  st.secties = secties;
  st.baseVersie = versie;
  st.laatsteVersie = versie;
  st.nieuwConcept = null;
  intern.gewijzigd = new Set(Object.keys(secties));
  intern.vuil = true;
  bewaarLokaal();
  return opslaanNu();
}

export function controleerVersie() {
  if (!veranderbaar()) return Promise.resolve(st);
  intern.vuil = true;
  return opslaanNu();
}

export async function keurGoed() {
  if (!geladen()) throw fout('Geen review geladen', 'geen_review');
  if (st.toestand === 'oude_dorv') throw fout('Nakijken en goedkeuren vragen een nieuwere Dorv.', 'oude_dorv');
  if (st.toestand === 'laadfout' || st.baseVersie === null || st.baseVersie === undefined) {
    throw fout('De nagekeken toestand is niet geladen.', 'niet_geladen');
  }
  if (intern.vuil || st.toestand === 'wijzigt') await opslaanNu();
  if (reviewVuil() || reviewGeblokkeerd()) throw fout('Je wijzigingen zijn nog niet opgeslagen.', 'niet_opgeslagen');
  const cid = st.cid;
  const antwoord = await api.post(`/api/v1/conversations/${encodeURIComponent(cid)}/approve`, {
    base_report_version: st.baseVersie,
    expected_revision: st.revisie,
  });
  wisLokaal(cid);
  return antwoord;
}

// For tests: the module as after a page load.
export function _resetVoorTest() {
  stopReview();
  luisteraars.clear();
}
