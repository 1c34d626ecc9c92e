// The employee's work document for one conversation: the processing view while
// no report exists, the review (checks, in-place corrections, title, approval)
// of a draft report, and the read view with the export panel after approval.
// Corrections live in the review draft (state/review.js); this screen draws
// from its state and calls its operations.
import { api, apiBestand, bestandsnaamUit } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, fmtDatumEtiket, fmtTijd, kopieerTekst } from '../components/dom.js';
import { bevestig, openBlad, openDialoog, nieuweTitelId, vraagTekst } from '../components/dialog.js';
import { opMenu } from '../components/menu.js';
import { toast } from '../components/toast.js';
import { netteFout } from '../components/state-view.js';
import { bewaarBestand } from '../components/download.js';
import { VERSLAG_STATUS } from '../components/conversation-row.js';
import {
  botsendeOnderdelen, bronInhoud, markeerAangeraakt, parseVerslag, renderDocument, tekstVan, toonBron, transcriptWeergave,
} from '../components/report-document.js';
import { chatPaneel } from '../components/chat.js';
import { verwerkingScherm, notitieTekst } from './processing.js';
import { opEvent } from '../state/connection.js';
import { isOudeDorv } from '../api.js';
import { fmtDur } from '../ui.js';
import {
  abonneerReview, behoudMijn, bevries, bewerkteTeksten, controleerVersie, keurGoed, nagekekenSet, neemMeeNaarVersie,
  neemServerOver, ontdooi, opslaanNu, reviewGeblokkeerd, reviewStatusTekst, reviewToestand, reviewVuil, startReview,
  stopReview, zetOpen, zetSectie, zetTitel, allesNagekeken,
} from '../state/review.js';

export const AFKAP_TEKEN = 'Let op: dit verslag is mogelijk onvolledig';

const VERWERKT = new Set(['opgenomen', 'in_wachtrij', 'verwerken', 'mislukt']);
const MELDING_TOESTANDEN = new Set(['conflict', 'nieuw_concept', 'laadfout', 'oude_dorv', 'status', 'weg', 'geweigerd']);
const ALGEMEEN_VERANDERD = new Set(['revisie', 'status', 'al_goedgekeurd', 'geen_verslag']);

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
const dagMaand = (v) => geldigeDatum(v)?.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' }) ?? '';
const volledigeDatum = (v) => geldigeDatum(v)?.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long', year: 'numeric' }) ?? '';
const uurMinuut = (v) => geldigeDatum(v)?.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' }) ?? '';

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

export function kopieerTekstVan(g, titel) {
  const md = g?.approved?.markdown ?? g?.report ?? '';
  return `# ${titel || 'Gesprek'}\n\n${md ?? ''}`;
}

