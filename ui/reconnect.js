// The screen a paired device shows while the Dorv does not answer, and the
// bare frame it and the pairing screen are shown in.
import { invoke, isNative, signOut, verbinding, transport } from './api.js';
import { escapeHtml } from './ui.js';
import { icon } from './icons.js';
import { el } from './components/dom.js';
import { toast } from './components/toast.js';
import { bevestig, dialoogOpen } from './components/dialog.js';
import { nietVerbondenToestand } from './components/state-view.js';
import { ONTKOPPEL_VRAAG, st } from './app-state.js';
import { boot } from './app.js';

export function eenvoudigeLaag(appEl) {
  const laag = el(`<div class="app"><header class="topbalk"><div class="topbalk-in"><span class="woordmerk groen">morquel</span></div></header>
    <main class="inhoud smal" id="main" tabindex="-1"></main></div>`);
  appEl.replaceChildren(laag);
  return laag.querySelector('#main');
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

export function toonHerverbinden(appEl) {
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

