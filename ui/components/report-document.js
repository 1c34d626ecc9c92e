// The report as a document of sections with stable ids, drawn for reading or
// for review, with report lines that lead to their sources in the transcript.
// No network work: the screen hands in data and actions.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';
import { openBlad } from './dialog.js';

const normaal = (t) => String(t ?? '').replace(/\s+/g, ' ').trim().toLowerCase();
const BREED_GENOEG = 1200;

// The Dorv makes the same ids from the same headings: keep this rule in step.
export function sectieId(kop, gezien) {
  const basis = normaal(kop).replace(/[^a-z0-9à-ÿ]+/g, '-').replace(/^-/, '').replace(/-$/, '') || 'onderdeel';
  if (!(gezien instanceof Map)) return basis;
  const n = (gezien.get(basis) ?? 0) + 1;
  gezien.set(basis, n);
  return n === 1 ? basis : `${basis}-${n}`;
}

const LIJST = /^\s*[-*]\s+(.*)$/;
const KOP = /^(#{1,3})\s+(.*)$/;

function regelVan(regel) {
  const item = LIJST.exec(regel);
  return item ? { soort: 'li', tekst: item[1] } : { soort: 'p', tekst: regel };
}

function lijnen(tekst) {
  return String(tekst ?? '').split('\n').map((r) => (r.endsWith('\r') ? r.slice(0, -1) : r));
}

export function parseVerslag(md) {
  const gezien = new Map();
  const uit = [];
  let huidig = null;
  for (const regel of lijnen(md)) {
    const kop = KOP.exec(regel);
    if (kop) {
      // A level-1 heading before any section is the document's own title.
      if (kop[1].length === 1 && uit.length === 0) continue;
      const titel = kop[2].trim();
      huidig = { id: sectieId(titel, gezien), titel, regels: [] };
      uit.push(huidig);
      continue;
    }
    if (regel.trim() === '') continue;
    if (!huidig) {
      huidig = { id: sectieId('Samenvatting', gezien), titel: 'Samenvatting', regels: [] };
      uit.push(huidig);
    }
    huidig.regels.push(regelVan(regel));
  }
  return uit;
}

export function botsendeOnderdelen(onderdelen) {
  const laatste = new Map();
  (onderdelen ?? []).forEach((o, i) => laatste.set(o.id, i));
  const uit = new Set();
  (onderdelen ?? []).forEach((o, i) => { if (laatste.get(o.id) !== i) uit.add(i); });
  return uit;
}

export function regelsUit(tekst) {
  return lijnen(tekst).filter((r) => r.trim() !== '').map(regelVan);
}

export function tekstVan(onderdeel) {
  return (onderdeel?.regels ?? []).map((r) => (r.soort === 'li' ? `- ${r.tekst}` : r.tekst)).join('\n');
}

function bronnenIndex(annotaties) {
  const index = new Map();
  if (!annotaties || typeof annotaties !== 'object') return index;
  for (const [regel, refs] of Object.entries(annotaties)) {
    if (Array.isArray(refs) && refs.length) index.set(normaal(regel), refs);
  }
  return index;
}

function inlineHtml(tekst) {
  return escapeHtml(tekst)
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\[onduidelijk\]/g, '<mark class="onduidelijk" title="Onduidelijk in de opname — controleer de bron">[onduidelijk in de opname]</mark>');
}

function regelHtml(tekst, bronnen) {
  const inhoud = inlineHtml(tekst);
  const refs = bronnen?.get(normaal(tekst));
  if (!refs) return inhoud;
  // The ids come from the model's output: escaped like any other text.
  return `<span class="claim" role="button" tabindex="0" data-refs="${escapeHtml(refs.join(','))}" title="Bron in het gesprek tonen">${inhoud}<span class="vo"> (Bron in het gesprek tonen)</span>${icon('link')}</span>`;
}

