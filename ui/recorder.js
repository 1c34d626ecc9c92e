// The browser's own recording: one microphone track captured with the audio
// interface, turned into 16 kHz mono 16-bit PCM (the Dorv's input format), the
// WAV header, and a buffer in IndexedDB that keeps every segment until the
// Dorv has confirmed it. Knows nothing of the Dorv or the recording state.
//
// The resampling and PCM conversion here deliberately differ from the native
// recorder's: this is the browser's contract with the Dorv and stays apart.

const BLOK = 4096;
const DOEL_RATE = 16000;
const MAX_STILTE_S = 60;
const BUFFER_DB = 'morquel-opnamebuffer';
const BUFFER_MAX_MS = 48 * 3600 * 1000;
const SLOT_VOORVOEGSEL = 'morquel-opname-';

const monotoon = () => (globalThis.performance?.now ? globalThis.performance.now() : Date.now());

// ---- capture ----------------------------------------------------------------

export async function recordWav(deviceId, { onProbleem } = {}) {
  const audio = { channelCount: 1, echoCancellation: true, noiseSuppression: true };
  if (deviceId) audio.deviceId = { exact: deviceId };
  const stream = await globalThis.navigator.mediaDevices.getUserMedia({ audio });
  const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
  let ctx;
  try {
    ctx = new Ctx();
  } catch (e) {
    for (const t of stream.getTracks()) t.stop();
    throw e;
  }
  const bron = ctx.createMediaStreamSource(stream);
  const proc = ctx.createScriptProcessor(BLOK, 1, 1);
  const track = stream.getAudioTracks()[0] ?? null;
  let blokken = [];
  let gesloten = false;
  let onderbrokenSinds = null;
  const meld = (soort, extra) => {
    if (gesloten) return;
    try { onProbleem?.(soort, extra); } catch (e) { console.error(e); }
  };

  const rec = {
    paused: false,
    level: 0,
    sampleRate: ctx.sampleRate,
    micRate: Number(track?.getSettings?.().sampleRate) || ctx.sampleRate,
    stream,
    pause() { rec.paused = true; },
    resume() { rec.paused = false; },
    drain() {
      if (!blokken.length) return null;
      const lengte = blokken.reduce((n, b) => n + b.length, 0);
      const uit = new Float32Array(lengte);
      let plek = 0;
      for (const b of blokken) { uit.set(b, plek); plek += b.length; }
      blokken = [];
      return uit;
    },
    close() {
      if (gesloten) return;
      gesloten = true;
      globalThis.document?.removeEventListener('visibilitychange', zichtbaar);
      try { proc.disconnect(); } catch { /* already gone */ }
      try { bron.disconnect(); } catch { /* already gone */ }
      for (const t of stream.getTracks()) t.stop();
      ctx.close().catch(() => {});
    },
  };

  proc.onaudioprocess = (e) => {
    const data = e.inputBuffer.getChannelData(0);
    // Every sample counts: a short plosive must move the meter.
    let piek = 0;
    for (let i = 0; i < data.length; i += 1) {
      const a = Math.abs(data[i]);
      if (a > piek) piek = a;
    }
    rec.level = Math.min(1, piek);
    if (!rec.paused) blokken.push(new Float32Array(data));
  };

  const onderbreek = () => {
    if (onderbrokenSinds === null) {
      onderbrokenSinds = monotoon();
      meld('onderbroken');
    }
    ctx.resume().catch(() => {});
  };
  ctx.onstatechange = () => {
    if (gesloten) return;
    if (ctx.state !== 'running') { onderbreek(); return; }
    if (onderbrokenSinds === null) return;
    const seconden = Math.max(0, (monotoon() - onderbrokenSinds) / 1000);
    onderbrokenSinds = null;
    // Silence keeps the times after the gap right; capped, it stays in memory.
    if (!rec.paused) {
      const n = Math.round(Math.min(seconden, MAX_STILTE_S) * ctx.sampleRate);
      if (n > 0) blokken.push(new Float32Array(n));
    }
    meld('hersteld', seconden);
  };
  const zichtbaar = () => {
    if (globalThis.document?.visibilityState === 'visible' && ctx.state !== 'running') ctx.resume().catch(() => {});
  };
  globalThis.document?.addEventListener('visibilitychange', zichtbaar);
  track?.addEventListener?.('ended', () => meld('mic-weg'));

  bron.connect(proc);
  proc.connect(ctx.destination);
  // Some browsers start the context suspended without ever saying so.
  if (ctx.state !== 'running') onderbreek();
  return rec;
}

