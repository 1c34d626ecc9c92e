// In-page dialogs and the bottom sheet. The browser's own prompt, confirm and
// alert do not work in the app's webview, so every question goes through here.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';
import { bewaakLimiet } from './field.js';

let titelTeller = 0;
export function nieuweTitelId() {
  titelTeller += 1;
  return `dlgTitel${titelTeller}`;
}

const FOCUSBAAR = 'button, input, select, textarea, a[href], summary, [tabindex], [contenteditable=""], [contenteditable="true"]';

// WebKitGTK reports Shift+Tab (GTK's ISO_Left_Tab) with the key "Unidentified";
// only its code still says Tab.
export const isTab = (e) => e.key === 'Tab' || (e.key === 'Unidentified' && e.code === 'Tab');

function bereikbaar(e) {
  if (e.disabled || e.getAttribute('tabindex') === '-1' || e.closest('[hidden]') || e.closest('[inert]')) return false;
  if (e.localName === 'summary') return e.parentElement?.localName === 'details' && e.parentElement.querySelector(':scope > summary') === e;
  const dicht = e.closest('details:not([open])');
  if (dicht && !dicht.querySelector(':scope > summary')?.contains(e)) return false;
  return typeof e.checkVisibility === 'function' ? e.checkVisibility({ visibilityProperty: true }) : true;
}

export function focusbareIn(root) {
  return Array.from(root.querySelectorAll(FOCUSBAAR)).filter(bereikbaar);
}

// One stop per group of radio buttons, as the browser has it: the focused one,
// else the chosen one, else the first.
function tabStops(root) {
  const nu = globalThis.document.activeElement;
  const groepen = new Map();
  const uit = [];
  for (const e of focusbareIn(root)) {
    if (e.localName !== 'input' || e.type !== 'radio' || !e.name) { uit.push(e); continue; }
    const g = groepen.get(e.name);
    if (!g) { groepen.set(e.name, { plek: uit.length, e }); uit.push(e); continue; }
    if (g.e !== nu && (e === nu || (e.checked && !g.e.checked))) { g.e = e; uit[g.plek] = e; }
  }
  return uit;
}

// Tab and Shift+Tab go round the focusable elements of root. The step is taken
// here, not left to the engine: its own order differs between engines (a group
// of radio buttons is one stop), and an engine that misnames Shift+Tab would
// otherwise carry the focus out of a dialog.
export function valFocus(e, root) {
  if (!isTab(e)) return;
  e.preventDefault();
  const lijst = tabStops(root);
  if (!lijst.length) return;
  const plek = lijst.indexOf(globalThis.document.activeElement);
  const volgende = plek < 0
    ? (e.shiftKey ? lijst.length - 1 : 0)
    : (plek + (e.shiftKey ? lijst.length - 1 : 1)) % lijst.length;
  lijst[volgende].focus();
}

export function dialoogOpen() {
  return !!globalThis.document?.querySelector('.dialoog-achter, .blad-achter');
}

// The open dialogs and sheets, the top one last. Everything in the page before
// the top one is inert while it is open: no Tab, click, search or screen
// reader reaches the page behind it. What comes after it (a menu opened from
// it, the lock, the toasts) lies above it.
const stapel = [];
const geparkeerd = new Set();

function herparkeer() {
  for (const e of geparkeerd) e.removeAttribute('inert');
  geparkeerd.clear();
  const top = stapel[stapel.length - 1];
  if (!top) return;
  for (const kind of top.achter.parentElement?.children ?? []) {
    if (kind === top.achter) break;
    // Toasts are read out while a dialog is open.
    if (kind.hasAttribute('inert') || kind.classList.contains('toasts')) continue;
    kind.setAttribute('inert', '');
    geparkeerd.add(kind);
  }
}

// Behind the top dialog: before it in the page, or the page itself (the focus
// on the body). An element after it lies above it.
function achterTop(doel, top) {
  if (typeof doel?.nodeType !== 'number' || top.achter.contains(doel)) return false;
  if (doel.contains?.(top.achter)) return true;
  return !!(top.achter.compareDocumentPosition(doel) & 2); // Node.DOCUMENT_POSITION_PRECEDING
}

// Whatever has the focus, a key pressed while a dialog is open never acts on
// the page behind it: Escape closes the top dialog, Tab goes into it, and any
// other key is swallowed.
function toetsBewaker(e) {
  const top = stapel[stapel.length - 1];
  if (!top || top.achter.hasAttribute('inert') || !achterTop(e.target, top)) return;
  e.preventDefault();
  e.stopPropagation();
  if (e.key === 'Escape') top.close(null);
  else if (isTab(e)) {
    const lijst = tabStops(top.dialoog);
    (e.shiftKey ? lijst[lijst.length - 1] : lijst[0])?.focus();
  }
}

function focusBewaker(e) {
  const top = stapel[stapel.length - 1];
  if (!top || top.achter.hasAttribute('inert') || !achterTop(e.target, top)) return;
  const eerste = tabStops(top.dialoog)[0];
  if (eerste) eerste.focus();
  else e.target.blur?.();
}

function bewaak(aan) {
  const doc = globalThis.document;
  const zet = aan ? 'addEventListener' : 'removeEventListener';
  doc[zet]('keydown', toetsBewaker, true);
  doc[zet]('focusin', focusBewaker, true);
}

export function openDialoog(achter, onClose) {
  const doc = globalThis.document;
  const dialoog = achter.firstElementChild;
  dialoog.setAttribute('role', 'dialog');
  dialoog.setAttribute('aria-modal', 'true');
  const opener = doc.activeElement;
  let dicht = false;
  let drukOpAchter = false;
  const plek = { achter, dialoog, close: null };

  const close = (waarde) => {
    if (dicht) return;
    dicht = true;
    achter.remove();
    const i = stapel.indexOf(plek);
    if (i >= 0) stapel.splice(i, 1);
    if (!stapel.length) bewaak(false);
    herparkeer();
    if (opener && opener !== doc.body && opener.isConnected && typeof opener.focus === 'function' && !opener.disabled) {
      opener.focus();
    }
    onClose?.(waarde);
  };
  plek.close = close;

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
  if (!stapel.length) bewaak(true);
  stapel.push(plek);
  herparkeer();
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
    bewaakLimiet(invoer);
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
    // The focus starts on the button at the foot; the sheet still opens at its top.
    achter.querySelector('[data-rol="sluit"]').focus({ preventScroll: true });
    achter.querySelector('.blad').scrollTop = 0;
  });
}