function regelsHtml(regels, bronnen) {
  const uit = [];
  let lijst = false;
  for (const r of regels) {
    if (r.soort === 'li') {
      if (!lijst) uit.push('<ul>');
      lijst = true;
      uit.push(`<li>${regelHtml(r.tekst, bronnen)}</li>`);
    } else {
      if (lijst) uit.push('</ul>');
      lijst = false;
      uit.push(`<p>${regelHtml(r.tekst, bronnen)}</p>`);
    }
  }
  if (lijst) uit.push('</ul>');
  return uit.join('');
}

function activeerClaim(host, claim) {
  const opties = host.__documentOpties;
  for (const c of host.querySelectorAll('.claim.actief')) c.classList.remove('actief');
  claim.classList.add('actief');
  const refs = String(claim.getAttribute('data-refs') ?? '').split(',').filter(Boolean);
  opties?.onBron?.(refs, claim);
}

// The listeners live on the host once; every draw only swaps the options.
function bedraad(host) {
  if (host.__documentBedraad) return;
  host.__documentBedraad = true;
  host.addEventListener('click', (e) => {
    const opties = host.__documentOpties;
    const check = e.target.closest?.('.check-knop[data-id]');
    if (check && host.contains(check) && opties?.onToggle) {
      const o = opties.__perId.get(check.getAttribute('data-id'));
      if (o) opties.onToggle(o, check.getAttribute('aria-pressed') !== 'true');
      return;
    }
    const claim = e.target.closest?.('.claim');
    if (claim && host.contains(claim)) {
      e.preventDefault();
      e.stopPropagation();
      activeerClaim(host, claim);
    }
  });
  host.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    const claim = e.target.closest?.('.claim');
    if (!claim || !host.contains(claim)) return;
    e.preventDefault();
    e.stopPropagation();
    activeerClaim(host, claim);
  });
}