// ---- conversion ---------------------------------------------------------------

export function naar16k(samples, rate) {
  const r = Number(rate);
  const n = samples.length;
  if (r === DOEL_RATE || !n) return samples;
  if (r < DOEL_RATE) {
    const lengte = Math.round((n * DOEL_RATE) / r);
    const uit = new Float32Array(lengte);
    for (let i = 0; i < lengte; i += 1) {
      const plek = (i * r) / DOEL_RATE;
      const a = Math.min(Math.floor(plek), n - 1);
      const b = Math.min(a + 1, n - 1);
      uit[i] = samples[a] + (samples[b] - samples[a]) * (plek - Math.floor(plek));
    }
    return uit;
  }
  const ratio = r / DOEL_RATE;
  const lengte = Math.floor(n / ratio);
  const uit = new Float32Array(lengte);
  for (let i = 0; i < lengte; i += 1) {
    const van = Math.floor(i * ratio);
    const tot = Math.min(n, Math.floor((i + 1) * ratio));
    let som = 0;
    for (let j = van; j < tot; j += 1) som += samples[j];
    uit[i] = tot > van ? som / (tot - van) : 0;
  }
  return uit;
}

export function segmentNaarPcm16(samples, rate) {
  const s16 = naar16k(samples, rate);
  const bytes = new Uint8Array(s16.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < s16.length; i += 1) {
    const v = Math.max(-1, Math.min(1, s16[i]));
    view.setInt16(i * 2, Math.trunc(v < 0 ? v * 32768 : v * 32767), true);
  }
  return bytes;
}

export function wavHeader(dataLengte, rate = DOEL_RATE) {
  const kop = new Uint8Array(44);
  const v = new DataView(kop.buffer);
  const tekst = (plek, s) => { for (let i = 0; i < s.length; i += 1) kop[plek + i] = s.charCodeAt(i); };
  tekst(0, 'RIFF');
  v.setUint32(4, 36 + dataLengte, true);
  tekst(8, 'WAVE');
  tekst(12, 'fmt ');
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * 2, true);
  v.setUint16(32, 2, true);
  v.setUint16(34, 16, true);
  tekst(36, 'data');
  v.setUint32(40, dataLengte, true);
  return kop;
}

// ---- the recording buffer -------------------------------------------------------

let dbBelofte = null;

function openDb() {
  if (dbBelofte) return dbBelofte;
  const idb = globalThis.indexedDB;
  if (!idb) return Promise.reject(new Error('geen IndexedDB'));
  dbBelofte = new Promise((ok, fout) => {
    const verzoek = idb.open(BUFFER_DB, 1);
    verzoek.onupgradeneeded = () => {
      const db = verzoek.result;
      if (!db.objectStoreNames.contains('opnames')) db.createObjectStore('opnames', { keyPath: 'cid' });
      if (!db.objectStoreNames.contains('segmenten')) db.createObjectStore('segmenten', { keyPath: ['cid', 'idx'] });
    };
    verzoek.onblocked = () => fout(new Error('geblokkeerd'));
    verzoek.onerror = () => fout(verzoek.error ?? new Error('openen mislukt'));
    verzoek.onsuccess = () => {
      const db = verzoek.result;
      // Another tab upgrading or deleting the buffer: let it, and open anew later.
      db.onversionchange = () => { db.close(); dbBelofte = null; };
      db.onclose = () => { dbBelofte = null; };
      ok(db);
    };
  });
  dbBelofte.catch(() => { dbBelofte = null; });
  return dbBelofte;
}

function klaar(tx) {
  return new Promise((ok, fout) => {
    tx.oncomplete = () => ok();
    tx.onerror = () => fout(tx.error ?? new Error('transactie mislukt'));
    tx.onabort = () => fout(tx.error ?? new Error('transactie afgebroken'));
  });
}

