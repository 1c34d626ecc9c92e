// The one way from the interface to the Dorv and to the native layer. Inside
// the app every call goes to the loopback proxy (which adds the device token);
// in a browser straight to the Dorv with the token of the browser pairing.
// Browser globals are read when used, so tests can supply them.
import { escapeHtml } from './ui.js';
import { icon } from './icons.js';
import { opnameBuffer } from './recorder.js';

export const WEB_VERSIE = 'web-1.4';
// The Dorv's default name on the practice network; change it here when the
// practice uses another host name.
export const DORV_HOSTNAAM = 'morquel-dorv.local';
export const DEFAULT_DORV_URL = `https://${DORV_HOSTNAAM}:8443`;
export const INGETROKKEN_SLEUTEL = 'morquel.ingetrokken';
// Set just before the one reload after a revoked pairing; a second revocation
// in the same session then shows a fixed state instead of reloading again.
export const HERLADEN_SLEUTEL = 'morquel.ingetrokkenHerladen';
export const CHUNK_GROOTTE = 8 * 1024 * 1024;
export const EXTENSIES = Object.freeze({ pdf: 'pdf', docx: 'docx', markdown: 'md', tekst: 'txt', csv: 'csv' });

const START_NOG_OP = 'De verbinding met de Dorv start nog op — probeer het zo opnieuw.';
const SLEUTELS = ['morquel.base', 'morquel.token', 'morquel.uid', 'morquel.role', 'morquel.name'];

const staat = {
  proxyBase: null,
  nativeGekoppeld: false,
  appVersie: null,
  behoudBijOntkoppel: false,
  checksumGewaarschuwd: false,
  intrekking: null,
};

// For tests: a fresh module state, as after a page load.
export function _resetVoorTest() {
  Object.assign(staat, { proxyBase: null, nativeGekoppeld: false, appVersie: null, behoudBijOntkoppel: false, checksumGewaarschuwd: false, intrekking: null });
}

function brug() {
  const b = globalThis.window?.__MORQUEL__;
  return b && typeof b.invoke === 'function' ? b : null;
}

export function isNative() {
  return brug() !== null;
}

function lokaal() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}
function sessie() {
  try { return globalThis.sessionStorage ?? null; } catch { return null; }
}
function lees(sleutel) {
  try { return lokaal()?.getItem(sleutel) ?? null; } catch { return null; }
}
function schrijf(sleutel, waarde) {
  try { lokaal()?.setItem(sleutel, waarde); } catch { /* storage refused */ }
}
function schrijfSessie(sleutel, waarde) {
  try { sessie()?.setItem(sleutel, waarde); } catch { /* storage refused */ }
}
function leesSessie(sleutel) {
  try { return sessie()?.getItem(sleutel) ?? null; } catch { return null; }
}

const wacht = (ms) => new Promise((r) => setTimeout(r, ms));

function fout(bericht, extra = {}) {
  return Object.assign(new Error(bericht), extra);
}

export const auth = {
  get base() {
    if (isNative()) return staat.proxyBase;
    return lees('morquel.base') || globalThis.location?.origin || null;
  },
  set base(v) { schrijf('morquel.base', String(v ?? '')); },
  get token() {
    if (isNative()) return '';
    return lees('morquel.token') || '';
  },
  set token(v) {
    // Inside the app the proxy adds the keychain token; a page token would go stale.
    if (!isNative()) schrijf('morquel.token', String(v ?? ''));
  },
  save(token, userId, role, name) {
    schrijf('morquel.token', String(token ?? ''));
    schrijf('morquel.uid', String(userId ?? ''));
    schrijf('morquel.role', role ? String(role) : 'medewerker');
    schrijf('morquel.name', name ? String(name) : '');
  },
  clear() {
    for (const s of SLEUTELS) {
      try { lokaal()?.removeItem(s); } catch { /* storage refused */ }
    }
    // Unconfirmed review corrections hold report text: they leave with the pairing.
    try {
      const opslag = lokaal();
      const weg = [];
      for (let i = 0; i < (opslag?.length ?? 0); i += 1) {
        const k = opslag.key(i);
        if (k && k.startsWith('morquel.review.')) weg.push(k);
      }
      for (const k of weg) opslag.removeItem(k);
    } catch { /* storage refused */ }
  },
  get paired() {
    if (isNative()) return staat.nativeGekoppeld;
    return !!lees('morquel.token');
  },
};

