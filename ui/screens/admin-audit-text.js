// The activity log as readable metadata: event labels and icons, the details
// text of a row, the remote-command sentence, the query string, the time cell
// and the error text. Pure functions; the log never carries conversation
// content and nothing here adds any.
import { CONV_TYPES } from '../ui.js';
import { netteFout } from '../components/state-view.js';
import { VERSLAG_STATUS } from '../components/conversation-row.js';
import { periodeGrenzen } from '../components/period.js';

export const PAGINA = 50;
export const OUD_PAGINA = 500;
const MAX_DETAILS = 160;

export const GEBEURTENISSEN = Object.freeze({
  recording_started: ['Opname gestart', 'microfoon'],
  notes_saved: ['Eigen notities bewaard', 'potlood'],
  report_approved: ['Verslag goedgekeurd', 'check'],
  review_draft_saved: ['Nakijkwerk bewaard', 'potlood'],
  report_exported: ['Verslag geëxporteerd', 'download'],
  conversation_viewed: ['Gesprek geopend', 'document'],
  conversation_renamed: ['Gesprek hernoemd', 'document'],
  conversation_deleted: ['Gesprek verwijderd', 'waarschuwing'],
  conversation_repurged: ['Gesprek opnieuw gewist', 'waarschuwing'],
  report_purged: ['Verslag gewist (bewaartermijn)', 'archief'],
  report_retentie_overgeslagen: ['Bewaartermijn overgeslagen', 'archief'],
  audio_deleted: ['Audio gewist', 'archief'],
  audio_delete_failed: ['Audio wissen mislukt', 'waarschuwing'],
  orphan_audio_deleted: ['Opname zonder verslag gewist', 'archief'],
  orphan_parts_deleted: ['Losse opnamedelen gewist', 'archief'],
  orphan_parts_delete_failed: ['Opnamedelen wissen mislukt', 'waarschuwing'],
  bewaarblokkade_gezet: ['Bewaarblokkade gezet', 'slot'],
  bewaarblokkade_opgeheven: ['Bewaarblokkade opgeheven', 'slot'],
  user_added: ['Medewerker toegevoegd', 'medewerker_toevoegen'],
  user_archived: ['Medewerker gearchiveerd', 'mensen'],
  user_reactivated: ['Medewerker heractiveerd', 'mensen'],
  user_deleted: ['Medewerker verwijderd', 'mensen'],
  pair_code_created: ['Koppelcode aangemaakt', 'link'],
  device_paired: ['Apparaat gekoppeld', 'laptop'],
  device_revoked: ['Apparaat losgekoppeld', 'laptop'],
  pair_failed: ['Koppelen mislukt', 'waarschuwing'],
  pair_bruteforce_geremd: ['Koppelpogingen afgeremd', 'schild'],
  pin_set: ['Pincode ingesteld', 'slot'],
  pin_changed: ['Pincode gewijzigd', 'slot'],
  pin_lockout: ['Apparaat vergrendeld na pinfouten', 'schild'],
  template_saved: ['Sjabloon opgeslagen', 'sjablonen'],
  dictionary_changed: ['Woordenboek gewijzigd', 'woordenboek'],
  policy_changed: ['Beleid gewijzigd', 'beleid'],
  flywheel_pair_deleted: ['Trainingspaar gewist', 'archief'],
  flywheel_cleared: ['Alle trainingsparen gewist', 'archief'],
  job_prioritized: ['Verwerking voorrang gegeven', 'bezig'],
  cert_vernieuwd: ['Certificaat vernieuwd', 'schild'],
  dorv_started: ['Dorv gestart', 'cockpit'],
  update_handmatig_gestart: ['Update handmatig gestart', 'opnieuw'],
  opdracht_op_afstand: ['Opdracht op afstand', 'verbinding'],
  db_vacuum_secure_delete: ['Database opgeschoond', 'archief'],
  db_vacuum_overgeslagen: ['Opschonen overgeslagen', 'archief'],
  db_vacuum_mislukt: ['Opschonen mislukt', 'waarschuwing'],
  verwijderlijst_schrijven_mislukt: ['Verwijderlijst schrijven mislukt', 'waarschuwing'],
  audit_exported: ['Activiteiten geëxporteerd', 'download'],
});