export function renderDocument(host, opties = {}) {
  const {
    onderdelen = [], annotations, nagekeken = new Set(), acties, intro, bewerkt = {}, onToggle, lezen = false,
  } = opties;
  bedraad(host);
  const bronnen = bronnenIndex(annotations);
  const perId = new Map();
  host.__documentOpties = { ...opties, __perId: perId };
  const introKnoop = !intro ? null
    : typeof intro !== 'string' ? intro
      : host.firstElementChild?.classList.contains('intro') && host.firstElementChild.textContent === intro ? host.firstElementChild
        : el(`<p class="intro">${escapeHtml(intro)}</p>`);
  if (!onderdelen.length) {
    host.replaceChildren();
    if (introKnoop) host.append(introKnoop);
    host.__documentSecties = new Map();
    host.append(el(`<div class="toestand">${icon('document')}<h2>Nog geen verslag</h2><p>Het verslag verschijnt hier zodra de Dorv klaar is.</p></div>`));
    return;
  }
  const botsend = botsendeOnderdelen(onderdelen);
  // A redraw after one check changes one section: sections whose markup is
  // unchanged keep their nodes (and their action buttons) instead of being
  // parsed again, so a long report redraws in a few milliseconds.
  const vorige = host.__documentSecties ?? new Map();
  const nu = new Map();
  const knopen = [];
  const nieuw = [];
  onderdelen.forEach((o, i) => {
    const titel = escapeHtml(o.titel);
    let html;
    if (botsend.has(i)) {
      html = `<section class="onderdeel botsend" id="botsend-${i}">
        <div class="sec-head"><h3 class="grow">${titel}</h3></div>
        ${lezen ? '' : '<p class="hulp">Deze kop botst met een later onderdeel. Aanpassen en nakijken gebeurt daar; deze tekst blijft zoals hij is.</p>'}
        ${regelsHtml(o.regels, bronnen)}</section>`;
    } else {
      perId.set(o.id, o);
      const klopt = lezen || nagekeken.has(o.id);
      const tekst = !lezen && typeof bewerkt[o.id] === 'string' ? bewerkt[o.id] : null;
      const aangepast = tekst !== null;
      const klassen = ['onderdeel', klopt ? '' : 'na-te-kijken', aangepast ? 'aangepast' : ''].filter(Boolean).join(' ');
      // The heading's name says its state in one phrase: a hidden piece of
      // its own after the visible title would be read with a blank before
      // its comma.
      const staat = `${klopt ? ', nagekeken' : ', nog nakijken'}${aangepast ? ', aangepast' : ''}`;
      const kop = lezen ? `<h3 class="grow">${titel}</h3>` : `<h3 class="grow" aria-label="${titel}${staat}">${titel}</h3>`;
      let check = '';
      if (!lezen && onToggle) {
        const tip = klopt ? 'Nagekeken — klik om weer open te zetten' : 'Onderdeel klopt';
        check = `<button type="button" class="check-knop${klopt ? ' aan' : ''}" data-id="${escapeHtml(o.id)}" aria-pressed="${klopt}" aria-label="${titel} klopt" title="${tip}">${icon('check')}</button>`;
      } else if (!lezen) {
        check = `<span class="check-knop${klopt ? ' aan' : ''}" aria-hidden="true">${klopt ? icon('check') : ''}</span>`;
      }
      // An edited section is drawn from its text: its changed lines lose their sources.
      const regels = aangepast ? regelsUit(tekst) : o.regels;
      html = `<section class="${klassen}" id="onderdeel-${escapeHtml(o.id)}" data-id="${escapeHtml(o.id)}">
        <div class="sec-head">${kop}${aangepast ? '<span class="chip aandacht">Aangepast</span>' : ''}<span class="sec-acties"></span>${check}</div>
        ${regelsHtml(regels, bronnen)}</section>`;
    }
    const oud = vorige.get(html);
    const bruikbaar = oud && oud.length ? oud.shift() : null;
    // Nodes changed by hand since the last draw (an open editor) are never reused.
    const knoop = bruikbaar && !bruikbaar.__documentAangeraakt ? bruikbaar : null;
    const rij = nu.get(html) ?? [];
    rij.push(null);
    nu.set(html, rij);
    knopen.push({ html, knoop, rij, plek: rij.length - 1, o, botsend: botsend.has(i) });
    if (!knoop) nieuw.push(knopen[knopen.length - 1]);
  });
  if (nieuw.length) {
    const t = globalThis.document.createElement('template');
    t.innerHTML = nieuw.map((k) => k.html).join('');
    const secties = [...t.content.children];
    nieuw.forEach((k, j) => {
      k.knoop = secties[j];
      if (!lezen && !k.botsend && typeof acties === 'function') {
        const knoppen = acties(k.o);
        if (knoppen) k.knoop.querySelector('.sec-acties').append(knoppen);
      }
    });
  }
  for (const k of knopen) k.rij[k.plek] = k.knoop;
  host.__documentSecties = nu;
  // Only nodes that are not already in their place move: untouched sections
  // keep their layout.
  const gewenst = introKnoop ? [introKnoop, ...knopen.map((k) => k.knoop)] : knopen.map((k) => k.knoop);
  const houden = new Set(gewenst);
  for (const kind of [...host.childNodes]) if (!houden.has(kind)) kind.remove();
  let plek = host.firstChild;
  for (const knoop of gewenst) {
    if (knoop === plek) plek = plek.nextSibling;
    else host.insertBefore(knoop, plek);
  }
}

// A section whose content the screen changes itself (an editor put into it)
// is drawn afresh next time.
export function markeerAangeraakt(sectie) {
  if (sectie) sectie.__documentAangeraakt = true;
}

