// Shared helpers of every screen: the conversation types, the one escaping
// function, the clock and duration texts and the report markup.

export const CONV_TYPES = Object.freeze({
  intake: 'Intake',
  evaluatie: 'Evaluatie',
  begeleiding: 'Begeleiding',
  oudergesprek: 'Oudergesprek',
  netwerk: 'Netwerk- of familiegesprek',
  huisbezoek: 'Huisbezoek',
  zorgplan: 'Zorgplanbespreking',
  zorgleefplan: 'Zorgleefplan',
  mdo: 'MDO',
  casuistiek: 'Casuïstiekbespreking',
  afsluiting: 'Afsluitgesprek',
  rapportage: 'Voortgangsrapportage',
  soap: 'SOAP-rapportage',
  dar: 'DAR-rapportage',
  sbar: 'SBAR-overdracht',
  kortcontact: 'Kort contact',
  vrij: 'Vrij gesprek',
});

// Quotes are escaped too: the result also lands in attribute values.
export function escapeHtml(v) {
  return String(v ?? '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

const twee = (n) => String(n).padStart(2, '0');

export function fmtElapsed(seconden) {
  const s = Math.max(0, Math.floor(Number(seconden) || 0));
  const u = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return u > 0 ? `${u}:${twee(m)}:${twee(r)}` : `${m}:${twee(r)}`;
}

export function fmtDur(seconden) {
  if (seconden === null || seconden === undefined || seconden === '') return '—';
  const s = Number(seconden);
  if (!Number.isFinite(s)) return '—';
  if (s < 60) return `${Math.round(s)} sec`;
  const min = Math.round(s / 60);
  if (min < 60) return `${min} min`;
  const u = Math.floor(min / 60);
  const rest = min % 60;
  return rest === 0 ? `${u} u` : `${u} u ${rest} min`;
}

const normaal = (t) => String(t ?? '').replace(/\s+/g, ' ').trim().toLowerCase();

function bronnenTabel(annotaties) {
  const tabel = new Map();
  if (!annotaties || typeof annotaties !== 'object') return tabel;
  const paren = annotaties instanceof Map ? annotaties.entries() : Object.entries(annotaties);
  for (const [regel, refs] of paren) {
    if (Array.isArray(refs) && refs.length) tabel.set(normaal(regel), refs);
  }
  return tabel;
}

const sterk = (escaped) => escaped.replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>');

export function mdToHtml(tekst, annotaties) {
  const bronnen = bronnenTabel(annotaties);
  const uit = [];
  let lijst = false;
  let sectie = false;
  const sluitLijst = () => {
    if (lijst) uit.push('</ul>');
    lijst = false;
  };
  const claim = (ruw, inhoud) => {
    const refs = bronnen.get(normaal(ruw));
    if (!refs) return inhoud;
    return `<span class="claim" role="button" tabindex="0" data-refs="${escapeHtml(refs.join(','))}">${inhoud}</span>`;
  };
  for (const regel of String(tekst ?? '').split('\n')) {
    const kop = /^#{2,3}\s+(.*)$/.exec(regel);
    if (kop) {
      sluitLijst();
      if (sectie) uit.push('</div>');
      uit.push(`<div class="sec"><div class="sec-head"><h3 class="grow">${escapeHtml(kop[1])}</h3></div>`);
      sectie = true;
      continue;
    }
    const item = /^\s*[-*]\s+(.*)$/.exec(regel);
    if (item) {
      if (!lijst) uit.push('<ul>');
      lijst = true;
      uit.push(`<li>${claim(item[1], sterk(escapeHtml(item[1])))}</li>`);
      continue;
    }
    if (regel.trim() === '') {
      sluitLijst();
      continue;
    }
    sluitLijst();
    uit.push(`<p>${claim(regel, sterk(escapeHtml(regel)))}</p>`);
  }
  sluitLijst();
  if (sectie) uit.push('</div>');
  return uit.join('');
}
