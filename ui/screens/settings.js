// "Jouw instellingen": recovery before disconnection. Checking the connection
// and the routes come first; unpairing sits under "Geavanceerd" behind a
// confirmation; locking the screen keeps the pairing.
import { api, appVersie, auth, dorvVersie, verbinding, WEB_VERSIE } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, kopieerTekst } from '../components/dom.js';
import { paginaKop } from '../components/shell.js';
import { schakelKnop } from '../components/field.js';
import { toast, meldingenAan, zetMeldingen } from '../components/toast.js';
import { nieuweTitelId, openBlad, openDialoog } from '../components/dialog.js';
import { isNetwerkFout, netteFout } from '../components/state-view.js';
import { pinVergrendelingActief, vergrendel, zetHeeftPin } from '../components/lock.js';
import { abonneer, openSse, routeVanProbe, statusTekst, verbindingsStatus } from '../state/connection.js';

export const MIC_SLEUTEL = 'morquel.mic';
const STATUS_MS = 5000;
const PIN = /^[0-9]{4,6}$/;

function opslag() {
  try { return globalThis.localStorage ?? null; } catch { return null; }
}

// Titles and secondary lines are text; `rechts` is markup or elements built here.
export function instellingRij({ icoon, titel, sub = '', rechts = null, id } = {}) {
  const rij = el(`<div class="instelling"${id ? ` id="${escapeHtml(id)}"` : ''}>
    <span class="instelling-icoon" aria-hidden="true">${icon(icoon)}</span>
    <div class="groei"><span class="instelling-titel">${escapeHtml(titel)}</span>${sub ? `<p class="instelling-sub">${escapeHtml(sub)}</p>` : ''}</div>
  </div>`);
  if (rechts) {
    const r = el('<div class="instelling-rechts"></div>');
    if (typeof rechts === 'string') r.innerHTML = rechts;
    else r.append(...(Array.isArray(rechts) ? rechts : [rechts]));
    rij.append(r);
  }
  return rij;
}

function groep(titel, ...rijen) {
  const g = el(`<section class="instelling-groep"><h2>${escapeHtml(titel)}</h2></section>`);
  g.append(...rijen.filter(Boolean));
  return g;
}

function knop(tekst, klasse = 'knop') {
  const k = el(`<button type="button" class="${klasse}"></button>`);
  k.textContent = tekst;
  return k;
}

function serverBasis() {
  return auth.base || globalThis.location?.origin || '';
}

// ---- connection -------------------------------------------------------------------

function statusWeergave(status) {
  if (status === 'lokaal' || status === 'op_afstand') return { stip: 'klaar', tekst: 'Verbonden' };
  if (status === 'niet_verbonden') return { stip: 'fout', tekst: 'Geen verbinding' };
  return { stip: status === 'ingetrokken' ? 'fout' : 'wacht', tekst: 'Verbinden…' };
}

function statusRegel(status, native) {
  if (status === 'op_afstand') return 'Verbonden op afstand met jullie Dorv';
  if (status === 'lokaal') return native ? 'Verbonden in de praktijk met jullie Dorv' : `Verbonden met de Dorv op ${serverBasis()}`;
  if (status === 'niet_verbonden') return 'De Dorv is nu niet bereikbaar. Morquel probeert het vanzelf opnieuw.';
  return 'Verbinding wordt opgebouwd.';
}

function verbindingRij(ctx) {
  const controle = knop('Verbinding controleren', 'knop primair');
  const status = el('<span class="verbinding-status"><span class="status-stip wacht" aria-hidden="true"></span><span class="status-tekst">Verbinden…</span></span>');
  const rij = instellingRij({
    icoon: 'gebouw', titel: ctx.organisatie || 'Jullie Dorv', sub: 'Verbinding wordt opgebouwd.', rechts: [status, controle], id: 'verbinding-rij',
  });
  const sub = rij.querySelector('.instelling-sub');
  const toon = (s) => {
    const w = statusWeergave(s);
    status.querySelector('.status-stip').className = `status-stip ${w.stip}`;
    status.querySelector('.status-tekst').textContent = w.tekst;
    sub.textContent = statusRegel(s, ctx.native);
  };
  // The first call comes before the row is in the page; it must draw all the
  // same, or the row waits for a change that may never come.
  const stop = abonneer(toon);
  const wacht = setInterval(() => {
    if (!rij.isConnected) { stop(); clearInterval(wacht); }
  }, STATUS_MS);
  controle.addEventListener('click', async () => {
    controle.disabled = true;
    controle.innerHTML = '<span class="spinner" aria-hidden="true"></span>Controleren…';
    try {
      await api.get('/api/v1/me');
      const probe = ctx.native ? await verbinding() : null;
      openSse();
      toast(probe?.route === 'relay' ? 'De Dorv is bereikbaar — op afstand.' : 'De Dorv is bereikbaar.');
    } catch (e) {
      toast(isNetwerkFout(e) ? 'De Dorv is nu niet bereikbaar. Controleer het netwerk en of de Dorv-Mac aanstaat.' : netteFout(e), 'fout');
    } finally {
      controle.disabled = false;
      controle.textContent = 'Verbinding controleren';
    }
  });
  rij.controle = controle;
  return rij;
}

