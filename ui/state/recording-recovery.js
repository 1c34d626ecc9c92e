// Recovery of a recording a closed tab left behind: its segments wait in the
// page's buffer until this tab sends them or the user throws them away.
import { api, isNative, uploadChunk } from '../api.js';
import { wavHeader, opnameBuffer } from '../recorder.js';
import { opnameLoopt } from './recording-core.js';
import { chunksPad } from './recording-browser.js';

const NIET_COMPLEET = 'De opname is niet compleet bewaard — een deel ontbreekt.';
const DEEL_WEG = 'De Dorv mist een deel dat hier niet meer staat.';
const HARTSLAG_OUD_MS = 3 * 60 * 1000;
const BYTES_PER_SECONDE = 32000;

export async function herstelbareOpname(userId) {
  if (isNative() || opnameLoopt()) return null;
  const rijen = (await opnameBuffer.openstaand(userId)) ?? [];
  const locks = globalThis.navigator?.locks;
  for (const o of rijen) {
    if (locks?.request) {
      let vrij = false;
      try {
        vrij = await locks.request(opnameBuffer.slotNaam(o.cid), { ifAvailable: true }, (lock) => lock !== null);
      } catch { vrij = false; }
      if (vrij) return o;
    } else if (Date.now() - Number(o.hartslag) > HARTSLAG_OUD_MS) {
      return o;
    }
  }
  return null;
}

export async function herstelVersturen(o) {
  const cid = o.cid;
  const segmenten = [...(o.segmenten ?? [])].sort((a, b) => a.idx - b.idx);
  const hoogste = segmenten.length ? segmenten.at(-1).idx : 0;
  const aanwezig = new Set(segmenten.map((s) => s.idx));
  for (let i = 1; i <= hoogste; i += 1) if (!aanwezig.has(i)) throw new Error(NIET_COMPLEET);
  const antwoord = await api.get(chunksPad(cid));
  const ontvangen = new Set((Array.isArray(antwoord?.received) ? antwoord.received : []).map(Number));
  const teSturen = segmenten.filter((s) => !ontvangen.has(s.idx));
  if (teSturen.some((s) => !s.bytes)) throw new Error(DEEL_WEG);
  const dataLengte = segmenten.reduce((n, s) => n + Number(s.lengte || 0), 0);
  for (const s of teSturen) {
    await uploadChunk(cid, 'mic', s.idx, s.bytes);
    await opnameBuffer.bevestigd(cid, s.idx, s.lengte);
  }
  await uploadChunk(cid, 'mic', 0, wavHeader(dataLengte));
  await api.post(`/api/v1/recordings/${encodeURIComponent(cid)}/complete?duration_sec=${Math.round(dataLengte / BYTES_PER_SECONDE)}`, {});
  await opnameBuffer.wis(cid);
  return cid;
}

export async function herstelWeggooien(o) {
  await opnameBuffer.wis(o.cid);
}
