// Boots the interface, signs the user in with the Dorv, builds the shell for
// the user's role, routes by the location hash and guards navigation so that
// a running recording or unsaved work is never lost silently. Knows no screen
// details: each screen is an async function that fills the main region.
import {
  api, auth, initTransport, invoke, isNative, onNative, signOut, verbinding, bevestigKoppeling, INGETROKKEN_SLEUTEL, transport,
} from './api.js';
import { escapeHtml } from './ui.js';
import { icon } from './icons.js';
import { el } from './components/dom.js';
import { toast, systeemMelding } from './components/toast.js';
import { bevestig, dialoogOpen } from './components/dialog.js';
import { foutToestand, nietVerbondenToestand, leegToestand, skeletStraks, isNetwerkFout } from './components/state-view.js';
import { medewerkerShell, beheerShell } from './components/shell.js';
import { abonneer, opEvent, openSse, sluitSse, startRoutePoll, zetIngetrokken, verbindingsStatus } from './state/connection.js';
import { startVergrendeling, vergrendel, vergrendeld } from './components/lock.js';

// The route tables. A screen slots in by setting `klaar` once its module
// exists; until then its route shows the router's own state view.
export const MEDEWERKER_ROUTES = {
  werkdag: { module: './screens/workday.js', naam: 'werkdag', klaar: true },
  gesprekken: { module: './screens/history.js', naam: 'gesprekken', klaar: true },
  hulp: { module: './screens/help.js', naam: 'hulp', klaar: true },
  instellingen: { module: './screens/settings.js', naam: 'instellingen', klaar: true },
  voorbereiden: { module: './screens/prepare.js', naam: 'voorbereiden', klaar: true },
  opname: { module: './screens/recording.js', naam: 'opnameScherm', klaar: true },
  gesprek: { module: './screens/conversation.js', naam: 'gesprek', klaar: true },
};
export const BEHEER_ROUTES = {
  overzicht: { module: './screens/admin-overview.js', naam: 'beheerOverzicht', klaar: true },
  medewerkers: { module: './screens/admin-employees.js', naam: 'beheerMedewerkers', klaar: true },
  sjablonen: { module: './screens/admin-templates.js', naam: 'beheerSjablonen', klaar: true },
  woordenboek: { module: './screens/admin-dictionary.js', naam: 'beheerWoordenboek', klaar: true },
  bewaarbeleid: { module: './screens/admin-policy.js', naam: 'beheerBewaarbeleid', klaar: true },
  verbinding: { module: './screens/admin-connection.js', naam: 'beheerVerbinding', klaar: true },
  activiteiten: { module: './screens/admin-audit.js', naam: 'beheerActiviteiten', klaar: true },
  hulp: { module: './screens/help.js', naam: 'hulp', klaar: true },
};
// The pairing screen and the modules whose state the shell reads.
export const KOPPEL_SCHERM = { module: './screens/pairing.js', naam: 'koppelen', klaar: true };
export const OPNAME_STAAT = { module: './state/recording.js', klaar: true };
export const VUIL_TESTEN = [
  { module: './state/notes.js', naam: 'notitiesVuil', klaar: true },
  { module: './state/review.js', naam: 'reviewVuil', klaar: true },
  { module: './screens/admin-templates.js', naam: 'sjabloonVuil', klaar: true },
];

// The recording state as the shell sees it; the recording module replaces
// these once it is loaded.
export const opnameBron = {
  opnameLoopt: () => false,
  opnameActief: () => false,
  opnameToestand: () => ({ toestand: 'rust' }),
  abonneerOpname: (fn) => { fn({ toestand: 'rust' }); return () => {}; },
  hervatNaHerlaad: async () => false,
  stopOpname: async () => null,
};
const vuilTesten = [];

const RONDT_OPNAME_AF = 'Rond eerst de opname af — daarna kun je verder.';
const ONTKOPPEL_VRAAG = 'Dit apparaat ontkoppelen? Je verslagen blijven op de Dorv staan. Om opnieuw te koppelen heb je een nieuw koppelbericht van je beheerder nodig.';
const NIET_KLAAR = { titel: 'Nog niet beschikbaar', tekst: 'Dit scherm zit nog niet in deze versie van Morquel. Je gegevens op de Dorv zijn niet aangeraakt.' };