function routeBlad(ctx) {
  const native = ctx.native;
  const route = routeVanProbe();
  const inGebruik = '<span class="chip klaar">Nu in gebruik</span>';
  const relay = typeof ctx.me?.relay_url === 'string' && ctx.me.relay_url.trim() ? ctx.me.relay_url.trim() : '';
  const inhoud = el(`<div class="route-blad">
    <h2>${escapeHtml(statusTekst(verbindingsStatus()))}</h2>
    <p>${escapeHtml(native
    ? 'In de praktijk verbindt de app rechtstreeks met de Dorv via jullie eigen netwerk. Op een andere locatie of thuis loopt de verbinding via een versleuteld doorgeefluik dat de inhoud nooit kan lezen: de versleuteling loopt van jouw app tot de Dorv. Morquel probeert altijd eerst het praktijknetwerk.'
    : 'In de browser verbindt Morquel rechtstreeks met de Dorv via het netwerk van de praktijk. Thuis of op een andere locatie gebruik je de desktop-app; die kent ook het adres op afstand.')}</p>
    <h3>Routes</h3>
    <ul class="lijst">
      <li class="rij">${icon('gebouw')}<div class="groei"><span class="instelling-titel">In de praktijk</span><p class="instelling-sub">${escapeHtml(native ? 'Via jullie eigen netwerk' : serverBasis())}</p></div>${route === 'LAN' ? inGebruik : ''}</li>
      ${native ? `<li class="rij">${icon('huis')}<div class="groei"><span class="instelling-titel">Op afstand</span><p class="instelling-sub">${escapeHtml(relay || 'Niet ingesteld door je beheerder')}</p></div>${route === 'relay' ? inGebruik : ''}</li>` : ''}
    </ul>
    <h3>Wat je zelf kunt doen</h3>
    <p>Geen verbinding? Controleer de wifi en of de Dorv-Mac aanstaat. Ontkoppelen is niet nodig: zodra de Dorv terug is, verbindt Morquel vanzelf.</p>
  </div>`);
  return openBlad(inhoud, { titel: 'Verbinding', sluitTekst: 'Sluiten' });
}

// ---- recording: microphone and its test ----------------------------------------------

function micOpslaan(id) {
  try {
    if (id) opslag()?.setItem(MIC_SLEUTEL, id);
    else opslag()?.removeItem(MIC_SLEUTEL);
  } catch { /* storage refused: the default stays */ }
}

function micGekozen() {
  try { return opslag()?.getItem(MIC_SLEUTEL) || ''; } catch { return ''; }
}

async function vulMicrofoons(keuze) {
  const md = globalThis.navigator?.mediaDevices;
  let apparaten = [];
  try { apparaten = (await md?.enumerateDevices?.()) ?? []; } catch { apparaten = []; }
  const ingangen = apparaten.filter((d) => d.kind === 'audioinput' && d.deviceId && d.deviceId !== 'default');
  const gekozen = micGekozen();
  for (const d of ingangen) {
    const o = globalThis.document.createElement('option');
    o.value = d.deviceId;
    o.textContent = d.label || 'Microfoon';
    if (d.deviceId === gekozen) o.selected = true;
    keuze.append(o);
  }
}

// The level of the analyser's frequency bytes as a percentage of the bar.
export function meterBreedte(bytes) {
  if (!bytes?.length) return 0;
  let som = 0;
  for (const b of bytes) som += b;
  return Math.min(100, (som / bytes.length / 128) * 200);
}

