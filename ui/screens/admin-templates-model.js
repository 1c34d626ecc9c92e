// The report layout per conversation type as the editor holds it: sections in
// one fixed form, moving, validation, the contract form for the Dorv, and the
// fictitious example. Pure functions.
import { CONV_TYPES } from '../ui.js';

export const WEERGAVEN = Object.freeze([['vrij', 'Vrij'], ['bullets', 'Opsomming'], ['lopend', 'Lopende tekst'], ['kort', 'Kort']]);
export const BEWIJS = Object.freeze([['samenvatten', 'Samenvatten'], ['letterlijk', 'Letterlijk citeren']]);
export const MAX_SECTIES = 40;
export const MAX_TITEL = 120;
export const MAX_INSTRUCTIE = 2000;
export const NAAMLOOS = 'Naamloos onderdeel';

export const VOORBEELD_ZINNEN = Object.freeze([
  'We spreken over hoe de afgelopen weken zijn verlopen en welke ondersteuning prettig is.',
  'De vaste contactmomenten geven overzicht.',
  'De afspraken zijn duidelijk voor alle betrokkenen.',
  'Veranderingen in de planning worden tijdig met elkaar afgestemd.',
  'Dit punt komt bij het volgende contact opnieuw aan bod.',
  'Over dit onderwerp zijn geen bijzonderheden gemeld.',
  'De huidige aanpak werkt goed en wordt voortgezet.',
]);
export const VOORBEELD_PUNTEN = Object.freeze([
  'Over twee weken opnieuw afstemmen.',
  'De begeleider maakt een vervolgafspraak.',
  'Het overzicht wordt volgende week bijgewerkt.',
  'Vragen gaan eerst via het vaste aanspreekpunt.',
  'Het plan wordt na de evaluatie aangepast.',
]);

const tekst = (v) => (typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v));
const uit = (lijst, v, standaard) => {
  const t = tekst(v).trim().toLowerCase();
  return lijst.some(([k]) => k === t) ? t : standaard;
};

export function normaliseerSectie(s) {
  const o = s && typeof s === 'object' ? s : {};
  return {
    title: tekst(o.title),
    description: tekst(o.description),
    style: uit(WEERGAVEN, o.style, 'vrij'),
    evidence: uit(BEWIJS, o.evidence, 'samenvatten'),
    required: o.required === true,
  };
}

export function normaliseerLijst(lijst) {
  return (Array.isArray(lijst) ? lijst : []).map(normaliseerSectie);
}

export function sectiesVoorDorv(lijst) {
  return normaliseerLijst(lijst).map((s) => ({
    title: s.title.trim(), description: s.description.trim(), style: s.style, evidence: s.evidence, required: s.required,
  }));
}

export function isVuil(werk, opgeslagen) {
  return JSON.stringify(sectiesVoorDorv(werk)) !== JSON.stringify(sectiesVoorDorv(opgeslagen));
}

// A new list; the input stays untouched.
export function verplaats(lijst, van, naar) {
  const kopie = Array.isArray(lijst) ? [...lijst] : [];
  if (!Number.isInteger(van) || van < 0 || van >= kopie.length) return kopie;
  let doel = Number.isInteger(naar) ? naar : van;
  doel = Math.max(0, Math.min(kopie.length - 1, doel));
  if (doel === van) return kopie;
  const [item] = kopie.splice(van, 1);
  kopie.splice(doel, 0, item);
  return kopie;
}

export function sectieFouten(s) {
  const f = {};
  const titel = tekst(s?.title).trim();
  if (!titel) f.title = 'Geef dit onderdeel een naam.';
  else if (titel.length > MAX_TITEL) f.title = `Hooguit ${MAX_TITEL} tekens.`;
  if (tekst(s?.description).trim().length > MAX_INSTRUCTIE) f.description = `Hooguit ${MAX_INSTRUCTIE} tekens.`;
  return f;
}

// → { bericht (text or null), fouten: per section its errors ({} when fine) }
export function valideerSecties(lijst) {
  const secties = Array.isArray(lijst) ? lijst : [];
  const fouten = secties.map(sectieFouten);
  const fout = fouten.filter((f) => f.title || f.description);
  let bericht = null;
  if (!secties.length) bericht = 'Voeg minstens één onderdeel toe.';
  else if (secties.length > MAX_SECTIES) bericht = `Een sjabloon heeft hooguit ${MAX_SECTIES} onderdelen. Verwijder er ${secties.length - MAX_SECTIES}.`;
  else if (fout.length) {
    const alleenNaam = fout.every((f) => f.title === 'Geef dit onderdeel een naam.' && !f.description);
    if (alleenNaam) bericht = fout.length === 1 ? 'Eén onderdeel heeft nog geen naam.' : `${fout.length} onderdelen hebben nog geen naam.`;
    else bericht = fout.length === 1 ? 'Eén onderdeel moet nog worden aangepast.' : `${fout.length} onderdelen moeten nog worden aangepast.`;
  }
  return { bericht, fouten };
}

export function typeLabel(type) {
  return Object.prototype.hasOwnProperty.call(CONV_TYPES, type) ? CONV_TYPES[type] : tekst(type);
}

// "MDO" and "SOAP-rapportage" keep their capitals; "Oudergesprek" becomes "oudergesprek".
export function typeInZin(label) {
  const t = tekst(label);
  const eerste = t.trim().split(/[\s-]/)[0] ?? '';
  if (eerste.length > 1 && eerste === eerste.toUpperCase() && eerste !== eerste.toLowerCase()) return t;
  return t ? t[0].toLowerCase() + t.slice(1) : t;
}

// Chosen by the place in the list, never by the title, so that the example
// does not jump with every key stroke.
export function voorbeeldTekst(sectie, i) {
  const n = Math.max(0, Number.isInteger(i) ? i : 0);
  const stijl = normaliseerSectie(sectie).style;
  if (stijl === 'bullets') return { lijst: [VOORBEELD_PUNTEN[n % 5], VOORBEELD_PUNTEN[(n + 1) % 5]] };
  if (stijl === 'kort') return { tekst: VOORBEELD_ZINNEN[(2 * n + 1) % 7] };
  return { tekst: `${VOORBEELD_ZINNEN[(2 * n) % 7]} ${VOORBEELD_ZINNEN[(2 * n + 1) % 7]}` };
}

export function datumLang(v, { weekdag = true } = {}) {
  if (v === null || v === undefined || v === '') return '';
  const d = v instanceof Date ? v : new Date(v);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleDateString('nl-NL', { ...(weekdag ? { weekday: 'long' } : {}), day: 'numeric', month: 'long', year: 'numeric' });
}

export function versieRegel(v, namen = new Map()) {
  const o = v && typeof v === 'object' ? v : {};
  const nummer = o.version === undefined || o.version === null || o.version === '' ? '?' : String(o.version);
  const datum = datumLang(o.updated_at, { weekdag: false });
  const id = o.updated_by === undefined || o.updated_by === null ? '' : String(o.updated_by);
  const naam = id ? (namen instanceof Map ? namen.get(id) : namen[id]) : '';
  return [`v${nummer}`, datum, typeof naam === 'string' ? naam : ''].filter(Boolean).join(' · ');
}

// One promise per key; a failed one is forgotten so that a second call tries again.
export function belofteCache(maak) {
  const cache = new Map();
  return (sleutel) => {
    if (!cache.has(sleutel)) {
      const p = Promise.resolve().then(() => maak(sleutel));
      cache.set(sleutel, p);
      p.catch(() => { if (cache.get(sleutel) === p) cache.delete(sleutel); });
    }
    return cache.get(sleutel);
  };
}
