// The three small DOM helpers, the clipboard and the Dutch date formatters that
// every screen shares. Browser globals are read when used, so tests can supply them.

function doc() {
  return globalThis.document;
}

function parse(markup) {
  const t = doc().createElement('template');
  t.innerHTML = String(markup ?? '').trim();
  return t.content;
}

export function el(markup) {
  return parse(markup).firstElementChild ?? null;
}

export function els(markup) {
  return Array.from(parse(markup).children);
}

export function $(selector, root = doc()) {
  return root.querySelector(selector);
}

export function $$(selector, root = doc()) {
  return Array.from(root.querySelectorAll(selector));
}

export async function kopieerTekst(tekst) {
  try {
    const cb = globalThis.navigator?.clipboard;
    if (!cb || typeof cb.writeText !== 'function') return false;
    await cb.writeText(String(tekst ?? ''));
    return true;
  } catch {
    return false;
  }
}

function alsDatum(v) {
  if (v === null || v === undefined || v === '') return null;
  const d = v instanceof Date ? v : new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

export function fmtDatumEtiket(v) {
  const d = alsDatum(v);
  if (!d) return '';
  return d.toLocaleDateString('nl-NL', { weekday: 'long', day: 'numeric', month: 'long' }).toUpperCase();
}

export function fmtTijd(v) {
  const d = alsDatum(v);
  if (!d) return '—';
  return d.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' });
}

function middernacht(d) {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

export function fmtDagRelatief(v) {
  const d = alsDatum(v);
  if (!d) return '—';
  // Rounded so that days of 23 or 25 hours (clock changes) still count as one.
  const dagen = Math.round((middernacht(new Date()) - middernacht(d)) / 86400000);
  if (dagen === 0) return 'Vandaag';
  if (dagen === 1) return 'Gisteren';
  return d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' });
}

export function initialen(naam) {
  const woorden = String(naam ?? '').trim().split(/\s+/).filter(Boolean);
  const letters = woorden.map((w) => Array.from(w)[0]).join('');
  const twee = Array.from(letters).slice(0, 2).join('').toUpperCase();
  return twee || '?';
}
