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

export function toast(tekst, soort) {
  if (onderdrukt()) return;
  const doc = globalThis.document;
  if (!host || !host.isConnected) {
    host = doc.createElement('div');
    host.className = 'toasts';
    doc.body.append(host);
  }
  while (host.children.length >= MAX_TOASTS) host.firstElementChild.remove();
  const t = doc.createElement('div');
  const fout = soort === 'fout';
  t.className = fout ? 'toast fout' : 'toast';
  t.setAttribute('role', fout ? 'alert' : 'status');
  t.textContent = String(tekst ?? '');
  host.append(t);
  setTimeout(() => t.remove(), TOAST_MS);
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
