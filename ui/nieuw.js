// What is new in this version, shown once per device after an update. The
// version helpers are shared with the administrator's overview.

export const NIEUW = Object.freeze({
  '1.2.3': Object.freeze([
    'Mislukte een update, dan kan een beheerder hem nu zelf opnieuw starten via Beheer › Overzicht.',
    'Op Windows is de opnamesneltoets nu Ctrl+Alt+Shift+R; op de Mac blijft het ⌘⇧R.',
    'De Windows-app is betrouwbaarder bij slaapstand en bij het wisselen van microfoon of headset.',
  ]),
  '1.2.2': Object.freeze([
    'Beheer › Overzicht laat zien wanneer de Dorv zichzelf heeft bijgewerkt.',
    'Instellingen › Over toont de versie van deze app en van jullie Dorv.',
    'Na een update zie je hier voortaan kort wat er nieuw is.',
  ]),
});

export const NIEUW_SLEUTEL = 'morquel.nieuw_gezien';
// Written by a fresh pairing: such a device has nothing to catch up on.
export const NIEUW_VERS = 'vers';

const VERSIE = /^(\d+)\.(\d+)\.(\d+)(?:[-+][\s\S]*)?$/;

export function versieDelen(v) {
  if (typeof v !== 'string') return null;
  const m = VERSIE.exec(v.trim());
  if (!m) return null;
  const delen = [Number(m[1]), Number(m[2]), Number(m[3])];
  return delen.every(Number.isSafeInteger) ? delen : null;
}

// "x.y.z" without a pre-release or build part, or null.
export function versieTekst(v) {
  const d = versieDelen(v);
  return d ? d.join('.') : null;
}

export function vergelijkVersie(a, b) {
  const x = versieDelen(a);
  const y = versieDelen(b);
  if (!x || !y) return null;
  for (let i = 0; i < 3; i += 1) {
    if (x[i] !== y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

function regelsVoor(nieuws, versie) {
  if (!nieuws || typeof nieuws !== 'object' || !Object.prototype.hasOwnProperty.call(nieuws, versie)) return [];
  const lijst = nieuws[versie];
  if (!Array.isArray(lijst)) return [];
  return lijst.filter((r) => typeof r === 'string' && r.trim() !== '');
}

export function beslisNieuw({ opslagWerkt, opgeslagen, huidig, nieuws = NIEUW } = {}) {
  const niets = { tonen: false, regels: [], opslaan: null };
  const nu = versieTekst(huidig);
  if (!opslagWerkt || !nu) return niets;
  const onthoud = { tonen: false, regels: [], opslaan: nu };
  if (opgeslagen !== null && opgeslagen !== undefined) {
    const vergeleken = vergelijkVersie(nu, String(opgeslagen));
    // A fresh pairing's marker, or anything unreadable: nothing to catch up on.
    if (vergeleken === null) return onthoud;
    if (vergeleken === 0) return niets;
    if (vergeleken < 0) return onthoud;
  }
  const regels = regelsVoor(nieuws, nu);
  if (!regels.length) return onthoud;
  // Remembered only once the user has closed the card.
  return { tonen: true, regels, opslaan: null };
}