function micRij() {
  const keuze = el(`<select id="mic-keuze" aria-label="Microfoon"><option value="">Automatisch (systeemstandaard)</option></select>`);
  const test = knop('Testen');
  const meter = el('<div class="meter mic-meter" role="meter" aria-label="Microfoonniveau" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><span></span></div>');
  const vulling = meter.querySelector('span');
  const rij = instellingRij({ icoon: 'microfoon', titel: 'Microfoon', rechts: [keuze, test] });
  const st = { stroom: null, ctx: null, frame: null };
  const stop = () => {
    if (st.frame !== null) globalThis.cancelAnimationFrame?.(st.frame);
    st.frame = null;
    for (const t of st.stroom?.getTracks?.() ?? []) t.stop();
    st.stroom = null;
    st.ctx?.close?.().catch?.(() => {});
    st.ctx = null;
    vulling.style.width = '0%';
    meter.setAttribute('aria-valuenow', '0');
    test.textContent = 'Testen';
  };
  const start = async () => {
    const id = keuze.value;
    // Made inside the click, so that the browser lets it run without a second gesture.
    const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
    st.ctx = AC ? new AC() : null;
    try {
      st.stroom = await globalThis.navigator.mediaDevices.getUserMedia({ audio: id ? { deviceId: { exact: id } } : true });
    } catch {
      stop();
      toast('Geen toegang tot de microfoon.', 'fout');
      return;
    }
    // Left while permission was being asked: release at once.
    if (!rij.isConnected || !st.ctx) { stop(); return; }
    const analyser = st.ctx.createAnalyser();
    analyser.fftSize = 512;
    st.ctx.createMediaStreamSource(st.stroom).connect(analyser);
    const bytes = new Uint8Array(analyser.frequencyBinCount);
    test.textContent = 'Stop';
    const stap = () => {
      if (!rij.isConnected) { stop(); return; }
      analyser.getByteFrequencyData(bytes);
      const b = meterBreedte(bytes);
      vulling.style.width = `${b}%`;
      meter.setAttribute('aria-valuenow', String(Math.round(b)));
      st.frame = globalThis.requestAnimationFrame(stap);
    };
    stap();
  };
  test.addEventListener('click', () => (st.stroom ? stop() : start()));
  keuze.addEventListener('change', () => {
    micOpslaan(keuze.value);
    if (st.stroom) { stop(); start(); }
  });
  vulMicrofoons(keuze);
  // Leaving the page releases the microphone: the frame loop notices that
  // the row is gone, and a hidden page has no frames, so also on hashchange.
  globalThis.window?.addEventListener('hashchange', function weg() {
    globalThis.window.removeEventListener('hashchange', weg);
    stop();
  });
  const blok = el('<div class="mic-blok"></div>');
  blok.append(rij, meter);
  return blok;
}

function sneltoetsRij(ctx) {
  const toets = ctx.native ? ctx.sneltoets : 'R';
  let sub;
  if (!ctx.native) sub = 'Druk op Mijn werkdag op de R-toets om een nieuw gesprek te starten. De desktop-app heeft een systeembrede sneltoets.';
  else if (toets) sub = 'Start of stop een opname vanuit elke app.';
  else sub = 'Geen systeembrede sneltoets beschikbaar op dit apparaat (de combinatie kon niet worden geregistreerd).';
  return instellingRij({ icoon: 'toetsenbord', titel: 'Sneltoets', sub, rechts: toets ? `<kbd>${escapeHtml(toets)}</kbd>` : null });
}

function meldingenRij(ctx) {
  const titelId = nieuweTitelId();
  const schakel = schakelKnop({ labelId: titelId, aan: meldingenAan() });
  const rij = instellingRij({ icoon: 'bel', titel: 'Meldingen', sub: 'Een stille systeemmelding zodra een verslag klaar is om na te kijken.', rechts: schakel });
  rij.querySelector('.instelling-titel').id = titelId;
  const invoer = schakel.querySelector('input');
  invoer.addEventListener('change', async () => {
    const aan = invoer.checked;
    const N = globalThis.Notification;
    if (aan && !ctx.native && N && N.permission !== 'granted') {
      let antwoord = N.permission;
      try { if (antwoord === 'default') antwoord = await N.requestPermission(); } catch { antwoord = 'denied'; }
      if (antwoord !== 'granted') {
        toast('Meldingen zijn geblokkeerd in je browser.');
        invoer.checked = false;
        zetMeldingen(false);
        return;
      }
    }
    zetMeldingen(aan);
  });
  return rij;
}

