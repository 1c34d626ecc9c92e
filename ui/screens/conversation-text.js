// The conversation screen's texts drawn from the conversation itself: the
// notices (policy, tracks, a cut-off report, doubled headings) and the small
// lines (status, date label, passport, copy text, Markdown file name).
import { bestandsnaamUit } from '../api.js';
import { escapeHtml, fmtDur } from '../ui.js';
import { icon } from '../icons.js';
import { el, fmtDatumEtiket, fmtTijd } from '../components/dom.js';
import { VERSLAG_STATUS } from '../components/conversation-row.js';
import { botsendeOnderdelen } from '../components/report-document.js';

export const AFKAP_TEKEN = 'Let op: dit verslag is mogelijk onvolledig';

// ---- the notices built from the conversation -------------------------------------

function aandacht(binnen) {
  return el(`<div class="melding aandacht" role="status">${icon('waarschuwing')}<p>${binnen}</p></div>`);
}

export function beleidTekst(policy, audioGewistOp) {
  if (audioGewistOp) return 'De opname van dit gesprek is al gewist.';
  const soort = policy?.audio_retention;
  if (soort === 'on_approval') return 'Volgens jullie bewaarbeleid wordt de opname na goedkeuring gewist.';
  if (soort === 'days' || soort === 'after_days') {
    const n = Number(policy?.audio_retention_days);
    if (Number.isFinite(n) && n > 0) return `Volgens jullie bewaarbeleid wordt de opname ${n} ${n === 1 ? 'dag' : 'dagen'} na de opname gewist.`;
    return 'Volgens jullie bewaarbeleid blijft de opname bewaard (er is geen termijn ingesteld).';
  }
  if (soort === 'never') return 'Volgens jullie bewaarbeleid blijft de opname bewaard.';
  return 'Het bewaarbeleid voor de opname bepaalt je beheerder.';
}

export function sporenMelding(sporen) {
  const namen = [];
  for (const s of Array.isArray(sporen) ? sporen : []) {
    if (typeof s !== 'string' || !s.trim()) continue;
    const naam = s === 'mic' || s === 'microfoon' ? 'de microfoon' : s === 'system' ? 'het systeemgeluid' : `'${s}'`;
    if (!namen.includes(naam)) namen.push(naam);
  }
  if (!namen.length) return null;
  const een = namen.length === 1;
  return aandacht(`<strong>Een deel van de opname is niet verwerkt:</strong> ${een ? 'het spoor van ' : 'de sporen van '}${escapeHtml(namen.join(' en '))} ${een ? 'leek' : 'leken'} stil en ${een ? 'is' : 'zijn'} overgeslagen. Controleer het verslag extra op wat daar ontbreekt.`);
}

export function afkapMelding(verslag, goedgekeurd) {
  if (!String(verslag ?? '').includes(AFKAP_TEKEN)) return null;
  const vervolg = goedgekeurd
    ? 'Het is zo goedgekeurd; de melding staat ook in elke export.'
    : 'Controleer of de laatste onderdelen (zoals actiepunten en afspraken) ontbreken en vul ze zo nodig aan vanuit het transcript. Goedkeuren kan gewoon; de melding gaat mee in de export.';
  return aandacht(`<strong>Dit verslag is mogelijk onvolledig.</strong> Het model bereikte bij het maken zijn lengtegrens. ${vervolg}`);
}

export function dubbeleKopMelding(onderdelen) {
  const koppen = [];
  for (const i of botsendeOnderdelen(onderdelen)) {
    const titel = onderdelen[i].titel;
    if (!koppen.includes(titel)) koppen.push(titel);
  }
  if (!koppen.length) return null;
  const een = koppen.length === 1;
  const lijst = koppen.map((k) => `‘${escapeHtml(k)}’`).join(', ');
  return aandacht(`<strong>${een ? 'Een kop' : 'Enkele koppen'} in dit verslag ${een ? 'botst' : 'botsen'} met een later onderdeel</strong> (${lijst}). Aanpassen en het vinkje gelden voor het laatste onderdeel met die kop; het eerdere blijft zoals het is en staat zo in het goedgekeurde verslag.`);
}

// ---- small texts -------------------------------------------------------------

function geldigeDatum(v) {
  if (!v) return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}
export const dagMaand = (v) => geldigeDatum(v)?.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' }) ?? '';
export const volledigeDatum = (v) => geldigeDatum(v)?.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long', year: 'numeric' }) ?? '';
export const uurMinuut = (v) => geldigeDatum(v)?.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' }) ?? '';

export function statusRegel(g) {
  const a = g?.approved;
  if (g?.status === 'goedgekeurd' && a && typeof a === 'object') {
    const door = a.reviewer_name ? ` door ${a.reviewer_name}` : '';
    return `Goedgekeurd${door} · ${dagMaand(a.approved_at)} · versie ${a.report_version ?? ''}`;
  }
  if (g?.status === 'goedgekeurd') return 'Goedgekeurd';
  if (g?.status === 'te_reviewen') return 'Concept · nog niet goedgekeurd';
  return VERSLAG_STATUS[g?.status]?.tekst ?? String(g?.status ?? '');
}

export function datumEtiket(g) {
  const datum = fmtDatumEtiket(g?.started_at);
  const duur = g?.duration_sec === null || g?.duration_sec === undefined || g?.duration_sec === '' ? '' : fmtDur(g.duration_sec);
  return [datum, fmtTijd(g?.started_at), duur && duur !== '—' ? duur.toUpperCase() : ''].filter(Boolean).join(' · ');
}

export function paspoortRijen(g) {
  const opgenomen = geldigeDatum(g?.started_at);
  const a = g?.approved && typeof g.approved === 'object' ? g.approved : null;
  const goedDatum = a ? volledigeDatum(a.approved_at) : '';
  let goedgekeurd = '—';
  // An unknown approval date leaves no empty part before the version.
  if (a) goedgekeurd = goedDatum ? `${goedDatum} · versie ${a.report_version ?? ''}` : `versie ${a.report_version ?? ''}`;
  return [
    ['Opgenomen', opgenomen ? `${volledigeDatum(g.started_at)}${uurMinuut(g.started_at) ? ` · ${uurMinuut(g.started_at)}` : ''}` : '—'],
    ['Toestemming vastgelegd', volledigeDatum(g?.passport?.consent_at) || '—'],
    ['Goedgekeurd', goedgekeurd],
    ['Audio', g?.audio_deleted_at ? `gewist op ${volledigeDatum(g.audio_deleted_at)}` : 'bewaard volgens het bewaarbeleid'],
    ['Verwerkt', 'op de eigen Dorv van de organisatie; geen gespreksgegevens buiten de organisatie'],
  ];
}

// The report's own level-1 heading before its first section is its document
// title (the report view skips it too): the copy carries the title once.
export function kopieerTekstVan(g, titel) {
  const md = String(g?.approved?.markdown ?? g?.report ?? '');
  const zonderTitel = md.replace(/^(?:[ \t]*\r?\n)*#[ \t]+[^\n]*(?:\n(?:[ \t]*\r?\n)*)?/, '');
  return `# ${titel || 'Gesprek'}\n\n${zonderTitel}`;
}

// The name of a Markdown export when the Dorv gives none.
export function markdownNaam(filename, titel) {
  if (typeof filename === 'string' && filename.trim()) return bestandsnaamUit(filename, 'markdown');
  const stam = String(titel ?? '').replace(/[\\/:*?"<>|]/g, '').trim() || 'verslag';
  return `${stam}.md`;
}

export const gesprekPad = (id, rest = '') => `/api/v1/conversations/${encodeURIComponent(String(id))}${rest}`;
