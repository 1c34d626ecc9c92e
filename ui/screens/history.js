// "Gesprekken": the employee's own conversations found by the Dorv's search in
// titles, reports and transcripts, with filters, real counts and cursor paging.
// An older Dorv without search gets its plain list.
import { api } from '../api.js';
import { CONV_TYPES, escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { paginaKop } from '../components/shell.js';
import { foutToestand, nietVerbondenToestand, isNetwerkFout } from '../components/state-view.js';
import { VERSLAG_STATUS, gesprekId, metaRegel, statusCel } from '../components/conversation-row.js';
import { PERIODES, periodeGrenzen } from '../components/period.js';

export const PAGINA = 50;
export const MAX_ZOEKTERM = 200;
const TYPEN_MS = 300;
const NIET_AANGERAAKT = 'Je gesprekken op de Dorv zijn niet aangeraakt.';
const GETAL = new Intl.NumberFormat('nl-NL');

// The last search while the page lives: back from a conversation, or a new
// click on "Gesprekken", shows the same search.
const laatste = { q: '', ctype: '', status: '', periode: 'alles' };

export function _resetVoorTest() {
  Object.assign(laatste, { q: '', ctype: '', status: '', periode: 'alles' });
}

function codepunten(tekst) {
  // A lone surrogate would make encodeURIComponent throw.
  return Array.from(String(tekst ?? ''), (c) => (c.length === 1 && c >= '\uD800' && c <= '\uDFFF' ? '\uFFFD' : c));
}

// Cut by code points, so that an emoji at the edge is kept whole or left out.
export function zoekTerm(q) {
  return codepunten(String(q ?? '').trim()).slice(0, MAX_ZOEKTERM).join('').trim();
}

function geheelGetal(v) {
  if (typeof v === 'number') return Number.isSafeInteger(v) && v >= 0 ? String(v) : null;
  if (typeof v === 'string' && /^[0-9]+$/.test(v.trim())) return v.trim();
  return null;
}

export function zoekParams({ q = '', ctype = '', status = '', periode = 'alles', beforeId = null } = {}, nu = new Date()) {
  const delen = [];
  const zet = (k, v) => { if (v !== null && v !== undefined && v !== '') delen.push(`${k}=${encodeURIComponent(v)}`); };
  zet('q', zoekTerm(q));
  zet('ctype', ctype);
  zet('status', status);
  const grenzen = periodeGrenzen(periode, nu);
  zet('van', grenzen?.van);
  zet('tot', grenzen?.tot);
  zet('before_id', geheelGetal(beforeId));
  zet('limit', String(PAGINA));
  return delen.join('&');
}

export function resultaatTekst(total, q, gefilterd) {
  const n = Number(total) || 0;
  if (n === 0) return zoekTerm(q) || gefilterd ? 'Geen gesprekken gevonden' : 'Nog geen gesprekken';
  return `${GETAL.format(n)} ${n === 1 ? 'resultaat' : 'resultaten'}`;
}

function vouw(tekst) {
  return tekst.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
}

const REGEX_TEKENS = /[.*+?^${}()|[\]\\/]/g;

// Every segment is escaped on its own, so a term never lands inside an entity
// and never brings in markup of its own.
export function markeer(tekst, q) {
  const bron = String(tekst ?? '').normalize('NFC');
  const delen = [...new Set(vouw(codepunten(q).slice(0, MAX_ZOEKTERM).join(''))
    .split(/[^\p{L}\p{N}]+/u)
    .filter((d) => Array.from(d).length >= 2))];
  if (!delen.length) return escapeHtml(bron);
  const tekens = Array.from(bron);
  let gevouwen = '';
  const herkomst = [];
  tekens.forEach((c, i) => {
    const v = vouw(c);
    gevouwen += v;
    for (let k = 0; k < v.length; k += 1) herkomst.push(i);
  });
  delen.sort((a, b) => Array.from(b).length - Array.from(a).length);
  const patroon = new RegExp(delen.map((d) => d.replace(REGEX_TEKENS, '\\$&')).join('|'), 'gu');
  let uit = '';
  let tot = 0;
  for (const m of gevouwen.matchAll(patroon)) {
    const van = herkomst[m.index];
    const eind = herkomst[m.index + m[0].length - 1] + 1;
    if (van < tot) continue;
    uit += escapeHtml(tekens.slice(tot, van).join(''));
    uit += `<mark>${escapeHtml(tekens.slice(van, eind).join(''))}</mark>`;
    tot = eind;
  }
  return uit + escapeHtml(tekens.slice(tot).join(''));
}

function actieVoor(status) {
  if (status === 'te_reviewen') return 'Nakijken';
  if (status === 'goedgekeurd') return 'Openen';
  return 'Bekijken';
}

function zoekRij(c, q, onOpen) {
  const id = gesprekId(c);
  const titel = typeof c?.title === 'string' && c.title.trim() ? c.title : 'Gesprek';
  const snippet = typeof c?.snippet === 'string' && c.snippet.trim() ? c.snippet : '';
  const rij = el(`<li class="rij klikbaar zoekrij">
    ${icon('document')}
    <div class="groei">
      <div class="titel">${escapeHtml(titel)}</div>
      <div class="meta">${escapeHtml(metaRegel(c))} · <span class="status-inline">${statusCel(c?.status)}</span></div>
      ${snippet ? `<p class="snippet">${markeer(snippet, q)}</p>` : ''}
    </div>
    ${id !== null ? `<a class="link-knop" href="#/gesprek/${id}">${escapeHtml(actieVoor(c?.status))} ${icon('pijl')}</a>` : ''}
  </li>`);
  if (id !== null) {
    rij.addEventListener('click', (e) => {
      const doel = e.target?.closest?.('a, button');
      if (doel && (doel.localName !== 'a' || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey)) return;
      if (doel) e.preventDefault();
      onOpen(id);
    });
  }
  return rij;
}

function opties(lijst, gekozen) {
  return lijst.map(([waarde, tekst]) => `<option value="${escapeHtml(waarde)}"${waarde === gekozen ? ' selected' : ''}>${escapeHtml(tekst)}</option>`).join('');
}

async function kanZoeken() {
  try {
    const cap = await api.get('/api/v1/capabilities');
    return !!cap?.search;
  } catch (e) {
    // Only an older Dorv lacks the route; any other failure is not its answer.
    return Number(e?.status) !== 404;
  }
}

export async function gesprekken(host, ctx) {
  const zoekbaar = kanZoeken();
  const kop = paginaKop({
    titel: 'Gesprekken',
    acties: [el(`<button type="button" class="knop primair">${icon('plus')}Nieuw gesprek</button>`)],
  });
  kop.querySelector('.acties button').addEventListener('click', () => ctx.ga('voorbereiden'));
  const blok = el(`<section class="zoek-blok">
    <div class="veld">
      <label for="zoekterm">Zoeken in je eigen titels, verslagen en transcripten</label>
      <div class="zoekveld">${icon('zoek')}
        <input id="zoekterm" type="text" enterkeyhint="search" maxlength="${MAX_ZOEKTERM}" autocomplete="off" placeholder="Zoek op naam, onderwerp of afspraak…">
        <button type="button" class="icoon-knop wis-term" aria-label="Zoekterm wissen" hidden>${icon('sluit')}</button>
      </div>
    </div>
    <div class="filters knop-rij">
      <select id="filter-type" aria-label="Gesprekstype">${opties([['', 'Alle gesprekstypen'], ...Object.entries(CONV_TYPES)], laatste.ctype)}</select>
      <select id="filter-status" aria-label="Status">${opties([['', 'Alle statussen'], ...Object.entries(VERSLAG_STATUS).map(([k, v]) => [k, v.tekst])], laatste.status)}</select>
      <select id="filter-periode" aria-label="Periode">${opties(PERIODES.map((p) => [p.id, p.tekst]), laatste.periode)}</select>
      <button type="button" class="link-knop wis-filters" hidden>Filters wissen</button>
    </div>
    <p class="resultaat-kop" role="status" aria-live="polite"></p>
    <ul class="lijst resultaten"></ul>
    <div class="meer-blok"></div>
  </section>`);
  const voet = el(`<p class="voet-belofte">${icon('schild')}<span>Je ziet alleen je eigen gesprekken.</span></p>`);
  host.replaceChildren(kop, blok, voet);

  const invoer = blok.querySelector('#zoekterm');
  const wisTerm = blok.querySelector('.wis-term');
  const typeKeuze = blok.querySelector('#filter-type');
  const statusKeuze = blok.querySelector('#filter-status');
  const periodeKeuze = blok.querySelector('#filter-periode');
  const wisFilters = blok.querySelector('.wis-filters');
  const resultaatKop = blok.querySelector('.resultaat-kop');
  const lijst = blok.querySelector('.resultaten');
  const meer = blok.querySelector('.meer-blok');

  invoer.value = laatste.q;
  const st = { seq: 0, rijen: 0, total: null, volgende: null, timer: null };
  const actueel = () => ctx.actueel() && host.contains(blok);
  const gefilterd = () => !!(laatste.ctype || laatste.status || laatste.periode !== 'alles');

  const bijwerkKnoppen = () => {
    wisTerm.hidden = invoer.value === '';
    wisFilters.hidden = !gefilterd();
  };

  const leesVelden = () => {
    laatste.q = invoer.value;
    laatste.ctype = typeKeuze.value;
    laatste.status = statusKeuze.value;
    laatste.periode = periodeKeuze.value || 'alles';
    bijwerkKnoppen();
  };

  const leegBlok = () => {
    const iets = zoekTerm(laatste.q) || gefilterd();
    return el(`<li class="toestand">${icon('zoek')}<p>${iets ? 'Probeer een ander woord of zet een filter uit.' : 'Begin je eerste gesprek via Nieuw gesprek.'}</p></li>`);
  };

  const zetKop = (verouderd) => {
    if (typeof st.total === 'number') resultaatKop.textContent = resultaatTekst(st.total, laatste.q, gefilterd());
    else if (st.rijen > 0) resultaatKop.textContent = `${st.rijen} getoond${verouderd ? ' — filteren en verder zoeken vraagt een nieuwere Dorv' : ''}`;
    else resultaatKop.textContent = resultaatTekst(0, laatste.q, gefilterd());
  };

  const meerKnop = () => {
    meer.replaceChildren();
    if (!st.volgende) return;
    const totaal = typeof st.total === 'number' ? GETAL.format(st.total) : 'meer';
    const knop = el(`<button type="button" class="knop">Meer laden <span class="hulp">(${GETAL.format(st.rijen)} van ${escapeHtml(totaal)})</span></button>`);
    knop.addEventListener('click', () => { knop.disabled = true; zoek({ meer: true }); });
    meer.append(knop);
  };

  const toonFout = (e, isMeer) => {
    const herstel = () => zoek({ meer: isMeer });
    const blokje = isNetwerkFout(e)
      ? nietVerbondenToestand({ herstel })
      : foutToestand({ titel: isMeer ? 'Meer laden lukte niet' : 'Zoeken lukte niet', fout: e, behouden: NIET_AANGERAAKT, herstel });
    if (isMeer) {
      meer.replaceChildren(blokje);
    } else {
      lijst.replaceChildren();
      meer.replaceChildren(blokje);
      resultaatKop.textContent = '';
    }
  };

  async function zoek({ meer: isMeer = false } = {}) {
    clearTimeout(st.timer);
    st.seq += 1;
    const seq = st.seq;
    const geldig = () => seq === st.seq && actueel();
    if (!isMeer) {
      lijst.replaceChildren();
      meer.replaceChildren();
      st.rijen = 0;
      st.total = null;
      st.volgende = null;
      resultaatKop.textContent = 'Zoeken…';
    }
    const term = zoekTerm(laatste.q);
    let antwoord;
    let verouderd = false;
    try {
      if (await zoekbaar) {
        const query = zoekParams({ ...laatste, beforeId: isMeer ? st.volgende : null });
        antwoord = await api.get(`/api/v1/conversations/zoeken?${query}`);
      } else {
        const alles = await api.get(`/api/v1/conversations${term ? `?q=${encodeURIComponent(term)}` : ''}`);
        const items = Array.isArray(alles) ? alles : Array.isArray(alles?.items) ? alles.items : [];
        antwoord = { items, total: null, has_more: false, next_before_id: null };
        verouderd = true;
      }
    } catch (e) {
      if (!geldig()) return;
      toonFout(e, isMeer);
      return;
    }
    if (!geldig()) return;
    const items = Array.isArray(antwoord?.items) ? antwoord.items : [];
    const nieuw = items.map((c) => zoekRij(c, term, (id) => ctx.openGesprek(id)));
    lijst.querySelector(':scope > .toestand')?.remove();
    lijst.append(...nieuw);
    st.rijen += nieuw.length;
    st.total = typeof antwoord?.total === 'number' && Number.isFinite(antwoord.total) ? antwoord.total : null;
    st.volgende = antwoord?.has_more && geheelGetal(antwoord?.next_before_id) !== null ? antwoord.next_before_id : null;
    if (st.rijen === 0) lijst.replaceChildren(leegBlok());
    zetKop(verouderd);
    meerKnop();
    if (isMeer) nieuw[0]?.querySelector('a')?.focus();
  }

  invoer.addEventListener('input', () => {
    leesVelden();
    clearTimeout(st.timer);
    st.timer = setTimeout(() => { if (actueel()) zoek(); }, TYPEN_MS);
  });
  invoer.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    leesVelden();
    zoek();
  });
  wisTerm.addEventListener('click', () => {
    invoer.value = '';
    leesVelden();
    invoer.focus();
    zoek();
  });
  for (const keuze of [typeKeuze, statusKeuze, periodeKeuze]) {
    keuze.addEventListener('change', () => { leesVelden(); zoek(); });
  }
  wisFilters.addEventListener('click', () => {
    typeKeuze.value = '';
    statusKeuze.value = '';
    periodeKeuze.value = 'alles';
    leesVelden();
    zoek();
  });

  bijwerkKnoppen();
  await zoek();
}
