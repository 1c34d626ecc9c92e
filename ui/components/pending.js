// The recordings that wait on this device in the encrypted vault, with their
// actions, and the honest report of a sync pass. A refused recording is never
// said to be sent again automatically.
//
// For the screens that show the list: `wachtendeOpnames()` rejects when the
// native list cannot be read, because an empty list would tell the employee
// that nothing waits. Show `wachtrijFoutToestand(e, { herstel })` then.
import { invoke, isNative } from '../api.js';
import { CONV_TYPES, escapeHtml, fmtDur } from '../ui.js';
import { icon } from '../icons.js';
import { el, fmtDagRelatief, fmtTijd } from './dom.js';
import { toast } from './toast.js';
import { bevestig } from './dialog.js';
import { foutToestand } from './state-view.js';
import { meldVerzonden } from '../state/connection.js';

const ANDERE_DORV_VRAAG = 'Deze opname is gemaakt toen dit apparaat aan een andere Dorv gekoppeld was. Verstuur hem alleen als hij bij déze organisatie hoort.';
const WEG_AFGEROND = 'Deze opname van dit apparaat verwijderen? Het verslag op de Dorv blijft bestaan; alleen het spoor dat te groot was voor de Dorv gaat weg. Exporteer het eerst als je het wilt bewaren.';
const WEG_BESCHADIGD = 'Deze opname van dit apparaat verwijderen? Het verslag op de Dorv blijft bestaan; alleen het beschadigde bestand gaat weg. Exporteer eerst wat ervan bewaard is als je het wilt houden.';
const WEG_NIET_VERSTUURD = 'Deze opname van dit apparaat verwijderen? Ze is niet naar de Dorv verstuurd en is daarna nergens meer terug te vinden.';

export async function wachtendeOpnames() {
  if (!isNative()) return [];
  const lijst = await invoke('list_pending', {});
  if (!Array.isArray(lijst)) throw new Error('Onverwacht antwoord op de lijst met wachtende opnames.');
  return lijst;
}

export function wachtrijFoutToestand(fout, { herstel } = {}) {
  return foutToestand({
    titel: 'De wachtende opnames konden niet worden gelezen',
    fout,
    behouden: 'Wat hier al bewaard is, blijft versleuteld op dit apparaat staan.',
    herstel,
  });
}

const aantal = (v) => {
  const n = Number(v);
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
};

export function meldSyncRapport(rapport) {
  if (!rapport || typeof rapport !== 'object') return;
  // A recording sent is the Dorv's answer: the offline state ends, the lists look again.
  if (aantal(rapport.uploaded) > 0) meldVerzonden();
  if (rapport.reauth_required) return;
  const geblokkeerd = aantal(rapport.geblokkeerd);
  const open = aantal(rapport.remaining) - geblokkeerd;
  if (geblokkeerd > 0) {
    toast(`${geblokkeerd} ${geblokkeerd === 1 ? 'opname is' : 'opnames zijn'} door de Dorv geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.`, 'fout');
  }
  if (open > 0 && Array.isArray(rapport.errors) && rapport.errors.length > 0) {
    toast(`${open} ${open === 1 ? 'opname wacht' : 'opnames wachten'} nog op de Dorv; Morquel probeert het vanzelf opnieuw.`);
  }
}

// `started_at` is decimal milliseconds since the epoch as text.
function startDatum(v) {
  if (v === null || v === undefined || v === '') return null;
  const ms = typeof v === 'number' ? v : /^\s*-?[0-9]+\s*$/.test(String(v)) ? Number(v) : Date.parse(String(v));
  if (!Number.isFinite(ms)) return null;
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? null : d;
}

const SPOOR_NAAM = { mic: 'microfoon', system: 'computergeluid' };

// One line per damaged track: that it is damaged, and what of it is kept.
function schadeRegels(o, afgerond) {
  const lijst = Array.isArray(o.beschadigde_sporen) ? o.beschadigde_sporen : [];
  return lijst.filter((s) => s && typeof s === 'object').map((s) => {
    const naam = SPOOR_NAAM[s.naam] ?? (typeof s.naam === 'string' && s.naam ? s.naam : 'onbekend');
    const sec = Number(s.bewaard_sec);
    if (!Number.isFinite(sec) || sec <= 0) return `Het spoor ${naam} is beschadigd: er is geen bruikbaar geluid van over.`;
    return `Het spoor ${naam} is beschadigd: de eerste ${fmtDur(sec)} zijn bewaard${afgerond ? ' en verstuurd' : ' en worden verstuurd'}.`;
  });
}
const SCHADE_BEWAARD = 'Het beschadigde bestand blijft op dit apparaat tot je de opname verwijdert.';