// Subjects of these events may be a conversation that still exists.
export const GESPREK_EVENTS = Object.freeze(new Set([
  'recording_started', 'conversation_renamed', 'report_exported', 'report_approved', 'notes_saved',
  'review_draft_saved', 'conversation_viewed', 'bewaarblokkade_gezet', 'bewaarblokkade_opgeheven',
  'audio_deleted', 'audio_delete_failed',
]));
const NUMMER_EVENTS = new Set([...GESPREK_EVENTS, 'report_purged', 'conversation_deleted', 'conversation_repurged', 'orphan_audio_deleted']);

export const WIS_REDENEN = Object.freeze([
  { code: 'verzoek_betrokkene', label: 'Verzoek van betrokkene', uitleg: 'De patiënt of cliënt heeft om vernietiging gevraagd.' },
  { code: 'ten_onrechte_opgenomen', label: 'Ten onrechte opgenomen', uitleg: 'Verkeerde knop, verkeerde persoon, of een opname die niet had mogen plaatsvinden.' },
  { code: 'toestemming_ingetrokken', label: 'Toestemming ingetrokken', uitleg: 'Er was toestemming, maar die is later ingetrokken.' },
  { code: 'dubbele_opname', label: 'Dubbele opname', uitleg: 'Twee opnames van hetzelfde gesprek; deze is overbodig.' },
]);

export const BELEID_LABELS = Object.freeze({
  audio_retention: 'Audio wissen',
  audio_retention_days: 'Audio wissen na (dagen)',
  report_retention_days: 'Verslagen bewaren (dagen)',
  consent_required: 'Toestemming vragen',
  pin_required: 'Pincode bij openen',
  flywheel: 'Correcties als trainingsmateriaal',
  language: 'Taal van de transcriptie',
  orphan_audio_days: 'Opnames zonder verslag wissen na (dagen)',
  organisatie_naam: 'Naam van de organisatie',
  opdrachten_op_afstand: 'Opdrachten op afstand toestaan',
});
const WAARDE_LABELS = { on_approval: 'na goedkeuring', days: 'na een aantal dagen', after_days: 'na een aantal dagen', never: 'nooit' };

export const OPDRACHT_ACTIE = Object.freeze({
  update: 'bijwerken',
  herstart_dorv: 'dienst herstarten',
  backup_nu: 'back-up maken',
  hersteltest_nu: 'hersteltest draaien',
  tunnel_herverbinden: 'tunnel opnieuw verbinden',
  diagnose_sturen: 'diagnose sturen',
});
export const OPDRACHT_UITKOMST = Object.freeze({
  bezig: 'wordt uitgevoerd',
  gestart: 'gestart',
  klaar: 'klaar',
  uitgesteld: 'uitgesteld',
  mislukt: 'mislukt',
  geweigerd_door_klant: 'geweigerd (opdrachten op afstand staan uit)',
  onbekende_actie: 'niet uitgevoerd (onbekende opdracht)',
});
const EXPORT_VORM = { markdown: 'Markdown', tekst: 'platte tekst', pdf: 'PDF', docx: 'Word (docx)' };
const EXPORT_HERKOMST = {
  goedkeuring: 'de goedgekeurde versie',
  migratie: 'een overgezette eerdere goedkeuring',
  zonder_snapshot: 'een oude goedkeuring zonder vastgelegde tekst',
};

export const PERIODES = Object.freeze([
  ['vandaag', 'Vandaag'], ['week', 'Deze week'], ['maand', 'Deze maand'], ['jaar', 'Dit jaar'],
  ['alles', 'Alle datums'], ['aangepast', 'Aangepaste periode'],
]);

