// The conversation screen's side panel and what opens beside the document:
// sources behind report lines, the full transcript, the chat, the version
// history and reprocessing.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { bevestig, openBlad, openDialoog, nieuweTitelId } from '../components/dialog.js';
import { toast } from '../components/toast.js';
import { netteFout } from '../components/state-view.js';
import {
  bronInhoud, bronInPaneel, parseVerslag, renderDocument, toonBron, transcriptWeergave,
} from '../components/report-document.js';
import { chatPaneel } from '../components/chat.js';
import { opslaanNu, reviewVuil, stopReview } from '../state/review.js';
import { volledigeDatum, gesprekPad } from './conversation-text.js';

// ---- sources, transcript, chat ---------------------------------------------------

function claimTekst(claim) {
  const kopie = claim.cloneNode(true);
  for (const v of kopie.querySelectorAll('.vo, svg')) v.remove();
  return kopie.textContent.replace(/\s+/g, ' ').trim();
}

function toonInPaneel(s, inhoud, { chat = false, sluitTekst } = {}) {
  // In a narrow window it opens in a sheet: the panel keeps what it shows
  // (the export panel of an approved report).
  if (!bronInPaneel()) return toonBron(null, inhoud, { sluitTekst });
  s.paneel.className = 'bronpaneel';
  s.werk.classList.toggle('met-chat', chat);
  return toonBron(s.paneel, inhoud, { sluitTekst });
}

// `lezen`: the report is only read here, so a sheet's button just closes.
export function opBron(s, refs, claim, { lezen = false } = {}) {
  toonInPaneel(s, bronInhoud({
    regels: s.g?.transcript_lines ?? [],
    refs,
    fragment: claimTekst(claim),
    onTranscript: (ids) => volledigTranscript(s, ids),
  }), { sluitTekst: lezen ? 'Sluiten' : undefined });
}

export function openChat(s) {
  const chat = chatPaneel({ cid: s.id, onTranscript: () => volledigTranscript(s, []) });
  // A conversation still being processed (or failed) has no work area; there
  // asking it is the one use left, in a sheet. A narrow window has no room
  // beside the report: a sheet named for the chat, that just closes.
  if (!s.paneel || !bronInPaneel()) return openBlad(chat, { titel: 'Vraag het gesprek', sluitTekst: 'Sluiten' });
  return toonInPaneel(s, chat, { chat: true });
}

export function volledigTranscript(s, ids) {
  const tid = nieuweTitelId();
  const achter = el(`<div class="dialoog-achter"><div class="dialoog transcript-dialoog" style="max-width: 820px" aria-labelledby="${tid}">
    <div class="paneel-kop"><h2 id="${tid}" class="grow">Volledig transcript</h2>
      <button type="button" class="icoon-knop" data-rol="sluit" aria-label="Sluiten" title="Sluiten">${icon('sluit')}</button></div>
  </div></div>`);
  const dialoog = achter.firstElementChild;
  dialoog.append(transcriptWeergave(s.g?.transcript_lines, ids));
  const close = openDialoog(achter);
  const sluit = achter.querySelector('[data-rol="sluit"]');
  sluit.addEventListener('click', () => close(null));
  sluit.focus();
  const eerste = ids?.length ? dialoog.querySelector('.tr-regel.gemarkeerd') : null;
  eerste?.scrollIntoView?.({ block: 'center' });
}

function leesDocument(markdown) {
  const blok = el('<div class="document alleen-lezen"></div>');
  renderDocument(blok, { onderdelen: parseVerslag(markdown ?? ''), lezen: true });
  return blok;
}

export function toonLeesVersie(titel, markdown) {
  const inhoud = el(`<div><h2>${escapeHtml(titel)}</h2></div>`);
  inhoud.append(leesDocument(markdown));
  return openBlad(inhoud, { sluitTekst: 'Sluiten', titel });
}

export async function versieGeschiedenis(s) {
  let lijst;
  try {
    lijst = await api.get(gesprekPad(s.id, '/reports'));
  } catch (e) {
    toast(netteFout(e), 'fout');
    return;
  }
  const versies = Array.isArray(lijst) ? lijst : [];
  const inhoud = el(`<div><h2>Versiegeschiedenis</h2>
    <p>Elke verwerking maakt een nieuwe versie. De export leest altijd de hoogste goedgekeurde versie (met jouw correcties); hieronder staat per versie het oorspronkelijke concept van de Dorv.</p>
    <ul class="versie-lijst"></ul></div>`);
  const ul = inhoud.querySelector('ul');
  for (const v of versies) {
    const goed = !!v?.approved_at;
    const chip = goed
      ? `<span class="chip klaar">Goedgekeurd${v.approved_snapshot === false ? ' (zonder correctiesnapshot)' : ''}</span>`
      : '<span class="chip">Concept</span>';
    const li = el(`<li class="rij"><div class="grow"><p>Versie ${escapeHtml(v?.version ?? '')} · ${escapeHtml(volledigeDatum(v?.created_at))}</p>${chip}</div>
      <button type="button" class="link-knop">Oorspronkelijk concept bekijken</button></li>`);
    li.querySelector('button').addEventListener('click', () => toonLeesVersie(`Versie ${v?.version ?? ''} — oorspronkelijk concept`, v?.markdown));
    ul.append(li);
  }
  await openBlad(inhoud, { sluitTekst: 'Sluiten', titel: 'Versiegeschiedenis' });
}

export async function opnieuwVerwerken(s) {
  const ja = await bevestig('Morquel maakt dan een nieuw concept van dit gesprek. Je opgeslagen correcties horen bij de huidige versie en blijven bewaard; een goedgekeurde versie blijft de export-waarheid tot je de nieuwe goedkeurt.', {
    titel: 'Opnieuw verwerken?', ok: 'Opnieuw verwerken',
  });
  if (!ja || !s.ctx.actueel()) return;
  if (s.review) {
    await opslaanNu();
    if (reviewVuil()) {
      toast('Je wijzigingen zijn nog niet opgeslagen. Wacht tot ze zijn opgeslagen en probeer het dan opnieuw.', 'fout');
      return;
    }
  }
  try {
    await api.post(gesprekPad(s.id, '/reprocess'), {});
  } catch (e) {
    toast(netteFout(e), 'fout');
    return;
  }
  toast('De Dorv maakt een nieuw concept.');
  s.ctx.zetNavGrendel?.(null);
  stopReview();
  if (s.ctx.actueel()) s.ctx.herlaad();
}