// ---- PIN ---------------------------------------------------------------------------

export function pinWijzigDialoog(me) {
  const wijzigen = !!me?.heeft_pin;
  return new Promise((resolve) => {
    const id = nieuweTitelId();
    const veldAttrs = 'type="password" inputmode="numeric" pattern="[0-9]*" maxlength="6" autocomplete="off" class="pin-input"';
    const achter = el(`<div class="dialoog-achter"><form class="dialoog" aria-labelledby="${id}" novalidate>
      <h2 id="${id}">${wijzigen ? 'Pincode wijzigen' : 'Pincode instellen'}</h2>
      <p class="dialoog-tekst">De pincode wordt alleen op de Dorv bewaard, nooit op dit apparaat. Kies 4 tot 6 cijfers.</p>
      ${wijzigen ? `<div class="veld"><label for="${id}-huidig">Huidige pincode</label><input id="${id}-huidig" name="huidig" ${veldAttrs}></div>` : ''}
      <div class="veld"><label for="${id}-nieuw">Nieuwe pincode</label><input id="${id}-nieuw" name="nieuw" ${veldAttrs} autocomplete="new-password"></div>
      <p class="veld-fout pin-fout" role="alert" hidden></p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop" data-rol="annuleer">Annuleren</button>
        <button type="submit" class="knop primair" data-rol="ok">Opslaan</button>
      </div></form></div>`);
    const form = achter.querySelector('form');
    const foutRegel = achter.querySelector('.pin-fout');
    const huidig = achter.querySelector('[name="huidig"]');
    const nieuw = achter.querySelector('[name="nieuw"]');
    const ok = achter.querySelector('[data-rol="ok"]');
    const close = openDialoog(achter, (v) => resolve(v === true));
    const zetFout = (tekst) => {
      foutRegel.textContent = tekst;
      foutRegel.hidden = !tekst;
    };
    achter.querySelector('[data-rol="annuleer"]').addEventListener('click', () => close(false));
    let bezig = false;
    form.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (bezig) return;
      const pin = nieuw.value.trim();
      if (!PIN.test(pin)) { zetFout('Een pincode bestaat uit 4 tot 6 cijfers.'); nieuw.focus(); return; }
      const body = wijzigen ? { pin, huidige_pin: huidig.value.trim() } : { pin };
      bezig = true;
      ok.disabled = true;
      zetFout('');
      try {
        await api.post('/api/v1/pin', body);
      } catch (fout) {
        zetFout(netteFout(fout));
        bezig = false;
        ok.disabled = false;
        return;
      }
      zetHeeftPin(true);
      toast(wijzigen ? 'Pincode gewijzigd.' : 'Pincode ingesteld.');
      close(true);
    });
    (huidig ?? nieuw).focus();
  });
}

function vergrendelGroep(ctx, opnieuw) {
  const me = ctx.me;
  if (!me?.pin_required) return null;
  const pinLink = el(`<button type="button" class="link-knop">${me.heeft_pin ? 'Pincode wijzigen' : 'Pincode instellen'}</button>`);
  pinLink.addEventListener('click', async () => {
    if (await pinWijzigDialoog(me)) opnieuw();
  });
  const actief = pinVergrendelingActief();
  const slot = knop('Vergrendelen', 'knop primair');
  slot.disabled = !actief;
  slot.addEventListener('click', () => {
    if (ctx.opnameLoopt()) { toast('Niet tijdens een opname.'); return; }
    vergrendel();
  });
  return groep('Vergrendeling',
    instellingRij({ icoon: 'slot', titel: 'Pincode', sub: me.heeft_pin ? 'Gevraagd door je organisatie' : 'Je organisatie vraagt een pincode. Stel er nu een in.', rechts: pinLink }),
    instellingRij({ icoon: 'scherm', titel: 'Dit scherm vergrendelen', sub: actief ? 'Je apparaat blijft gekoppeld.' : 'Stel eerst een pincode in.', rechts: slot }));
}

// ---- advanced ----------------------------------------------------------------------