const heeft = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
const isTekst = (v) => typeof v === 'string' && v.trim() !== '';

export function gebeurtenisLabel(code) {
  const c = String(code ?? '');
  if (heeft(GEBEURTENISSEN, c)) return GEBEURTENISSEN[c][0];
  const woorden = c.replace(/_/g, ' ').trim();
  return woorden ? woorden[0].toUpperCase() + woorden.slice(1) : 'Gebeurtenis';
}

export function gebeurtenisIcoon(code) {
  const c = String(code ?? '');
  return heeft(GEBEURTENISSEN, c) ? GEBEURTENISSEN[c][1] : 'audit';
}

// The one test for a subject that may name a conversation in a path: digits
// only, above 0. Anything else ("..", "12/x") never becomes part of a URL.
export function gespreksNummer(subject) {
  const t = typeof subject === 'number' ? String(subject) : typeof subject === 'string' ? subject.trim() : '';
  return /^[0-9]+$/.test(t) && /[1-9]/.test(t) ? t.replace(/^0+/, '') : null;
}

export function kanBeheren(rij) {
  return GESPREK_EVENTS.has(rij?.event) && gespreksNummer(rij?.subject) !== null;
}

export function waardeTekst(v) {
  if (v === null || v === undefined) return '';
  if (v === true) return 'aan';
  if (v === false) return 'uit';
  if (typeof v === 'object') return JSON.stringify(v);
  const t = String(v);
  return heeft(WAARDE_LABELS, t) ? WAARDE_LABELS[t] : t;
}

export function redenLabel(code) {
  const c = String(code ?? '');
  const r = WIS_REDENEN.find((x) => x.code === c);
  if (r) return r.label;
  if (c === 'teruggezet_uit_backup') return 'Teruggezet uit back-up';
  return c;
}

export function statusTekst(code) {
  const c = String(code ?? '');
  return heeft(VERSLAG_STATUS, c) ? VERSLAG_STATUS[c].tekst : c;
}

export function typeLabel(code) {
  const c = String(code ?? '');
  return heeft(CONV_TYPES, c) ? CONV_TYPES[c] : c;
}

export function opdrachtZin(d) {
  const o = d && typeof d === 'object' ? d : {};
  const actie = heeft(OPDRACHT_ACTIE, String(o.actie)) ? OPDRACHT_ACTIE[o.actie] : 'een onbekende opdracht';
  const code = o.uitkomst;
  const uitkomst = heeft(OPDRACHT_UITKOMST, String(code)) ? OPDRACHT_UITKOMST[code] : (isTekst(code) ? String(code) : 'onbekend');
  const zegtAlWaarom = code === 'geweigerd_door_klant' || code === 'onbekende_actie';
  const reden = isTekst(o.reden) && !zegtAlWaarom ? ` (${String(o.reden).trim()})` : '';
  return `Dastane vroeg op afstand: ${actie} — ${uitkomst}${reden}`;
}

export function exportZin(d) {
  const o = d && typeof d === 'object' ? d : {};
  const vorm = isTekst(o.format) ? (heeft(EXPORT_VORM, o.format) ? EXPORT_VORM[o.format] : o.format) : '';
  let herkomst = '';
  if (isTekst(o.herkomst)) {
    herkomst = heeft(EXPORT_HERKOMST, o.herkomst) ? EXPORT_HERKOMST[o.herkomst] : `herkomst ${o.herkomst}`;
    if (o.version !== undefined && o.version !== null && o.version !== '') {
      herkomst += o.herkomst === 'goedkeuring' ? ` ${o.version}` : ` (versie ${o.version})`;
    }
  }
  return (vorm ? `Verslag geëxporteerd als ${vorm}` : 'Verslag geëxporteerd')
    + (herkomst ? `, uit ${herkomst}` : '')
    + (o.transcript === true ? ', met transcript' : '');
}

