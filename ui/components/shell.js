// The employee shell (top navigation) and the administrator shell (side bar),
// and the page and section headers most screens use.
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, initialen } from './dom.js';
import { opMenu } from './menu.js';
import { valFocus } from './dialog.js';
import { verbindingsKnop } from './connection-status.js';
import { pinVergrendelingActief } from './lock.js';

export const MEDEWERKER_NAV = [
  { id: 'werkdag', label: 'Mijn werkdag' },
  { id: 'gesprekken', label: 'Gesprekken' },
  { id: 'hulp', label: 'Hulp' },
];

export const BEHEER_NAV = [
  { id: 'overzicht', label: 'Overzicht', icoon: 'overzicht' },
  { id: 'medewerkers', label: 'Medewerkers', icoon: 'mensen' },
  { id: 'sjablonen', label: 'Sjablonen', icoon: 'sjablonen' },
  { id: 'woordenboek', label: 'Woordenboek', icoon: 'woordenboek' },
  { id: 'bewaarbeleid', label: 'Bewaarbeleid', icoon: 'beleid' },
  { id: 'verbinding', label: 'Verbinding', icoon: 'verbinding' },
  { id: 'activiteiten', label: 'Activiteiten', icoon: 'activiteiten' },
];
const BEHEER_HULP = { id: 'hulp', label: 'Hulp', icoon: 'hulp' };

// Routes without a tab of their own mark the workday.
const ZONDER_TAB = new Set(['voorbereiden', 'opname', 'instellingen']);

function gebruikersMenu(anker, me, acties) {
  opMenu(anker, {
    label: 'Gebruikersmenu',
    kopHtml: `<strong title="${escapeHtml(me?.name ?? '')}">${escapeHtml(me?.name ?? '')}</strong>${me?.device ? `<span class="hulp" title="${escapeHtml(me.device)}">${escapeHtml(me.device)}</span>` : ''}`,
    items: [
      { icoon: 'instellingen', tekst: 'Instellingen', fn: () => acties?.instellingen?.() },
      pinVergrendelingActief() ? { icoon: 'slot', tekst: 'Vergrendelen', fn: () => acties?.vergrendel?.() } : null,
      { icoon: 'uitloggen', tekst: 'Dit apparaat ontkoppelen', fn: () => acties?.ontkoppel?.(), gevaar: true },
    ],
  });
}

function markeerIn(links, route) {
  for (const a of links) {
    if (a.dataset.route === route) a.setAttribute('aria-current', 'page');
    else a.removeAttribute('aria-current');
  }
}

export function medewerkerShell({ me, organisatie = '', ga, acties } = {}) {
  const naam = me?.name ?? '';
  const shell = el(`<div class="app medewerker">
    <header class="topbalk"><div class="topbalk-in">
      <button type="button" class="menu-knop" aria-controls="hoofdnav" aria-expanded="false" aria-label="Menu openen">${icon('menu')}</button>
      <a class="woordmerk groen" href="#/werkdag" aria-label="Morquel, naar Mijn werkdag">morquel</a>
      <nav class="topnav" id="hoofdnav" aria-label="Hoofdnavigatie">
        ${MEDEWERKER_NAV.map((n) => `<a href="#/${n.id}" data-route="${n.id}">${escapeHtml(n.label)}</a>`).join('')}
      </nav>
      <span class="opname-indicator" role="status" hidden><span class="opname-stip" aria-hidden="true"></span><span class="opname-tekst">Opname loopt</span></span>
      <div class="topbalk-rechts">
        <button type="button" class="avatar-knop" aria-haspopup="menu" aria-expanded="false" aria-label="Gebruikersmenu van ${escapeHtml(naam)}">${escapeHtml(initialen(naam))}</button>
      </div>
    </div></header>
    <div class="balken" id="balken"></div>
    <main id="main" class="inhoud" tabindex="-1"></main>
  </div>`);
  const menuKnop = shell.querySelector('.menu-knop');
  const nav = shell.querySelector('.topnav');
  const links = [...nav.querySelectorAll('a')];
  const indicator = shell.querySelector('.opname-indicator');
  const avatar = shell.querySelector('.avatar-knop');
  const knop = verbindingsKnop({ organisatie, onKlik: () => ga?.('instellingen', { verbinding: true }) });
  avatar.before(knop);

  const zetMenu = (open, focus = true) => {
    nav.classList.toggle('open', open);
    menuKnop.setAttribute('aria-expanded', String(open));
    menuKnop.setAttribute('aria-label', open ? 'Menu sluiten' : 'Menu openen');
    if (open && focus) links[0]?.focus();
  };
  menuKnop.addEventListener('click', () => zetMenu(!nav.classList.contains('open')));
  for (const a of links) {
    a.addEventListener('click', (e) => { e.preventDefault(); zetMenu(false, false); ga?.(a.dataset.route); });
  }
  shell.querySelector('.woordmerk').addEventListener('click', (e) => { e.preventDefault(); ga?.('werkdag'); });
  shell.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && nav.classList.contains('open')) { zetMenu(false); menuKnop.focus(); }
  });
  avatar.addEventListener('click', () => gebruikersMenu(avatar, me, acties));

  shell.markeer = (route) => markeerIn(links, ZONDER_TAB.has(route) ? 'werkdag' : route);
  // `meldt`: the indicator speaks only while sound is being recorded or held
  // paused; while a recording starts or is finished the shell stays quiet
  // without claiming that anything records.
  shell.zetOpname = (aan, gepauzeerd = false, meldt = aan) => {
    shell.classList.toggle('opname-loopt', !!aan);
    indicator.hidden = !(aan && meldt);
    indicator.classList.toggle('gepauzeerd', !!(aan && gepauzeerd));
    indicator.querySelector('.opname-tekst').textContent = gepauzeerd ? 'Opname gepauzeerd' : 'Opname loopt';
    menuKnop.hidden = !!aan;
    if (aan) zetMenu(false, false);
  };
  shell.zetOrganisatie = () => {};
  shell.stop = () => knop.stop();
  return shell;
}

