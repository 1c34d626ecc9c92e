// While the Dorv has no report yet: four steps that follow the Dorv's real job
// events and progress texts (never a made-up percentage), a retry after a
// failure, and the employee's own notes.
import { api, isNative, isOudeDorv } from '../api.js';
import { CONV_TYPES, escapeHtml, fmtDur } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { openBlad } from '../components/dialog.js';
import { toast } from '../components/toast.js';
import { netteFout } from '../components/state-view.js';
import { opEvent } from '../state/connection.js';

export const STAPPEN = Object.freeze([
  { key: 'uitwerken', titel: 'Gesprek uitwerken', bezig: 'De gesproken tekst wordt uitgewerkt.', klaar: 'De gesproken tekst is uitgewerkt.' },
  { key: 'concept', titel: 'Conceptverslag schrijven', bezig: 'Morquel maakt een eerste versie van je verslag.', klaar: 'De eerste versie van je verslag is geschreven.' },
  { key: 'controle', titel: 'Concept controleren', bezig: 'Morquel controleert het concept op onjuiste aanvullingen.', klaar: 'Het concept is gecontroleerd op onjuiste aanvullingen.' },
  { key: 'bronnen', titel: 'Bronnen koppelen', bezig: 'Morquel koppelt passages aan de gesproken tekst.', klaar: 'De passages zijn gekoppeld aan de gesproken tekst.' },
]);

export const STAP_VAN_TEKST = Object.freeze([
  ['Verslagmodel laden', 1], ['Verslag schrijven', 1], ['Transcript verwerken', 1], ['Eindverslag schrijven', 1], ['Verslag is lang', 1],
  ['Verslag controleren', 2],
  ['Bronregels koppelen', 3],
]);

export function stadiumVan({ status, jobState = null, msg = '', heeftTranscript = false } = {}) {
  if (status === 'te_reviewen' || status === 'goedgekeurd' || jobState === 'klaar') {
    return { actief: -1, klaar: 4, wacht: false, mislukt: false };
  }
  if (status === 'mislukt' || jobState === 'mislukt') {
    return { actief: null, klaar: heeftTranscript ? 1 : 0, wacht: false, mislukt: true };
  }
  if (status !== 'verwerken' && jobState !== 'verwerken' && jobState !== 'transcript_klaar') {
    return { actief: null, klaar: 0, wacht: true, mislukt: false };
  }
  let stap = jobState === 'transcript_klaar' || heeftTranscript ? 1 : 0;
  const tekst = String(msg ?? '');
  for (const [begin, naar] of STAP_VAN_TEKST) if (tekst.startsWith(begin)) stap = Math.max(stap, naar);
  return { actief: stap, klaar: stap, wacht: false, mislukt: false };
}

export function bewaardTekst(gesprek, heeftTranscript) {
  const fout = String(gesprek?.error ?? '').toLowerCase();
  if (gesprek?.audio_deleted_at || fout.includes('geen audio')) {
    return heeftTranscript
      ? 'Het transcript is bewaard op de Dorv; de opname zelf is er niet meer.'
      : 'Er is geen opname meer op de Dorv.';
  }
  return `De opname${heeftTranscript ? ' en het transcript zijn' : ' is'} bewaard op de Dorv.`;
}

function volledigeDatum(v) {
  if (!v) return '';
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long', year: 'numeric' });
}

function metaRegel(g) {
  const type = g?.ctype ? (Object.prototype.hasOwnProperty.call(CONV_TYPES, g.ctype) ? CONV_TYPES[g.ctype] : String(g.ctype)) : '';
  const duur = g?.duration_sec === null || g?.duration_sec === undefined || g?.duration_sec === '' ? '' : fmtDur(g.duration_sec);
  return [type, volledigeDatum(g?.started_at), duur === '—' ? '' : duur].filter(Boolean).join(' · ');
}

const heeftTranscriptVan = (g) => !!g?.transcript || (Array.isArray(g?.transcript_lines) && g.transcript_lines.length > 0);

// The words of the notes answer, shared with the conversation screen's tab.
export function notitieTekst(antwoord) {
  const tekst = typeof antwoord?.text === 'string' ? antwoord.text : '';
  if (tekst.trim()) return { tekst, leeg: false };
  const onderweg = Number(antwoord?.revision) === 0 && isNative() ? ', of ze zijn nog onderweg vanaf je apparaat' : '';
  return { tekst: `Bij dit gesprek zijn geen eigen notities bewaard${onderweg}.`, leeg: true };
}

async function notitiesBlad(cid) {
  let antwoord;
  try {
    antwoord = await api.get(`/api/v1/conversations/${encodeURIComponent(cid)}/notes`);
  } catch (e) {
    toast(isOudeDorv(e) ? 'Notities vragen een nieuwere Dorv.' : netteFout(e), 'fout');
    return;
  }
  const { tekst, leeg } = notitieTekst(antwoord);
  const inhoud = el(`<div><h2>Mijn notities</h2>${leeg ? `<p>${escapeHtml(tekst)}</p>` : `<pre class="notities-tekst">${escapeHtml(tekst)}</pre>`}
    <p class="hulp">Notities zijn je eigen aantekeningen. Ze gaan niet naar het verslagmodel en niet mee in de export; je ziet ze straks naast het verslag.</p></div>`);
  await openBlad(inhoud, { sluitTekst: 'Sluiten', titel: 'Mijn notities' });
}

