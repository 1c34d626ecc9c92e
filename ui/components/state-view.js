// Empty, error, not-connected and loading views, and the interface's one test
// of an unreachable Dorv, so that every screen shows the same state.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

const NETWERK_TEKSTEN = ['failed to fetch', 'networkerror', 'load failed', 'network request failed', 'abort', 'niet bereikbaar', 'start nog op'];

export function isNetwerkFout(e) {
  if (!e) return true;
  const status = Number(e.status);
  if (status === 502 || status === 503 || status === 504) return true;
  const bericht = typeof e === 'string' ? e : e.message;
  if (bericht === undefined || bericht === null || String(bericht) === '') return true;
  const klein = String(bericht).toLowerCase();
  return NETWERK_TEKSTEN.some((t) => klein.includes(t));
}

export function netteFout(e) {
  if (isNetwerkFout(e)) return 'De Dorv is op dit moment niet bereikbaar.';
  return typeof e === 'string' ? e : String(e.message);
}

// A Dorv's own text often lacks a closing full stop; a sentence put after it
// must not run into it.
export function metPunt(tekst) {
  const t = String(tekst ?? '').trim();
  return !t || /[.!?…]["'”’)\]]*$/.test(t) ? t : `${t}.`;
}

export function leegToestand({ titel = '', tekst = '', actie = null, icoon = 'document', uitnodiging = false } = {}) {
  const blok = el(`<div class="toestand${uitnodiging ? ' uitnodiging' : ''}">${icon(icoon)}<h2>${escapeHtml(titel)}</h2>${tekst ? `<p>${escapeHtml(tekst)}</p>` : ''}</div>`);
  if (actie) blok.append(actie);
  return blok;
}

export function foutToestand({ titel = 'Dat lukte niet', fout, behouden = '', herstel, herstelTekst = 'Opnieuw proberen' } = {}) {
  const tekst = behouden ? `${metPunt(netteFout(fout))} ${behouden}` : netteFout(fout);
  const blok = el(`<div class="toestand" role="alert">${icon('waarschuwing')}<h2>${escapeHtml(titel)}</h2><p>${escapeHtml(tekst)}</p></div>`);
  if (typeof herstel === 'function') {
    const knop = el(`<button type="button" class="knop">${escapeHtml(herstelTekst)}</button>`);
    knop.addEventListener('click', () => herstel());
    blok.append(knop);
  }
  return blok;
}

export function nietVerbondenToestand({ tekst = 'Geen verbinding met de Dorv. Wat je hier ziet is de laatst bekende stand.', herstel } = {}) {
  const blok = el(`<div class="toestand" role="status">${icon('verbinding')}<h2>Geen verbinding met de Dorv</h2><p>${escapeHtml(tekst)}</p></div>`);
  if (typeof herstel === 'function') {
    const knop = el('<button type="button" class="knop">Opnieuw verbinden</button>');
    knop.addEventListener('click', () => herstel());
    blok.append(knop);
  }
  return blok;
}

const SKELET = `<div class="skelet-groep" role="group" aria-busy="true" aria-label="Laden">
  <div class="skelet titel"></div><div class="skelet"></div><div class="skelet kort"></div><div class="skelet"></div><div class="skelet kort"></div>
</div>`;

function leeg(host) {
  return host.children.length === 0 && host.textContent.trim() === '';
}

// On a fast Dorv no skeleton flashes; a timer of a screen that was left never
// writes into a newer one.
export function skeletStraks(host, nogActueel) {
  return setTimeout(() => {
    if (!host?.isConnected) return;
    if (typeof nogActueel === 'function' && !nogActueel()) return;
    if (!leeg(host)) return;
    host.append(el(SKELET));
  }, 200);
}