// Marks the first occurrence of the fragment, found in the raw text; each piece
// is escaped on its own, so no markup is ever searched or cut.
function citaatHtml(tekst, fragment) {
  const ruw = String(tekst ?? '');
  const zoek = String(fragment ?? '').replace(/\s+/g, ' ').trim();
  const i = zoek ? ruw.toLowerCase().indexOf(zoek.toLowerCase()) : -1;
  if (i < 0) return `“${escapeHtml(ruw)}”`;
  return `“${escapeHtml(ruw.slice(0, i))}<mark>${escapeHtml(ruw.slice(i, i + zoek.length))}</mark>${escapeHtml(ruw.slice(i + zoek.length))}”`;
}

export function bronInhoud({ regels = [], refs = [], fragment = '', onTranscript, sluitbaar = true } = {}) {
  const gevraagd = new Set((refs ?? []).map(String));
  const gevonden = (regels ?? []).filter((r) => gevraagd.has(String(r?.id)));
  const lijst = gevonden.length
    ? gevonden.map((r) => `<blockquote class="bronregel">${icon('persoon')}<div>
        <p class="meta"><span class="mono">${escapeHtml(r.ts ?? '')}</span>${r.speaker ? ` · ${escapeHtml(r.speaker)}` : ''}</p>
        <p>${citaatHtml(r.text, fragment)}</p></div></blockquote>`).join('')
    : '<p>Voor deze passage is geen bronfragment gekoppeld. Open het volledige transcript om het gesprek terug te lezen.</p>';
  const blok = el(`<div class="bron-inhoud">
    <div class="paneel-kop"><div class="grow"><h2>Terug naar het gesprek</h2><p class="sub">Bron bij je selectie</p></div>
      ${sluitbaar ? `<button type="button" class="icoon-knop" data-sluit aria-label="Bron sluiten" title="Bron sluiten">${icon('sluit')}</button>` : ''}</div>
    <div class="bron-lijst">${lijst}</div>
    <p><button type="button" class="link-knop" data-rol="transcript">Volledig transcript openen</button></p>
  </div>`);
  blok.querySelector('[data-rol="transcript"]').addEventListener('click', () => onTranscript?.([...gevraagd]));
  return blok;
}

// Whether the window is wide enough for a panel beside the report; else sheets.
export const bronInPaneel = () => (globalThis.window?.innerWidth ?? 0) >= BREED_GENOEG;

// `sluitTekst`: the sheet's button, when the screen has another next step than
// reviewing on (a report already approved has nothing left to review).
export function toonBron(host, inhoud, { sluitTekst } = {}) {
  if (!bronInPaneel() || !host) return openBlad(inhoud, sluitTekst ? { titel: 'Bron', sluitTekst } : { titel: 'Bron' });
  const opener = globalThis.document.activeElement;
  host.replaceChildren(inhoud);
  host.hidden = false;
  return new Promise((resolve) => {
    for (const knop of inhoud.querySelectorAll('[data-sluit]')) {
      knop.addEventListener('click', () => {
        host.hidden = true;
        host.replaceChildren();
        if (opener && opener.isConnected && typeof opener.focus === 'function') opener.focus();
        resolve(true);
      });
    }
  });
}

export function transcriptWeergave(regels, markeer = []) {
  const lijst = Array.isArray(regels) ? regels : [];
  if (!lijst.length) return el('<div class="transcript"><p>Er is geen transcript beschikbaar voor dit gesprek.</p></div>');
  const gemarkeerd = new Set((markeer ?? []).map(String));
  const rijen = lijst.map((r) => {
    const id = String(r?.id ?? '');
    const mark = gemarkeerd.has(id);
    return `<p class="tr-regel${mark ? ' gemarkeerd' : ''}" id="tr-${escapeHtml(id)}"><span class="mono">${escapeHtml(r?.ts ?? '')}</span> ${r?.speaker ? `<strong>${escapeHtml(r.speaker)}</strong>: ` : ''}${escapeHtml(r?.text ?? '')}</p>`;
  });
  const blok = globalThis.document.createElement('div');
  blok.className = 'transcript';
  blok.innerHTML = rijen.join('');
  return blok;
}