function leesDetail(d) {
  if (d === null || d === undefined) return {};
  if (typeof d === 'object' && !Array.isArray(d)) return d;
  const t = String(d);
  if (t.trim() === '') return {};
  try {
    const o = JSON.parse(t);
    return o && typeof o === 'object' && !Array.isArray(o) ? o : { detail: t };
  } catch {
    return { detail: t };
  }
}

function kort(t) {
  return t.length > MAX_DETAILS ? `${t.slice(0, MAX_DETAILS - 3)}…` : t;
}

const NOOIT_LOS = new Set(['value', 'ctype', 'version', 'name', 'naam', 'device_name', 'actie', 'aantal', 'filters', 'door_beheerder', 'bron']);
const BIJ_WISSEN = new Set(['reden', 'status_bij_wissen', 'handmatig']);
const BIJ_EXPORT = new Set(['herkomst', 'format', 'transcript']);

// `namen`: user id (as text) → name.
export function medewerkerNaam(id, namen) {
  const sleutel = String(id ?? '');
  const naam = namen instanceof Map ? namen.get(sleutel) : namen?.[sleutel];
  return isTekst(naam) ? naam : `medewerker #${sleutel}`;
}

export function detailsTekst(rij, namen = new Map()) {
  const event = String(rij?.event ?? '');
  const d = leesDetail(rij?.detail_json);
  const subject = rij?.subject;
  const heeftSubject = subject !== null && subject !== undefined && String(subject) !== '';
  const delen = [];
  if (NUMMER_EVENTS.has(event) && heeftSubject) {
    delen.push(`Gesprek #${subject}`);
  } else if (event === 'policy_changed') {
    const sleutel = String(d.key ?? subject ?? '');
    delen.push((heeft(BELEID_LABELS, sleutel) ? BELEID_LABELS[sleutel] : sleutel) + (heeft(d, 'value') ? ` → ${waardeTekst(d.value)}` : ''));
  } else if (event === 'template_saved') {
    const type = d.ctype ?? subject;
    delen.push([type !== undefined && type !== null ? typeLabel(type) : '', d.version !== undefined && d.version !== null ? `versie ${d.version}` : '']
      .filter(Boolean).join(' · '));
  } else if (event.startsWith('user_')) {
    if (heeftSubject) delen.push(medewerkerNaam(subject, namen));
  } else if (event === 'pair_code_created') {
    if (heeftSubject) delen.push(`Voor ${medewerkerNaam(subject, namen)}`);
  } else if (event.startsWith('device_')) {
    const naam = isTekst(d.naam) ? d.naam : isTekst(d.device_name) ? d.device_name : '';
    if (naam) delen.push(naam);
    else if (heeftSubject) delen.push(`apparaat #${subject}`);
  } else if (event === 'dictionary_changed') {
    delen.push(d.actie === 'verwijderd' ? 'woord verwijderd' : 'woord toegevoegd of gewijzigd');
  } else if (event === 'audit_exported') {
    if (d.aantal !== undefined && d.aantal !== null) delen.push(`${d.aantal} regels`);
  } else if (event === 'opdracht_op_afstand') {
    return kort(opdrachtZin(d));
  } else if (heeftSubject) {
    delen.push(String(subject));
  }
  const wissen = event === 'conversation_deleted';
  const export_ = event === 'report_exported';
  if (export_) delen.push(exportZin(d));
  if (wissen) {
    if (isTekst(d.reden)) delen.push(`reden: ${redenLabel(d.reden)}`);
    if (isTekst(d.status_bij_wissen)) delen.push(`status bij wissen: ${statusTekst(d.status_bij_wissen)}`);
    if (d.handmatig === true) delen.push(d.door_beheerder === true ? 'handmatig door beheerder' : 'handmatig');
  }
  for (const [k, v] of Object.entries(d)) {
    if (NOOIT_LOS.has(k) && !(k === 'filters' && event === 'audit_exported')) continue;
    if (wissen && BIJ_WISSEN.has(k)) continue;
    if (export_ && BIJ_EXPORT.has(k)) continue;
    if (event === 'policy_changed' && k === 'key') continue;
    let tekst = waardeTekst(v);
    if (k === 'reden') tekst = redenLabel(v);
    if (k === 'status_bij_wissen') tekst = statusTekst(v);
    if (tekst === '') continue;
    delen.push(k === 'reden' ? `reden: ${tekst}` : k === 'status_bij_wissen' ? `status bij wissen: ${tekst}` : `${k}: ${tekst}`);
  }
  return kort(delen.filter((x) => x !== '').join(' · '));
}