export async function initTransport() {
  const b = brug();
  if (!b) return;
  try {
    if (lees('morquel.token')) auth.clear();
    staat.nativeGekoppeld = (await b.invoke('is_paired', {})) === true;
    if (staat.nativeGekoppeld && !staat.proxyBase) {
      for (let poging = 0; poging < 10; poging += 1) {
        const antwoord = await b.invoke('proxy_base', {});
        if (typeof antwoord === 'string' && antwoord.trim()) {
          staat.proxyBase = antwoord.trim().replace(/\/+$/, '');
          break;
        }
        if (poging < 9) await wacht(300);
      }
    }
  } catch {
    // The boot finds no proxy or no pairing and shows its own screen.
  }
}

function brugFout(afgewezen, terugval) {
  if (typeof afgewezen === 'string') return new Error(afgewezen);
  if (afgewezen && typeof afgewezen.message === 'string' && afgewezen.message) return new Error(afgewezen.message);
  return new Error(terugval);
}

export async function invoke(cmd, args = {}) {
  const b = brug();
  if (!b) throw new Error('native functie niet beschikbaar buiten de app');
  try {
    return await b.invoke(cmd, args);
  } catch (e) {
    throw brugFout(e, `native fout (${cmd})`);
  }
}

export async function onNative(event, handler) {
  const b = brug();
  const niets = () => {};
  if (!b || typeof b.listen !== 'function') return niets;
  try {
    const los = await b.listen(event, (e) => handler(e && typeof e === 'object' && 'payload' in e ? e.payload : e));
    return typeof los === 'function' ? los : niets;
  } catch {
    return niets;
  }
}

export async function appVersie() {
  if (!isNative()) return null;
  if (staat.appVersie) return staat.appVersie;
  try {
    const v = await invoke('app_versie', {});
    if (typeof v === 'string' && v.trim()) staat.appVersie = v.trim();
  } catch { /* asked again next time */ }
  return staat.appVersie;
}

export function dorvVersie(me) {
  const v = me?.dorv_versie;
  if (typeof v !== 'string' || !v.trim()) return null;
  return v.trim();
}

export function setBehoudBijOntkoppel(v) {
  staat.behoudBijOntkoppel = !!v;
}

// A recording the native recorder still makes when the pairing ends (revoked
// by the administrator mid-conversation) is stopped first: the stop keeps its
// audio in the vault, and no screen after the sign-out could stop it.
// The recording state stops a recording it knows through its own stop, so
// that the screen follows and shows the saved outcome instead of a clock that
// keeps counting; it answers whether it did.
let opnameStopper = null;
const OPNAME_LOOPT_NOG = 'de opname op dit apparaat loopt nog en kon niet gestopt worden';
export function zetOpnameStopper(fn) {
  opnameStopper = typeof fn === 'function' ? fn : null;
}

// Answers whether the recorder has stopped: the page's own stop first, then
// the recorder's own word, with one stop of its own while it still records.
async function stopNativeOpname() {
  if (opnameStopper) {
    try {
      await opnameStopper();
    } catch (e) { console.error('Opname stoppen bij ontkoppelen mislukte:', e?.message ?? e); }
  }
  for (let poging = 0; ; poging += 1) {
    let status;
    // An unreadable status counts as recording: a sign-out must not let go of
    // a recorder that may still run.
    try { status = await invoke('recording_status', {}); } catch { return false; }
    if (status?.recording !== true) return true;
    if (poging > 0) return false;
    try { await invoke('stop_recording', {}); } catch (e) { console.error('Opname stoppen bij ontkoppelen mislukte:', e?.message ?? e); }
  }
}

async function afmelden() {
  if (isNative()) {
    if (!(await stopNativeOpname())) return { gelukt: false, reden: OPNAME_LOOPT_NOG };
    try { await invoke('unpair', {}); } catch (e) { return { gelukt: false, reden: e.message }; }
  }
  staat.proxyBase = null;
  staat.nativeGekoppeld = false;
  auth.clear();
  // Conversation audio a closed tab left behind never outlives the pairing.
  if (!isNative()) {
    await opnameBuffer.wisAlles();
  }
  return { gelukt: true, reden: '' };
}

// A shared device is never shown as signed out while its pairing is still active.
export async function signOut() {
  return (await afmelden()).gelukt;
}

