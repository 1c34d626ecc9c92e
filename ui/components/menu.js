// The dropdown menu: one open at a time, keyboard driven, closed by a press
// outside, Escape, Tab or a change of screen.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

let sluitOpen = null;

export function menuOpen() {
  return sluitOpen !== null;
}

export function sluitMenu() {
  sluitOpen?.();
}

export function opMenu(anker, { label = 'Menu', kopHtml = '', items = [] } = {}) {
  if (sluitOpen) { sluitOpen(); return; }
  const doc = globalThis.document;
  const win = globalThis.window;
  const menu = el(`<div class="uitklap" role="menu" aria-label="${escapeHtml(label)}">${kopHtml ? `<div class="uitklap-kop">${kopHtml}</div>` : ''}</div>`);
  const knoppen = [];
  for (const item of items) {
    if (!item) continue;
    const knop = el(`<button type="button" role="menuitem" class="${item.gevaar ? 'gevaar' : ''}">${item.icoon ? icon(item.icoon) : ''}<span>${escapeHtml(item.tekst)}</span></button>`);
    knop.addEventListener('click', () => { sluit(); item.fn?.(); });
    menu.append(knop);
    knoppen.push(knop);
  }

  const buiten = (e) => {
    if (!menu.contains(e.target) && !anker.contains(e.target)) sluit();
  };
  const opHash = () => sluit();
  const toetsen = (e) => {
    if (e.key === 'Escape' || e.key === 'Tab') { if (e.key === 'Escape') e.preventDefault(); sluit(); return; }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const i = knoppen.indexOf(doc.activeElement);
      const stap = e.key === 'ArrowDown' ? 1 : -1;
      const volgende = knoppen[(i + stap + knoppen.length) % knoppen.length];
      volgende?.focus();
    }
  };
  // The anchor's own tooltip would show over the menu's first item while the
  // pointer rests on the anchor: it is put aside while the menu is open.
  const titel = anker.getAttribute('title');
  if (titel !== null) anker.removeAttribute('title');
  function sluit() {
    if (sluitOpen !== sluit) return;
    sluitOpen = null;
    menu.remove();
    if (titel !== null) anker.setAttribute('title', titel);
    doc.removeEventListener('mousedown', buiten, true);
    doc.removeEventListener('touchstart', buiten, true);
    win.removeEventListener('hashchange', opHash);
    anker.setAttribute('aria-expanded', 'false');
    anker.focus?.();
  }
  menu.addEventListener('keydown', toetsen);

  doc.body.append(menu);
  const r = anker.getBoundingClientRect();
  const breedteVenster = doc.documentElement.clientWidth || win.innerWidth;
  const breedte = menu.offsetWidth;
  const links = Math.min(r.right - breedte, breedteVenster - 8 - breedte);
  menu.style.top = `${r.bottom + win.scrollY + 6}px`;
  menu.style.left = `${Math.max(8, links) + win.scrollX}px`;
  anker.setAttribute('aria-expanded', 'true');
  sluitOpen = sluit;
  doc.addEventListener('mousedown', buiten, true);
  doc.addEventListener('touchstart', buiten, true);
  win.addEventListener('hashchange', opHash);
  knoppen[0]?.focus();
}