function stapHtml(stap, i, stadium, toestand) {
  const klaar = i < stadium.klaar && stadium.actief !== i;
  const bezig = stadium.actief === i;
  let rechts = '';
  if (i === 0 && klaar) rechts = 'Verzending voltooid';
  else if (i === 0 && stadium.wacht) rechts = toestand.status === 'opgenomen' ? 'Opname ontvangen' : 'In de wachtrij op de Dorv';
  else if (bezig) rechts = toestand.msg;
  const teken = klaar ? icon('check') : bezig ? '<span class="spinner" aria-hidden="true"></span>' : String(i + 1);
  return `<li class="stap${klaar ? ' klaar' : ''}${bezig ? ' bezig' : ''}"${bezig ? ' aria-current="step"' : ''}>
    <span class="nummer" aria-hidden="true">${teken}</span>
    <div class="grow"><p class="stap-titel">${escapeHtml(stap.titel)}<span class="vo">${klaar ? ' (klaar)' : bezig ? ' (bezig)' : ''}</span></p>
      <p class="hulp">${escapeHtml(klaar ? stap.klaar : stap.bezig)}</p></div>
    ${rechts ? `<span class="rechts hulp">${escapeHtml(rechts)}</span>` : ''}</li>`;
}

export function verwerkingScherm(host, ctx, gesprek) {
  const cid = String(gesprek?.id ?? '');
  const toestand = {
    status: gesprek?.status ?? null,
    jobState: null,
    msg: '',
    heeftTranscript: heeftTranscriptVan(gesprek),
  };
  const mislukt = () => toestand.status === 'mislukt' || toestand.jobState === 'mislukt';
  const meta = metaRegel(gesprek);
  const view = el(`<div class="verwerking">
    <div class="verwerking-hoofd">
      ${meta ? `<p class="datum-etiket">${escapeHtml(meta)}</p>` : ''}
      <h1 class="verwerking-kop"></h1>
      <ol class="stappen"></ol>
      <div class="verwerking-fout"></div>
      <div class="knop-rij verwerking-acties">
        <button type="button" class="knop" data-rol="terug">Terug naar mijn werkdag</button>
        <button type="button" class="knop primair" data-rol="opnieuw" hidden>Opnieuw proberen</button>
        <button type="button" class="link-knop" data-rol="notities">Mijn notities bekijken</button>
      </div>
    </div>
    <aside class="verwerking-zij vlak">
      <h2>Je hoeft hier niet te wachten</h2><p>Ga gerust verder. Je krijgt een melding als het concept klaarstaat.</p>
      <h2>Wat gebeurt er daarna?</h2><p>Je leest het verslag na en past aan wat nodig is. Pas na jouw goedkeuring kun je het overzetten naar je dossier.</p>
    </aside>
  </div>`);
  const kop = view.querySelector('.verwerking-kop');
  const stappen = view.querySelector('.stappen');
  const foutVlak = view.querySelector('.verwerking-fout');
  const opnieuw = view.querySelector('[data-rol="opnieuw"]');

  const teken = () => {
    const stadium = stadiumVan(toestand);
    kop.textContent = toestand.status === 'mislukt' ? 'Het verslag kon niet worden gemaakt' : 'Je verslag wordt gemaakt';
    stappen.innerHTML = STAPPEN.map((s, i) => stapHtml(s, i, stadium, toestand)).join('');
    if (mislukt()) {
      foutVlak.innerHTML = `<div class="melding fout" role="alert">${icon('waarschuwing')}<p><strong>De Dorv meldde een fout bij het verwerken.</strong> ${escapeHtml(gesprek?.error ?? '')} ${escapeHtml(bewaardTekst(gesprek, toestand.heeftTranscript))}</p></div>`;
    } else {
      foutVlak.replaceChildren();
    }
    opnieuw.hidden = !mislukt();
  };
  teken();

  view.querySelector('[data-rol="terug"]').addEventListener('click', () => ctx?.ga?.('werkdag'));
  view.querySelector('[data-rol="notities"]').addEventListener('click', () => notitiesBlad(cid));
  opnieuw.addEventListener('click', async () => {
    opnieuw.disabled = true;
    try {
      await api.post(`/api/v1/conversations/${encodeURIComponent(cid)}/reprocess`, {});
      if (ctx?.actueel?.() !== false) ctx?.herlaad?.();
    } catch (e) {
      toast(netteFout(e), 'fout');
      opnieuw.disabled = false;
    }
  });

  const stop = opEvent((naam, data) => {
    if (!view.isConnected) { stop(); return; }
    if (String(data?.conversation_id ?? '') !== cid) return;
    if (naam === 'progress') {
      toestand.msg = typeof data?.msg === 'string' ? data.msg : '';
    } else if (naam === 'job') {
      toestand.jobState = data?.state ?? null;
      if (toestand.jobState === 'transcript_klaar') toestand.heeftTranscript = true;
      if (toestand.jobState === 'verwerken') toestand.status = 'verwerken';
    } else {
      return;
    }
    teken();
  });
  host.append(view);
  return view;
}
