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

// The local proxy's answer when the device token is in a keyring it cannot
// open: the Dorv was never asked, so the screen names the keyring.
export function sleutelbosReden(e) {
  if (!isNative() || Number(e?.status) !== 503) return null;
  const reden = e?.data && typeof e.data === 'object' ? e.data.reden : null;
  return reden === 'sleutelbos_vergrendeld' || reden === 'sleutelbos_onbereikbaar' ? reden : null;
}

const SLEUTELBOS_TEKST = {
  sleutelbos_vergrendeld: {
    titel: 'De sleutelbos is vergrendeld',
    tekst: 'Morquel bewaart de sleutel van deze koppeling in de sleutelbos van je computer, en die is nu op slot. '
      + 'Ontgrendel de sleutelbos en kies daarna Opnieuw proberen.',
    hoe: [
      'Vraagt je computer om het wachtwoord van de sleutelbos? Vul dan het wachtwoord in waarmee je op deze computer inlogt.',
      'Geen vraag te zien? Open Wachtwoorden en sleutels, kies de sleutelbos Aanmelding en klik op Ontgrendelen.',
    ],
  },
  sleutelbos_onbereikbaar: {
    titel: 'De sleutelbos antwoordt niet',
    tekst: 'Morquel bewaart de sleutel van deze koppeling in de sleutelbos van je computer, maar de sleutelbos-dienst antwoordt nu niet. '
      + 'Log uit en weer in (of start de computer opnieuw) en kies daarna Opnieuw proberen.',
    hoe: [],
  },
};

// No retry of its own: each attempt may put the system's unlock question on
// the screen, which must come only when the user asks for it. `boot` is the
// boot that showed this screen: the button runs it again.
export function toonSleutelbos(appEl, reden, boot) {
  clearTimeout(st.herverbindTimer);
  st.herverbindTimer = null;
  const t = SLEUTELBOS_TEKST[reden] ?? SLEUTELBOS_TEKST.sleutelbos_vergrendeld;
  const vorig = st.sleutelbosScherm?.isConnected ? st.sleutelbosScherm : null;
  const main = vorig ?? eenvoudigeLaag(appEl);
  st.sleutelbosScherm = main;
  const blok = el(`<div class="toestand" role="status">${icon('slot')}<h2>${escapeHtml(t.titel)}</h2><p>${escapeHtml(t.tekst)}</p></div>`);
  for (const regel of t.hoe) blok.append(el(`<p>${escapeHtml(regel)}</p>`));
  if (vorig) blok.append(el('<p class="herverbind-uitslag">Nog steeds vergrendeld: ontgrendel de sleutelbos en probeer het nog eens.</p>'));
  const knop = el('<button type="button" class="knop">Opnieuw proberen</button>');
  // Marked while its attempt runs, not disabled: a disabled button drops the
  // keyboard focus to the page body.
  knop.addEventListener('click', () => {
    if (knop.getAttribute('aria-disabled') === 'true') return;
    knop.setAttribute('aria-disabled', 'true');
    boot();
  });
  blok.append(knop);
  main.replaceChildren(blok);
  if (vorig) knop.focus();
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