const positiefGeheel = (v) => {
  const t = typeof v === 'number' ? String(v) : typeof v === 'string' ? v.trim() : '';
  return /^[0-9]+$/.test(t) && Number(t) > 0 ? String(Number(t)) : null;
};
const EVENT_CODE = /^[a-z][a-z0-9_]{0,59}$/;

// The period's bounds, or for "aangepast" the dates as entered.
export function periodeVanTot(f, nu = new Date()) {
  if (f?.periode === 'aangepast') return { van: f.van || '', tot: f.tot || '' };
  const g = f?.periode && f.periode !== 'alles' ? periodeGrenzen(f.periode, nu) : null;
  return { van: g?.van || '', tot: g?.tot || '' };
}

export function auditParams(f = {}, { cursor = null, limit = PAGINA, nu = new Date() } = {}) {
  const q = new URLSearchParams();
  const { van, tot } = periodeVanTot(f, nu);
  if (van) q.set('van', van);
  if (tot) q.set('tot', tot);
  const actor = positiefGeheel(f.actor);
  if (actor) q.set('actor', actor);
  if (typeof f.event === 'string' && EVENT_CODE.test(f.event)) q.set('event', f.event);
  const voor = positiefGeheel(cursor);
  if (voor) q.set('before_id', voor);
  q.set('limit', String(limit));
  return q.toString();
}

export function exportBody(f = {}, nu = new Date()) {
  const { van, tot } = periodeVanTot(f, nu);
  const body = { van: van || null, tot: tot || null };
  const actor = positiefGeheel(f.actor);
  body.actor = actor ? Number(actor) : null;
  body.event = typeof f.event === 'string' && EVENT_CODE.test(f.event) ? f.event : null;
  body.format = 'csv';
  return body;
}

export function filtersActief(f) {
  return !!f && ((f.periode && f.periode !== 'alles') || !!positiefGeheel(f.actor) || !!f.event);
}

export function tijdCel(ts, nu = new Date()) {
  if (ts === null || ts === undefined || ts === '') return '—';
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '—';
  const tijd = d.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' });
  const zelfdeDag = d.getFullYear() === nu.getFullYear() && d.getMonth() === nu.getMonth() && d.getDate() === nu.getDate();
  if (zelfdeDag) return tijd;
  return `${d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'short' })} · ${tijd}`;
}

export function tellerTekst({ total, rijen, meer, pagina }) {
  const nl = (n) => Number(n).toLocaleString('nl-NL');
  if (typeof total === 'number' && Number.isFinite(total)) {
    return `${nl(total)} ${total === 1 ? 'gebeurtenis' : 'gebeurtenissen'}${total > PAGINA ? ` · pagina ${pagina}` : ''}`;
  }
  if (!rijen) return '';
  return `${nl(rijen)} getoond${meer ? ' — er is meer; blader verder' : ''}`;
}

export function foutTekst(e, terugval = 'Dat lukte niet. Probeer het opnieuw.') {
  if (Number(e?.status) === 422 || (e && e.detail !== undefined && e.detail !== null && typeof e.detail !== 'string')) {
    return 'De Dorv herkende dit verzoek niet (mogelijk een oudere Dorv). Er is niets gewijzigd.';
  }
  const t = e ? netteFout(e) : '';
  return t && String(t).trim() ? String(t) : terugval;
}
