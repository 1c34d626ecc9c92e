// The small, always visible connection button of both shells.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';
import { abonneer, statusTekst } from '../state/connection.js';

export function verbindingsKnop({ organisatie = '', onKlik } = {}) {
  const knop = el(`<button type="button" class="verbinding-knop onbekend" aria-live="polite">${icon('schild')}<span class="regels"><span class="regel1">Verbinding controleren</span>${organisatie ? `<span class="regel2" title="${escapeHtml(organisatie)}">${escapeHtml(organisatie)}</span>` : ''}</span></button>`);
  const regel1 = knop.querySelector('.regel1');
  knop.addEventListener('click', () => onKlik?.());
  knop.stop = abonneer((status) => {
    const tekst = statusTekst(status);
    regel1.textContent = tekst;
    knop.classList.toggle('niet-verbonden', status === 'niet_verbonden' || status === 'ingetrokken');
    knop.classList.toggle('onbekend', status === 'onbekend' || status === 'verbinden');
    knop.setAttribute('aria-label', `Verbinding: ${tekst}. Details bekijken`);
  });
  return knop;
}