const st = {
  me: null,
  shell: null,
  seq: 0,
  route: null,
  gesprekId: null,
  herkomst: 'werkdag',
  sneltoets: null,
  sneltoetsVraag: null,
  navGrendel: null,
  vraagOpen: false,
  opties: {},
  updateInfo: null,
  balk: null,
  vorigeStatus: undefined,
  herverbindTimer: null,
  herverbindScherm: null,
  nativeBedraad: false,
  modulesGeladen: false,
  opnameScherm: false,
};

const doc = () => globalThis.document;
const wacht = (ms) => new Promise((r) => setTimeout(r, ms));
const isBeheerder = () => st.me?.role === 'beheerder';
const standaardRoute = () => (isBeheerder() ? 'overzicht' : 'werkdag');
const routeTabel = () => (isBeheerder() ? BEHEER_ROUTES : MEDEWERKER_ROUTES);

function opnameLoopt() {
  try { return !!opnameBron.opnameLoopt(); } catch { return false; }
}

async function laadModules() {
  if (st.modulesGeladen) return;
  st.modulesGeladen = true;
  // Asked for all at once, taken in their order: the first screen waits for
  // the slowest module only, not for the sum of them.
  const [opname, ...vuil] = await Promise.allSettled([
    OPNAME_STAAT.klaar ? import(OPNAME_STAAT.module) : null,
    ...VUIL_TESTEN.map((t) => (t.klaar ? import(t.module) : null)),
  ]);
  if (OPNAME_STAAT.klaar) {
    if (opname.status === 'fulfilled') {
      const m = opname.value;
      for (const k of Object.keys(opnameBron)) if (typeof m[k] === 'function') opnameBron[k] = m[k];
    } else console.error('Opnamestatus niet geladen:', opname.reason);
  }
  VUIL_TESTEN.forEach((t, i) => {
    if (!t.klaar) return;
    if (vuil[i].status === 'fulfilled') {
      const m = vuil[i].value;
      if (typeof m[t.naam] === 'function') vuilTesten.push(m[t.naam]);
    } else console.error(`${t.naam} niet geladen:`, vuil[i].reason);
  });
  try { opnameBron.abonneerOpname(() => werkIndicatorBij()); } catch { /* no indicator */ }
}

// ---- hash ---------------------------------------------------------------------

