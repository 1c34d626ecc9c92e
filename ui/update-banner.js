// The update notice in the shell's bar area: the announcement with its release
// notes, "Nu bijwerken" with the download's progress and a way to stop it, and
// what went wrong, which stays until it is read and closed.
import { invoke, onNative } from './api.js';
import { escapeHtml } from './ui.js';
import { icon } from './icons.js';
import { el } from './components/dom.js';
import { toast } from './components/toast.js';
import { opnameLoopt, st } from './app-state.js';
import { vraagGrendel } from './router.js';

export const AFGEBROKEN = 'Het downloaden van de update is afgebroken.';

// What "Nu bijwerken" is doing: null, or {fase: 'starten' | 'downloaden' |
// 'installeren', ontvangen, totaal}; and the last outcome to show:
// null or {tekst, fout}.
const road = { bezig: null, uitkomst: null };

// "12,3 MB": one decimal, a decimal comma.
export function megabytes(bytes) {
  const tienden = Math.round((Number(bytes) || 0) / 100000);
  return `${Math.floor(tienden / 10)},${tienden % 10} MB`;
}

// The progress line under the notice, for the state `bezig`.
export function voortgangTekst(bezig) {
  if (!bezig) return '';
  if (bezig.fase === 'installeren') return 'Installeren… Morquel herstart zo.';
  const totaal = Number(bezig.totaal) || 0;
  const ontvangen = Number(bezig.ontvangen) || 0;
  if (bezig.fase !== 'downloaden' || (!totaal && !ontvangen)) return 'De update wordt opgehaald bij de Dorv…';
  if (!totaal) return `Downloaden… ${megabytes(ontvangen)} binnen`;
  const procent = Math.min(100, Math.floor((ontvangen * 100) / totaal));
  return `Downloaden… ${megabytes(ontvangen)} van ${megabytes(totaal)} (${procent}%)`;
}

export function toonUpdateBanner() {
  const balken = st.shell?.querySelector('#balken');
  if (!balken) return;
  balken.querySelector('.update-melding')?.remove();
  const info = st.updateInfo;
  if (!info) return;
  const versie = typeof info.versie === 'string' && info.versie.trim() ? ` (${info.versie.trim()})` : '';
  const notities = typeof info.notities === 'string' ? info.notities.trim() : '';
  const melding = el(`<div class="melding rustig update-melding" role="region" aria-label="Nieuwe versie van Morquel">${icon('download')}<div class="update-inhoud">
    <p><strong>Er staat een nieuwe versie van Morquel klaar${escapeHtml(versie)}.</strong> Bijwerken herstart de app; doe dat niet tijdens een opname.</p>
    ${notities ? `<div class="update-notities"><p class="update-notities-kop">Wat is er nieuw</p><p class="update-notities-tekst">${escapeHtml(notities)}</p></div>` : ''}
    <div class="update-voortgang" role="status" hidden><progress max="100" aria-label="Download van de update"></progress><p class="update-voortgang-tekst"></p></div>
    <div class="update-uitkomst" hidden><p class="update-uitkomst-tekst"></p><button type="button" class="knop klein" data-rol="sluit-uitkomst">Melding sluiten</button></div>
    <div class="knop-rij"><button type="button" class="knop primair klein" data-rol="nu">Nu bijwerken</button><button type="button" class="knop klein" data-rol="afbreken" hidden>Download afbreken</button><button type="button" class="knop klein" data-rol="later">Later</button></div>
  </div></div>`);
  melding.querySelector('[data-rol="nu"]').addEventListener('click', () => werkBij());
  melding.querySelector('[data-rol="afbreken"]').addEventListener('click', async (e) => {
    e.currentTarget.disabled = true;
    try { await invoke('update_afbreken', {}); } catch { /* the download ends by itself */ }
  });
  melding.querySelector('[data-rol="sluit-uitkomst"]').addEventListener('click', () => {
    road.uitkomst = null;
    teken();
  });
  melding.querySelector('[data-rol="later"]').addEventListener('click', () => {
    st.updateInfo = null;
    road.uitkomst = null;
    melding.remove();
  });
  balken.prepend(melding);
  teken();
}

// Brings the shown notice in line with `road`, in place, so that a button
// that has the focus keeps it while the progress moves.
function teken() {
  const melding = st.shell?.querySelector('#balken .update-melding');
  if (!melding) return;
  const { bezig, uitkomst } = road;
  const nu = melding.querySelector('[data-rol="nu"]');
  const bezigTekst = '<span class="spinner" aria-hidden="true"></span>Bijwerken…';
  if (bezig) {
    if (!nu.disabled) {
      nu.disabled = true;
      nu.innerHTML = bezigTekst;
    }
  } else if (nu.disabled || nu.textContent !== 'Nu bijwerken') {
    nu.disabled = false;
    nu.textContent = 'Nu bijwerken';
  }
  const afbreken = melding.querySelector('[data-rol="afbreken"]');
  const kanAfbreken = !!bezig && bezig.fase !== 'installeren';
  afbreken.hidden = !kanAfbreken;
  if (!kanAfbreken) afbreken.disabled = false;
  melding.querySelector('[data-rol="later"]').hidden = !!bezig;

  const voortgang = melding.querySelector('.update-voortgang');
  voortgang.hidden = !bezig;
  const balk = voortgang.querySelector('progress');
  const totaal = Number(bezig?.totaal) || 0;
  if (bezig?.fase === 'installeren') {
    balk.value = 100;
  } else if (totaal) {
    balk.value = Math.min(100, Math.floor(((Number(bezig.ontvangen) || 0) * 100) / totaal));
  } else {
    balk.removeAttribute('value');  // still unknown: the bar shows that it is busy
  }
  const tekst = voortgangTekst(bezig);
  voortgang.querySelector('.update-voortgang-tekst').textContent = tekst;
  // Read out with the bar itself, not only as a number.
  if (tekst) balk.setAttribute('aria-valuetext', tekst);
  else balk.removeAttribute('aria-valuetext');

  const vak = melding.querySelector('.update-uitkomst');
  vak.hidden = !uitkomst;
  vak.classList.toggle('fout', !!uitkomst?.fout);
  vak.setAttribute('role', uitkomst?.fout ? 'alert' : 'status');
  vak.querySelector('.update-uitkomst-tekst').textContent = uitkomst?.tekst ?? '';
}

async function werkBij() {
  if (road.bezig) return;
  if (opnameLoopt()) { toast('Niet tijdens een opname.'); return; }
  // A restart drops what is not saved yet (a review, a template): the screen
  // that holds it is asked first, as on any navigation.
  if (!(await vraagGrendel())) return;
  road.bezig = { fase: 'starten' };
  road.uitkomst = null;
  teken();
  try {
    await invoke('update_installeren', {});
  } catch (e) {
    const tekst = String(e?.message ?? e);
    // Stopped on request: no failure, the notice says so calmly.
    road.uitkomst = tekst === AFGEBROKEN ? { tekst, fout: false } : { tekst: `Bijwerken lukte niet: ${tekst}`, fout: true };
  }
  road.bezig = null;
  teken();
}

// The native side's reports of the road: "morquel://update-voortgang".
export function bedraadUpdateVoortgang() {
  onNative('morquel://update-voortgang', (payload) => {
    if (!road.bezig || !payload || typeof payload !== 'object') return;
    if (payload.fase !== 'downloaden' && payload.fase !== 'installeren') return;
    road.bezig = { fase: payload.fase, ontvangen: payload.ontvangen, totaal: payload.totaal };
    teken();
  });
}
