// The PIN screen lock: a lock against onlookers on a shared device, not a
// second factor. The PIN is checked only by the Dorv; there is no local copy.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';
import { isNetwerkFout } from './state-view.js';
import { zetToastGrendel } from './toast.js';
import { isTab, openBlad, valFocus } from './dialog.js';
import { abonneer, statusTekst } from '../state/connection.js';

export const INACTIVITEIT_MS = 10 * 60 * 1000;
const ACTIVITEIT = ['pointerdown', 'keydown', 'wheel', 'touchstart'];

const st = {};
function beginStaat() {
  Object.assign(st, {
    me: null,
    app: null,
    lockEl: null,
    timer: null,
    opnameLoopt: () => false,
    naOntgrendelen: null,
    organisatie: '',
    luistertOp: null,
    geparkeerd: [],
    stopStatus: null,
  });
}
beginStaat();

export function vergrendeld() {
  return st.lockEl !== null;
}

export function pinVergrendelingActief() {
  return !!(st.me?.pin_required && st.me?.heeft_pin);
}

function opnameLoopt() {
  try { return !!st.opnameLoopt(); } catch { return false; }
}

export function resetInactiviteit() {
  clearTimeout(st.timer);
  st.timer = null;
  if (!pinVergrendelingActief() || st.lockEl) return;
  st.timer = setTimeout(() => {
    st.timer = null;
    // Never during a recording: the counsellor is with the client then.
    if (opnameLoopt()) resetInactiviteit();
    else vergrendel();
  }, INACTIVITEIT_MS);
}

export function zetHeeftPin(v) {
  if (st.me) st.me.heeft_pin = !!v;
  resetInactiviteit();
}

export function startVergrendeling({ me, app, organisatie, opnameLoopt: opname, naOntgrendelen } = {}) {
  st.me = me ?? null;
  st.app = app ?? null;
  st.organisatie = organisatie ?? '';
  if (typeof opname === 'function') st.opnameLoopt = opname;
  if (typeof naOntgrendelen === 'function') st.naOntgrendelen = naOntgrendelen;
  zetToastGrendel(vergrendeld);
  if (!st.me?.pin_required) { clearTimeout(st.timer); st.timer = null; return; }
  const doc = globalThis.document;
  // The boot runs again after a reconnect or pairing: register once per page.
  if (st.luistertOp !== doc) {
    for (const soort of ACTIVITEIT) doc.addEventListener(soort, () => resetInactiviteit(), { passive: true });
    st.luistertOp = doc;
  }
  if (st.me.heeft_pin) vergrendel();
  else resetInactiviteit();
}

function hulpInhoud() {
  return el(`<div class="lock-hulp-inhoud">
    <h2>Pincode vergeten?</h2>
    <p>Je beheerder kan een nieuwe pincode voor je instellen bij <strong>Medewerkers</strong>. Daarna kies je zelf een andere bij Instellingen › Vergrendeling.</p>
    <h3>Let op</h3>
    <p>Na vijf verkeerde pogingen wordt dit apparaat ontkoppeld. Je verslagen op de Dorv blijven bewaard; je hebt dan wel een nieuw koppelbericht nodig.</p>
  </div>`);
}

function toonHulp() {
  openBlad(hulpInhoud(), { titel: 'Pincode vergeten', sluitTekst: 'Terug', klasse: 'lock-hulp' });
}

function verbondenMet() {
  return `Verbonden met ${st.organisatie || 'jullie Dorv'}`;
}