// A pairing that works again (the boot reached /api/v1/me) ends the revoked
// state of this session.
export function bevestigKoppeling() {
  try { sessie()?.removeItem(HERLADEN_SLEUTEL); } catch { /* storage refused */ }
}

function toonOntkoppelenMislukt(reden) {
  const doc = globalThis.document;
  if (!doc?.body) return;
  doc.body.classList.remove('vergrendeld');
  const laag = doc.createElement('div');
  laag.className = 'app';
  laag.innerHTML = `<div class="topbalk"><div class="topbalk-in"><span class="woordmerk groen">morquel</span></div></div>
    <main class="inhoud smal" id="main"><div class="toestand" role="alert">${icon('waarschuwing')}
      <h2>Ontkoppelen is niet gelukt</h2>
      <p>De Dorv heeft de koppeling van dit apparaat ingetrokken, maar Morquel kon het apparaat niet ontkoppelen${reden ? `: ${escapeHtml(reden)}` : '.'}</p>
      <p>Sluit Morquel helemaal af (ook het icoon in de menubalk of het systeemvak), start het opnieuw en koppel het daarna met een nieuw koppelbericht van je beheerder. Je verslagen op de Dorv blijven bewaard.</p>
      <button type="button" class="knop primair">Opnieuw ontkoppelen</button>
    </div></main>`;
  laag.querySelector('button').addEventListener('click', async (e) => {
    e.currentTarget.disabled = true;
    if (await signOut()) globalThis.location.reload();
    else e.currentTarget.disabled = false;
  });
  doc.body.replaceChildren(laag);
}

function ingetrokken() {
  if (staat.behoudBijOntkoppel) {
    return fout('De koppeling is verbroken tijdens het versturen.', { ontkoppeld: true });
  }
  // Several 401s arriving together start one sign-out.
  if (!staat.intrekking) {
    schrijfSessie(INGETROKKEN_SLEUTEL, '1');
    staat.intrekking = (async () => {
      const { gelukt, reden } = await afmelden();
      // Reload only after a real sign-out, and at most once per session: a
      // failing unpair (always so in a second instance) would reload forever.
      if (gelukt && leesSessie(HERLADEN_SLEUTEL) !== '1') {
        schrijfSessie(HERLADEN_SLEUTEL, '1');
        globalThis.location.reload();
      } else {
        toonOntkoppelenMislukt(gelukt ? '' : reden);
      }
    })();
  }
  return fout('Koppeling verbroken');
}

// A body that claims JSON but does not parse is kept as text (or empty).
async function leesBody(res) {
  const type = res.headers.get('content-type') || '';
  const tekst = await res.text();
  if (!type.includes('json')) return tekst;
  if (tekst.trim() === '') return '';
  try { return JSON.parse(tekst); } catch { return tekst; }
}

function httpFout(status, body) {
  const detail = body && typeof body === 'object' ? body.detail : undefined;
  const bericht = typeof detail === 'string' && detail.trim() ? detail : `Fout ${status}`;
  return fout(bericht, { status, detail, data: body });
}