// What one row shows and offers, apart from the DOM.
export function wachtrijWeergave(item) {
  const o = item && typeof item === 'object' ? item : {};
  const ctype = typeof o.ctype === 'string' ? o.ctype : '';
  const titel = Object.prototype.hasOwnProperty.call(CONV_TYPES, ctype) ? CONV_TYPES[ctype] : ctype || 'Opname';
  const delen = [];
  const d = startDatum(o.started_at);
  if (d) delen.push(fmtDagRelatief(d), fmtTijd(d));
  const duur = Number(o.duration_sec);
  if (o.duration_sec !== null && o.duration_sec !== undefined && Number.isFinite(duur) && duur !== 0) delen.push(fmtDur(duur));
  const reden = typeof o.geblokkeerd === 'string' && o.geblokkeerd ? o.geblokkeerd : '';
  const geblokkeerd = !!reden;
  const afgerond = o.afgerond === true;
  const wacht = o.wacht_op_bevestiging === true;
  const schade = schadeRegels(o, afgerond);
  // The lines above say what the native reason says about the damage; only
  // another reason beside it (a track too large) is shown as well.
  const andereReden = Array.isArray(o.overgeslagen_sporen) && o.overgeslagen_sporen.length > 0;
  if (schade.length && (afgerond || geblokkeerd)) schade.push(SCHADE_BEWAARD);
  let status = 'Op dit apparaat bewaard';
  if (schade.length && afgerond) status = 'Verslag gemaakt met wat er van de opname over was';
  else if (schade.length && geblokkeerd) status = 'Beschadigd — niet verstuurd';
  else if (schade.length) status = 'Beschadigd — het bruikbare begin wordt verstuurd';
  else if (geblokkeerd && afgerond) status = 'Verslag gemaakt zonder een te groot spoor';
  else if (geblokkeerd && wacht) status = 'Voor een andere Dorv gemaakt';
  else if (geblokkeerd) status = 'Geweigerd door de Dorv';
  let opnieuw = null;
  // Sending a damaged file again changes nothing about it.
  if (geblokkeerd && !afgerond && !schade.length) opnieuw = wacht ? 'Naar deze Dorv versturen' : 'Opnieuw versturen';
  return {
    schade,
    titel,
    meta: delen.join(' · '),
    reden: schade.length && !andereReden ? '' : reden,
    status,
    opnieuw,
    exportEnWeg: afgerond || (geblokkeerd && !wacht),
    afgerond,
    wachtOpBevestiging: wacht,
  };
}

const idArgs = (localId) => ({ localId, local_id: localId });
const tekstVan = (e) => (typeof e === 'string' ? e : e?.message ?? String(e));

async function verstuurOpnieuw(item, w, knop, naActie) {
  if (w.wachtOpBevestiging) {
    const ja = await bevestig(ANDERE_DORV_VRAAG, { ok: 'Naar deze Dorv versturen' });
    if (!ja) return;
  }
  knop.disabled = true;
  try {
    await invoke('opnieuw_versturen', idArgs(item.local_id));
    meldSyncRapport(await invoke('sync_now', {}));
  } catch (e) {
    toast(`Versturen lukte niet: ${tekstVan(e)}`, 'fout');
  }
  naActie?.();
}

async function exporteer(item, knop) {
  knop.disabled = true;
  try {
    const map = await invoke('exporteer_opname', idArgs(item.local_id));
    toast(`De opname staat ontsleuteld in je Downloads-map: ${map}`);
  } catch (e) {
    toast(`Exporteren lukte niet: ${tekstVan(e)}`, 'fout');
  }
  knop.disabled = false;
}

async function verwijder(item, w, knop, naActie) {
  const vraag = !w.afgerond ? WEG_NIET_VERSTUURD : w.schade.length && !w.reden ? WEG_BESCHADIGD : WEG_AFGEROND;
  const ja = await bevestig(vraag, { titel: 'Verwijderen van dit apparaat', ok: 'Verwijderen', gevaar: true });
  if (!ja) return;
  knop.disabled = true;
  try {
    await invoke('verwijder_opname', idArgs(item.local_id));
    toast('De opname is van dit apparaat verwijderd.');
    naActie?.();
  } catch (e) {
    toast(`Verwijderen lukte niet: ${tekstVan(e)}`, 'fout');
    knop.disabled = false;
  }
}

function rij(item, naActie) {
  const w = wachtrijWeergave(item);
  const li = el(`<li class="rij wachtrij-rij">
    ${icon('slot')}
    <div class="groei">
      <p class="titel">${escapeHtml(w.titel)}</p>
      ${w.meta ? `<p class="meta">${escapeHtml(w.meta)}</p>` : ''}
      ${w.schade.map((r) => `<p class="reden schade">${escapeHtml(r)}</p>`).join('')}
      ${w.reden ? `<p class="reden">${escapeHtml(w.reden)}</p>` : ''}
      <p class="hulp wachtrij-status">${escapeHtml(w.status)}</p>
    </div>
    <div class="acties knop-rij"></div>
  </li>`);
  const acties = li.querySelector('.acties');
  if (w.opnieuw) {
    const knop = el(`<button type="button" class="knop klein" data-actie="opnieuw">${escapeHtml(w.opnieuw)}</button>`);
    knop.addEventListener('click', () => verstuurOpnieuw(item, w, knop, naActie));
    acties.append(knop);
  }
  if (w.exportEnWeg) {
    const exp = el('<button type="button" class="knop klein" data-actie="exporteer">Exporteren</button>');
    exp.addEventListener('click', () => exporteer(item, exp));
    const weg = el('<button type="button" class="knop klein gevaar" data-actie="verwijder">Verwijderen van dit apparaat</button>');
    weg.addEventListener('click', () => verwijder(item, w, weg, naActie));
    acties.append(exp, weg);
  }
  if (!acties.children.length) acties.remove();
  return li;
}

export function wachtrijLijst(items, { naActie } = {}) {
  const lijst = el('<ul class="lijst wachtrij"></ul>');
  for (const item of Array.isArray(items) ? items : []) lijst.append(rij(item, naActie));
  return lijst;
}
