// "Mijn werkdag": what needs the employee's attention before any history, and,
// in the app while the Dorv cannot be reached, the offline screen that says
// what stays safe on this device and what can be done now.
import { api, appVersie, dorvVersie, verbinding } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, fmtDatumEtiket } from '../components/dom.js';
import { paginaKop, sectieKop } from '../components/shell.js';
import { leegToestand, isNetwerkFout, netteFout } from '../components/state-view.js';
import { toast } from '../components/toast.js';
import { bevestig, dialoogOpen } from '../components/dialog.js';
import { menuOpen } from '../components/menu.js';
import { vergrendeld } from '../components/lock.js';
import { gesprekRij } from '../components/conversation-row.js';
import { meldVerzonden, openSse, opVerzonden, verbindingsStatus } from '../state/connection.js';
import { NIEUW_SLEUTEL, beslisNieuw, versieTekst } from '../nieuw.js';

const WORDT_GEMAAKT = new Set(['opgenomen', 'in_wachtrij', 'verwerken']);
// The background sync runs a pass every 30 s; the waiting list is looked at
// again no more often than that. Offline, the first recording gone from it is
// the news that the Dorv is back: that list is looked at every few seconds (a
// read of this device's own vault), so the offline screen ends with the send.
const SYNC_PASS_MS = 30000;
const OFFLINE_WACHTRIJ_MS = 5000;

// The queue and the browser recovery live with the recording screens; until
// they are part of this build, the workday simply shows nothing of them.
const wachtrij = () => import('../components/pending.js').catch(() => null);
const opnameStaat = () => import('../state/recording.js').catch(() => null);

function voornaam(me) {
  const naam = typeof me?.name === 'string' ? me.name.trim() : '';
  return naam ? naam.split(/\s+/)[0] : '';
}

function knop(html, klasse = 'knop') {
  return el(`<button type="button" class="${klasse}">${html}</button>`);
}

// ---- release news -------------------------------------------------------------

function opslag() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

function bewaarGezien(versie) {
  try { opslag()?.setItem(NIEUW_SLEUTEL, versie); } catch { /* storage refused: shown again next time */ }
}

export async function nieuwKaart(ctx) {
  const huidig = ctx.native ? await appVersie() : dorvVersie(ctx.me);
  let opslagWerkt = true;
  let opgeslagen = null;
  try {
    const s = opslag();
    if (!s) opslagWerkt = false;
    else opgeslagen = s.getItem(NIEUW_SLEUTEL);
  } catch {
    opslagWerkt = false;
  }
  const besluit = beslisNieuw({ opslagWerkt, opgeslagen, huidig });
  if (besluit.opslaan) bewaarGezien(besluit.opslaan);
  if (!besluit.tonen) return null;
  const versie = versieTekst(huidig);
  const kaart = el(`<section class="melding rustig nieuw-kaart" aria-labelledby="nieuw-kop">${icon('vonk')}
    <div class="groei"><h2 id="nieuw-kop">Nieuw in Morquel ${escapeHtml(versie)}</h2>
    <ul>${besluit.regels.map((r) => `<li>${escapeHtml(r)}</li>`).join('')}</ul></div>
    <button type="button" class="icoon-knop" aria-label="Sluiten">${icon('sluit')}</button>
  </section>`);
  kaart.querySelector('button').addEventListener('click', () => {
    bewaarGezien(versie);
    kaart.remove();
  });
  return kaart;
}

// ---- what waits on this device --------------------------------------------------

async function wachtendeLijst() {
  const m = await wachtrij();
  if (!m?.wachtendeOpnames) return { items: [] };
  try {
    const items = await m.wachtendeOpnames();
    return { items: Array.isArray(items) ? items : [], m };
  } catch (fout) {
    // "Nothing waits" would be a lie when the list could not be read.
    return { items: [], fout, m };
  }
}

function wachtSectie(ctx, { items, fout, m }, uitleg = '') {
  if (fout && m?.wachtrijFoutToestand) {
    const sectie = el('<section class="sectie wacht-sectie"></section>');
    sectie.append(sectieKop('Wacht op verzending'), m.wachtrijFoutToestand(fout, { herstel: () => ctx.herlaad() }));
    return sectie;
  }
  if (!items.length || !m?.wachtrijLijst) return null;
  const sectie = el('<section class="sectie wacht-sectie"></section>');
  sectie.append(sectieKop('Wacht op verzending', { teller: items.length }), m.wachtrijLijst(items, { naActie: () => ctx.herlaad() }));
  if (uitleg) {
    sectie.dataset.uitleg = uitleg;
    sectie.append(el(`<p class="hulp">${escapeHtml(uitleg)}</p>`));
  }
  return sectie;
}