export function beheerShell({ me, organisatie = '', ga, acties } = {}) {
  const naam = me?.name ?? '';
  const link = (n) => `<a href="#/beheer/${n.id}" data-route="${n.id}">${icon(n.icoon)}<span>${escapeHtml(n.label)}</span></a>`;
  const shell = el(`<div class="app beheer">
    <aside class="zijbalk" id="zijbalk">
      <div class="merk">
        <a class="woordmerk groen" href="#/beheer/overzicht" aria-label="Morquel, naar Overzicht">morquel</a>
        <span class="sub"></span>
      </div>
      <nav class="zijnav" aria-label="Beheernavigatie">${BEHEER_NAV.map(link).join('')}</nav>
      <div class="zijbalk-voet">
        <nav class="zijnav" aria-label="Hulp">${link(BEHEER_HULP)}</nav>
        <button type="button" class="gebruiker" aria-haspopup="menu" aria-expanded="false" aria-label="Gebruikersmenu van ${escapeHtml(naam)}">
          <span class="avatar" aria-hidden="true">${escapeHtml(initialen(naam))}</span><span class="naam">${escapeHtml(naam)}</span>${icon('pijl')}
        </button>
      </div>
    </aside>
    <div class="zijbalk-achter" hidden></div>
    <div class="beheer-inhoud">
      <header class="beheer-top">
        <button type="button" class="menu-knop" aria-controls="zijbalk" aria-expanded="false" aria-label="Menu openen">${icon('menu')}</button>
      </header>
      <div class="balken" id="balken"></div>
      <main id="main" class="inhoud" tabindex="-1"></main>
    </div>
  </div>`);
  const zijbalk = shell.querySelector('.zijbalk');
  const achter = shell.querySelector('.zijbalk-achter');
  const menuKnop = shell.querySelector('.menu-knop');
  const sub = shell.querySelector('.merk .sub');
  const links = [...shell.querySelectorAll('.zijnav a')];
  const gebruiker = shell.querySelector('.gebruiker');
  const knop = verbindingsKnop({ onKlik: () => ga?.('verbinding') });
  shell.querySelector('.beheer-top').append(knop);

  const zetLade = (open) => {
    const wasOpen = zijbalk.classList.contains('open');
    zijbalk.classList.toggle('open', open);
    achter.hidden = !open;
    menuKnop.setAttribute('aria-expanded', String(open));
    menuKnop.setAttribute('aria-label', open ? 'Menu sluiten' : 'Menu openen');
    if (open) links[0]?.focus();
    else if (wasOpen) menuKnop.focus();
  };
  menuKnop.addEventListener('click', () => zetLade(!zijbalk.classList.contains('open')));
  achter.addEventListener('click', () => zetLade(false));
  zijbalk.addEventListener('keydown', (e) => {
    if (!zijbalk.classList.contains('open')) return;
    if (e.key === 'Escape') { e.preventDefault(); zetLade(false); return; }
    valFocus(e, zijbalk);
  });
  for (const a of links) {
    a.addEventListener('click', (e) => {
      e.preventDefault();
      if (zijbalk.classList.contains('open')) zetLade(false);
      ga?.(a.dataset.route);
    });
  }
  shell.querySelector('.woordmerk').addEventListener('click', (e) => { e.preventDefault(); ga?.('overzicht'); });
  gebruiker.addEventListener('click', () => gebruikersMenu(gebruiker, me, acties));

  shell.zetOrganisatie = (org) => { sub.textContent = org ? `Beheer · ${org}` : 'Beheer'; };
  shell.zetOrganisatie(organisatie);
  shell.markeer = (route) => markeerIn(links, route);
  shell.zetOpname = () => {};
  shell.stop = () => knop.stop();
  return shell;
}

export function paginaKop({ etiket = '', titel = '', sub = '', acties = [] } = {}) {
  const kop = el(`<div class="pagina-kop"><div class="kop-tekst">
    ${etiket ? `<p class="datum-etiket">${escapeHtml(etiket)}</p>` : ''}
    <h1>${escapeHtml(titel)}</h1>
    ${sub ? `<p class="sub">${escapeHtml(sub)}</p>` : ''}
  </div></div>`);
  const lijst = (Array.isArray(acties) ? acties : [acties]).filter(Boolean);
  if (lijst.length) {
    const groep = el('<div class="acties"></div>');
    groep.append(...lijst);
    kop.append(groep);
  }
  return kop;
}

export function sectieKop(titel, { teller = 0, rechts = null } = {}) {
  const n = Number(teller) || 0;
  const kop = el(`<div class="sectie-kop"><h2>${escapeHtml(titel)}</h2>${n > 0
    ? `<span class="teller"><span aria-hidden="true">${n}</span><span class="vo">${n} items</span></span>` : ''}</div>`);
  if (rechts) {
    const r = el('<div class="rechts"></div>');
    r.append(rechts);
    kop.append(r);
  }
  return kop;
}
