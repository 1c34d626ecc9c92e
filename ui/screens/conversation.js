// The employee's work document for one conversation: the processing view while
// no report exists, the review (checks, in-place corrections, title, approval)
// of a draft report, and the read view with the export panel after approval.
// Corrections live in the review draft (state/review.js); this screen draws
// from its state and calls its operations. The views live beside it:
// conversation-review.js, conversation-read.js (with the exports) and
// conversation-panel.js (sources, transcript, chat, versions); the texts drawn
// from the conversation in conversation-text.js.
import { api, isOudeDorv } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { nieuweTitelId } from '../components/dialog.js';
import { opMenu } from '../components/menu.js';
import { netteFout } from '../components/state-view.js';
import { parseVerslag, transcriptWeergave } from '../components/report-document.js';
import { verwerkingScherm, notitieTekst } from './processing.js';
import { opnieuwVerwerken, openChat, versieGeschiedenis, volledigTranscript } from './conversation-panel.js';
import { statusRegel, afkapMelding, gesprekPad, datumEtiket, sporenMelding } from './conversation-text.js';
import { tekenLeesweergave } from './conversation-read.js';
import { startReviewModus } from './conversation-review.js';

export {
  AFKAP_TEKEN, beleidTekst, sporenMelding, afkapMelding, dubbeleKopMelding, statusRegel, datumEtiket, paspoortRijen,
  kopieerTekstVan, markdownNaam,
} from './conversation-text.js';

const VERWERKT = new Set(['opgenomen', 'in_wachtrij', 'verwerken', 'mislukt']);

// ---- the screen ----------------------------------------------------------------

export async function gesprek(host, ctx, id) {
  const g = await api.get(gesprekPad(id));
  if (!ctx.actueel()) return;
  // A slow answer has drawn the loading skeleton meanwhile; the screen takes its place.
  host.replaceChildren();
  // An approved report is read as approved, with its corrections: the text
  // that the copy and the exports carry.
  const goedgekeurd = g?.status === 'goedgekeurd' && typeof g?.approved?.markdown === 'string';
  const s = {
    host, ctx, id: String(id), g,
    onderdelen: parseVerslag((goedgekeurd ? g.approved.markdown : g?.report) ?? ''),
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
        <p class="status-rij"><span class="gesprek-status"></span><span class="status-scheiding" aria-hidden="true" hidden> · </span><span class="review-status" role="status"></span></p>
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
