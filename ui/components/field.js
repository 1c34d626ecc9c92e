// Labelled form fields and switches that link their help and error texts.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

let veldTeller = 0;
function volgendId(voorvoegsel) {
  veldTeller += 1;
  return `${voorvoegsel}${veldTeller}`;
}

// `attrs` and `rechts` are raw markup from the code itself; data from the Dorv
// or the user only ever goes in through `waarde` and `placeholder`.
export function veld({ label = '', id, type = 'text', waarde = '', placeholder = '', hulp = '', attrs = '', textarea = false, rechts = '' } = {}) {
  const vid = escapeHtml(id || volgendId('veld-'));
  const hulpId = `${vid}-hulp`;
  const beschreven = hulp ? ` aria-describedby="${hulpId}"` : '';
  const ph = placeholder ? ` placeholder="${escapeHtml(placeholder)}"` : '';
  const invoer = textarea
    ? `<textarea id="${vid}"${ph}${beschreven} ${attrs}>${escapeHtml(waarde)}</textarea>`
    : `<input id="${vid}" type="${escapeHtml(type)}" value="${escapeHtml(waarde)}"${ph}${beschreven} ${attrs}>`;
  const blok = el(`<div class="veld">
    <div class="label-rij"><label for="${vid}">${escapeHtml(label)}</label>${rechts}</div>
    ${invoer}
    ${hulp ? `<p class="hulp" id="${hulpId}">${escapeHtml(hulp)}</p>` : ''}
    <p class="veld-fout" id="${vid}-fout" hidden></p>
  </div>`);
  blok.input = blok.querySelector('input, textarea');
  blok.zetFout = (tekst) => zetVeldFout(blok, tekst);
  return blok;
}

// A field with a maximum length says so in a line under it once the text
// reaches it, and says when pasted text did not fit: the browser cuts at the
// maximum without a word. `plek`: the element the line follows (default the
// input). Returns the line, with `ververs()` for a value set by the code.
export function bewaakLimiet(invoer, { plek } = {}) {
  const max = Number(invoer?.getAttribute('maxlength'));
  if (!(max > 0)) return null;
  const regel = el(`<p class="hulp limiet" id="${escapeHtml(invoer.id || volgendId('limiet-'))}-limiet" aria-live="polite" hidden></p>`);
  (plek ?? invoer).after(regel);
  let teLang = false;
  const weegIn = (tekst) => {
    if (!tekst) return;
    const gekozen = Math.max(0, (invoer.selectionEnd ?? 0) - (invoer.selectionStart ?? 0));
    teLang = invoer.value.length - gekozen + tekst.length > max;
  };
  invoer.addEventListener('paste', (e) => weegIn(e.clipboardData?.getData('text') ?? ''));
  invoer.addEventListener('beforeinput', (e) => {
    if (e.inputType === 'insertFromPaste') return;
    weegIn(e.data ?? e.dataTransfer?.getData?.('text/plain') ?? '');
  });
  const ids = () => (invoer.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
  regel.ververs = () => {
    const vol = invoer.value.length >= max;
    regel.hidden = !vol;
    regel.textContent = !vol ? '' : teLang
      ? `Maximaal ${max} tekens: de rest van de geplakte tekst past er niet meer in.`
      : `Maximaal ${max} tekens: meer past er niet in.`;
    const lijst = ids().filter((i) => i !== regel.id);
    if (vol) lijst.push(regel.id);
    if (lijst.length) invoer.setAttribute('aria-describedby', lijst.join(' '));
    else invoer.removeAttribute('aria-describedby');
    teLang = false;
  };
  invoer.addEventListener('input', regel.ververs);
  regel.ververs();
  return regel;
}

export function zetVeldFout(veldEl, tekst) {
  const fout = veldEl?.querySelector('.veld-fout');
  if (!fout) return;
  veldEl.classList.toggle('fout', !!tekst);
  zetFoutTekst(fout, veldEl.input || veldEl.querySelector('input, textarea, select'), tekst);
}

// Shows (or with no text clears) an error line under an input, and links it
// to the input for screen readers.
export function zetFoutTekst(fout, invoer, tekst) {
  if (tekst) {
    fout.innerHTML = `${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>`;
    fout.hidden = false;
    if (invoer) {
      invoer.setAttribute('aria-invalid', 'true');
      const ids = (invoer.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
      if (!ids.includes(fout.id)) ids.push(fout.id);
      invoer.setAttribute('aria-describedby', ids.join(' '));
    }
  } else {
    fout.hidden = true;
    fout.textContent = '';
    invoer?.removeAttribute('aria-invalid');
  }
}

export function schakelKnop({ id, label = '', labelId, aan = false } = {}) {
  const sid = id || volgendId('sch-');
  const naam = labelId ? `aria-labelledby="${escapeHtml(labelId)}"` : `aria-label="${escapeHtml(label)}"`;
  return el(`<label class="schakel">
    <input type="checkbox" role="switch" class="schakel-invoer" id="${escapeHtml(sid)}" ${naam}${aan ? ' checked' : ''}>
    <span class="schakel-stand" aria-hidden="true"><span class="schakel-aan">Aan</span><span class="schakel-uit">Uit</span></span>
  </label>`);
}

export function schakelaar({ label = '', uitleg = '', aan = false, onWissel } = {}) {
  const sid = volgendId('sch-');
  const rij = el(`<div class="schakelaar">
    <div class="groei">
      <label class="instelling-titel" id="${sid}-titel" for="${sid}">${escapeHtml(label)}</label>
      ${uitleg ? `<p class="instelling-sub" id="${sid}-uitleg">${escapeHtml(uitleg)}</p>` : ''}
    </div>
  </div>`);
  const knop = schakelKnop({ id: sid, labelId: `${sid}-titel`, aan });
  rij.append(knop);
  const invoer = knop.querySelector('input');
  if (uitleg) invoer.setAttribute('aria-describedby', `${sid}-uitleg`);
  invoer.addEventListener('change', () => onWissel?.(invoer.checked, invoer));
  rij.input = invoer;
  return rij;
}
