// Routes by the location hash and guards navigation, so that a running
// recording or unsaved work is never lost silently.
import { isNative, signOut } from './api.js';
import { toast } from './components/toast.js';
import { bevestig } from './components/dialog.js';
import { foutToestand, nietVerbondenToestand, leegToestand, skeletStraks, isNetwerkFout } from './components/state-view.js';
import { sluitSse } from './state/connection.js';
import {
  ONTKOPPEL_VRAAG, RONDT_OPNAME_AF, doc, isBeheerder, opnameBron, opnameLoopt, routeTabel, st, standaardRoute,
} from './app-state.js';

const NIET_KLAAR = { titel: 'Nog niet beschikbaar', tekst: 'Dit scherm zit nog niet in deze versie van Morquel. Je gegevens op de Dorv zijn niet aangeraakt.' };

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

export function vervangHash(hash) {
  globalThis.history.replaceState(globalThis.history.state, '', hash);
}

export function zetHashTerug() {
  if (st.route) vervangHash(hashVan(st.route, st.gesprekId));
}

// ---- navigation ---------------------------------------------------------------

export function zetNavGrendel(fn) {
  st.navGrendel = typeof fn === 'function' ? fn : null;
}

export async function vraagGrendel() {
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

export function openGesprek(id) {
  st.herkomst = st.route && st.route !== 'gesprek' ? st.route : 'werkdag';
  return ga('gesprek', { id });
}

export function zetOrganisatie(naam) {
  if (st.me) st.me.organisatie = naam ? String(naam) : '';
  st.shell?.zetOrganisatie?.(st.me?.organisatie ?? '');
}

export function werkIndicatorBij() {
  let toestand = 'rust';
  try { toestand = opnameBron.opnameToestand()?.toestand ?? 'rust'; } catch { /* rust */ }
  // "Opname loopt" only while sound is recorded or paused. On the recording
  // screen the shell stays quiet while the recording starts or is finished
  // too; a stop that ended it ("mislukt", saved, received) lets go.
  const meldt = toestand === 'opnemen' || toestand === 'gepauzeerd';
  const aan = meldt || (st.opnameScherm && opnameLoopt());
  st.shell?.zetOpname?.(aan, toestand === 'gepauzeerd', meldt);
}

export function nietKlaarScherm(main) {
  main.append(leegToestand({ ...NIET_KLAAR, icoon: 'info' }));
}

export async function schermVoor(ingang) {
  if (typeof ingang?.scherm === 'function') return ingang.scherm;
  if (!ingang?.klaar) return nietKlaarScherm;
  const m = await import(ingang.module);
  if (typeof m[ingang.naam] !== 'function') throw new Error(`Scherm ${ingang.naam} ontbreekt`);
  return m[ingang.naam];
}

export function maakCtx(seq) {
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

export async function ontkoppel() {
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