// The name of a Markdown export when the Dorv gives none.
export function markdownNaam(filename, titel) {
  if (typeof filename === 'string' && filename.trim()) return bestandsnaamUit(filename, 'markdown');
  const stam = String(titel ?? '').replace(/[\\/:*?"<>|]/g, '').trim() || 'verslag';
  return `${stam}.md`;
}

const gesprekPad = (id, rest = '') => `/api/v1/conversations/${encodeURIComponent(String(id))}${rest}`;

// ---- the screen ----------------------------------------------------------------

export async function gesprek(host, ctx, id) {
  const g = await api.get(gesprekPad(id));
  if (!ctx.actueel()) return;
  const s = {
    host, ctx, id: String(id), g,
    onderdelen: parseVerslag(g?.report ?? ''),
    review: g?.status === 'te_reviewen',
    titel: (typeof g?.title === 'string' && g.title.trim()) ? g.title : 'Gesprek',
    editor: null,
    getypt: new Map(),
    melding: null,
  };
  bouwBalk(s);
  if (VERWERKT.has(g?.status)) {
    s.meer.disabled = true;
    const werk = el('<div class="werk"></div>');
    host.append(werk);
    verwerkingScherm(werk, ctx, g);
    return;
  }
  bouwWerkvlak(s);
  if (!s.review) {
    tekenLeesweergave(s);
    return;
  }
  await startReviewModus(s);
}

function bouwBalk(s) {
  const terugNaar = s.ctx.herkomst || 'werkdag';
  const label = terugNaar === 'gesprekken' ? 'Gesprekken' : 'Mijn werkdag';
  const heeftTranscript = !!s.g?.transcript;
  const balk = el(`<div class="gesprek-balk">
    <a class="link-knop terug" href="#/${escapeHtml(terugNaar)}">${icon('terug')}<span>${escapeHtml(label)}</span></a>
    <p class="balk-titel grow">${escapeHtml(s.titel)}</p>
    ${heeftTranscript ? `<button type="button" class="knop omlijnd klein" data-rol="chat">${icon('chat')}Vraag het gesprek</button>` : ''}
    <button type="button" class="icoon-knop" data-rol="meer" aria-label="Meer acties" title="Meer acties" aria-haspopup="menu" aria-expanded="false">${icon('meer')}</button>
  </div>`);
  balk.querySelector('a.terug').addEventListener('click', (e) => {
    e.preventDefault();
    s.ctx.ga(terugNaar);
  });
  s.balk = balk;
  s.balkTitel = balk.querySelector('.balk-titel');
  s.meer = balk.querySelector('[data-rol="meer"]');
  s.meer.addEventListener('click', () => opMenu(s.meer, {
    label: 'Meer acties',
    items: [
      { icoon: 'document', tekst: 'Volledig transcript', fn: () => volledigTranscript(s, []) },
      { icoon: 'historie', tekst: 'Versiegeschiedenis', fn: () => versieGeschiedenis(s) },
      { icoon: 'opnieuw', tekst: 'Opnieuw verwerken', fn: () => opnieuwVerwerken(s) },
    ],
  }));
  balk.querySelector('[data-rol="chat"]')?.addEventListener('click', () => openChat(s));
  s.host.append(balk);
}

function bouwWerkvlak(s) {
  const tid = nieuweTitelId();
  const werk = el(`<div class="werkvlak">
    <div class="document-kolom">
      <div class="tabs" role="tablist" aria-label="Onderdelen van dit gesprek">
        <button type="button" role="tab" id="${tid}-t0" aria-controls="${tid}-p0" aria-selected="true" tabindex="0">Verslag</button>
        <button type="button" role="tab" id="${tid}-t1" aria-controls="${tid}-p1" aria-selected="false" tabindex="-1">Transcript</button>
        <button type="button" role="tab" id="${tid}-t2" aria-controls="${tid}-p2" aria-selected="false" tabindex="-1">Mijn notities</button>
      </div>
      <div class="document" role="tabpanel" id="${tid}-p0" aria-labelledby="${tid}-t0">
        <p class="datum-etiket"></p>
        <div class="titel-rij"><h1 class="verslag-titel"></h1><span class="titel-acties"></span></div>
        <p class="status-rij"><span class="gesprek-status"></span><span class="status-scheiding" aria-hidden="true"> · </span><span class="review-status" role="status"></span></p>
        <div class="meldingen"></div>
        <div class="verslag-body"></div>
      </div>
      <div class="document" role="tabpanel" id="${tid}-p1" aria-labelledby="${tid}-t1" hidden></div>
      <div class="document" role="tabpanel" id="${tid}-p2" aria-labelledby="${tid}-t2" hidden></div>
    </div>
    <aside class="bronpaneel" hidden></aside>
  </div>`);
  s.werk = werk;
  s.body = werk.querySelector('.verslag-body');
  s.meldingen = werk.querySelector('.meldingen');
  s.kop = werk.querySelector('.verslag-titel');
  s.titelActies = werk.querySelector('.titel-acties');
  s.reviewStatus = werk.querySelector('.review-status');
  s.paneel = werk.querySelector('aside');
  s.kolom = werk.querySelector('.document-kolom');
  const datum = datumEtiket(s.g);
  const etiket = werk.querySelector('.datum-etiket');
  if (datum) etiket.textContent = datum;
  else etiket.remove();
  s.kop.textContent = s.titel;
  werk.querySelector('.gesprek-status').textContent = statusRegel(s.g);
  for (const m of [sporenMelding(s.g?.overgeslagen_sporen), afkapMelding(s.g?.report, s.g?.status === 'goedgekeurd')]) {
    if (m) s.meldingen.append(m);
  }
  s.vaste = el('<div class="vaste-meldingen"></div>');
  s.staat = el('<div class="staat-melding"></div>');
  s.meldingen.prepend(s.vaste);
  s.meldingen.append(s.staat);
  bouwTabs(s);
  s.host.append(werk);
}

function bouwTabs(s) {
  const tabs = [...s.werk.querySelectorAll('[role="tab"]')];
  const panelen = tabs.map((t) => s.werk.querySelector(`#${t.getAttribute('aria-controls')}`));
  const gevuld = new Set([0]);
  const kies = (i) => {
    tabs.forEach((t, j) => {
      t.setAttribute('aria-selected', String(i === j));
      t.tabIndex = i === j ? 0 : -1;
      panelen[j].hidden = i !== j;
    });
    if (!gevuld.has(i)) {
      gevuld.add(i);
      if (i === 1) panelen[1].append(transcriptWeergave(s.g?.transcript_lines));
      if (i === 2) vulNotities(s, panelen[2]);
    }
  };
  tabs.forEach((t, i) => {
    t.addEventListener('click', () => kies(i));
    t.addEventListener('keydown', (e) => {
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      e.preventDefault();
      const j = (i + (e.key === 'ArrowRight' ? 1 : tabs.length - 1)) % tabs.length;
      kies(j);
      tabs[j].focus();
    });
  });
}

async function vulNotities(s, paneel) {
  paneel.replaceChildren(el('<p class="hulp">Notities laden…</p>'));
  let antwoord;
  try {
    antwoord = await api.get(gesprekPad(s.id, '/notes'));
  } catch (e) {
    paneel.replaceChildren(el(`<p>${escapeHtml(isOudeDorv(e)
      ? 'Notities vragen een nieuwere Dorv. Vraag je beheerder de Dorv bij te werken.'
      : netteFout(e))}</p>`));
    return;
  }
  const { tekst, leeg } = notitieTekst(antwoord);
  paneel.replaceChildren(leeg
    ? el(`<div><p>${escapeHtml(tekst)}</p><p class="hulp">Notities zijn je eigen aantekeningen. Ze gaan niet naar het verslagmodel en niet mee in de export; je ziet ze hier naast het verslag.</p></div>`)
    : el(`<pre class="notities-tekst">${escapeHtml(tekst)}</pre>`));
}

// ---- sources, transcript, chat ---------------------------------------------------

function claimTekst(claim) {
  const kopie = claim.cloneNode(true);
  for (const v of kopie.querySelectorAll('.vo, svg')) v.remove();
  return kopie.textContent.replace(/\s+/g, ' ').trim();
}

function toonInPaneel(s, inhoud, { chat = false } = {}) {
  s.paneel.className = 'bronpaneel';
  s.werk.classList.toggle('met-chat', chat);
  return toonBron(s.paneel, inhoud);
}

function opBron(s, refs, claim) {
  toonInPaneel(s, bronInhoud({
    regels: s.g?.transcript_lines ?? [],
    refs,
    fragment: claimTekst(claim),
    onTranscript: (ids) => volledigTranscript(s, ids),
  }));
}

function openChat(s) {
  const chat = chatPaneel({ cid: s.id, onTranscript: () => volledigTranscript(s, []) });
  // A conversation still being processed (or failed) has no work area; there
  // asking it is the one use left, in a sheet.
  if (!s.paneel) return openBlad(chat, { titel: 'Vraag het gesprek', sluitTekst: 'Sluiten' });
  return toonInPaneel(s, chat, { chat: true });
}

function volledigTranscript(s, ids) {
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

function toonLeesVersie(titel, markdown) {
  const inhoud = el(`<div><h2>${escapeHtml(titel)}</h2></div>`);
  inhoud.append(leesDocument(markdown));
  return openBlad(inhoud, { sluitTekst: 'Sluiten', titel });
}

async function versieGeschiedenis(s) {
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

async function opnieuwVerwerken(s) {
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

// ---- read view and export -------------------------------------------------------------

function tekenLeesweergave(s) {
  if (s.g?.koppeling_onzeker) {
    s.vaste.append(el(`<div class="melding rustig" role="status">${icon('info')}<p>Dit verslag is goedgekeurd vóór de nieuwe manier van nakijken. De correcties van toen zijn niet met zekerheid aan deze tekst te koppelen; wat je hier leest is het oorspronkelijke verslag. Kijk het opnieuw na (via Opnieuw verwerken) voordat je een gecorrigeerde versie exporteert.</p></div>`));
  }
  renderDocument(s.body, {
    conversatie: s.g, onderdelen: s.onderdelen, annotations: s.g?.annotations, lezen: true,
    onBron: (refs, claim) => opBron(s, refs, claim),
  });
  if (s.g?.status !== 'goedgekeurd') return;
  const versies = el('<button type="button" class="link-knop">Versies bekijken</button>');
  versies.addEventListener('click', () => versieGeschiedenis(s));
  s.titelActies.append(versies);
  exportPaneelTerug(s);
  // A closed source or chat gives the panel area back to the export panel.
  const Waarnemer = globalThis.window?.MutationObserver;
  if (Waarnemer) {
    new Waarnemer(() => {
      if (s.paneel.hidden || !s.paneel.firstElementChild) exportPaneelTerug(s);
    }).observe(s.paneel, { childList: true, attributes: true, attributeFilter: ['hidden'] });
  }
}

async function exportPaneelTerug(s) {
  if (!s.exportPaneel) s.exportPaneel = await maakExportPaneel(s);
  if (!s.ctx.actueel() || !s.paneel.isConnected) return;
  if (!s.paneel.hidden && s.paneel.firstElementChild && s.paneel.firstElementChild !== s.exportPaneel) return;
  s.werk.classList.remove('met-chat');
  s.paneel.className = 'exportpaneel';
  if (s.paneel.firstElementChild !== s.exportPaneel) s.paneel.replaceChildren(s.exportPaneel);
  s.paneel.hidden = false;
}

async function mogelijkheden() {
  try {
    const c = await api.get('/api/v1/capabilities');
    if (c && Array.isArray(c.export_formats)) return { export_formats: c.export_formats, export_options: Array.isArray(c.export_options) ? c.export_options : [] };
  } catch { /* an older Dorv knows Markdown only */ }
  return { export_formats: ['markdown'], export_options: [] };
}

async function maakExportPaneel(s) {
  const c = await mogelijkheden();
  const pdf = c.export_formats.includes('pdf');
  const docx = c.export_formats.includes('docx');
  const transcript = c.export_options.includes('include_transcript');
  const rijen = paspoortRijen(s.g).map(([k, v]) => `<div class="gegevens-rij"><dt>${escapeHtml(k)}</dt><dd>${escapeHtml(v)}</dd></div>`).join('');
  const paneel = el(`<section class="export-inhoud" aria-label="Klaar voor je dossier">
    <h2>Klaar voor je dossier</h2>
    <p>Kopieer het verslag en plak het zelf in Plumar.</p>
    <button type="button" class="knop primair breed" data-rol="kopieer">${icon('kopieer')}Kopiëren voor Plumar</button>
    <h3>Of bewaar als bestand</h3>
    <div class="knop-rij export-knoppen">
      ${pdf ? '<button type="button" class="knop" data-formaat="pdf" data-label="Download PDF">Download PDF</button>' : ''}
      ${docx ? '<button type="button" class="knop" data-formaat="docx" data-label="Download Word (.docx)">Download Word (.docx)</button>' : ''}
      <button type="button" class="knop" data-formaat="markdown" data-label="Download Markdown">Download Markdown</button>
    </div>
    ${!pdf && !docx ? '<p class="hulp">PDF en Word vragen een nieuwere Dorv.</p>' : ''}
    <h3>Wat neem je mee?</h3>
    <label class="keuze"><input type="checkbox" checked disabled> Goedgekeurd verslag</label>
    ${transcript ? '<label class="keuze"><input type="checkbox" data-rol="transcript"> Transcript toevoegen</label>' : ''}
    <details class="instelling-details"><summary>Verwerkingsgegevens bekijken ${icon('chevron')}</summary><dl class="paspoort">${rijen}</dl></details>
    <p class="hulp">Je deelt het bestand zelf met de juiste ontvanger.</p>
  </section>`);
  paneel.querySelector('[data-rol="kopieer"]').addEventListener('click', async () => {
    const ok = await kopieerTekst(kopieerTekstVan(s.g, s.titel));
    if (ok) toast('Gekopieerd — plak het verslag in het dossier.');
    else toast('Kopiëren lukte niet. Selecteer de tekst in het verslag en kopieer hem handmatig (Ctrl/Cmd+C).', 'fout');
  });
  for (const knop of paneel.querySelectorAll('[data-formaat]')) {
    knop.addEventListener('click', () => exporteer(s, paneel, knop));
  }
  return paneel;
}

async function exporteer(s, paneel, knop) {
  const formaat = knop.getAttribute('data-formaat');
  knop.disabled = true;
  knop.innerHTML = '<span class="spinner" aria-hidden="true"></span>Bezig…';
  const body = {
    format: formaat,
    include_transcript: !!paneel.querySelector('[data-rol="transcript"]')?.checked,
    approved_version: s.g?.approved?.report_version ?? null,
  };
  try {
    let bestand;
    try {
      if (formaat === 'markdown') {
        const a = await api.post(gesprekPad(s.id, '/export'), body);
        bestand = {
          blob: new globalThis.Blob([String(a?.markdown ?? '')], { type: 'text/markdown;charset=utf-8' }),
          naam: markdownNaam(a?.filename, s.titel),
        };
      } else {
        bestand = await apiBestand(gesprekPad(s.id, '/export'), body);
      }
    } catch (e) {
      const tekst = e?.verouderd ? e.message : `Het bestand kon niet worden gemaakt: ${netteFout(e)}`;
      toast(`${tekst}. Het goedgekeurde verslag is niet veranderd.`, 'fout');
      return;
    }
    let pad;
    try {
      pad = await bewaarBestand(bestand.blob, bestand.naam);
    } catch (e) {
      toast(`Het bestand is gemaakt maar kon niet worden opgeslagen: ${netteFout(e)}. Probeer het opnieuw of kopieer het verslag.`, 'fout');
      return;
    }
    if (typeof pad === 'string' && pad) toast(`Bestand opgeslagen: ${pad}`);
    else toast('Download gestart — kijk in je downloads.');
  } finally {
    knop.disabled = false;
    knop.textContent = knop.getAttribute('data-label');
    if (paneel.isConnected && !paneel.closest('[hidden]')) knop.focus();
  }
}

// ---- review mode -------------------------------------------------------------------

function teControleren(s) {
  const laatste = new Map();
  for (const o of s.onderdelen) laatste.set(o.id, o);
  return [...laatste.values()];
}

function anderVersie(s) {
  const r = reviewToestand();
  if (r.toestand === 'nieuw_concept') return true;
  const base = r.baseVersie;
  const rv = s.g?.report_version;
  return base !== null && base !== undefined && rv !== null && rv !== undefined && String(base) !== String(rv);
}

async function startReviewModus(s) {
  const a = s.g?.approved;
  if (a && typeof a === 'object') {
    const m = el(`<div class="melding rustig" role="status">${icon('info')}<div><p>Er is een goedgekeurde versie van dit verslag (versie ${escapeHtml(a.report_version ?? '')}, ${escapeHtml(dagMaand(a.approved_at))}). Dit nieuwe concept vervangt die pas na een nieuwe goedkeuring; tot dan blijft de goedgekeurde versie de export.</p>
      <button type="button" class="link-knop">Goedgekeurde versie bekijken</button></div></div>`);
    m.querySelector('button').addEventListener('click', () => toonLeesVersie(`Goedgekeurde versie ${a.report_version ?? ''}`, a.markdown));
    s.vaste.append(m);
  }
  await startReview(s.id);
  if (!s.ctx.actueel()) return;
  const dubbel = dubbeleKopMelding(s.onderdelen);
  if (dubbel) s.vaste.append(dubbel);
  const r = reviewToestand();
  if (r.titel) zetTitelOpScherm(s, r.titel);

  const titelKnop = el('<button type="button" class="link-knop">Titel aanpassen</button>');
  titelKnop.addEventListener('click', () => titelAanpassen(s));
  s.titelActies.append(titelKnop);

  s.voet = el(`<div class="werk-voet">
    <p class="teller-tekst"></p>
    <div class="voortgang-segmenten" aria-hidden="true"></div>
    <p class="hulp voet-hint">${icon('slot')}Daarna: kopiëren voor Plumar</p>
    <button type="button" class="knop primair" data-rol="goedkeuren">Verslag goedkeuren</button>
    <span class="vo goedkeur-reden"></span>
  </div>`);
  s.goedkeurKnop = s.voet.querySelector('[data-rol="goedkeuren"]');
  s.reden = s.voet.querySelector('.goedkeur-reden');
  s.reden.id = `${nieuweTitelId()}-reden`;
  s.goedkeurKnop.setAttribute('aria-describedby', s.reden.id);
  s.goedkeurKnop.addEventListener('click', () => goedkeuren(s));
  s.kolom.append(s.voet);

  tekenReviewDocument(s);

  s.ctx.zetNavGrendel?.(async () => {
    await opslaanNu();
    if (!reviewVuil() && !s.editor) return true;
    return bevestig(s.editor
      ? 'Je bent een onderdeel aan het aanpassen; die tekst is nog niet opgeslagen. Toch weggaan?'
      : 'Je wijzigingen zijn nog niet op de Dorv opgeslagen. Toch weggaan? Ze gaan dan verloren.', {
      titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true,
    });
  });
  const stopEvents = opEvent((naam, data) => {
    if (!s.werk.isConnected) { stopEvents(); return; }
    if (naam !== 'job' || String(data?.conversation_id ?? '') !== s.id) return;
    // A finished reprocess: the next save fails with "nieuw_concept", so the
    // notice shows at once and nobody corrects an old version.
    if (data?.state === 'klaar' && reviewToestand().toestand !== 'nieuw_concept') controleerVersie();
  });
  let vorigAnder = anderVersie(s);
  const stopReviewLuisteraar = abonneerReview(() => {
    if (!s.werk.isConnected) { queueMicrotask(() => stopReviewLuisteraar()); return; }
    tekenVoet(s);
    const nuAnder = anderVersie(s);
    if (nuAnder !== vorigAnder) { vorigAnder = nuAnder; tekenReviewDocument(s); }
  });
}

function zetTitelOpScherm(s, titel) {
  s.titel = titel || s.g?.title || 'Gesprek';
  s.kop.textContent = s.titel;
  s.balkTitel.textContent = s.titel;
}

async function titelAanpassen(s) {
  const r = reviewToestand();
  const nieuw = await vraagTekst('Titel aanpassen', { waarde: r.titel ?? s.g?.title ?? '', maxlength: 120, ok: 'Opslaan' });
  if (!nieuw || !s.ctx.actueel()) return;
  if (!zetTitel(nieuw)) { toast('De titel kan nu niet worden opgeslagen.', 'fout'); return; }
  zetTitelOpScherm(s, reviewToestand().titel);
}

function tekenVoet(s) {
  if (!s.voet) return;
  const r = reviewToestand();
  const lijst = teControleren(s);
  const set = anderVersie(s) ? new Set() : nagekekenSet(r.secties);
  const n = lijst.filter((o) => set.has(o.id)).length;
  s.voet.querySelector('.teller-tekst').textContent = `${n} van ${lijst.length} onderdelen nagekeken`;
  s.voet.querySelector('.voortgang-segmenten').innerHTML = lijst.map((o) => `<span class="segment${set.has(o.id) ? ' aan' : ''}"></span>`).join('');
  const alles = allesNagekeken(lijst, set);
  const reden = !alles ? 'Kijk eerst alle onderdelen na' : reviewGeblokkeerd() ? 'Wacht tot je wijzigingen zijn opgeslagen' : '';
  if (!s.goedkeurBezig) s.goedkeurKnop.disabled = reden !== '';
  s.goedkeurKnop.title = reden;
  s.reden.textContent = reden;
  const t = r.toestand;
  s.reviewStatus.textContent = t === 'oude_dorv' ? '' : reviewStatusTekst(r);
  s.reviewStatus.classList.toggle('fout', t === 'mislukt' || t === 'laadfout');
  s.reviewStatus.classList.toggle('goed', t === 'opgeslagen');
  tekenStaatMelding(s);
}

function meldingBlok(soort, binnen, rol = 'status') {
  return el(`<div class="melding ${soort}" role="${rol}">${icon(soort === 'rustig' ? 'info' : 'waarschuwing')}<div>${binnen}<div class="knop-rij melding-acties"></div></div></div>`);
}

function tekenStaatMelding(s) {
  const r = reviewToestand();
  const t = MELDING_TOESTANDEN.has(r.toestand) ? r.toestand : null;
  if (t === s.melding) return;
  s.melding = t;
  s.staat.replaceChildren();
  if (!t) return;
  const foutTekst = r.fout ? escapeHtml(netteFout(r.fout)) : '';
  const knop = (tekst, fn, klasse = 'knop klein') => {
    const b = el(`<button type="button" class="${klasse}">${escapeHtml(tekst)}</button>`);
    b.addEventListener('click', fn);
    return b;
  };
  let blok;
  if (t === 'conflict') {
    blok = meldingBlok('aandacht', '<p><strong>Dit verslag is intussen op een ander apparaat bewerkt.</strong> Kies wat je wilt behouden; niets wordt stil overschreven.</p>', 'alert');
    blok.querySelector('.melding-acties').append(
      knop('Andere versie bekijken', () => vergelijking(s)),
      knop('Die versie overnemen', () => {
        const ander = reviewToestand().conflict;
        if (!neemServerOver()) return;
        const versie = ander?.base_report_version;
        if (versie !== undefined && versie !== null && String(versie) !== String(s.g?.report_version)) s.ctx.herlaad();
        else tekenReviewDocument(s);
      }),
      knop('Mijn wijzigingen behouden', async () => {
        const p = behoudMijn();
        tekenReviewDocument(s);
        await p;
      }, 'knop primair klein'),
    );
  } else if (t === 'nieuw_concept') {
    blok = meldingBlok('aandacht', `<p><strong>Er is een nieuwe versie van dit verslag.</strong> Je correcties horen bij versie ${escapeHtml(r.baseVersie ?? '')} en zijn bewaard. Je kunt ze meenemen naar de nieuwe versie; nagekeken vinkjes gaan niet mee, want de tekst is nieuw.</p>`);
    blok.querySelector('.melding-acties').append(knop('Nieuwe versie openen en correcties meenemen', async (e) => {
      e.currentTarget.disabled = true;
      try {
        const nieuw = await api.get(gesprekPad(s.id));
        const ids = parseVerslag(nieuw?.report ?? '').map((o) => o.id);
        await neemMeeNaarVersie(nieuw?.report_version ?? reviewToestand().nieuwConcept, ids);
      } catch (err) {
        toast(netteFout(err), 'fout');
      }
      if (s.ctx.actueel()) s.ctx.herlaad();
    }, 'knop primair klein'));
  } else if (t === 'laadfout') {
    blok = meldingBlok('fout', `<p><strong>De nagekeken toestand kon niet worden geladen.</strong> ${foutTekst} Goedkeuren kan pas als dit lukt.</p>`, 'alert');
    blok.querySelector('.melding-acties').append(knop('Opnieuw laden', () => s.ctx.herlaad(), 'link-knop'));
  } else if (t === 'oude_dorv') {
    blok = meldingBlok('rustig', '<p><strong>Nakijken en goedkeuren vragen een nieuwere Dorv.</strong> Je kunt dit verslag wel lezen en de transcriptie bekijken. Vraag je beheerder de Dorv bij te werken.</p>');
  } else if (t === 'status') {
    blok = meldingBlok('aandacht', `<p><strong>${escapeHtml(reviewStatusTekst(r))}</strong> Je wijzigingen van zojuist zijn niet opgeslagen; bekijk de nieuwe stand voordat je verder werkt.</p>`, 'alert');
    blok.querySelector('.melding-acties').append(knop('Opnieuw laden', () => s.ctx.herlaad(), 'link-knop'));
  } else if (t === 'weg') {
    blok = meldingBlok('fout', `<p><strong>${escapeHtml(reviewStatusTekst(r))}</strong> Je kunt hier niets meer opslaan.</p>`, 'alert');
    blok.querySelector('.melding-acties').append(knop('Naar mijn werkdag', () => s.ctx.ga('werkdag'), 'link-knop'));
  } else {
    blok = meldingBlok('fout', `<p><strong>De Dorv kon deze wijziging niet opslaan.</strong> ${foutTekst} Je tekst staat nog in dit venster; maak de wijziging kleiner of neem contact op met je beheerder.</p>`, 'alert');
  }
  s.staat.append(blok);
}

function vergelijking(s) {
  const r = reviewToestand();
  const ander = r.conflict;
  if (!ander) { toast('De andere versie is nog niet binnen. Probeer het zo opnieuw.', 'fout'); return; }
  const om = uurMinuut(ander.updated_at);
  const andereSecties = ander.sections && typeof ander.sections === 'object' ? ander.sections : {};
  const rijen = teControleren(s).map((o) => {
    const origineel = tekstVan(o);
    const hier = typeof r.secties[o.id]?.text === 'string' ? r.secties[o.id].text : origineel;
    const daar = typeof andereSecties[o.id]?.text === 'string' ? andereSecties[o.id].text : origineel;
    if (hier === daar) return `<div class="vergelijk-rij"><h3>${escapeHtml(o.titel)} — gelijk</h3></div>`;
    return `<div class="vergelijk-rij"><h3>${escapeHtml(o.titel)}</h3><div class="vergelijk-kolommen">
      <div><p class="datum-etiket">Hier</p><pre>${escapeHtml(hier)}</pre></div>
      <div><p class="datum-etiket">Ander apparaat${andereSecties[o.id]?.checked ? ' · nagekeken' : ''}</p><pre>${escapeHtml(daar)}</pre></div></div></div>`;
  }).join('');
  const inhoud = el(`<div class="vergelijking"><h2>Andere versie</h2>
    <p>Opgeslagen op een ander apparaat${om ? ` om ${escapeHtml(om)}` : ''}. Sluit dit blad en kies wat je behoudt.</p>${rijen}</div>`);
  openBlad(inhoud, { sluitTekst: 'Sluiten', titel: 'Andere versie' });
}

function focusVan() {
  const a = globalThis.document.activeElement;
  const sectie = a?.closest?.('section[data-id]');
  if (!sectie) return null;
  if (a.classList.contains('check-knop')) return { id: sectie.getAttribute('data-id'), rol: 'check' };
  if (a.getAttribute('data-rol') === 'aanpassen') return { id: sectie.getAttribute('data-id'), rol: 'aanpassen' };
  return null;
}

function focusOp(s, id, rol) {
  const sectie = s.body.querySelector(`section[data-id="${globalThis.CSS?.escape ? globalThis.CSS.escape(id) : id}"]`);
  const doel = rol === 'check' ? sectie?.querySelector('.check-knop') : sectie?.querySelector('[data-rol="aanpassen"]');
  doel?.focus();
}

function tekenReviewDocument(s, focus) {
  const houd = focus ?? focusVan();
  const r = reviewToestand();
  const ander = anderVersie(s);
  renderDocument(s.body, {
    conversatie: s.g,
    onderdelen: s.onderdelen,
    annotations: s.g?.annotations,
    nagekeken: ander ? new Set() : nagekekenSet(r.secties),
    bewerkt: ander ? {} : bewerkteTeksten(r.secties),
    intro: 'Lees het verslag na. Pas aan wat anders moet, en zet per onderdeel een vinkje als het klopt.',
    onBron: (refs, claim) => opBron(s, refs, claim),
    onToggle: (o, aan) => {
      zetSectie(o.id, { checked: aan });
      tekenReviewDocument(s);
    },
    acties: (o) => sectieActies(s, o, ander ? {} : bewerkteTeksten(r.secties)),
  });
  if (s.editor) openEditor(s, s.editor, { herteken: true });
  if (houd) focusOp(s, houd.id, houd.rol);
  tekenVoet(s);
}

function sectieActies(s, o, bewerkt) {
  const blok = el('<span class="knop-rij sectie-acties"></span>');
  if (typeof bewerkt[o.id] === 'string') {
    const terug = el('<button type="button" class="link-knop">Origineel terugzetten</button>');
    terug.addEventListener('click', () => {
      if (!zetSectie(o.id, { text: null })) toast('Deze wijziging kan nu niet worden opgeslagen.', 'fout');
      tekenReviewDocument(s, { id: o.id, rol: 'aanpassen' });
    });
    blok.append(terug);
  }
  const aanpassen = el('<button type="button" class="link-knop" data-rol="aanpassen">Aanpassen</button>');
  aanpassen.addEventListener('click', () => {
    s.editor = o.id;
    tekenReviewDocument(s, { id: o.id, rol: 'editor' });
    s.body.querySelector('.sectie-editor textarea')?.focus();
  });
  blok.append(aanpassen);
  return blok;
}

function openEditor(s, id) {
  const sectie = s.body.querySelector(`section[data-id="${globalThis.CSS?.escape ? globalThis.CSS.escape(id) : id}"]`);
  const o = s.onderdelen.filter((x) => x.id === id).pop();
  if (!sectie || !o) { s.editor = null; return; }
  const r = reviewToestand();
  const bewerkt = anderVersie(s) ? null : r.secties[id]?.text;
  const start = s.getypt.get(id) ?? (typeof bewerkt === 'string' ? bewerkt : tekstVan(o));
  const rijen = Math.max(3, start.split('\n').length + 1);
  const editor = el(`<div class="sectie-editor">
    <label class="vo" for="ed-${escapeHtml(id)}">${escapeHtml(o.titel)} aanpassen</label>
    <textarea id="ed-${escapeHtml(id)}" rows="${rijen}" maxlength="20000"></textarea>
    <p class="hulp">Bronnen gelden alleen voor tekst die je niet veranderde.</p>
    <div class="knop-rij"><button type="button" class="knop primair klein" data-rol="klaar">Klaar</button><button type="button" class="knop klein" data-rol="annuleer">Annuleren</button></div>
  </div>`);
  const veld = editor.querySelector('textarea');
  veld.value = start;
  veld.addEventListener('input', () => s.getypt.set(id, veld.value));
  markeerAangeraakt(sectie);
  for (const kind of [...sectie.children]) if (!kind.classList.contains('sec-head')) kind.hidden = true;
  sectie.append(editor);
  editor.querySelector('[data-rol="klaar"]').addEventListener('click', () => {
    const tekst = veld.value.replace(/\r\n/g, '\n').trim();
    s.editor = null;
    const gelukt = zetSectie(id, { text: tekst === tekstVan(o).trim() ? null : tekst });
    // A refused change keeps what was typed for the next opening.
    if (gelukt) s.getypt.delete(id);
    else { s.getypt.set(id, veld.value); toast('Deze wijziging kan nu niet worden opgeslagen.', 'fout'); }
    tekenReviewDocument(s, { id, rol: 'check' });
  });
  editor.querySelector('[data-rol="annuleer"]').addEventListener('click', () => {
    s.editor = null;
    s.getypt.delete(id);
    tekenReviewDocument(s, { id, rol: 'aanpassen' });
  });
}

function goedkeurDialoog(s) {
  return new Promise((resolve) => {
    const tid = nieuweTitelId();
    const r = reviewToestand();
    const titel = r.titel || s.g?.title || 'Gesprek';
    const achter = el(`<div class="dialoog-achter"><div class="dialoog goedkeur-dialoog" aria-labelledby="${tid}">
      <h2 id="${tid}">Verslag goedkeuren?</h2>
      <p class="dialoog-tekst">Je hebt alle onderdelen nagekeken. Na goedkeuring kun je het verslag kopiëren of downloaden.</p>
      <p><strong>${escapeHtml(titel)}</strong>${dagMaand(s.g?.started_at) ? ` · ${escapeHtml(dagMaand(s.g.started_at))}` : ''}</p>
      <p class="hulp">${escapeHtml(beleidTekst(s.g?.policy, s.g?.audio_deleted_at))}</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop" data-rol="terug">Terug naar verslag</button>
        <button type="button" class="knop primair" data-rol="ok">Goedkeuren</button>
      </div></div></div>`);
    const close = openDialoog(achter, (v) => resolve(v === true));
    achter.querySelector('[data-rol="ok"]').addEventListener('click', () => close(true));
    const terug = achter.querySelector('[data-rol="terug"]');
    terug.addEventListener('click', () => close(false));
    terug.focus();
  });
}

async function goedkeuren(s) {
  if (s.goedkeurKnop.disabled) return;
  if (!(await goedkeurDialoog(s)) || !s.ctx.actueel()) return;
  s.goedkeurBezig = true;
  s.goedkeurKnop.disabled = true;
  // Nothing typed during this second may be lost or saved after the approval.
  bevries();
  let antwoord;
  try {
    antwoord = await keurGoed();
  } catch (e) {
    s.goedkeurBezig = false;
    ontdooi();
    if (!s.ctx.actueel()) return;
    const code = e?.code ?? e?.data?.code;
    if (code === 'niet_alles_nagekeken') {
      const open = Array.isArray(e?.data?.ontbrekend) ? e.data.ontbrekend.map(String) : [];
      zetOpen(open);
      toast('Niet alle onderdelen zijn nagekeken. Kijk het verslag nog eens na.', 'fout');
      tekenReviewDocument(s);
      if (open.length) globalThis.document.getElementById(`onderdeel-${open[0]}`)?.scrollIntoView?.({ block: 'center' });
    } else if (code === 'nieuw_concept') {
      controleerVersie();
      tekenVoet(s);
    } else if (ALGEMEEN_VERANDERD.has(code)) {
      toast('Dit verslag is intussen veranderd. Het scherm wordt opnieuw geladen.', 'fout');
      s.ctx.zetNavGrendel?.(null);
      stopReview();
      s.ctx.herlaad();
    } else if (code === 'dubbele_sectie') {
      toast('Twee onderdelen hebben dezelfde kop; pas de bewerkte tekst aan of laat het origineel staan.', 'fout');
      tekenVoet(s);
    } else {
      toast(netteFout(e), 'fout');
      tekenVoet(s);
    }
    return;
  }
  if (!s.ctx.actueel()) return;
  const gewist = antwoord?.approved?.audio_deleted_at && !s.g?.audio_deleted_at;
  toast(gewist ? 'Verslag goedgekeurd. De opname is volgens het bewaarbeleid gewist.' : 'Verslag goedgekeurd.');
  s.ctx.zetNavGrendel?.(null);
  stopReview();
  s.ctx.herlaad();
}
