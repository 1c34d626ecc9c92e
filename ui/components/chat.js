// Questions about one conversation, answered by the Dorv and streamed. The
// answer never gets clickable sources or quotes of its own: the link to the
// transcript is the only check a reader has.
import { transport } from '../api.js';
import { escapeHtml, mdToHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from './dom.js';

export const MAX_HISTORIE = 6;

const ONVOLLEDIG = 'Het antwoord kwam niet volledig binnen — probeer het opnieuw.';
const GEEN_ANTWOORD = 'Er kwam geen antwoord.';

let paneelTeller = 0;

function parseRegel(regel) {
  const t = regel.trim();
  if (!t) return null;
  try {
    const v = JSON.parse(t);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch { return null; }
}

async function foutVanStatus(res) {
  if (res.status === 401) return new Error('De koppeling met de Dorv is verbroken. Koppel dit apparaat opnieuw.');
  let detail;
  try { detail = JSON.parse(await res.text())?.detail; } catch { detail = undefined; }
  return new Error(typeof detail === 'string' && detail.trim() ? detail : `De Dorv gaf status ${res.status}.`);
}

// The answer is NDJSON: objects with `delta` while it streams, one with the
// key `ok` at the end. The chat goes around the JSON client on purpose: a 401
// here must not sign the device out.
export async function stelVraag(cid, vraag, historie, opTekst, signal) {
  const res = await transport(`/api/v1/conversations/${encodeURIComponent(String(cid))}/chat?stream=1`, {
    method: 'POST',
    json: { question: vraag, history: Array.isArray(historie) ? historie : [] },
    bij401: 'geef',
    signal,
  });
  if (res.status < 200 || res.status > 299) throw await foutVanStatus(res);

  let tekst = '';
  let slot = null;
  const verwerk = (regel) => {
    const obj = parseRegel(regel);
    if (!obj) return;
    if (typeof obj.delta === 'string') {
      tekst += obj.delta;
      try { opTekst?.(tekst); } catch (e) { console.error('Chatweergave faalde:', e); }
    }
    if (Object.prototype.hasOwnProperty.call(obj, 'ok')) slot = obj;
  };

  const lezer = res.body && typeof res.body.getReader === 'function' ? res.body.getReader() : null;
  if (!lezer) {
    // The same lines, all at once: the body is NDJSON here too.
    for (const regel of (await res.text()).split('\n')) verwerk(regel);
  } else {
    const decoder = new TextDecoder('utf-8');
    let rest = '';
    for (;;) {
      const { value, done } = await lezer.read();
      if (done) break;
      rest += decoder.decode(value, { stream: true });
      let lf = rest.indexOf('\n');
      while (lf >= 0) {
        verwerk(rest.slice(0, lf));
        rest = rest.slice(lf + 1);
        lf = rest.indexOf('\n');
      }
    }
    rest += decoder.decode();
    if (rest.trim()) verwerk(rest);
  }
  if (!slot) throw new Error(ONVOLLEDIG);  // only a line with `ok` becomes the slot
  if (slot.ok === false) {
    throw new Error(typeof slot.error === 'string' && slot.error.trim() ? slot.error : GEEN_ANTWOORD);
  }
  return typeof slot.answer === 'string' ? slot.answer : tekst;
}

// Aborts the running answer as soon as the panel has left the page (closed,
// another screen, replaced by a source): the Dorv keeps a chat slot per user.
function bewaakAanwezigheid(paneel, opWeg) {
  const doc = globalThis.document;
  const Waarnemer = globalThis.window?.MutationObserver ?? globalThis.MutationObserver;
  if (!Waarnemer || !doc?.documentElement) return () => {};
  const w = new Waarnemer(() => {
    if (!paneel.isConnected) { w.disconnect(); opWeg(); }
  });
  w.observe(doc.documentElement, { childList: true, subtree: true });
  return () => w.disconnect();
}

export function chatPaneel({ cid, onTranscript, sluitbaar = true } = {}) {
  paneelTeller += 1;
  const id = `chatVraag${paneelTeller}`;
  const paneel = el(`<section class="chat-kolom" aria-labelledby="${id}-kop">
    <div class="paneel-kop">
      <div class="grow"><h2 id="${id}-kop">Vraag het gesprek</h2><p class="sub">Antwoorden gaan alleen over dit gesprek.</p></div>
      ${sluitbaar ? `<button type="button" class="icoon-knop" data-sluit aria-label="Vraagpaneel sluiten" title="Vraagpaneel sluiten">${icon('sluit')}</button>` : ''}
    </div>
    <div class="chat-berichten" role="log" aria-live="polite" aria-relevant="additions"></div>
    <form class="chat-form">
      <label class="vo" for="${id}">Stel een vraag over dit gesprek</label>
      <input id="${id}" type="text" maxlength="2000" autocomplete="off" placeholder="Stel een vraag over dit gesprek…">
      <button type="submit" class="knop primair">Versturen</button>
    </form>
    <p class="hulp">Controleer het transcript als je twijfelt. <button type="button" class="link-knop" data-rol="transcript">Transcript openen</button></p>
  </section>`);
  const log = paneel.querySelector('.chat-berichten');
  const form = paneel.querySelector('form');
  const invoer = paneel.querySelector('input');
  const knop = form.querySelector('button');
  const historie = [];
  let bezig = false;

  const naarEinde = () => { log.scrollTop = log.scrollHeight; };

  paneel.querySelector('[data-rol="transcript"]').addEventListener('click', () => onTranscript?.([]));

  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const vraag = invoer.value.trim();
    if (!vraag || bezig) return;
    bezig = true;
    knop.disabled = true;
    invoer.value = '';
    log.append(el(`<div class="bericht vraag">${escapeHtml(vraag)}</div>`));
    const bel = el('<div class="bericht antwoord"><span class="spinner" aria-hidden="true"></span>Even lezen…</div>');
    log.append(bel);
    log.setAttribute('aria-busy', 'true');
    naarEinde();
    const ctrl = new AbortController();
    const stopBewaking = bewaakAanwezigheid(paneel, () => ctrl.abort());
    try {
      const antwoord = await stelVraag(cid, vraag, historie.slice(-MAX_HISTORIE), (sofar) => {
        bel.textContent = sofar;
        naarEinde();
      }, ctrl.signal);
      bel.innerHTML = mdToHtml(antwoord);
      historie.push({ role: 'user', text: vraag }, { role: 'assistant', text: antwoord });
    } catch (fout) {
      const afgebroken = ctrl.signal.aborted || fout?.name === 'AbortError';
      const tekst = afgebroken ? 'Het antwoord is afgebroken.' : (fout?.message || GEEN_ANTWOORD);
      bel.className = 'bericht antwoord fout';
      bel.innerHTML = `${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>`;
    } finally {
      stopBewaking();
      bezig = false;
      log.removeAttribute('aria-busy');
      knop.disabled = false;
      if (paneel.isConnected && !paneel.closest('[hidden]')) invoer.focus();
      naarEinde();
    }
  });

  setTimeout(() => { if (paneel.isConnected) invoer.focus(); }, 0);
  return paneel;
}