// A recording the background pass sent leaves the vault without a word to the
// page: while the workday shows recordings waiting, it looks again once per
// pass (offline more often) and, on a change, redraws that section alone. A recording gone from
// the list without the user's hand was sent: the Dorv answered (the offline
// state ends) and the workday fetches its conversations again to show it.
// Never under a dialog or the lock, and never from under the focus: such a
// change waits for the next look.
function volgWachtrij(ctx, host, sectie, getoond, elkeMs = SYNC_PASS_MS) {
  const sleutel = (items) => JSON.stringify(items);
  const ids = (items) => new Set(items.map((i) => String(i?.local_id)));
  let was = sleutel(getoond);
  let wasIds = ids(getoond);
  let huidig = sectie;
  const stil = () => dialoogOpen() || vergrendeld() || menuOpen() || !!huidig?.contains(globalThis.document.activeElement);
  const kijk = async () => {
    if (!ctx.actueel() || !host.isConnected) return;
    const nu = await wachtendeLijst();
    if (!ctx.actueel() || !host.isConnected) return;
    if (!nu.fout) {
      const nuIds = ids(nu.items);
      const verzonden = [...wasIds].some((id) => !nuIds.has(id));
      wasIds = nuIds;
      if (verzonden) meldVerzonden();
    }
    if (!nu.fout && sleutel(nu.items) !== was && !stil()) {
      was = sleutel(nu.items);
      const nieuw = wachtSectie(ctx, nu, huidig?.dataset.uitleg ?? '');
      if (nieuw && huidig) huidig.replaceWith(nieuw);
      else huidig?.remove();
      huidig = nieuw;
      if (!nieuw) return;
    }
    setTimeout(kijk, elkeMs);
  };
  setTimeout(kijk, elkeMs);
}

function startTekst(ms) {
  const d = new Date(Number(ms));
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString('nl-NL', { weekday: 'long', hour: '2-digit', minute: '2-digit' });
}

async function herstelBalk(ctx) {
  const m = await opnameStaat();
  if (!m?.herstelbareOpname) return null;
  let o = null;
  try { o = await m.herstelbareOpname(ctx.me?.user_id); } catch { o = null; }
  if (!o || !ctx.actueel()) return null;
  const wanneer = startTekst(o.gestart);
  const balk = el(`<div class="melding aandacht herstel-balk" role="status">${icon('waarschuwing')}<div class="groei">
    <p><strong>Er staat nog een niet-verstuurde opname in deze browser</strong>${wanneer ? ` (${escapeHtml(wanneer)}).` : '.'}</p>
    <div class="knop-rij"><button type="button" class="knop primair klein" data-rol="stuur">Alsnog versturen</button><button type="button" class="knop klein" data-rol="weg">Weggooien</button></div>
  </div></div>`);
  const stuur = balk.querySelector('[data-rol="stuur"]');
  const weg = balk.querySelector('[data-rol="weg"]');
  stuur.addEventListener('click', async () => {
    stuur.disabled = true;
    weg.disabled = true;
    stuur.innerHTML = '<span class="spinner" aria-hidden="true"></span>Versturen…';
    try {
      const cid = await m.herstelVersturen(o);
      balk.remove();
      toast('Je opname is ontvangen — de Dorv maakt nu het verslag.');
      if (cid !== null && cid !== undefined && /^[0-9]+$/.test(String(cid))) ctx.openGesprek(String(cid));
    } catch (e) {
      toast(`Versturen lukte niet: ${netteFout(e)} De opname blijft in deze browser staan.`, 'fout');
      stuur.disabled = false;
      weg.disabled = false;
      stuur.textContent = 'Alsnog versturen';
    }
  });
  weg.addEventListener('click', async () => {
    const ja = await bevestig('De niet-verstuurde opname wordt uit deze browser verwijderd. Dat kan niet ongedaan worden gemaakt.', { titel: 'Opname weggooien', ok: 'Weggooien', gevaar: true });
    if (!ja) return;
    try {
      await m.herstelWeggooien(o);
      balk.remove();
    } catch (e) {
      toast(`Weggooien lukte niet: ${netteFout(e)}`, 'fout');
    }
  });
  return balk;
}

// ---- the "R" key --------------------------------------------------------------

function inInvoer(t) {
  return !!t?.closest?.('input, textarea, select, [contenteditable=""], [contenteditable="true"]');
}

