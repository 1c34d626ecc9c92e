// The report status of a conversation and the clickable conversation row that
// the workday, the search and other lists share. Only confirmed state.
import { escapeHtml, fmtDur } from '../ui.js';
import { icon } from '../icons.js';
import { el, fmtDagRelatief, fmtTijd } from './dom.js';

export const VERSLAG_STATUS = Object.freeze({
  opgenomen: Object.freeze({ tekst: 'Opname ontvangen', stip: 'wacht', draait: false }),
  in_wachtrij: Object.freeze({ tekst: 'Wacht op verwerking', stip: 'wacht', draait: false }),
  verwerken: Object.freeze({ tekst: 'Verslag wordt gemaakt', stip: null, draait: true }),
  te_reviewen: Object.freeze({ tekst: 'Concept', stip: 'concept', draait: false }),
  goedgekeurd: Object.freeze({ tekst: 'Goedgekeurd', stip: 'klaar', draait: false }),
  mislukt: Object.freeze({ tekst: 'Verwerken mislukt', stip: 'fout', draait: false }),
});

export function verslagStatus(status) {
  const s = String(status ?? '');
  if (Object.prototype.hasOwnProperty.call(VERSLAG_STATUS, s)) return VERSLAG_STATUS[s];
  return { tekst: s, stip: 'wacht', draait: false };
}

export function statusCel(status) {
  const s = verslagStatus(status);
  const teken = s.draait
    ? icon('bezig', 'draait')
    : `<span class="status-stip ${escapeHtml(s.stip)}" aria-hidden="true"></span>`;
  return `${teken}<span>${escapeHtml(s.tekst)}</span>`;
}

// Only a plain decimal id becomes part of a link.
export function gesprekId(c) {
  const id = c?.id;
  if (typeof id === 'number' && Number.isSafeInteger(id) && id >= 0) return String(id);
  if (typeof id === 'string' && /^[0-9]+$/.test(id)) return id;
  return null;
}

export function metaRegel(c) {
  const delen = [fmtDagRelatief(c?.started_at), fmtTijd(c?.started_at)];
  const duur = Number(c?.duration_sec);
  if (c?.duration_sec !== null && c?.duration_sec !== undefined && Number.isFinite(duur) && duur !== 0) delen.push(fmtDur(duur));
  return delen.join(' · ');
}

function gewoneKlik(e) {
  return e.button === 0 && !e.ctrlKey && !e.metaKey && !e.shiftKey && !e.altKey;
}

export function gesprekRij(c, { actieTekst = 'Bekijken', onOpen } = {}) {
  const id = gesprekId(c);
  const titel = typeof c?.title === 'string' && c.title.trim() ? c.title : 'Gesprek';
  const rij = el(`<li class="rij klikbaar gesprek-rij">
    ${icon('document')}
    <div class="groei"><div class="titel">${escapeHtml(titel)}</div><div class="meta">${escapeHtml(metaRegel(c))}</div></div>
    <div class="status">${statusCel(c?.status)}</div>
    ${id !== null ? `<a class="link-knop" href="#/gesprek/${id}">${escapeHtml(actieTekst)} ${icon('pijl')}</a>` : ''}
  </li>`);
  if (id === null) return rij;
  rij.addEventListener('click', (e) => {
    const doel = e.target?.closest?.('a, button');
    // A plain click on the link goes the same way as the row, so that the
    // conversation knows where it was opened from; other clicks stay the browser's.
    if (doel && (doel.localName !== 'a' || !gewoneKlik(e))) return;
    if (doel) e.preventDefault();
    onOpen?.(id);
  });
  return rij;
}
