// The organisation's dictionary: spoken term → wanted spelling, one word at a
// time, for new transcriptions only.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig } from '../components/dialog.js';
import { veld, bewaakLimiet } from '../components/field.js';
import { foutToestand, nietVerbondenToestand, leegToestand, isNetwerkFout, netteFout } from '../components/state-view.js';
import { paginaKop } from '../components/shell.js';

export const MAX_WOORD = 200;

// Case-insensitive but accent-sensitive, as the Dorv keys its rows.
export function dorvSleutel(term) {
  return String(term ?? '').trim().toLowerCase();
}

// Only the search folds accents away; keys never are.
export function vouw(t) {
  return String(t ?? '').normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

export function zoekWoorden(rijen, zoek) {
  const q = vouw(String(zoek ?? '').trim());
  if (!q) return rijen;
  return rijen.filter((r) => vouw(r.spoken).includes(q) || vouw(r.written).includes(q));
}

export function aantalTekst(n) {
  if (n === 0) return 'Nog geen woorden';
  if (n === 1) return '1 woord';
  return `${n.toLocaleString('nl-NL')} woorden`;
}

export function tellerTekst(totaal, gevonden, zoek) {
  if (!String(zoek ?? '').trim()) return aantalTekst(totaal);
  return gevonden === 0 ? 'Geen woorden gevonden' : `${aantalTekst(gevonden)} gevonden`;
}

// → {spoken, written, fouten: {spoken?, written?}}
export function valideerWoord(spokenRuw, writtenRuw) {
  const spoken = String(spokenRuw ?? '').trim().replace(/\s+/g, ' ');
  const written = String(writtenRuw ?? '').trim();
  const fouten = {};
  if (!spoken) fouten.spoken = 'Vul in wat er gezegd wordt.';
  else if (spoken.length > MAX_WOORD) fouten.spoken = `Hooguit ${MAX_WOORD} tekens.`;
  if (!written) fouten.written = 'Vul de gewenste schrijfwijze in.';
  else if (written.length > MAX_WOORD) fouten.written = `Hooguit ${MAX_WOORD} tekens.`;
  else if (spoken && written === spoken) fouten.written = 'De schrijfwijze is gelijk aan wat er gezegd wordt.';
  return { spoken, written, fouten };
}

// A term of "." or ".." in a path is a dot segment: the URL parser resolves it
// and the request would reach another route.
export function padVeilig(term) {
  return term !== '.' && term !== '..';
}

export async function verwijderWoord(spoken) {
  try {
    return await api.post('/api/v1/dictionary/verwijderen', { spoken });
  } catch (e) {
    const s = Number(e?.status);
    if (s !== 404 && s !== 405) throw e;
    if (!padVeilig(spoken)) {
      throw new Error(`deze Dorv kan “${spoken}” pas verwijderen na een update. Werk de Dorv eerst bij.`);
    }
    return api.del(`/api/v1/dictionary/${encodeURIComponent(spoken)}`);
  }
}

export async function beheerWoordenboek(host, ctx) {
  const toevoegKnop = el(`<button type="button" class="knop primair">${icon('plus')}Woord toevoegen</button>`);
  host.replaceChildren(paginaKop({ titel: 'Woordenboek', sub: 'Laat Morquel jullie termen consequent schrijven.', acties: [toevoegKnop] }));
  const zoek = el(`<div class="zoekveld">${icon('zoek')}<label class="vo" for="wb-zoek">Zoek een woord</label>
    <input id="wb-zoek" type="search" placeholder="Zoek een woord" maxlength="${MAX_WOORD}" autocomplete="off"></div>`);
  const zoekInvoer = zoek.querySelector('input');
  const teller = el('<p class="hulp wb-teller" aria-live="polite"></p>');
  const tabel = el(`<div class="wb-tabel" role="table" aria-label="Woordenboek">
    <div class="wb-rij wb-kop" role="row"><span role="columnheader">Als je zegt</span><span role="columnheader">Schrijf dan</span><span role="columnheader"><span class="vo">Acties</span></span></div>
    <div class="wb-rijen" role="rowgroup"></div></div>`);
  const rijenEl = tabel.querySelector('.wb-rijen');
  const staat = el('<div class="wb-staat"></div>');
  const gesproken = veld({ label: 'Gesproken term', id: 'wb-gesproken', placeholder: 'bijvoorbeeld: ouder gesprek', attrs: `maxlength="${MAX_WOORD}" autocomplete="off"` });
  const geschreven = veld({ label: 'Gewenste schrijfwijze', id: 'wb-geschreven', placeholder: 'bijvoorbeeld: oudergesprek', attrs: `maxlength="${MAX_WOORD}" autocomplete="off"` });
  const form = el(`<form class="wb-form vlak" novalidate><h2>Een schrijfwijze toevoegen</h2>
    <div class="wb-velden"></div>
    <p class="hulp">Geldt voor nieuwe verwerkingen. Bestaande verslagen blijven zoals ze zijn.</p>
    <div class="knop-rij"><button type="button" class="knop omlijnd" data-rol="annuleer">Annuleren</button>
    <button type="submit" class="knop primair">Toevoegen</button></div></form>`);
  form.querySelector('.wb-velden').append(gesproken, geschreven);
  const limieten = [bewaakLimiet(gesproken.input), bewaakLimiet(geschreven.input)];
  const leegVelden = () => {
    gesproken.input.value = '';
    geschreven.input.value = '';
    for (const l of limieten) l.ververs();
  };
  const opslaanKnop = form.querySelector('button[type="submit"]');
  host.append(zoek, teller, tabel, staat, form);

  let rijen = [];
  let geladen = false;

  toevoegKnop.addEventListener('click', () => {
    form.scrollIntoView({ behavior: 'smooth', block: 'center' });
    gesproken.input.focus({ preventScroll: true });
  });

  function teken() {
    const hits = zoekWoorden(rijen, zoekInvoer.value);
    const q = zoekInvoer.value.trim();
    teller.textContent = tellerTekst(rijen.length, hits.length, q);
    rijenEl.replaceChildren();
    staat.replaceChildren();
    if (!rijen.length) {
      staat.append(leegToestand({ titel: 'Nog geen woorden. Voeg hieronder de eerste schrijfwijze toe.', icoon: 'woordenboek' }));
      return;
    }
    if (!hits.length) {
      staat.append(leegToestand({ titel: `Geen woorden gevonden voor “${q}”.`, icoon: 'zoek' }));
      return;
    }
    for (const r of hits) {
      const rij = el(`<div class="wb-rij" role="row"><span role="cell">${escapeHtml(r.spoken)}</span><span role="cell">${escapeHtml(r.written)}</span>
        <span role="cell"><button type="button" class="link-knop" aria-label="${escapeHtml(r.spoken)} verwijderen">Verwijderen</button></span></div>`);
      const knop = rij.querySelector('button');
      knop.addEventListener('click', () => verwijder(r, knop));
      rijenEl.append(rij);
    }
  }

  async function laad() {
    staat.replaceChildren();
    try {
      const a = await api.get('/api/v1/dictionary');
      if (!ctx.actueel()) return false;
      rijen = (Array.isArray(a) ? a : []).filter((r) => r && typeof r === 'object')
        .map((r) => ({ spoken: String(r.spoken ?? ''), written: String(r.written ?? '') }));
      geladen = true;
      teken();
      return true;
    } catch (e) {
      if (!ctx.actueel()) return false;
      geladen = false;
      rijenEl.replaceChildren();
      teller.textContent = '';
      staat.replaceChildren(isNetwerkFout(e)
        ? nietVerbondenToestand({ herstel: () => laad() })
        : foutToestand({ titel: 'Het woordenboek kon niet worden geladen', fout: e, behouden: 'Het woordenboek op de Dorv is niet aangeraakt.', herstel: () => laad() }));
      return false;
    }
  }

  async function verwijder(r, knop) {
    const ja = await bevestig(`“${r.spoken}” → “${r.written}” uit het woordenboek halen? Nieuwe verwerkingen gebruiken deze schrijfwijze dan niet meer.`,
      { titel: 'Woord verwijderen', ok: 'Verwijderen', gevaar: true });
    if (!ja) { if (knop.isConnected) knop.focus(); return; }
    let antwoord;
    try {
      antwoord = await verwijderWoord(r.spoken);
    } catch (e) {
      toast(`Verwijderen lukte niet: ${netteFout(e)}`, 'fout');
      if (knop.isConnected) knop.focus();
      return;
    }
    if (!ctx.actueel()) return;
    toast(antwoord && antwoord.verwijderd === false ? 'Dit woord stond al niet meer in het woordenboek.' : 'Verwijderd uit het woordenboek.');
    await laad();
    zoekInvoer.focus();
  }

  zoekInvoer.addEventListener('input', () => { if (geladen) teken(); });
  const wisFouten = () => { gesproken.zetFout(''); geschreven.zetFout(''); };
  form.querySelector('[data-rol="annuleer"]').addEventListener('click', () => {
    leegVelden();
    wisFouten();
    gesproken.input.focus();
  });
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (opslaanKnop.disabled) return;
    wisFouten();
    const { spoken, written, fouten } = valideerWoord(gesproken.input.value, geschreven.input.value);
    if (fouten.spoken || fouten.written) {
      gesproken.zetFout(fouten.spoken || '');
      geschreven.zetFout(fouten.written || '');
      (fouten.spoken ? gesproken : geschreven).input.focus();
      return;
    }
    const bestaand = rijen.find((r) => dorvSleutel(r.spoken) === dorvSleutel(spoken));
    let vervangen = false;
    if (bestaand) {
      if (bestaand.written === written) {
        geschreven.zetFout('Deze schrijfwijze staat er al.');
        geschreven.input.focus();
        return;
      }
      const ja = await bevestig(`“${bestaand.spoken}” staat al in het woordenboek als “${bestaand.written}”. Vervangen door “${written}”?`,
        { titel: 'Schrijfwijze vervangen', ok: 'Vervangen' });
      if (!ja) { geschreven.input.focus(); return; }
      vervangen = true;
    }
    opslaanKnop.disabled = true;
    try {
      await api.post('/api/v1/dictionary', { spoken, written });
    } catch (err) {
      opslaanKnop.disabled = false;
      geschreven.zetFout(`Toevoegen lukte niet: ${netteFout(err)}`);
      geschreven.input.focus();
      return;
    }
    opslaanKnop.disabled = false;
    if (!ctx.actueel()) return;
    toast(vervangen ? 'Schrijfwijze vervangen. Geldt voor nieuwe verwerkingen.' : 'Toegevoegd. Geldt voor nieuwe verwerkingen.');
    leegVelden();
    zoekInvoer.value = '';
    await laad();
    gesproken.input.focus();
  });

  await laad();
}
