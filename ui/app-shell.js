// The shell around the screens: its bars (the update notice, the connection
// bar), and what the Dorv's events and the native events change in it.
import { api, auth, invoke, isNative, onNative, signOut, INGETROKKEN_SLEUTEL } from './api.js';
import { icon } from './icons.js';
import { el } from './components/dom.js';
import { toast, systeemMelding } from './components/toast.js';
import { bevestig, dialoogOpen } from './components/dialog.js';
import { medewerkerShell, beheerShell } from './components/shell.js';
import { zetIngetrokken, verbindingsStatus } from './state/connection.js';
import { vergrendel, vergrendeld } from './components/lock.js';
import { doc, isBeheerder, opnameBron, opnameLoopt, st } from './app-state.js';
import { ga, ontkoppel, render } from './router.js';
import { bedraadUpdateVoortgang, toonUpdateBanner } from './update-banner.js';

// The update notice lives in its own module; the shell shows it.
export { toonUpdateBanner };

export function bouwShell(appEl) {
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

export function verbindingsBalk(status) {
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

export function opDorvEvent(naam, data) {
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

export async function vensterTitel() {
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

export function bedraadNative() {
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
  bedraadUpdateVoortgang();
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
