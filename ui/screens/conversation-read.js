// The conversation screen's read view after approval, with its export panel.
import { api, apiBestand } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, kopieerTekst } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { netteFout } from '../components/state-view.js';
import { bewaarBestand } from '../components/download.js';
import { renderDocument } from '../components/report-document.js';
import { gesprekPad, kopieerTekstVan, markdownNaam, paspoortRijen } from './conversation-text.js';
import { opBron, versieGeschiedenis } from './conversation-panel.js';

// ---- read view and export -------------------------------------------------------------

export function tekenLeesweergave(s) {
  if (s.g?.koppeling_onzeker) {
    s.vaste.append(el(`<div class="melding rustig" role="status">${icon('info')}<p>Dit verslag is goedgekeurd vóór de nieuwe manier van nakijken. De correcties van toen zijn niet met zekerheid aan deze tekst te koppelen; wat je hier leest is het oorspronkelijke verslag. Kijk het opnieuw na (via Opnieuw verwerken) voordat je een gecorrigeerde versie exporteert.</p></div>`));
  }
  renderDocument(s.body, {
    conversatie: s.g, onderdelen: s.onderdelen, annotations: s.g?.annotations, lezen: true,
    onBron: (refs, claim) => opBron(s, refs, claim, { lezen: true }),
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
