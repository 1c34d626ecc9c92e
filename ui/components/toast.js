// Toasts (at most three, gone after 5.2 s) and system notifications. Behind
// the screen lock nothing of the content is shown or spoken.
import { isNative, invoke } from '../api.js';
import { dialoogOpen } from './dialog.js';

const TOAST_MS = 5200;
const MAX_TOASTS = 3;
const SLEUTEL_AAN = 'morquel.notify';
const SLEUTEL_GEVRAAGD = 'morquel.notifyGevraagd';

let grendel = null;
let host = null;

export function zetToastGrendel(fn) {
  grendel = typeof fn === 'function' ? fn : null;
}

function onderdrukt() {
  try { return !!grendel?.(); } catch { return false; }
}

// What a toast must leave free: the controls a person may reach for while it
// shows, and the bars at the window's bottom edge, whose progress and hint
// are read while working.
const BEDIENING = 'button, a[href], input:not([type="hidden"]), select, textarea, summary, [role="button"], [tabindex]:not([tabindex="-1"])';
const BALKEN = '.werk-voet, .opname-voet, .sj-voet';
const MARGE = 24;
const TUSSEN = 12;

function obstakels(doc) {
  // Under an open dialog or sheet only its own controls can be reached.
  const lagen = doc.querySelectorAll('.dialoog-achter, .blad-achter');
  const binnen = lagen.length ? lagen[lagen.length - 1] : doc.body;
  const lijst = [...binnen.querySelectorAll(`${BEDIENING}, ${BALKEN}`)];
  return lijst.filter((e) => !e.closest('.toasts, [hidden], [inert]')).map((e) => e.getBoundingClientRect())
    .filter((r) => r.width > 0 && r.height > 0);
}

// The host stays at the bottom centre unless it would cover something there:
// then it rises above what it would cover, or, when that leaves no room
// below the top bar, it drops from the top bar down past what it would cover.
// When neither finds a free place it keeps its bottom place.
function plaats() {
  if (!host?.isConnected || !host.children.length) return;
  const win = globalThis.window;
  const doc = globalThis.document;
  const hoog = win.innerHeight;
  const h = host.offsetHeight;
  const w = host.offsetWidth;
  if (!hoog || !h) return;
  const links = (win.innerWidth - w) / 2;
  const rechts = links + w;
  const vrij = obstakels(doc).filter((r) => r.right > links && r.left < rechts && r.bottom > 0 && r.top < hoog);
  const geraakt = (boven, onder) => vrij.filter((r) => r.bottom > boven && r.top < onder);
  const kop = doc.querySelector('.topbalk, .beheer-top')?.getBoundingClientRect();
  const plafond = Math.max(MARGE, (kop && kop.bottom > 0 ? kop.bottom : 0) + TUSSEN);
  let onder = hoog - MARGE;
  for (let raak = geraakt(onder - h, onder); raak.length && onder - h >= plafond; raak = geraakt(onder - h, onder)) {
    onder = Math.min(...raak.map((r) => r.top)) - TUSSEN;
  }
  if (onder - h >= plafond) { zet(hoog - onder, null); return; }
  let boven = plafond;
  for (let raak = geraakt(boven, boven + h); raak.length && boven + h <= hoog - MARGE; raak = geraakt(boven, boven + h)) {
    boven = Math.max(...raak.map((r) => r.bottom)) + TUSSEN;
  }
  if (boven + h <= hoog - MARGE) zet(null, boven);
  else zet(MARGE, null);
}

function zet(onder, boven) {
  host.style.bottom = onder === null ? 'auto' : `${onder}px`;
  host.style.top = boven === null ? 'auto' : `${boven}px`;
}

// While toasts show, a scroll, a new window size or a screen drawn anew moves
// what lies under them: the place is chosen again, once per frame.
let gepland = false;
let luistert = false;
function herplaats() {
  if (gepland || !host?.children.length) return;
  gepland = true;
  const volgende = globalThis.requestAnimationFrame ?? ((f) => setTimeout(f, 16));
  volgende(() => { gepland = false; plaats(); });
}

export function toast(tekst, soort) {
  if (onderdrukt()) return;
  const doc = globalThis.document;
  if (!host || !host.isConnected) {
    host = doc.createElement('div');
    host.className = 'toasts';
    doc.body.append(host);
  }
  if (!luistert) {
    luistert = true;
    globalThis.window?.addEventListener('scroll', herplaats, { passive: true, capture: true });
    globalThis.window?.addEventListener('resize', herplaats, { passive: true });
    if (globalThis.MutationObserver) new globalThis.MutationObserver(herplaats).observe(doc.body, { childList: true, subtree: true });
  }
  while (host.children.length >= MAX_TOASTS) host.firstElementChild.remove();
  const t = doc.createElement('div');
  const fout = soort === 'fout';
  t.className = fout ? 'toast fout' : 'toast';
  t.setAttribute('role', fout ? 'alert' : 'status');
  t.textContent = String(tekst ?? '');
  host.append(t);
  plaats();
  setTimeout(() => { t.remove(); plaats(); }, TOAST_MS);
}

function opslag() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

export function meldingenAan() {
  try { return opslag()?.getItem(SLEUTEL_AAN) !== '0'; } catch { return true; }
}

export function zetMeldingen(aan) {
  try { opslag()?.setItem(SLEUTEL_AAN, aan ? '1' : '0'); } catch { /* storage refused: keep going */ }
}

function toon(N, tekst) {
  new N('Morquel', { body: tekst });
}

export async function systeemMelding(tekst, { vraagToestemming } = {}) {
  try {
    if (onderdrukt() || !meldingenAan()) return;
    if (isNative()) {
      await invoke('notify_native', { tekst: String(tekst ?? '') }).catch(() => {});
      return;
    }
    const N = globalThis.Notification;
    if (!N) return;
    if (N.permission === 'granted') { toon(N, tekst); return; }
    if (N.permission !== 'default') return;
    const st = opslag();
    if (st?.getItem(SLEUTEL_GEVRAAGD) != null) return;
    // Never a question on top of another one: wait for a calmer moment.
    if (dialoogOpen()) return;
    st?.setItem(SLEUTEL_GEVRAAGD, '1');
    const ja = typeof vraagToestemming === 'function' ? await vraagToestemming() : false;
    if (!ja) { zetMeldingen(false); return; }
    const antwoord = await N.requestPermission();
    if (antwoord === 'granted') toon(N, tekst);
    else toast('Meldingen zijn geblokkeerd in je browser — je kunt ze daar later alsnog toestaan.');
  } catch {
    // A notification is a courtesy; it never breaks what the user is doing.
  }
}
