// Boots the interface: signs the user in with the Dorv, builds the shell for
// the user's role (app-shell.js), hands routing to the router (router.js) and
// guards the page so that a running recording or unsaved work is never lost
// silently. Knows no screen details: each screen is an async function that
// fills the main region.
import { api, auth, initTransport, isNative, bevestigKoppeling } from './api.js';
import { toast } from './components/toast.js';
import { foutToestand, leegToestand } from './components/state-view.js';
import { abonneer, opEvent, openSse, startRoutePoll } from './state/connection.js';
import { startVergrendeling } from './components/lock.js';
import {
  KOPPEL_SCHERM, OPNAME_STAAT, VUIL_TESTEN, doc, isBeheerder, opnameBron, opnameLoopt, routeTabel, st, standaardRoute, vuilTesten, wacht,
} from './app-state.js';
import { hashVan, leesHash, render, vervangHash, werkIndicatorBij } from './router.js';
import { bedraadNative, bouwShell, opDorvEvent, vensterTitel, verbindingsBalk } from './app-shell.js';
import { eenvoudigeLaag, sleutelbosReden, toonHerverbinden, toonSleutelbos } from './reconnect.js';

export {
  MEDEWERKER_ROUTES, BEHEER_ROUTES, KOPPEL_SCHERM, OPNAME_STAAT, VUIL_TESTEN, opnameBron,
} from './app-state.js';
export {
  leesHash, hashVan, zetNavGrendel, ga, render,
} from './router.js';
export { toonUpdateBanner, sneltoetsWeergave } from './app-shell.js';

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
    const reden = sleutelbosReden(e);
    if (reden) toonSleutelbos(appEl, reden, boot);
    else toonHerverbinden(appEl, boot);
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
