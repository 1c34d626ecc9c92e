// In-page dialogs and the bottom sheet. The browser's own prompt, confirm and
// alert do not work in the app's webview, so every question goes through here.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

let titelTeller = 0;
export function nieuweTitelId() {
  titelTeller += 1;
  return `dlgTitel${titelTeller}`;
}

const FOCUSBAAR = 'button, input, select, textarea, a[href], [tabindex]';

export function focusbareIn(root) {
  return Array.from(root.querySelectorAll(FOCUSBAAR)).filter((e) =>
    !e.disabled && e.getAttribute('tabindex') !== '-1' && !e.closest('[hidden]') && !e.closest('[inert]'));
}

// Tab and Shift+Tab wrap between the first and the last focusable element.
export function valFocus(e, root) {
  if (e.key !== 'Tab') return;
  const lijst = focusbareIn(root);
  if (!lijst.length) { e.preventDefault(); return; }
  const eerste = lijst[0];
  const laatste = lijst[lijst.length - 1];
  const nu = globalThis.document.activeElement;
  if (e.shiftKey && (nu === eerste || !root.contains(nu))) { e.preventDefault(); laatste.focus(); }
  else if (!e.shiftKey && (nu === laatste || !root.contains(nu))) { e.preventDefault(); eerste.focus(); }
}

export function dialoogOpen() {
  return !!globalThis.document?.querySelector('.dialoog-achter, .blad-achter');
}

export function openDialoog(achter, onClose) {
  const doc = globalThis.document;
  const dialoog = achter.firstElementChild;
  dialoog.setAttribute('role', 'dialog');
  dialoog.setAttribute('aria-modal', 'true');
  const opener = doc.activeElement;
  let dicht = false;
  let drukOpAchter = false;

  const close = (waarde) => {
    if (dicht) return;
    dicht = true;
    achter.remove();
    if (opener && opener !== doc.body && opener.isConnected && typeof opener.focus === 'function' && !opener.disabled) {
      opener.focus();
    }
    onClose?.(waarde);
  };

  achter.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(null); return; }
    valFocus(e, dialoog);
  });
  // Only a press that starts and ends on the backdrop closes: selecting text in
  // a field and releasing the button outside must not lose the dialog.
  achter.addEventListener('mousedown', (e) => { drukOpAchter = e.target === achter; });
  achter.addEventListener('click', (e) => {
    if (e.target === achter && drukOpAchter) close(null);
    drukOpAchter = false;
  });
  doc.body.append(achter);
  return close;
}

export function bevestig(tekst, { ok = 'Doorgaan', annuleer = 'Annuleren', gevaar = false, titel } = {}) {
  return new Promise((resolve) => {
    const id = nieuweTitelId();
    const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
      ${titel ? `<h2 id="${id}">${escapeHtml(titel)}</h2>` : ''}
      <p class="dialoog-tekst"${titel ? '' : ` id="${id}"`}>${escapeHtml(tekst)}</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop" data-rol="annuleer">${escapeHtml(annuleer)}</button>
        <button type="button" class="knop ${gevaar ? 'gevaar' : 'primair'}" data-rol="ok">${escapeHtml(ok)}</button>
      </div></div></div>`);
    const close = openDialoog(achter, (v) => resolve(v === true));
    const okKnop = achter.querySelector('[data-rol="ok"]');
    const annuleerKnop = achter.querySelector('[data-rol="annuleer"]');
    okKnop.addEventListener('click', () => close(true));
    annuleerKnop.addEventListener('click', () => close(false));
    // One Enter never destroys anything: a destructive question starts on cancel.
    (gevaar ? annuleerKnop : okKnop).focus();
  });
}

export function vraagTekst(titel, { placeholder = '', ok = 'Opslaan', waarde = '', maxlength = 0, hulp = '' } = {}) {
  return new Promise((resolve) => {
    const id = nieuweTitelId();
    const veldId = `${id}-veld`;
    const lengte = Number(maxlength) > 0 ? ` maxlength="${Number(maxlength)}"` : '';
    const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
      <h2 id="${id}">${escapeHtml(titel)}</h2>
      <div class="veld">
        <label class="vo" for="${veldId}">${escapeHtml(titel)}</label>
        <input id="${veldId}" type="text" autocomplete="off" spellcheck="false"
          placeholder="${escapeHtml(placeholder)}" value="${escapeHtml(waarde)}"${lengte}
          ${hulp ? `aria-describedby="${veldId}-hulp"` : ''}>
        ${hulp ? `<p class="hulp" id="${veldId}-hulp">${escapeHtml(hulp)}</p>` : ''}
      </div>
      <div class="dialoog-knoppen">
        <button type="button" class="knop" data-rol="annuleer">Annuleren</button>
        <button type="button" class="knop primair" data-rol="ok">${escapeHtml(ok)}</button>
      </div></div></div>`);
    const invoer = achter.querySelector('input');
    const klaar = () => close(invoer.value.trim() || null);
    const close = openDialoog(achter, (v) => resolve(typeof v === 'string' ? v : null));
    achter.querySelector('[data-rol="ok"]').addEventListener('click', klaar);
    achter.querySelector('[data-rol="annuleer"]').addEventListener('click', () => close(null));
    invoer.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); klaar(); }
    });
    invoer.focus();
  });
}

export function openBlad(inhoud, { sluitTekst = 'Sluiten en verder nakijken', titel = 'Bron', klasse = '' } = {}) {
  return new Promise((resolve) => {
    const achter = el(`<div class="blad-achter${klasse ? ' ' + escapeHtml(klasse) : ''}"><div class="blad" aria-label="${escapeHtml(titel)}">
      <div class="greep" aria-hidden="true"></div>
      <div class="blad-inhoud"></div>
      <button type="button" class="knop primair breed" data-rol="sluit">${escapeHtml(sluitTekst)} ${icon('pijl')}</button>
    </div></div>`);
    achter.querySelector('.blad-inhoud').append(inhoud);
    const close = openDialoog(achter, (v) => resolve(v === true));
    achter.querySelector('[data-rol="sluit"]').addEventListener('click', () => close(true));
    inhoud.addEventListener?.('click', (e) => {
      if (e.target.closest?.('[data-sluit]')) close(true);
    });
    achter.querySelector('[data-rol="sluit"]').focus();
  });
}