export function vergrendel() {
  if (st.lockEl || !pinVergrendelingActief() || opnameLoopt()) return;
  clearTimeout(st.timer);
  st.timer = null;
  const doc = globalThis.document;
  const voornaam = String(st.me?.name ?? '').trim().split(/\s+/)[0] || '';
  const lock = el(`<div class="lock-scherm" role="dialog" aria-modal="true" aria-labelledby="lock-titel">
    <div class="lock-top"><span class="woordmerk groen">morquel</span>
      <button type="button" class="link-knop" data-rol="hulp">${icon('hulp')}<span>Hulp</span></button></div>
    <div class="lock-midden"><div class="lock-kaart">
      ${icon('slot')}
      <h1 id="lock-titel">Welkom terug${voornaam ? `, ${escapeHtml(voornaam)}` : ''}</h1>
      <p>Vul je pincode in om verder te werken.</p>
      <form novalidate>
        <div class="veld">
          <div class="label-rij"><label for="lock-pin">Pincode</label></div>
          <input id="lock-pin" class="pin-input" type="password" inputmode="numeric" pattern="[0-9]*" autocomplete="off" maxlength="6" aria-describedby="lock-pin-fout">
          <p class="veld-fout" id="lock-pin-fout" role="alert" hidden></p>
        </div>
        <button type="submit" class="knop primair breed">Ontgrendelen ${icon('pijl')}</button>
      </form>
      <p><button type="button" class="link-knop" data-rol="vergeten">Pincode vergeten?</button> Je beheerder kan je helpen.</p>
    </div></div>
    <div class="lock-voet">
      <p class="verbinding-regel">${icon('schild')}<span class="verbinding-tekst">${escapeHtml(verbondenMet())}</span></p>
      <p class="klein">Je apparaat blijft gekoppeld.</p>
    </div>
  </div>`);

  // Park the page: nothing behind the lock can be reached by Tab, search or a
  // screen reader.
  st.geparkeerd = [];
  for (const kind of [...doc.body.children]) {
    if (kind.hasAttribute('inert')) continue;
    st.geparkeerd.push({ el: kind, ariaHidden: kind.getAttribute('aria-hidden') });
    kind.setAttribute('inert', '');
    kind.setAttribute('aria-hidden', 'true');
  }
  if (st.app) st.app.hidden = true;
  doc.body.append(lock);
  doc.body.classList.add('vergrendeld');
  st.lockEl = lock;

  const tekst = lock.querySelector('.verbinding-tekst');
  st.stopStatus = abonneer((status) => {
    const geen = status === 'niet_verbonden';
    lock.classList.toggle('geen-verbinding', geen);
    if (status === 'lokaal' || status === 'op_afstand') tekst.textContent = verbondenMet();
    else if (geen) tekst.textContent = 'Geen verbinding met de Dorv — ontgrendelen kan zodra de verbinding terug is.';
    else tekst.textContent = statusTekst(status);
  });

  const form = lock.querySelector('form');
  const invoer = lock.querySelector('#lock-pin');
  const foutRegel = lock.querySelector('#lock-pin-fout');
  const knop = form.querySelector('button[type="submit"]');
  const toonFout = (bericht) => {
    foutRegel.innerHTML = `${icon('waarschuwing')}<span>${escapeHtml(bericht)}</span>`;
    foutRegel.hidden = false;
    invoer.setAttribute('aria-invalid', 'true');
    invoer.value = '';
    invoer.focus();
  };
  let bezig = false;
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    if (bezig) return;
    const pin = invoer.value.trim();
    if (!/^[0-9]{4,6}$/.test(pin)) { toonFout('Een pincode bestaat uit 4 tot 6 cijfers.'); return; }
    bezig = true;
    knop.disabled = true;
    try {
      await api.post('/api/v1/pin/verify', { pin });
      ontgrendel();
    } catch (err) {
      // A refused PIN is the Dorv's own text (tries left); only an unreachable
      // Dorv gets our wording. Neither touches the pairing.
      toonFout(isNetwerkFout(err)
        ? 'Ontgrendelen lukt alleen met verbinding met de Dorv. Morquel probeert opnieuw te verbinden; probeer het zo nog eens.'
        : String(err?.message ?? err));
    } finally {
      bezig = false;
      knop.disabled = false;
    }
  });
  lock.querySelector('[data-rol="vergeten"]').addEventListener('click', toonHulp);
  lock.querySelector('[data-rol="hulp"]').addEventListener('click', toonHulp);
  lock.addEventListener('keydown', (e) => {
    if (!isTab(e)) return;
    if (doc.querySelector('.blad-achter:not([inert])')) return;
    valFocus(e, lock);
  });
  invoer.focus();
}

function ontgrendel() {
  const doc = globalThis.document;
  const lock = st.lockEl;
  if (!lock) return;
  lock.remove();
  st.lockEl = null;
  st.stopStatus?.();
  st.stopStatus = null;
  for (const { el: e, ariaHidden } of st.geparkeerd) {
    if (!e.isConnected) continue;
    e.removeAttribute('inert');
    if (ariaHidden === null) e.removeAttribute('aria-hidden');
    else e.setAttribute('aria-hidden', ariaHidden);
  }
  st.geparkeerd = [];
  if (st.app) st.app.hidden = false;
  doc.body.classList.remove('vergrendeld');
  resetInactiviteit();
  try {
    st.naOntgrendelen?.();
  } catch (e) {
    console.error('Na het ontgrendelen ging iets mis:', e);
  }
}

// For tests: the module as after a page load.
export function _resetVoorTest() {
  clearTimeout(st.timer);
  st.stopStatus?.();
  beginStaat();
}
