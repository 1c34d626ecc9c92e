// The browser adapter: records in the page itself and sends one-minute
// segments while the conversation goes on, kept in the page's own buffer until
// the Dorv confirms them.
import {
  api, setBehoudBijOntkoppel, uploadChunk, uploadTrackChunked,
} from '../api.js';
import { recordWav, segmentNaarPcm16, wavHeader, opnameBuffer } from '../recorder.js';
import {
  meld, nu, st, wisMelding, zet, zetMelding,
} from './recording-core.js';

const GEEN_MICROFOON = 'Geen toegang tot de microfoon. Controleer je microfoonkeuze bij Instellingen.';
const SEGMENT_MS = 60000;
const METER_MS = 120;
const STIL_MS = 20000;
const STIL_NIVEAU = 0.006;

// For tests: another capture.
export const opnameBron = { recordWav };

const lokaal = (sleutel) => { try { return globalThis.localStorage?.getItem(sleutel) || null; } catch { return null; } };
const leeg = (v) => (v === undefined || v === null || String(v).trim() === '' ? null : v);
export const chunksPad = (cid) => `/api/v1/recordings/${encodeURIComponent(cid)}/tracks/mic/chunks`;

function hersteldTekst(seconden) {
  const duur = seconden >= 90 ? `${Math.round(seconden / 60)} minuten` : `${Math.max(1, Math.round(seconden))} seconden`;
  return `De opname was ongeveer ${duur} onderbroken en loopt weer. Wat in die tijd is gezegd staat niet in het verslag.`;
}

