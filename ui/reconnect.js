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

export function eenvoudigeLaag(appEl) {
  const laag = el(`<div class="app"><header class="topbalk"><div class="topbalk-in"><span class="woordmerk groen">morquel</span></div></header>
    <main class="inhoud smal" id="main" tabindex="-1"></main></div>`);
  appEl.replaceChildren(laag);
  return laag.querySelector('#main');
}

function diagRegel(ok, tekst) {
  return el(`<p class="diag-regel">${icon(ok ? 'check' : 'waarschuwing')}<span>${escapeHtml(tekst)}</span></p>`);
}

// The diagnosis as lines of [ok, text], asked anew at every attempt.
async function leesDiagnose() {
  const regels = [];
  const schrijf = (ok, tekst) => regels.push([ok, tekst]);
  if (globalThis.navigator?.onLine === false) schrijf(false, 'Dit apparaat heeft geen netwerkverbinding — controleer de wifi.');
  else schrijf(true, 'Dit apparaat heeft netwerk.');
  if (isNative()) {
    const v = await verbinding();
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
  return regels;
}

// The screen's own parts, kept while retries fail.
const scherm = { diag: null, knop: null, uitslag: null, vraag: 0, handmatig: false, bezig: false, boot: null };

// Only the newest answer is drawn, and only a changed diagnosis is written:
// the block is a live region, read out again at every change.
async function vulDiagnose() {
  const blok = scherm.diag;
  scherm.vraag += 1;
  const vraag = scherm.vraag;
  const regels = await leesDiagnose();
  if (!blok?.isConnected || vraag !== scherm.vraag) return;
  const tekst = JSON.stringify(regels);
  if (blok.dataset.regels === tekst) return;
  blok.dataset.regels = tekst;
  blok.replaceChildren(...regels.map(([ok, t]) => diagRegel(ok, t)));
}

// An attempt under way: the button waits for it. It is marked, not disabled:
// a disabled button drops the keyboard focus to the page body, at every
// attempt the timer makes and at the user's own Enter.
function zetBezig(bezig) {
  scherm.bezig = bezig;
  if (!scherm.knop) return;
  if (bezig) scherm.knop.setAttribute('aria-disabled', 'true');
  else scherm.knop.removeAttribute('aria-disabled');
}

function poging(handmatig) {
  scherm.handmatig = handmatig;
  zetBezig(true);
  if (handmatig && scherm.uitslag) scherm.uitslag.replaceChildren();
  return scherm.boot();
}

// Tries again in 10 s; an open dialog (the unpair question) is never pulled
// from under the user.
function planHerverbinden() {
  clearTimeout(st.herverbindTimer);
  st.herverbindTimer = setTimeout(() => {
    if (dialoogOpen()) planHerverbinden();
    else poging(false);
  }, 10000);
}

// `boot` is the boot that showed this screen: an attempt runs it again.
export function toonHerverbinden(appEl, boot) {
  scherm.boot = boot;
  // A retry that fails again keeps the screen as it is: what is open or has
  // the focus stays so; only a boot that succeeds replaces it.
  if (st.herverbindScherm?.isConnected) {
    zetBezig(false);
    if (scherm.handmatig && scherm.uitslag) {
      scherm.uitslag.replaceChildren(diagRegel(false, 'Opnieuw verbinden lukte niet — de Dorv reageert nog niet. Morquel blijft het vanzelf proberen.'));
    }
    scherm.handmatig = false;
    vulDiagnose();
    planHerverbinden();
    return;
  }
  const main = eenvoudigeLaag(appEl);
  st.herverbindScherm = main;
  main.append(nietVerbondenToestand({
    tekst: isNative()
      ? 'Dit apparaat is gekoppeld, maar de Dorv is nu niet bereikbaar — in de praktijk niet en op afstand niet. Morquel probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.'
      : 'Dit apparaat is gekoppeld, maar de Dorv is nu niet bereikbaar. Zit je op het netwerk van de praktijk? Morquel probeert het vanzelf opnieuw; je hoeft niet opnieuw te koppelen.',
    herstel: () => { if (!scherm.bezig) poging(true); },
  }));
  scherm.knop = main.querySelector('.toestand .knop');
  scherm.uitslag = el('<div class="herverbind-uitslag" role="status"></div>');
  scherm.knop?.after(scherm.uitslag);
  scherm.handmatig = false;
  scherm.bezig = false;
  scherm.diag = el('<div class="diagnose" aria-live="polite"></div>');
  main.append(scherm.diag);
  vulDiagnose();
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