export function leesHash() {
  const h = String(globalThis.location?.hash ?? '').replace(/^#/, '').replace(/^\//, '');
  if (h === 'verbinding' && isBeheerder()) {
    vervangHash('#/beheer/verbinding');
    return { route: 'verbinding' };
  }
  const delen = h.split('/').filter(Boolean);
  if (delen[0] === 'beheer') return { route: delen[1] || 'overzicht' };
  if (delen[0] === 'gesprek' && /^[0-9]+$/.test(delen[1] ?? '')) return { route: 'gesprek', id: delen[1] };
  if (delen[0] === 'gesprek') return { route: '' };
  return { route: delen[0] || '' };
}

export function hashVan(route, id) {
  if (route === 'gesprek') return `#/gesprek/${id}`;
  return isBeheerder() ? `#/beheer/${route}` : `#/${route}`;
}

function vervangHash(hash) {
  globalThis.history.replaceState(globalThis.history.state, '', hash);
}

function zetHashTerug() {
  if (st.route) vervangHash(hashVan(st.route, st.gesprekId));
}

// ---- navigation ---------------------------------------------------------------

export function zetNavGrendel(fn) {
  st.navGrendel = typeof fn === 'function' ? fn : null;
}

async function vraagGrendel() {
  if (!st.navGrendel) return true;
  // One question at a time: a second navigation meanwhile is ignored.
  if (st.vraagOpen) return false;
  st.vraagOpen = true;
  try {
    return !!(await st.navGrendel());
  } catch (e) {
    console.error('Navigatiegrendel faalde:', e);
    return false;
  } finally {
    st.vraagOpen = false;
  }
}

export async function ga(route, opties = {}) {
  if (opnameLoopt() && route !== 'opname') {
    toast(RONDT_OPNAME_AF);
    return false;
  }
  if (!(await vraagGrendel())) return false;
  st.navGrendel = null;
  st.opties = opties || {};
  const doel = hashVan(route, opties?.id);
  if (doel === globalThis.location.hash) await render();
  else globalThis.location.hash = doel;
  return true;
}

function openGesprek(id) {
  st.herkomst = st.route && st.route !== 'gesprek' ? st.route : 'werkdag';
  return ga('gesprek', { id });
}

function zetOrganisatie(naam) {
  if (st.me) st.me.organisatie = naam ? String(naam) : '';
  st.shell?.zetOrganisatie?.(st.me?.organisatie ?? '');
}

function werkIndicatorBij() {
  let toestand = 'rust';
  try { toestand = opnameBron.opnameToestand()?.toestand ?? 'rust'; } catch { /* rust */ }
  const aan = st.opnameScherm || toestand === 'opnemen' || toestand === 'gepauzeerd';
  st.shell?.zetOpname?.(aan, toestand === 'gepauzeerd');
}

function nietKlaarScherm(main) {
  main.append(leegToestand({ ...NIET_KLAAR, icoon: 'info' }));
}

async function schermVoor(ingang) {
  if (typeof ingang?.scherm === 'function') return ingang.scherm;
  if (!ingang?.klaar) return nietKlaarScherm;
  const m = await import(ingang.module);
  if (typeof m[ingang.naam] !== 'function') throw new Error(`Scherm ${ingang.naam} ontbreekt`);
  return m[ingang.naam];
}

function maakCtx(seq) {
  const opties = st.opties;
  st.opties = {};
  return {
    me: st.me,
    ga,
    openGesprek,
    actueel: () => st.seq === seq,
    herkomst: st.herkomst,
    organisatie: st.me?.organisatie ?? '',
    sneltoets: st.sneltoets,
    opties,
    herlaad: () => render(),
    zetNavGrendel,
    opnameLoopt,
    native: isNative(),
    zetOrganisatie,
    ontkoppel,
  };
}

export async function render() {
  if (!st.me || !st.shell) return;
  let doel = leesHash();
  // The screen is never replaced during a recording, also not by "back".
  if (opnameLoopt() && doel.route !== 'opname') {
    if (st.route === 'opname') {
      zetHashTerug();
      toast(RONDT_OPNAME_AF);
      return;
    }
    vervangHash(hashVan('opname'));
    doel = { route: 'opname' };
  }
  if (st.navGrendel) {
    if (!(await vraagGrendel())) { zetHashTerug(); return; }
    st.navGrendel = null;
  }
  const tabel = routeTabel();
  let { route } = doel;
  let id = doel.id ?? null;
  if (route === 'gesprek' && isBeheerder()) {
    route = 'overzicht';
    id = null;
    vervangHash(hashVan(route));
  } else if (!Object.prototype.hasOwnProperty.call(tabel, route) || (route === 'gesprek' && !id)) {
    route = standaardRoute();
    id = null;
    vervangHash(hashVan(route));
  }
  if (hashVan(route, id) !== globalThis.location.hash) vervangHash(hashVan(route, id));
  st.seq += 1;
  const seq = st.seq;
  st.route = route;
  st.gesprekId = id;
  st.shell.markeer(route === 'gesprek' ? st.herkomst : route);
  const main = st.shell.querySelector('#main');
  main.className = `inhoud${route === 'gesprek' ? ' gesprek-inhoud' : route === 'opname' ? ' opname-inhoud' : ''}`;
  main.dataset.route = route;
  st.opnameScherm = route === 'opname';
  werkIndicatorBij();
  main.replaceChildren();
  const skelet = skeletStraks(main, () => st.seq === seq);
  const ctx = maakCtx(seq);
  try {
    const scherm = await schermVoor(tabel[route]);
    if (route === 'gesprek') await scherm(main, ctx, id);
    else await scherm(main, ctx);
  } catch (e) {
    if (st.seq === seq) {
      console.error('Scherm faalde:', e);
      main.replaceChildren(isNetwerkFout(e)
        ? nietVerbondenToestand({ herstel: () => render() })
        : foutToestand({ titel: 'Dit scherm kon niet worden geladen', fout: e, behouden: 'Je gegevens op de Dorv zijn niet aangeraakt.', herstel: () => render() }));
    }
  } finally {
    clearTimeout(skelet);
    const actief = doc().activeElement;
    if (st.seq === seq && actief?.tagName === 'A') main.focus({ preventScroll: true });
  }
}

// ---- shell --------------------------------------------------------------------

async function ontkoppel() {
  if (opnameLoopt()) { toast('Rond eerst de opname af.'); return; }
  if (!(await vraagGrendel())) return;
  const ja = await bevestig(ONTKOPPEL_VRAAG, { titel: 'Apparaat ontkoppelen', ok: 'Ontkoppelen', gevaar: true });
  if (!ja) return;
  if (await signOut()) {
    sluitSse();
    globalThis.location.reload();
  } else {
    toast('Ontkoppelen is niet gelukt — de koppeling is nog actief. Probeer het opnieuw.', 'fout');
  }
}

function bouwShell(appEl) {
  st.shell?.stop?.();
  const acties = {
    instellingen: () => ga(isBeheerder() ? 'verbinding' : 'instellingen'),
    vergrendel: () => {
      if (opnameLoopt()) { toast('Niet tijdens een opname.'); return; }
      vergrendel();
    },
    ontkoppel: () => ontkoppel(),
  };
  const maak = isBeheerder() ? beheerShell : medewerkerShell;
  const shell = maak({ me: st.me, organisatie: st.me.organisatie, ga, acties });
  appEl.replaceChildren(shell);
  st.shell = shell;
  st.balk = null;
  st.vorigeStatus = undefined;
  toonUpdateBanner();
  verbindingsBalk(verbindingsStatus());
}

// The update notice: shown whenever the shell is built while an announcement
// is known, and at every new announcement.
export function toonUpdateBanner() {
  const balken = st.shell?.querySelector('#balken');
  if (!balken) return;
  balken.querySelector('.update-melding')?.remove();
  const info = st.updateInfo;
  if (!info) return;
  const versie = typeof info.versie === 'string' && info.versie.trim() ? ` (${info.versie.trim()})` : '';
  const melding = el(`<div class="melding rustig update-melding" role="status">${icon('download')}<div>
    <p><strong>Er staat een nieuwe versie van Morquel klaar${escapeHtml(versie)}.</strong> Bijwerken herstart de app; doe dat niet tijdens een opname.</p>
    <div class="knop-rij"><button type="button" class="knop primair klein" data-rol="nu">Nu bijwerken</button><button type="button" class="knop klein" data-rol="later">Later</button></div>
  </div></div>`);
  const nu = melding.querySelector('[data-rol="nu"]');
  nu.addEventListener('click', async () => {
    if (opnameLoopt()) { toast('Niet tijdens een opname.'); return; }
    // A restart drops what is not saved yet (a review, a template): the screen
    // that holds it is asked first, as on any navigation.
    if (!(await vraagGrendel())) return;
    nu.disabled = true;
    nu.innerHTML = '<span class="spinner" aria-hidden="true"></span>Bijwerken…';
    try {
      await invoke('update_installeren', {});
    } catch (e) {
      toast(`Bijwerken lukte niet: ${e?.message ?? e}`, 'fout');
      nu.disabled = false;
      nu.textContent = 'Nu bijwerken';
    }
  });
  melding.querySelector('[data-rol="later"]').addEventListener('click', () => {
    st.updateInfo = null;
    melding.remove();
  });
  balken.prepend(melding);
}

function verbindingsBalk(status) {
  if (!st.shell) return;
  const vorige = st.vorigeStatus;
  st.vorigeStatus = status;
  const wisselt = vorige !== undefined && (vorige === 'niet_verbonden') !== (status === 'niet_verbonden');
  if (isNative() && wisselt && st.route === 'werkdag' && !st.navGrendel && !dialoogOpen() && !vergrendeld()) render();
  const balken = st.shell.querySelector('#balken');
  if (status === 'niet_verbonden') {
    if (st.balk?.isConnected) return;
    const uitleg = isNative()
      ? 'Opnemen kan gewoon; versturen gebeurt vanzelf zodra er weer verbinding is.'
      : 'Laat dit venster open: wat nog niet naar de Dorv is verstuurd, staat alleen hier.';
    st.balk = el(`<div class="melding aandacht" role="status">${icon('verbinding')}<p><strong>Geen verbinding met de Dorv.</strong> ${uitleg}</p></div>`);
    balken?.append(st.balk);
  } else {
    st.balk?.remove();
    st.balk = null;
  }
}

// ---- the Dorv's events and the native events ------------------------------------

function opDorvEvent(naam, data) {
  if (naam !== 'job' || !st.me) return;
  const stil = st.navGrendel || st.vraagOpen || dialoogOpen() || vergrendeld();
  if (!stil) {
    if ((st.route === 'werkdag' && !isBeheerder()) || (st.route === 'overzicht' && isBeheerder())) render();
    else if (st.route === 'gesprek' && data?.conversation_id != null && String(data.conversation_id) === String(st.gesprekId)
      && (data.state === 'klaar' || data.state === 'transcript_klaar')) render();
  }
  if (data?.state === 'klaar' && data?.title && !isBeheerder()) {
    toast(`Je verslag van ${data.title} staat klaar om na te kijken.`);
    systeemMelding('Er staat een verslag voor je klaar om na te kijken.', {
      vraagToestemming: () => bevestig('Wil je voortaan een stille systeemmelding zodra een verslag klaarstaat?', { ok: 'Ja, meld het mij' }),
    });
  }
  vensterTitel();
}

async function vensterTitel() {
  if (!st.me || isBeheerder()) return;
  try {
    const lijst = await api.get('/api/v1/conversations');
    const items = Array.isArray(lijst) ? lijst : Array.isArray(lijst?.items) ? lijst.items : [];
    const n = items.filter((g) => g?.status === 'te_reviewen').length;
    doc().title = n > 0 ? `(${n}) Morquel` : 'Morquel';
  } catch { /* the title stays as it was */ }
}

export function sneltoetsWeergave(tekst) {
  if (typeof tekst !== 'string' || !tekst.trim()) return null;
  const mac = /mac/i.test(String(globalThis.navigator?.platform ?? ''));
  const delen = tekst.split('+').map((d) => {
    if (d === 'CmdOrCtrl') return mac ? '⌘' : 'Ctrl';
    if (d === 'Shift') return mac ? '⇧' : 'Shift';
    if (d === 'Alt') return mac ? '⌥' : 'Alt';
    return d;
  });
  return delen.join(mac ? '' : '+');
}

function bedraadNative() {
  if (st.nativeBedraad || !isNative()) return;
  st.nativeBedraad = true;
  onNative('morquel://pairing-revoked', async () => {
    zetIngetrokken();
    try { globalThis.sessionStorage?.setItem(INGETROKKEN_SLEUTEL, '1'); } catch { /* storage refused */ }
    toast('De koppeling is ingetrokken door de beheerder — koppel dit apparaat opnieuw.', 'fout');
    if (await signOut()) globalThis.location.reload();
  });
  onNative('morquel://update-beschikbaar', (payload) => {
    st.updateInfo = payload && typeof payload === 'object' ? payload : {};
    toonUpdateBanner();
  });
  onNative('morquel://recovered-recordings', (payload) => {
    const n = Number(payload);
    if (n) toast(`${n} opname(s) hersteld na een herstart — ze worden vanzelf verstuurd.`);
  });
  onNative('morquel://toggle-recording', () => {
    if (!auth.paired || vergrendeld()) return;
    if (opnameBron.opnameActief()) {
      // The same confirmation path as the finish button.
      const knop = doc().querySelector('.afrond-knop');
      if (knop) knop.click();
      else opnameBron.stopOpname();
    } else if (!opnameLoopt()) {
      ga('voorbereiden');
    }
  });
  st.sneltoetsVraag = invoke('toggle_shortcut', {})
    .then((a) => { st.sneltoets = sneltoetsWeergave(a); })
    .catch(() => { st.sneltoets = null; });
}

// ---- boot ---------------------------------------------------------------------

function eenvoudigeLaag(appEl) {
  const laag = el(`<div class="app"><header class="topbalk"><div class="topbalk-in"><span class="woordmerk groen">morquel</span></div></header>
    <main class="inhoud smal" id="main" tabindex="-1"></main></div>`);
  appEl.replaceChildren(laag);
  return laag.querySelector('#main');
}

async function toonKoppelen(appEl) {
  if (KOPPEL_SCHERM.klaar) {
    const m = await import(KOPPEL_SCHERM.module);
    await m[KOPPEL_SCHERM.naam](appEl, { naBoot: boot });
    return;
  }
  eenvoudigeLaag(appEl).append(leegToestand({
    titel: 'Dit apparaat is nog niet gekoppeld',
    tekst: 'Het koppelscherm zit nog niet in deze versie van Morquel. Vraag je beheerder om hulp.',
    icoon: 'link',
  }));
}

function diagRegel(ok, tekst) {
  return el(`<p class="diag-regel">${icon(ok ? 'check' : 'waarschuwing')}<span>${escapeHtml(tekst)}</span></p>`);
}

async function vulDiagnose(blok) {
  const schrijf = (ok, tekst) => { if (blok.isConnected) blok.append(diagRegel(ok, tekst)); };
  if (globalThis.navigator?.onLine === false) schrijf(false, 'Dit apparaat heeft geen netwerkverbinding — controleer de wifi.');
  else schrijf(true, 'Dit apparaat heeft netwerk.');
  if (isNative()) {
    const v = await verbinding();
    if (!blok.isConnected) return;
    if (v?.verbonden) schrijf(true, 'De Dorv reageert weer — je bent zo terug.');
    else schrijf(false, 'De Dorv reageert niet (in de praktijk én op afstand geprobeerd). Staat de Dorv-Mac aan? Kijk naar het Morquel-icoon in de menubalk van die Mac.');
    let n = 0;
    try { const lijst = await invoke('list_pending', {}); n = Array.isArray(lijst) ? lijst.length : 0; } catch { n = 0; }
    if (n === 1) schrijf(true, '1 opname staat hier veilig versleuteld opgeslagen en wordt vanzelf verstuurd zodra de Dorv terug is.');
    else if (n > 1) schrijf(true, `${n} opnames staan hier veilig versleuteld opgeslagen en worden vanzelf verstuurd zodra de Dorv terug is.`);
  } else {
    let ok = false;
    try {
      const res = await transport('/health', { token: false, versie: false, bij401: 'geef', cache: 'no-store' });
      ok = res.status >= 200 && res.status <= 299;
    } catch { ok = false; }
    schrijf(ok, ok ? 'De Dorv reageert weer — je bent zo terug.' : 'De Dorv reageert niet. Staat de Dorv-Mac aan? Kijk naar het Morquel-icoon in de menubalk van die Mac.');
  }
}

// Tries again in 10 s; an open dialog (the unpair question) is never pulled
// from under the user.
function planHerverbinden() {
  clearTimeout(st.herverbindTimer);
  st.herverbindTimer = setTimeout(() => {
    if (dialoogOpen()) planHerverbinden();
    else boot();
  }, 10000);
}

function toonHerverbinden(appEl) {
  // A retry that fails again keeps the screen as it is: what is open or has
  // the focus stays so; only a boot that succeeds replaces it.
  if (st.herverbindScherm?.isConnected) { planHerverbinden(); return; }
  const main = eenvoudigeLaag(appEl);
  st.herverbindScherm = main;
  main.append(nietVerbondenToestand({
    tekst: isNative()
      ? 'Dit apparaat is gekoppeld, maar de Dorv is nu niet bereikbaar — in de praktijk niet en op afstand niet. Morquel probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.'
      : 'Dit apparaat is gekoppeld, maar de Dorv is nu niet bereikbaar. Zit je op het netwerk van de praktijk? Morquel probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.',
    herstel: () => boot(),
  }));
  const diag = el('<div class="diagnose" aria-live="polite"></div>');
  main.append(diag);
  vulDiagnose(diag);
  const geavanceerd = el(`<details class="instelling-details"><summary>Geavanceerd ${icon('chevron')}</summary>
    <p>Alleen nodig als dit apparaat bij een andere organisatie hoort of je een nieuw koppelbericht hebt gekregen. Bij een storing hoef je niet te ontkoppelen.</p>
    <button type="button" class="knop gevaar">Dit apparaat ontkoppelen</button></details>`);
  geavanceerd.querySelector('button').addEventListener('click', async () => {
    const ja = await bevestig(ONTKOPPEL_VRAAG, { titel: 'Apparaat ontkoppelen', ok: 'Ontkoppelen', gevaar: true });
    if (!ja) return;
    if (await signOut()) {
      clearTimeout(st.herverbindTimer);
      st.herverbindTimer = null;
      globalThis.location.reload();
    } else {
      toast('Ontkoppelen is niet gelukt — probeer het opnieuw.', 'fout');
    }
  });
  main.append(geavanceerd);
  planHerverbinden();
}

function toonStartFout(appEl, e) {
  console.error('Morquel kon niet starten:', e);
  eenvoudigeLaag(appEl).append(foutToestand({
    titel: 'Morquel kon niet starten', fout: e, herstel: () => globalThis.location.reload(), herstelTekst: 'Opnieuw laden',
  }));
}

export async function boot() {
  clearTimeout(st.herverbindTimer);
  st.herverbindTimer = null;
  const appEl = doc().getElementById('app');
  // The state modules load while the bridge says whether this device is paired.
  const modules = laadModules();
  await initTransport();
  // Unpaired, the pairing screen comes next: fetched beside the state modules
  // (its own import below then finds it loaded, or meets the same failure).
  if (!auth.paired && KOPPEL_SCHERM.klaar) import(KOPPEL_SCHERM.module).catch(() => {});
  await modules;
  bedraadNative();
  if (!auth.paired) {
    await toonKoppelen(appEl);
    return;
  }
  let me;
  try {
    me = await api.get('/api/v1/me');
    if (!me || typeof me !== 'object') throw new Error('Onverwacht antwoord van de Dorv');
  } catch (e) {
    if (String(e?.message ?? '').includes('Koppeling verbroken')) return;
    toonHerverbinden(appEl);
    return;
  }
  bevestigKoppeling();
  try {
    await Promise.race([st.sneltoetsVraag ?? Promise.resolve(), wacht(1500)]);
    const organisatie = typeof me.organisatie === 'string' ? me.organisatie : typeof me.organisation === 'string' ? me.organisation : '';
    st.me = { ...me, organisatie };
    bouwShell(appEl);
    const h = leesHash();
    const bekend = Object.prototype.hasOwnProperty.call(routeTabel(), h.route) && (h.route !== 'gesprek' || h.id);
    if (!bekend) vervangHash(hashVan(standaardRoute()));
    startVergrendeling({
      me: st.me,
      app: appEl,
      organisatie,
      opnameLoopt,
      naOntgrendelen: () => { if (!st.navGrendel && !opnameLoopt()) render(); },
    });
    if (!isBeheerder() && isNative() && await opnameBron.hervatNaHerlaad().catch(() => false)) vervangHash(hashVan('opname'));
    await render();
    openSse();
    startRoutePoll();
    vensterTitel();
    if (st.me.pin_required && !st.me.heeft_pin) {
      toast(isBeheerder()
        ? 'Jullie organisatie vraagt om een pincode. Stel er een in voor jezelf via Medewerkers › Pincode.'
        : 'Jullie organisatie vraagt om een pincode. Stel er een in via Instellingen › Vergrendeling.');
    }
  } catch (e) {
    toonStartFout(appEl, e);
  }
}

// ---- page-level guards ---------------------------------------------------------

function heeftOnbewaardWerk() {
  if (opnameLoopt()) return true;
  return vuilTesten.some((t) => { try { return !!t(); } catch { return false; } });
}

function bewaakPagina() {
  const win = globalThis.window;
  win.addEventListener('hashchange', () => render());
  win.addEventListener('beforeunload', (e) => {
    // Inside the app everything is already on disk.
    if (isNative() || !heeftOnbewaardWerk()) return;
    e.preventDefault();
    e.returnValue = '';
  });
  // The webview must never reload the interface and lose a draft.
  doc().addEventListener('keydown', (e) => {
    if (!isNative()) return;
    const herlaad = e.key === 'F5' || ((e.ctrlKey || e.metaKey) && !e.altKey && (e.key === 'r' || e.key === 'R'));
    if (herlaad) { e.preventDefault(); e.stopPropagation(); }
  }, true);
  doc().addEventListener('contextmenu', (e) => {
    if (!isNative()) return;
    const t = e.target;
    if (t?.closest?.('input, textarea, [contenteditable=""], [contenteditable="true"]')) return;
    e.preventDefault();
  });
  abonneer((status) => verbindingsBalk(status));
  opEvent(opDorvEvent);
}

if (globalThis.document?.getElementById('app')) {
  bewaakPagina();
  boot();
}