export function browserAdapter() {
  let rec = null;
  let cid = null;
  let rate = 16000;
  const segmenten = [];
  let live = true;
  let mislukteFlushes = 0;
  let flush = null;
  let flushTimer = null;
  let meterTimer = null;
  let stilSinds = nu();
  let slotLos = null;
  const paginaWeg = () => { lopendeFlush(); };
  const zichtbaarheid = () => { if (globalThis.document?.visibilityState === 'hidden') lopendeFlush(); };

  const opProbleem = (soort, seconden) => {
    if (soort === 'mic-weg' || soort === 'onderbroken') zetMelding(soort);
    if (soort === 'hersteld') {
      wisMelding('onderbroken');
      if (seconden >= 1) zetMelding('hersteld', hersteldTekst(seconden));
    }
  };

  async function openMicrofoon(micId) {
    const eerste = micId || lokaal('morquel.mic') || undefined;
    try {
      return await opnameBron.recordWav(eerste, { onProbleem: opProbleem });
    } catch {
      try { return await opnameBron.recordWav(undefined, { onProbleem: opProbleem }); } catch { throw new Error(GEEN_MICROFOON); }
    }
  }

  function maakSegment() {
    const samples = rec?.drain();
    if (!samples || !samples.length) return;
    const bytes = segmentNaarPcm16(samples, rate);
    const s = { idx: segmenten.length + 1, bytes, lengte: bytes.byteLength, bevestigd: false };
    segmenten.push(s);
    opnameBuffer.bewaar(cid, s.idx, bytes);
  }

  async function stuur(s) {
    await uploadChunk(cid, 'mic', s.idx, s.bytes);
    s.bevestigd = true;
    opnameBuffer.bevestigd(cid, s.idx, s.lengte);
  }

  // Once the Dorv confirmed a segment it has chunk routes: a later 404 (a
  // restart behind a proxy, an unknown conversation) is an ordinary failure,
  // never a reason to send the whole file, which the Dorv would join with the
  // segments it already holds into garbage.
  const magLiveUit = (e) => e?.geenChunkPad === true && !segmenten.some((s) => s.bevestigd);

  async function doeFlush() {
    maakSegment();
    if (!live) return;
    for (const s of segmenten) {
      if (s.bevestigd) continue;
      try {
        await stuur(s);
      } catch (e) {
        if (magLiveUit(e)) { live = false; return; }
        mislukteFlushes += 1;
        if (mislukteFlushes >= 2) zetMelding('geenverbinding');
        if (e?.ontkoppeld) zetMelding('ontkoppeld');
        return;
      }
    }
    mislukteFlushes = 0;
    wisMelding('geenverbinding');
  }

  function lopendeFlush() {
    if (flush) return flush;
    flush = doeFlush().finally(() => { flush = null; });
    return flush;
  }

  function meter() {
    st.level = rec && !rec.paused ? rec.level : 0;
    if (st.toestand !== 'opnemen' || st.level >= STIL_NIVEAU) {
      stilSinds = nu();
      wisMelding('stil');
    } else if (nu() - stilSinds > STIL_MS && !('stil' in st.meldingen)) {
      zetMelding('stil');
    }
    meld();
  }

  function stopTimers() {
    if (flushTimer !== null) clearInterval(flushTimer);
    if (meterTimer !== null) clearInterval(meterTimer);
    flushTimer = null;
    meterTimer = null;
    globalThis.document?.removeEventListener('visibilitychange', zichtbaarheid);
    globalThis.window?.removeEventListener('pagehide', paginaWeg);
    globalThis.window?.removeEventListener('beforeunload', paginaWeg);
  }

  async function stuurRest() {
    const dataLengte = segmenten.reduce((n, s) => n + s.lengte, 0);
    try {
      if (live) {
        const aantal = segmenten.length;
        let gedaan = 0;
        for (const s of segmenten) {
          if (!s.bevestigd) {
            try {
              await stuur(s);
            } catch (e) {
              if (!magLiveUit(e)) throw e;
              live = false;
              break;
            }
          }
          gedaan += 1;
          st.voortgang = gedaan / (aantal + 1);
          meld();
        }
      }
      if (live) {
        await uploadChunk(cid, 'mic', 0, wavHeader(dataLengte));
      } else {
        const blob = new Blob([wavHeader(dataLengte), ...segmenten.map((s) => s.bytes)]);
        await uploadTrackChunked(cid, 'mic', blob, { onVoortgang: (v) => { st.voortgang = v; meld(); } });
      }
      st.voortgang = 1;
      meld();
      await api.post(`/api/v1/recordings/${encodeURIComponent(cid)}/complete?duration_sec=${st.seconden}`, {});
      await opnameBuffer.wis(cid);
      st.cid = cid;
      zet('ontvangen');
    } catch (e) {
      if (!e?.ontkoppeld && /ontbreken/i.test(String(e?.message ?? ''))) {
        try {
          const antwoord = await api.get(chunksPad(cid));
          const ontvangen = new Set((Array.isArray(antwoord?.received) ? antwoord.received : []).map(Number));
          for (const s of segmenten) {
            if (ontvangen.has(s.idx)) continue;
            s.bevestigd = false;
            opnameBuffer.bewaar(cid, s.idx, s.bytes);
          }
        } catch { /* the retry asks again */ }
      }
      throw e;
    }
  }

  return {
    soort: 'browser',
    kanOpnieuw: true,
    async start(meta) {
      rec = await openMicrofoon(meta.micId);
      let antwoord;
      try {
        antwoord = await api.post('/api/v1/recordings', {
          ctype: meta.ctype,
          title: leeg(meta.title),
          goal: leeg(meta.goal),
          participants: leeg(meta.participants),
          consent: meta.consent === true,
        });
      } catch (e) {
        rec.close();
        rec = null;
        throw e;
      }
      cid = antwoord?.conversation_id ?? null;
      if (cid === null) {
        rec.close();
        rec = null;
        throw new Error('Onverwacht antwoord van de Dorv: geen gesprek aangemaakt.');
      }
      rate = rec.sampleRate;
      st.cid = cid;
      st.localId = null;
      if (Math.min(rec.sampleRate, rec.micRate) < 16000) zetMelding('lagerate');
      setBehoudBijOntkoppel(true);
      const locks = globalThis.navigator?.locks;
      if (locks?.request) {
        locks.request(opnameBuffer.slotNaam(cid), () => new Promise((los) => { slotLos = los; })).catch(() => {});
      }
      await opnameBuffer.begin(cid, meta.userId ?? null);
      stilSinds = nu();
      meterTimer = setInterval(meter, METER_MS);
      flushTimer = setInterval(lopendeFlush, SEGMENT_MS);
      globalThis.document?.addEventListener('visibilitychange', zichtbaarheid);
      globalThis.window?.addEventListener('pagehide', paginaWeg);
      globalThis.window?.addEventListener('beforeunload', paginaWeg);
    },
    async pauzeer() { rec?.pause(); return true; },
    async hervat() { rec?.resume(); return true; },
    async stop() {
      stopTimers();
      st.voortgang = 0;
      st.level = 0;
      zet('verzenden');
      // A flush under way finishes first, so no segment goes out twice at once.
      if (flush) await flush.catch(() => {});
      const laatste = rec?.drain();
      rec?.close();
      if (laatste?.length) {
        const bytes = segmentNaarPcm16(laatste, rate);
        const s = { idx: segmenten.length + 1, bytes, lengte: bytes.byteLength, bevestigd: false };
        segmenten.push(s);
        opnameBuffer.bewaar(cid, s.idx, bytes);
      }
      await stuurRest();
    },
    opnieuw: () => stuurRest(),
    verzending: () => flush,
    opruimen() {
      stopTimers();
      rec?.close();
      setBehoudBijOntkoppel(false);
      slotLos?.();
      slotLos = null;
    },
  };
}