async function versieRegel(ctx) {
  const app = ctx.native ? await appVersie() : null;
  const dorv = dorvVersie(ctx.me);
  const delen = [app ? `App ${app}` : '', dorv ? `Dorv ${dorv}` : ''].filter(Boolean);
  if (delen.length) return delen.join(' · ');
  return ctx.native ? 'Desktop-app' : WEB_VERSIE;
}

function geavanceerd(ctx, versie) {
  const details = el(`<details class="instelling-details instelling-groep"><summary><span class="groei"><span class="instelling-titel">Geavanceerd</span><span class="instelling-sub">Apparaatnaam en koppeling beheren</span></span>${icon('chevron')}</summary></details>`);
  const apparaat = typeof ctx.me?.device === 'string' && ctx.me.device.trim() ? ctx.me.device : 'Onbekend apparaat';
  details.append(instellingRij({ icoon: 'laptop', titel: 'Naam van dit apparaat', sub: `${apparaat} · Een andere naam kies je bij het opnieuw koppelen.` }));
  const relay = typeof ctx.me?.relay_url === 'string' && ctx.me.relay_url.trim() ? ctx.me.relay_url.trim() : '';
  if (relay) {
    const kopieer = knop('Kopieer adres');
    kopieer.addEventListener('click', async () => {
      toast((await kopieerTekst(relay)) ? 'Adres gekopieerd.' : 'Kopiëren lukte niet.');
    });
    details.append(instellingRij({ icoon: 'huis', titel: 'Adres op afstand', sub: `${relay} · Vul dit in als adres in de desktop-app op een andere locatie.`, rechts: kopieer }));
  }
  const los = knop('Dit apparaat ontkoppelen', 'knop gevaar');
  // The shell's one sign-out: the same question, recording check and lock.
  los.addEventListener('click', () => ctx.ontkoppel());
  details.append(instellingRij({ icoon: 'link', titel: 'Koppeling', sub: 'Bij een tijdelijke storing hoef je niet te ontkoppelen: Morquel verbindt vanzelf opnieuw.', rechts: los }));
  const over = instellingRij({ icoon: 'info', titel: 'Over Morquel', sub: 'Lokale AI-gespreksverslagen voor de zorg. Alles blijft op jullie eigen Dorv.' });
  over.querySelector('.groei').append(el(`<p class="instelling-sub versie-regel">${escapeHtml(versie)}</p>`));
  details.append(over);
  return details;
}

// ---- the screen --------------------------------------------------------------------

export async function instellingen(host, ctx) {
  const versie = await versieRegel(ctx);
  if (!ctx.actueel()) return;
  const teken = () => {
    const terug = el(`<a class="link-knop terug-link" href="#/werkdag">${icon('terug')}Mijn werkdag</a>`);
    terug.addEventListener('click', (e) => { e.preventDefault(); ctx.ga('werkdag'); });
    const sub = [ctx.me?.name, ctx.me?.device].filter((v) => typeof v === 'string' && v.trim()).join(' · ');
    const verbindingsRij = verbindingRij(ctx);
    const details = knop('Details bekijken', 'link-knop');
    details.addEventListener('click', () => routeBlad(ctx));
    const werken = instellingRij({
      icoon: 'huis',
      titel: 'Werken in de praktijk en thuis',
      sub: ctx.native ? 'Morquel kiest vanzelf een beschikbare verbinding.' : 'In de browser werkt Morquel alleen in de praktijk; thuis gebruik je de desktop-app.',
      rechts: details,
    });
    host.replaceChildren(
      terug,
      paginaKop({ titel: 'Jouw instellingen', sub }),
      groep('Verbinding', verbindingsRij, werken),
      groep('Opnemen', micRij(), sneltoetsRij(ctx), meldingenRij(ctx)),
      ...[vergrendelGroep(ctx, teken)].filter(Boolean),
      geavanceerd(ctx, versie),
      el(`<p class="voet-belofte">${icon('schild')}<span>${ctx.native ? 'Morquel desktopapp' : 'Morquel in de browser'}</span></p>`),
    );
    return verbindingsRij;
  };
  const rij = teken();
  if (ctx.opties?.verbinding) {
    rij.scrollIntoView?.({ block: 'center' });
    rij.controle.focus({ preventScroll: true });
  }
}