// The one place a request leaves the interface. `base`: where to (the Dorv
// or proxy by default); `token`: send the pairing's bearer; `versie`: send the
// web version header; `json`: a body to send as JSON (else `body` as is);
// `bij401`: "ontkoppel" signs the device out (the pairing is gone), "geef"
// hands the answer to the caller. Answers the Response.
export async function transport(pad, {
  method = 'GET', base = auth.base, token = true, versie = true, headers = {}, body, json,
  bij401 = 'ontkoppel', signal, cache,
} = {}) {
  if (!base) throw new Error(START_NOG_OP);
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${auth.token}`;
  if (versie) h['X-Morquel-Versie'] = WEB_VERSIE;
  const init = { method, headers: h };
  if (json !== undefined) {
    h['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (body !== undefined) {
    init.body = body;
  }
  if (signal) init.signal = signal;
  if (cache) init.cache = cache;
  const res = await globalThis.fetch(base + pad, init);
  if (res.status === 401 && bij401 === 'ontkoppel') throw ingetrokken();
  return res;
}

// Told of every successful answer of the Dorv (the connection state ends an
// offline state on it).
let opAntwoord = null;
export function zetAntwoordLuisteraar(fn) {
  opAntwoord = typeof fn === 'function' ? fn : null;
}

async function verzoek(methode, pad, body, { raw = false } = {}) {
  const res = await transport(pad, { method: methode, ...(raw ? { body } : { json: body }) });
  const data = await leesBody(res);
  if (res.status < 200 || res.status > 299) throw httpFout(res.status, data);
  try { opAntwoord?.(); } catch (e) { console.error('Antwoordluisteraar faalde:', e); }
  return data;
}

export const api = {
  get: (pad) => verzoek('GET', pad),
  post: (pad, body) => verzoek('POST', pad, body ?? {}),
  put: (pad, body) => verzoek('PUT', pad, body ?? {}),
  del: (pad) => verzoek('DELETE', pad),
  putRaw: (pad, bytes) => verzoek('PUT', pad, bytes, { raw: true }),

  async pair(base, code, deviceName) {
    const schoon = String(base ?? '').replace(/\/+$/, '');
    // Before pairing there is no token; a 401 here is a refused code.
    const res = await transport('/api/v1/pair/claim', {
      method: 'POST', base: schoon, token: false, versie: false, bij401: 'geef',
      json: { code, device_name: deviceName, platform: 'web' },
    });
    let data = {};
    try { data = JSON.parse(await res.text()); } catch { data = {}; }
    if (res.status < 200 || res.status > 299) {
      const d = data && typeof data === 'object' ? data.detail : undefined;
      throw fout(typeof d === 'string' && d.trim() ? d : 'Koppelen mislukt — controleer het adres van de Dorv.', { status: res.status, data });
    }
    // Whatever answered 2xx without a token (a proxy's page, another server)
    // did not pair this device.
    if (!data || typeof data !== 'object' || typeof data.token !== 'string' || !data.token.trim()) {
      throw fout('Koppelen mislukt — controleer het adres van de Dorv.', { status: res.status, data });
    }
    return data;
  },

  async pairNative(base, code, deviceName, checkCode = '', relay = '') {
    const b = brug();
    if (!b) throw new Error('Native koppelen is hier niet beschikbaar');
    const baseUrl = base ? String(base) : null;
    const relayUrl = relay ? String(relay) : null;
    let antwoord;
    try {
      antwoord = await b.invoke('pair', {
        code,
        deviceName, device_name: deviceName,
        baseUrl, base_url: baseUrl,
        relayUrl, relay_url: relayUrl,
        fingerprint: checkCode || '',
      });
    } catch (e) {
      throw brugFout(e, 'Koppelen mislukt');
    }
    await initTransport();
    return antwoord;
  },

  async events(onEvent) {
    const base = auth.base;
    if (!base) throw new Error('verbindingslaag nog niet klaar');
    let query;
    try {
      const antwoord = await api.post('/api/v1/events/ticket', {});
      query = `?ticket=${encodeURIComponent(antwoord?.ticket ?? '')}`;
    } catch (e) {
      // Only an older Dorv without the ticket route gets the token in the URL.
      if (e?.status === 404 || e?.status === 405) query = `?token=${encodeURIComponent(auth.token)}`;
      else throw e;
    }
    const bron = new globalThis.EventSource(`${base}/api/v1/events${query}`, { withCredentials: false });
    for (const naam of ['hello', 'job', 'progress']) {
      bron.addEventListener(naam, (ev) => {
        let data;
        try { data = JSON.parse(ev.data); } catch { data = ev.data; }
        onEvent(naam, data);
      });
    }
    return bron;
  },
};

async function checksum(bytes) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle || typeof subtle.digest !== 'function') {
    if (!staat.checksumGewaarschuwd) {
      staat.checksumGewaarschuwd = true;
      console.warn('[morquel] Geen veilige context (plain http): chunk-uploads gaan zónder SHA-256-checksum; de Dorv verifieert de inhoud dan niet.');
    }
    return '';
  }
  const digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

const pad = (cid, track) => `/api/v1/recordings/${encodeURIComponent(cid)}/tracks/${encodeURIComponent(track)}`;

async function stuurChunk(cid, track, n, bytes, { elke404GeenPad }) {
  const som = await checksum(bytes);
  for (let poging = 1; ; poging += 1) {
    try {
      const headers = som ? { 'X-Chunk-SHA256': som } : {};
      const res = await transport(`${pad(cid, track)}/chunks/${n}`, { method: 'PUT', versie: false, headers, body: bytes, bij401: 'geef' });
      if (res.status === 401) throw Object.assign(ingetrokken(), { nietOpnieuw: true });
      if (res.status === 404 && (n === 0 || elke404GeenPad)) {
        throw fout('Deze Dorv kent nog geen chunk-upload', { status: 404, geenChunkPad: true, nietOpnieuw: true });
      }
      if (res.status < 200 || res.status > 299) throw fout(`Fout ${res.status}`, { status: res.status });
      return;
    } catch (e) {
      if (e?.nietOpnieuw || poging >= 3) throw e;
      await wacht(800 * poging);
    }
  }
}

export async function uploadTrackChunked(cid, track, blob, { onVoortgang } = {}) {
  const aantal = Math.max(1, Math.ceil(blob.size / CHUNK_GROOTTE));
  let ontvangen = new Set();
  try {
    const antwoord = await api.get(`${pad(cid, track)}/chunks`);
    if (Array.isArray(antwoord?.received)) ontvangen = new Set(antwoord.received.map(Number));
  } catch { /* a new track or an older Dorv: nothing held */ }
  try {
    for (let n = 0; n < aantal; n += 1) {
      if (!ontvangen.has(n)) {
        const stuk = blob.slice(n * CHUNK_GROOTTE, (n + 1) * CHUNK_GROOTTE);
        const bytes = new Uint8Array(await stuk.arrayBuffer());
        await stuurChunk(cid, track, n, bytes, { elke404GeenPad: false });
      }
      onVoortgang?.((n + 1) / aantal);
    }
  } catch (e) {
    if (!e?.geenChunkPad) throw e;
    await api.putRaw(pad(cid, track), blob);
    onVoortgang?.(1);
  }
}

export async function uploadChunk(cid, track, n, buf) {
  const bytes = ArrayBuffer.isView(buf)
    ? new Uint8Array(buf.buffer.slice(buf.byteOffset, buf.byteOffset + buf.byteLength))
    : new Uint8Array(buf);
  await stuurChunk(cid, track, n, bytes, { elke404GeenPad: true });
}

export function bestandsnaamUit(header, format) {
  let naam = '';
  if (header !== null && header !== undefined) {
    try { naam = decodeURIComponent(String(header)); } catch { naam = String(header); }
  }
  // eslint-disable-next-line no-control-regex
  naam = naam.replace(/[\\/:*?"<>|\u0000-\u001f]/g, '').trim();
  if (!naam) naam = 'verslag';
  const ext = Object.prototype.hasOwnProperty.call(EXTENSIES, format) ? EXTENSIES[format] : null;
  if (ext && !naam.toLowerCase().endsWith(`.${ext}`)) naam += `.${ext}`;
  return naam;
}

export async function apiBestand(padNaam, body) {
  const res = await transport(padNaam, { method: 'POST', json: body ?? {} });
  const type = res.headers.get('content-type') || '';
  if (res.status < 200 || res.status > 299) {
    let data = null;
    if (type.includes('json')) {
      try { data = JSON.parse(await res.text()); } catch { data = null; }
    }
    const e = httpFout(res.status, data);
    delete e.detail;
    throw e;
  }
  if (type.includes('json') || type.includes('text/html')) {
    throw fout('Deze Dorv kan dit bestandsformaat nog niet maken — werk de Dorv bij.', { status: res.status, data: null, verouderd: true });
  }
  const blob = await res.blob();
  return { blob, naam: bestandsnaamUit(res.headers.get('x-morquel-bestandsnaam'), body?.format), type };
}

export async function verbinding() {
  if (!isNative() || !staat.proxyBase) return null;
  try {
    const res = await transport('/__morquel/verbinding', { base: staat.proxyBase, token: false, versie: false, bij401: 'geef' });
    if (res.status < 200 || res.status > 299) return null;
    const data = await res.json();
    const route = data?.route === 'LAN' || data?.route === 'relay' ? data.route : null;
    return { verbonden: data?.verbonden === true, route };
  } catch {
    return null;
  }
}

export function isOudeDorv(e) {
  if (!e || Number(e.status) !== 404) return false;
  const tekst = e.detail !== undefined && e.detail !== null ? e.detail : e.message;
  return String(tekst ?? '').trim().toLowerCase() === 'not found';
}

