// The pairing message (koppelbericht): the text the administrator copies for a
// new device, and the tolerant reader of that text. The Dorv prints the same
// message byte for byte, so both sides must change together.

export const CONTROLEGETAL_HEX = 20;
// The maker's public download page; it is named in the message and never taken
// as the Dorv's address.
export const DOWNLOAD_ADRES = 'https://morquel.nl/download';
const DOWNLOAD_PATROON = /^https?:\/\/(?:www\.)?morquel\.nl\/download(?:[/?#]|$)/i;

const URL_PATROON = /https?:\/\/[^\s<>()"',]+/gi;
const NAAM_PATROON = /Koppel je apparaat aan Morquel[ \t]*\(([^\n]{1,80})\)[ \t]*:?/i;
const PRAKTIJK_LABEL = /(?:in het pand|in de praktijk|Adres van de Dorv)[ \t]*:/gi;
const AFSTAND_LABEL = /andere locatie|thuis|op afstand/gi;
const CODE_LABEL = /Koppelcode:?[ \t]*([0-9]{3})[ \t-]?([0-9]{3})\b/i;
const CODE_LOS = /(?<![\w-])([0-9]{3})[ \t-]?([0-9]{3})(?![\w-])/;
const CG_GROEPEN = /\b[0-9a-f]{5}-[0-9a-f]{5}-[0-9a-f]{5}-[0-9a-f]{5}\b/i;
const CG_LABEL = /Controlegetal[^:\n]*:([0-9a-f \t-]*)/i;
const CG_WOORD = /\b[0-9a-f]{20}\b/i;

export function formatteerControlegetal(waarde) {
  const hex = String(waarde ?? '').replace(/[^0-9a-f]/gi, '').slice(0, CONTROLEGETAL_HEX).toUpperCase();
  return (hex.match(/.{1,5}/g) ?? []).join('-');
}

export function controlegetalGeldig(waarde) {
  const schoon = String(waarde ?? '').replace(/[\s-]/g, '');
  return new RegExp(`^[0-9a-f]{${CONTROLEGETAL_HEX}}$`, 'i').test(schoon);
}

function schoonUrl(ruw) {
  return String(ruw).trim().replace(/[.,;:!?)]+$/, '').replace(/\/+$/, '');
}

function bruikbaar(url) {
  return /^https?:\/\/[^/]+/i.test(url) && !DOWNLOAD_PATROON.test(url);
}

// Every URL with its position, cleaned; unusable ones are left out.
function urlsMetPlek(tekst) {
  const uit = [];
  for (const m of tekst.matchAll(URL_PATROON)) {
    const url = schoonUrl(m[0]);
    if (bruikbaar(url)) uit.push({ url, begin: m.index, eind: m.index + m[0].length });
  }
  return uit;
}

const zonderUrls = (tekst) => tekst.replace(URL_PATROON, (m) => ' '.repeat(m.length));

function zoekAdressen(tekst) {
  const plekken = urlsMetPlek(tekst);
  const lijst = [...new Set(plekken.map((p) => p.url))];
  let adres = '';
  let adresOpAfstand = '';
  PRAKTIJK_LABEL.lastIndex = 0;
  const label = PRAKTIJK_LABEL.exec(tekst);
  if (label) {
    const na = label.index + label[0].length;
    const eerste = plekken.find((p) => p.begin >= na);
    if (eerste) {
      adres = eerste.url;
      AFSTAND_LABEL.lastIndex = eerste.eind;
      const afstand = AFSTAND_LABEL.exec(tekst);
      if (afstand) {
        const daarna = plekken.find((p) => p.begin >= afstand.index + afstand[0].length);
        if (daarna && daarna.url !== adres) adresOpAfstand = daarna.url;
      }
    }
  }
  if (!adres) {
    adres = lijst[0] ?? '';
    adresOpAfstand = lijst[1] ?? '';
  }
  if (adres && !adresOpAfstand && lijst.length > 1) adresOpAfstand = lijst.find((u) => u !== adres) ?? '';
  return { adres, adresOpAfstand };
}

function zoekCode(tekst) {
  const label = CODE_LABEL.exec(tekst);
  if (label) return { code: label[1] + label[2], herkend: true };
  const los = CODE_LOS.exec(zonderUrls(tekst));
  return { code: los ? los[1] + los[2] : '', herkend: false };
}

function controlegetalUitLabel(tekst) {
  const m = CG_LABEL.exec(tekst);
  if (!m) return '';
  let som = '';
  for (const stuk of m[1].split(/[ \t-]+/).filter(Boolean)) {
    if (som.length + stuk.length > CONTROLEGETAL_HEX) return '';
    som += stuk;
    if (som.length === CONTROLEGETAL_HEX) return som;
  }
  return '';
}

function zoekControlegetal(tekst) {
  const waarde = CG_GROEPEN.exec(tekst)?.[0]
    || controlegetalUitLabel(tekst)
    || CG_WOORD.exec(zonderUrls(tekst))?.[0]
    || '';
  const hex = waarde.replace(/[^0-9a-f]/gi, '').toUpperCase();
  return hex.length === CONTROLEGETAL_HEX ? hex : '';
}

// Whatever the paste handler hands over; a value without a usable text form
// (no toString, say) reads as nothing rather than throwing.
function alsTekst(invoer) {
  if (typeof invoer === 'string') return invoer;
  try {
    return String(invoer ?? '');
  } catch {
    return '';
  }
}

export function parseKoppelbericht(invoer) {
  const tekst = alsTekst(invoer).replace(/\r\n?/g, '\n');
  const uit = { naam: '', adres: '', adresOpAfstand: '', code: '', controlegetal: '', ontbreekt: [], herkend: false };
  if (!tekst.trim()) {
    uit.ontbreekt = ['adres', 'code', 'controlegetal'];
    return uit;
  }
  const naam = NAAM_PATROON.exec(tekst);
  if (naam) {
    uit.naam = naam[1].trim();
    uit.herkend = true;
  }
  Object.assign(uit, zoekAdressen(tekst));
  if (uit.adres || uit.adresOpAfstand) uit.herkend = true;
  const code = zoekCode(tekst);
  uit.code = code.code;
  if (code.herkend) uit.herkend = true;
  uit.controlegetal = zoekControlegetal(tekst);
  if (uit.controlegetal) uit.herkend = true;
  if (!uit.adres && !uit.adresOpAfstand) uit.ontbreekt.push('adres');
  if (!uit.code) uit.ontbreekt.push('code');
  if (!uit.controlegetal) uit.ontbreekt.push('controlegetal');
  return uit;
}

export function adressenUitVerbinding(antwoord, terugval = '') {
  const lan = antwoord && typeof antwoord === 'object' && antwoord.lan && typeof antwoord.lan === 'object' ? antwoord.lan : null;
  let adres = String(terugval ?? '');
  const host = lan && (lan.ip || lan.host) ? String(lan.ip || lan.host) : '';
  if (host) {
    const schema = lan.tls === false ? 'http' : 'https';
    // An IPv6 literal needs its brackets in a URL.
    const naam = host.includes(':') && !host.startsWith('[') ? `[${host}]` : host;
    const poort = lan.poort !== undefined && lan.poort !== null && lan.poort !== '' && Number(lan.poort) !== 443 ? `:${lan.poort}` : '';
    adres = `${schema}://${naam}${poort}`;
  }
  const relay = antwoord && typeof antwoord === 'object' && antwoord.relay_url !== undefined && antwoord.relay_url !== null ? String(antwoord.relay_url) : '';
  return { adres, adresOpAfstand: relay };
}

export function koppelberichtTekst({ naam = '', adres = '', adresOpAfstand = '', code = '', controlegetal = '', geldigMin = 10 } = {}) {
  const cijfers = String(code ?? '').padStart(6, '0');
  const regels = [`Koppel je apparaat aan Morquel (${naam}):`];
  if (adresOpAfstand) {
    regels.push(
      `1. Haal de Morquel-app: in het pand via ${adres}, ergens anders via ${DOWNLOAD_ADRES}`,
      `2. Adres van de Dorv — in het pand: ${adres}`,
      `   Op een andere locatie of thuis: ${adresOpAfstand} (alleen in de desktop-app)`,
    );
  } else {
    regels.push(
      `1. Open de Morquel-app, of ga naar ${adres} in je browser`,
      `2. Adres van de Dorv: ${adres}`,
    );
  }
  regels.push(`3. Koppelcode: ${cijfers.slice(0, 3)} ${cijfers.slice(3)} (nog ${geldigMin} minuten geldig)`);
  if (controlegetal) regels.push(`4. Controlegetal (vraagt de desktop-app om): ${controlegetal}`);
  regels.push('', 'Plak dit hele bericht in de Morquel-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.');
  return regels.join('\n');
}