// A plain "r" on the workday starts a new conversation, as settings and help
// promise; never while typing, in a dialog or menu, or behind the lock.
function luisterNaarR(ctx, host) {
  const doc = globalThis.document;
  const opToets = (e) => {
    if (!ctx.actueel() || !host.isConnected) { doc.removeEventListener('keydown', opToets); return; }
    if (e.key !== 'r' && e.key !== 'R') return;
    if (e.defaultPrevented || e.repeat || e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    if (inInvoer(e.target) || dialoogOpen() || menuOpen() || vergrendeld()) return;
    e.preventDefault();
    ctx.ga('voorbereiden');
  };
  doc.addEventListener('keydown', opToets);
}

// ---- the offline screen -----------------------------------------------------------

async function offlineScherm(host, ctx) {
  const wacht = await wachtendeLijst();
  if (!ctx.actueel()) return;
  const kop = paginaKop({
    etiket: fmtDatumEtiket(new Date()),
    titel: 'Je opnames blijven bewaard',
    sub: 'De Dorv is even niet bereikbaar. Morquel probeert opnieuw te verbinden.',
  });
  const hoofd = el('<div class="offline-hoofd"></div>');
  const sectie = wachtSectie(ctx, wacht, 'Zodra de verbinding terug is, worden deze opnames automatisch verstuurd.');
  if (sectie) hoofd.append(sectie);
  else if (!wacht.fout) hoofd.append(el('<p class="offline-leeg">Er wacht op dit apparaat niets op verzending.</p>'));
  const controleer = knop('Mijn verbinding controleren', 'knop primair');
  controleer.addEventListener('click', async () => {
    controleer.disabled = true;
    controleer.innerHTML = '<span class="spinner" aria-hidden="true"></span>Controleren…';
    const v = await verbinding();
    openSse();
    if (!ctx.actueel()) return;
    if (v?.verbonden) { ctx.herlaad(); return; }
    controleer.disabled = false;
    controleer.textContent = 'Mijn verbinding controleren';
  });
  const opnemen = knop(`${icon('microfoon')}Nieuw gesprek opnemen`);
  opnemen.addEventListener('click', () => ctx.ga('voorbereiden'));
  const acties = el('<div class="offline-acties knop-rij"></div>');
  acties.append(controleer, opnemen);
  hoofd.append(acties, el('<p class="hulp">Opnemen kan op dit ontgrendelde apparaat.</p>'));
  const punt = (ic, tekst) => `<li class="diag-regel">${icon(ic)}<span>${escapeHtml(tekst)}</span></li>`;
  const zij = el(`<aside class="vlak offline-zij">
    <h2>Wat kan nu wel?</h2>
    <ul class="kan-lijst">${punt('check', 'Een gesprek opnemen')}${punt('check', 'Je eigen notities bewaren')}</ul>
    <h2>Wat moet even wachten?</h2>
    <ul class="kan-lijst">${punt('klok', 'Bestaande verslagen openen')}${punt('klok', 'Een nieuw verslag laten maken')}</ul>
    <p>Je hoeft niet opnieuw te koppelen.</p>
  </aside>`);
  const raster = el('<div class="offline-in"></div>');
  raster.append(hoofd, zij);
  host.replaceChildren(kop, raster);
  luisterNaarR(ctx, host);
  if (sectie && wacht.items.length) volgWachtrij(ctx, host, sectie, wacht.items, OFFLINE_WACHTRIJ_MS);
}

// ---- the workday --------------------------------------------------------------

const lijstVan = (a) => (Array.isArray(a) ? a : Array.isArray(a?.items) ? a.items : []);

// Once a recording is sent, the workday fetches its conversations again, so
// the sent one is listed without the user going away and back. A redraw that
// would take the focus from under the user waits for the next send or visit.
function volgVerzonden(ctx, host, begin) {
  let huidig = begin;
  let bezig = false;
  const weg = opVerzonden(async () => {
    if (!ctx.actueel() || !host.isConnected) { weg(); return; }
    if (bezig) return;
    bezig = true;
    try {
      const lijst = lijstVan(await api.get('/api/v1/conversations'));
      if (!ctx.actueel() || !host.isConnected) { weg(); return; }
      const actief = globalThis.document.activeElement;
      if (dialoogOpen() || vergrendeld() || menuOpen() || huidig.some((d) => d.contains(actief))) return;
      const nieuw = gesprekDelen(lijst, ctx);
      const eerste = huidig.find((d) => d.isConnected);
      if (!eerste) return;
      eerste.before(...nieuw);
      for (const d of huidig) d.remove();
      huidig = nieuw;
    } catch { /* the list stays as it was */ } finally {
      bezig = false;
    }
  });
}

function groepeer(lijst) {
  const g = { nakijken: [], gemaakt: [], mislukt: [], goedgekeurd: 0 };
  for (const c of lijst) {
    if (c?.status === 'te_reviewen') g.nakijken.push(c);
    else if (WORDT_GEMAAKT.has(c?.status)) g.gemaakt.push(c);
    else if (c?.status === 'mislukt') g.mislukt.push(c);
    else if (c?.status === 'goedgekeurd') g.goedgekeurd += 1;
  }
  return g;
}

function rijen(lijst, actieTekst, ctx) {
  const ul = el('<ul class="lijst"></ul>');
  for (const c of lijst) ul.append(gesprekRij(c, { actieTekst, onOpen: (id) => ctx.openGesprek(id) }));
  return ul;
}

function afgerondBlok(aantal, ctx) {
  const tekst = aantal === 0
    ? 'Goedgekeurde verslagen vind je straks bij Gesprekken.'
    : `Je ${aantal === 1 ? 'goedgekeurde verslag vind' : 'goedgekeurde verslagen vind'} je bij Gesprekken.`;
  const blok = el(`<section class="vlak afgerond-blok"><h2>Eerder afgeronde verslagen</h2><p>${escapeHtml(tekst)}</p>
    <a class="link-knop" href="#/gesprekken">Gesprekken openen ${icon('pijl')}</a></section>`);
  blok.querySelector('a').addEventListener('click', (e) => { e.preventDefault(); ctx.ga('gesprekken'); });
  return blok;
}

// The conversations part of the workday, drawn again on its own when a
// recording this device sent has reached the Dorv.
function gesprekDelen(lijst, ctx) {
  const groep = groepeer(lijst);
  const delen = [];
  if (lijst.length === 0) {
    const begin = knop(`${icon('microfoon')}Begin je eerste gesprek`, 'knop primair');
    begin.addEventListener('click', () => ctx.ga('voorbereiden'));
    delen.push(leegToestand({
      titel: 'Begin je eerste gesprek',
      tekst: 'Bereid het gesprek voor, neem op en kijk daarna het concept na. Het verslag wordt op jullie eigen Dorv gemaakt.',
      icoon: 'microfoon',
      uitnodiging: true,
      actie: begin,
    }));
  } else {
    if (groep.nakijken.length) {
      const s = el('<section class="sectie"></section>');
      s.append(sectieKop('Nog nakijken', { teller: groep.nakijken.length }), rijen(groep.nakijken, 'Nakijken', ctx));
      delen.push(s);
    }
    if (groep.gemaakt.length || groep.mislukt.length) {
      const s = el('<section class="sectie"></section>');
      s.append(sectieKop('Wordt voor je gemaakt'), rijen([...groep.gemaakt, ...groep.mislukt], 'Bekijken', ctx));
      delen.push(s);
    }
    if (!groep.nakijken.length && !groep.gemaakt.length && !groep.mislukt.length) {
      delen.push(leegToestand({
        titel: 'Alles is nagekeken',
        tekst: 'Er wacht nu niets op je. Start een nieuw gesprek of kijk eerder werk terug bij Gesprekken.',
        icoon: 'check',
      }));
    }
    delen.push(afgerondBlok(groep.goedgekeurd, ctx));
  }
  return delen;
}

export async function werkdag(host, ctx) {
  if (ctx.opnameLoopt()) { await ctx.ga('opname'); return; }
  let antwoord;
  try {
    antwoord = await api.get('/api/v1/conversations');
  } catch (e) {
    if (ctx.native && isNetwerkFout(e)) { await offlineScherm(host, ctx); return; }
    throw e;
  }
  if (!ctx.actueel()) return;
  if (ctx.native && verbindingsStatus() === 'niet_verbonden') { await offlineScherm(host, ctx); return; }
  const lijst = lijstVan(antwoord);

  const [kaart, wacht, herstel] = await Promise.all([
    nieuwKaart(ctx).catch(() => null),
    ctx.native ? wachtendeLijst() : Promise.resolve({ items: [] }),
    ctx.native ? Promise.resolve(null) : herstelBalk(ctx).catch(() => null),
  ]);
  if (!ctx.actueel()) return;

  const nieuw = knop(`${icon('microfoon')}Nieuw gesprek`, 'knop primair');
  nieuw.addEventListener('click', () => ctx.ga('voorbereiden'));
  const naam = voornaam(ctx.me);
  const delen = [paginaKop({
    etiket: fmtDatumEtiket(new Date()),
    titel: 'Mijn werkdag',
    sub: naam ? `Fijn dat je er bent, ${naam}.` : '',
    acties: [nieuw],
  })];
  if (kaart) delen.push(kaart);
  if (herstel) delen.push(herstel);
  const wachtEl = ctx.native ? wachtSectie(ctx, wacht) : null;
  if (wachtEl) delen.push(wachtEl);

  const lijstDelen = gesprekDelen(lijst, ctx);
  delen.push(...lijstDelen);
  delen.push(el(`<p class="voet-belofte werkdag-voet">${icon('schild')}<span>${ctx.native
    ? 'Verwerking op jullie eigen Dorv' : 'Verwerking op jullie eigen Dorv — via het praktijknetwerk'}</span></p>`));
  host.replaceChildren(...delen);
  luisterNaarR(ctx, host);
  if (ctx.native && wachtEl && wacht.items.length) volgWachtrij(ctx, host, wachtEl, wacht.items);
  if (ctx.native) volgVerzonden(ctx, host, lijstDelen);
}