const antwoord = (verzoek) => new Promise((ok, fout) => {
  verzoek.onsuccess = () => ok(verzoek.result);
  verzoek.onerror = () => fout(verzoek.error);
});

// Every operation is best effort: without IndexedDB (a private window, blocked
// site data) it answers null and the recording goes on without a buffer.
async function zacht(werk) {
  try {
    return await werk(await openDb());
  } catch (e) {
    return null;
  }
}

const tot = (cid) => IDBKeyRange.bound([cid, 0], [cid, Infinity]);

export const opnameBuffer = {
  slotNaam: (cid) => `${SLOT_VOORVOEGSEL}${cid}`,

  begin: (cid, userId) => zacht(async (db) => {
    const tx = db.transaction('opnames', 'readwrite');
    const nu = Date.now();
    tx.objectStore('opnames').put({ cid, userId, gestart: nu, hartslag: nu });
    await klaar(tx);
    return true;
  }),

  bewaar: (cid, idx, bytes) => zacht(async (db) => {
    const tx = db.transaction(['opnames', 'segmenten'], 'readwrite');
    const rijen = tx.objectStore('opnames');
    const rij = await antwoord(rijen.get(cid));
    // A segment after `wis` would be an orphan: dropped.
    if (rij) {
      tx.objectStore('segmenten').put({ cid, idx, lengte: bytes.byteLength, bytes });
      rijen.put({ ...rij, hartslag: Date.now() });
    }
    await klaar(tx);
    return !!rij;
  }),

  bevestigd: (cid, idx, lengte) => zacht(async (db) => {
    const tx = db.transaction(['opnames', 'segmenten'], 'readwrite');
    const rij = await antwoord(tx.objectStore('opnames').get(cid));
    if (rij) tx.objectStore('segmenten').put({ cid, idx, lengte, bytes: null });
    await klaar(tx);
    return !!rij;
  }),

  wis: (cid) => zacht(async (db) => {
    const tx = db.transaction(['opnames', 'segmenten'], 'readwrite');
    tx.objectStore('opnames').delete(cid);
    tx.objectStore('segmenten').delete(tot(cid));
    await klaar(tx);
    return true;
  }),

  openstaand: (userId) => zacht(async (db) => {
    const lees = db.transaction(['opnames', 'segmenten'], 'readonly');
    const [rijen, segmenten] = await Promise.all([
      antwoord(lees.objectStore('opnames').getAll()),
      antwoord(lees.objectStore('segmenten').getAll()),
    ]);
    await klaar(lees);
    const grens = Date.now() - BUFFER_MAX_MS;
    const oud = rijen.filter((r) => !(Number(r.gestart) >= grens));
    if (oud.length) {
      // Worthless once the Dorv has dropped the unfinished parts; whoever's it is.
      const tx = db.transaction(['opnames', 'segmenten'], 'readwrite');
      for (const r of oud) {
        tx.objectStore('opnames').delete(r.cid);
        tx.objectStore('segmenten').delete(tot(r.cid));
      }
      await klaar(tx);
    }
    return rijen
      .filter((r) => Number(r.gestart) >= grens && String(r.userId) === String(userId))
      .map((r) => ({ ...r, segmenten: segmenten.filter((s) => s.cid === r.cid).sort((a, b) => a.idx - b.idx) }))
      .filter((r) => r.segmenten.length > 0);
  }),

  // Sign-out: conversation audio never outlives the pairing it was made under.
  // Deleting the database (not opening it) leaves nothing behind where there
  // was no buffer; other tabs close their connection on the version change.
  wisAlles: () => new Promise((ok) => {
    const idb = globalThis.indexedDB;
    if (!idb) { ok(null); return; }
    dbBelofte?.then((db) => db.close()).catch(() => {});
    dbBelofte = null;
    try {
      const verzoek = idb.deleteDatabase(BUFFER_DB);
      verzoek.onsuccess = () => ok(true);
      verzoek.onerror = () => ok(null);
      // Still deleted once the last other connection closes.
      verzoek.onblocked = () => ok(null);
    } catch {
      ok(null);
    }
  }),
};

// For tests: forget the open connection (a fresh page).
export function _vergeetBufferVoorTest() {
  dbBelofte?.then((db) => db.close()).catch(() => {});
  dbBelofte = null;
}
