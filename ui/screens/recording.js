// The recording screen: the clock, the sound level, the notices and the notes
// pane, pause and finish, and the outcome afterwards. It shows only what the
// recording and notes states confirm; the recording lives there and outlives
// this screen.
import { api, invoke, isNative } from '../api.js';
import { CONV_TYPES, escapeHtml, fmtElapsed } from '../ui.js';
import { icon } from '../icons.js';
import { el, fmtDatumEtiket } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig, dialoogOpen } from '../components/dialog.js';
import { netteFout } from '../components/state-view.js';
import { meldSyncRapport } from '../components/pending.js';
import { st as router } from '../app-state.js';
import {
  abonneerOpname, opnameToestand, opnameLoopt, pauzeerOpname, hervatOpname, stopOpname, opnieuwVersturen,
  opnameAfgehandeld, stopFoutTekst, volgNiveau, SPOORNAAM,
} from '../state/recording.js';
import {
  abonneerNotities, notitieToestand, notitieStatusTekst, notitiesVuil, opslaanNu, overschrijfConflict, startNotities,
  stopNotities, zetNotitieTekst,
} from '../state/notes.js';

const VINDVENSTER_MS = 10 * 60 * 1000;
const IN_DE_MAAK = new Set(['opgenomen', 'in_wachtrij', 'verwerken']);
const FOUT_STIJL = new Set(['ontkoppeld', 'mic-weg', 'stop-mislukt']);
const UITKOMST = ['lokaal_bewaard', 'ontvangen'];

const spoorLijst = (sporen) => sporen.map((s) => (Object.prototype.hasOwnProperty.call(SPOORNAAM, s) ? SPOORNAAM[s] : String(s))).join(' en ');

async function sluitNotities() {
  if (notitiesVuil()) await opslaanNu().catch(() => {});
  if (notitieToestand().toestand === 'conflict') {
    const mijn = await bevestig('Deze notities zijn ook in een ander venster gewijzigd. Wil je jouw versie bewaren? De andere versie wordt dan overschreven.', {
      titel: 'Notities', ok: 'Mijn versie bewaren', annuleer: 'Andere versie houden',
    });
    if (!mijn) { stopNotities(); return; }
    await overschrijfConflict().catch(() => {});
  }
  if (notitiesVuil()) {
    toast('Je notities zijn nog niet opgeslagen — Morquel blijft het proberen zolang dit venster open is.', 'fout');
    return;
  }
  stopNotities();
}

const lijstVan = (a) => (Array.isArray(a) ? a : Array.isArray(a?.items) ? a.items : []);
const tijdVan = (v) => { const t = Date.parse(String(v ?? '')); return Number.isFinite(t) ? t : NaN; };

// Which conversation did this recording become? Only what the native side
// knows, or, failing that, the one conversation that appeared during this
// sync pass with the recording's own type: a guess never opens another one.
async function vindGesprek(uitkomst, voor, rapport) {
  const localId = uitkomst?.local_id;
  if (localId) {
    try {
      const view = await invoke('notitie_lezen', { localId, local_id: localId });
      if (view?.conversation_id !== undefined && view?.conversation_id !== null) return view.conversation_id;
    } catch { /* ignored */ }
    try {
      const lijst = await invoke('list_pending', {});
      const item = Array.isArray(lijst) ? lijst.find((i) => i?.local_id === localId) : null;
      if (item?.conversation_id !== undefined && item?.conversation_id !== null) return item.conversation_id;
    } catch { /* ignored */ }
  }
  if (!(Number(rapport?.uploaded) > 0)) return null;
  const lijst = lijstVan(await api.get('/api/v1/conversations'));
  const nu = Date.now();
  const kandidaten = lijst.filter((g) => IN_DE_MAAK.has(g?.status)
    && nu - tijdVan(g.started_at) < VINDVENSTER_MS
    && (voor === null || !voor.has(String(g.id)))
    && (!uitkomst?.ctype || !g.ctype || g.ctype === uitkomst.ctype));
  if (voor === null) {
    // Without the list from before, only the newest will do, and only if alone in its window.
    kandidaten.sort((a, b) => tijdVan(b.started_at) - tijdVan(a.started_at));
    return kandidaten.length === 1 ? kandidaten[0].id : null;
  }
  return kandidaten.length === 1 ? kandidaten[0].id : null;
}

async function desktopUitkomst(uitkomst, ctx) {
  if (uitkomst?.afgekapt) {
    toast('Deze opname heeft de maximale duur bereikt en is automatisch afgerond. Wat is opgenomen, is opgeslagen en wordt verstuurd.', 'fout');
  }
  const mislukt = Array.isArray(uitkomst?.mislukte_sporen) ? uitkomst.mislukte_sporen : [];
  if (mislukt.length) {
    toast(`Let op: ${spoorLijst(mislukt)} is tijdens dit gesprek weggevallen. Wat wél is opgenomen is opgeslagen en wordt verstuurd, maar het verslag mist dat deel.`, 'fout');
  }
  if (!uitkomst?.afgekapt && !mislukt.length) toast('Je gesprek is veilig op dit apparaat opgeslagen en wordt naar de Dorv verstuurd.');
  opnameAfgehandeld();
  // The recording is safe on this device: the screen moves on at once and the
  // send goes on behind it, however long a slow or hanging Dorv takes.
  const verzending = verstuurNu(uitkomst);
  if (!ctx.actueel()) return;
  await ctx.ga('werkdag');
  const gevonden = await verzending;
  // Only someone still looking at the workday it moved to is taken to the
  // new conversation; any other screen is theirs.
  if (gevonden !== null && gevonden !== undefined && router.route === 'werkdag' && !opnameLoopt() && !dialoogOpen()) {
    ctx.openGesprek(gevonden);
  }
}

async function verstuurNu(uitkomst) {
  try {
    let voor = null;
    try { voor = new Set(lijstVan(await api.get('/api/v1/conversations')).map((g) => String(g?.id))); } catch { voor = null; }
    const rapport = await invoke('sync_now', {});
    meldSyncRapport(rapport);
    return await vindGesprek(uitkomst, voor, rapport);
  } catch (e) {
    toast(`Versturen naar de Dorv lukte nog niet: ${netteFout(e)} De opname blijft op dit apparaat bewaard.`, 'fout');
    return null;
  }
}

export async function opnameScherm(host, ctx) {
  const begin = opnameToestand();
  if (!opnameLoopt() && !['mislukt', 'lokaal_bewaard', 'ontvangen'].includes(begin.toestand)) { ctx.ga('werkdag'); return; }
  const native = isNative();
  const meta = begin.meta ?? {};
  const titel = meta.title || CONV_TYPES[meta.ctype] || 'Gesprek';
  const scherm = el(`<div class="opname-scherm">
    <section class="opname-links">
      <p class="datum-etiket">${escapeHtml(fmtDatumEtiket(begin.gestart ?? Date.now()))}</p>
      <h1>${escapeHtml(titel)}</h1>
      <p class="bron-regel">${icon('microfoon')}<span></span></p>
      <p class="klok" role="timer" aria-live="off">0:00</p>
      <div class="geluid-regel"><div class="balkjes" aria-hidden="true">${'<span></span>'.repeat(14)}</div><span class="geluid-tekst"></span></div>
      <div class="meldingen" aria-live="polite"></div>
      <div class="mislukt-blok" role="alert" hidden></div>
    </section>
    <section class="opname-rechts" aria-labelledby="notities-kop">
      <div class="sectie-kop"><h2 id="notities-kop">Mijn notities</h2><span class="hulp">Optioneel</span></div>
      <p class="hulp" id="notities-uitleg">Schrijf gerust steekwoorden op. Ze gaan niet naar het verslagmodel: je ziet ze straks naast het verslag, en ze blijven van jou.</p>
      <label class="vo" for="notities">Mijn notities</label>
      <textarea id="notities" class="notities-veld" maxlength="20000" rows="10" aria-describedby="notities-uitleg notities-status"></textarea>
      <p class="notitie-status" id="notities-status" role="status"></p>
    </section>
    <footer class="opname-voet">
      <div class="groei"><p><strong>${native ? 'Opname wordt op dit apparaat bewaard' : 'Opname gaat tijdens het gesprek al naar de Dorv'}</strong></p>
        <p class="hulp voet-hint">Na afloop maakt Morquel een conceptverslag.</p></div>
      <button type="button" class="knop pauze-knop" aria-pressed="false">${icon('pauze')}<span>Pauzeren</span></button>
      <button type="button" class="knop primair afrond-knop">${icon('stop')}<span>Afronden</span></button>
    </footer>
  </div>`);
  host.replaceChildren(scherm);
  const q = (s) => scherm.querySelector(s);
  const area = q('#notities');
  const pauze = q('.pauze-knop');
  const afrond = q('.afrond-knop');
  const hint = q('.voet-hint');
  let bezig = false;
  let opgeruimd = false;
  const los = [];
  // The meter redraws this screen every few tenths of a second. A button's
  // or a live region's content is written only when it changes: a press whose
  // target is replaced before the release never becomes a click, so "Afronden"
  // would miss most presses, and a rewritten alert is read out again.
  const inhoud = new WeakMap();
  const zetInhoud = (knop, html) => {
    if (inhoud.get(knop) === html) return;
    inhoud.set(knop, html);
    knop.innerHTML = html;
  };

  // A start still under way (the native recorder opening its sources) is
  // shown as such, never as a recording; its notes belong to the recording
  // it becomes, so they wait for it. A failed start goes back to prepare.
  if (opnameToestand().toestand === 'voorbereiden') {
    toonStart();
    const gestart = await new Promise((klaar) => {
      const stop = abonneerOpname((s) => {
        if (s.toestand === 'voorbereiden') return;
        queueMicrotask(() => stop());
        klaar(s.toestand !== 'rust');
      });
    });
    if (!ctx.actueel()) return;
    // What was typed for it comes back with the form.
    if (!gestart) { ctx.ga('voorbereiden', { terug: begin.meta }); return; }
  }

  // The notes first, so that nothing typed is lost to a late load.
  const s0 = opnameToestand();
  await startNotities(native ? { localId: s0.localId } : { cid: s0.cid });
  if (!ctx.actueel()) return;

  function toonNotities(n) {
    if (globalThis.document.activeElement !== area && area.value !== n.tekst) area.value = n.tekst;
    area.disabled = n.toestand === 'oude_dorv';
    const regel = q('.notitie-status');
    const tekst = notitieStatusTekst(n);
    const fout = n.toestand === 'mislukt' || n.toestand === 'conflict';
    regel.classList.toggle('fout', fout);
    regel.innerHTML = tekst ? `${icon(fout ? 'waarschuwing' : n.toestand === 'opgeslagen' ? 'check' : 'klok')}<span>${escapeHtml(tekst)}</span>` : '';
  }
  area.addEventListener('input', () => zetNotitieTekst(area.value));

  function toonStart() {
    q('.geluid-tekst').textContent = 'Opname wordt gestart…';
    q('.bron-regel span').textContent = native && opnameToestand().meta?.systeem ? 'Microfoon en computergeluid' : 'Microfoon';
    area.disabled = true;
    pauze.hidden = true;
    afrond.disabled = true;
    zetInhoud(afrond, '<span class="spinner" aria-hidden="true"></span><span>Opname starten…</span>');
  }

  function toon(s) {
    // The outcome handled, the screen is on its way out: it keeps showing the
    // recorded time and what it did, never a fresh recording's 0:00 and pause.
    if (s.toestand === 'rust') return;
    const gepauzeerd = s.toestand === 'gepauzeerd';
    const klok = q('.klok');
    klok.textContent = fmtElapsed(s.seconden);
    klok.classList.toggle('gepauzeerd', gepauzeerd);
    klok.setAttribute('aria-label', `${fmtElapsed(s.seconden)} opgenomen${gepauzeerd ? ', gepauzeerd' : ''}`);
    const aan = gepauzeerd ? 0 : Math.min(14, Math.round((Number(s.level) || 0) * 40));
    scherm.querySelectorAll('.geluid-regel .balkjes > span').forEach((b, i) => b.classList.toggle('aan', i < aan));
    // Stopping, stopped, saved or sent: nothing records any more.
    const gestopt = !['voorbereiden', 'opnemen', 'gepauzeerd'].includes(s.toestand);
    q('.geluid-tekst').textContent = gepauzeerd ? 'Opname gepauzeerd — er wordt nu niets opgenomen' : gestopt ? 'Opname gestopt' : native ? 'Opname loopt' : 'Geluid komt binnen';
    q('.bron-regel span').textContent = native && s.systeem ? 'Microfoon en computergeluid' : `Microfoon${s.micNaam ? ` · ${s.micNaam}` : ''}`;
    zetInhoud(pauze, `${icon(gepauzeerd ? 'hervat' : 'pauze')}<span>${gepauzeerd ? 'Hervatten' : 'Pauzeren'}</span>`);
    pauze.setAttribute('aria-pressed', String(gepauzeerd));
    // The notices are a live region: written only when they change, so the
    // meter's redraws never make a screen reader announce them again.
    zetInhoud(q('.meldingen'), Object.entries(s.meldingen ?? {}).map(([sleutel, tekst]) => (
      `<div class="melding ${FOUT_STIJL.has(sleutel) ? 'fout' : 'aandacht'}" data-melding="${escapeHtml(sleutel)}">${icon('waarschuwing')}<p>${escapeHtml(tekst)}</p></div>`
    )).join(''));
    const blok = q('.mislukt-blok');
    blok.hidden = s.toestand !== 'mislukt';
    pauze.hidden = ['verzenden', 'afronden', 'mislukt', 'lokaal_bewaard', 'ontvangen'].includes(s.toestand);
    if (s.toestand === 'verzenden') {
      afrond.disabled = true;
      zetInhoud(afrond, `<span class="spinner" aria-hidden="true"></span><span>Versturen naar de Dorv… ${Math.round((Number(s.voortgang) || 0) * 100)}%</span>`);
      hint.textContent = 'Laat dit venster open tot de Dorv alles heeft.';
    } else if (s.toestand === 'afronden') {
      afrond.disabled = true;
      zetInhoud(afrond, `<span class="spinner" aria-hidden="true"></span><span>${native ? 'Opslaan…' : 'Afronden…'}</span>`);
    } else if (s.toestand === 'mislukt' && native) {
      // The native stop ended the recording without finishing it: nothing to
      // send again from here, only where the audio is.
      afrond.disabled = false;
      zetInhoud(afrond, '<span>Naar mijn werkdag</span>');
      zetInhoud(blok, `<div class="melding fout">${icon('waarschuwing')}<p>${escapeHtml(stopFoutTekst(s.fout))}</p></div>`);
      hint.textContent = '';
    } else if (s.toestand === 'mislukt') {
      afrond.disabled = false;
      zetInhoud(afrond, `${icon('opnieuw')}<span>Opnieuw versturen</span>`);
      const tekst = s.fout?.ontkoppeld
        ? 'De koppeling is verbroken, maar je opname staat nog in dit venster. Vraag een nieuwe koppelcode en laat dit venster open — je kunt daarna opnieuw versturen.'
        : `Versturen is onderbroken — je opname staat nog in dit venster. Laat het open en probeer het zo opnieuw; we gaan verder waar we gebleven waren. ${s.fout ? `(${netteFout(s.fout)})` : ''}`.trim();
      zetInhoud(blok, `<div class="melding fout">${icon('waarschuwing')}<p>${escapeHtml(tekst)}</p></div>`);
      hint.textContent = '';
    } else if (!bezig) {
      afrond.disabled = false;
      zetInhoud(afrond, `${icon('stop')}<span>Afronden</span>`);
    }
  }

  pauze.addEventListener('click', async () => {
    if (bezig) return;
    bezig = true;
    try {
      if (opnameToestand().toestand === 'gepauzeerd') await hervatOpname();
      else await pauzeerOpname();
    } catch (e) {
      toast(`Pauzeren lukte niet: ${netteFout(e)}`, 'fout');
    } finally {
      bezig = false;
      naBezig();
    }
  });

  // The notes are closed only as the screen moves on: everything typed until
  // then is saved with the recording, and the field takes nothing more that
  // could no longer be saved.
  async function notitiesDicht() {
    await sluitNotities();
    area.readOnly = true;
  }

  async function naStop(s) {
    if (!ctx.actueel()) return;
    if (s.toestand === 'lokaal_bewaard') {
      const uitkomst = s.uitkomst;
      await notitiesDicht();
      await desktopUitkomst(uitkomst, ctx);
    } else if (s.toestand === 'ontvangen') {
      const cid = s.cid;
      await notitiesDicht();
      opnameAfgehandeld();
      toast('Je opname is ontvangen — de Dorv maakt nu het verslag.');
      if (ctx.actueel()) ctx.openGesprek(cid);
    }
  }

  afrond.addEventListener('click', async () => {
    if (bezig || afrond.disabled) return;
    bezig = true;
    try {
      const s = opnameToestand();
      if (s.toestand === 'mislukt' && native) {
        opnameAfgehandeld();
        ctx.ga('werkdag');
        return;
      }
      if (s.toestand === 'mislukt') {
        const na = await opnieuwVersturen();
        if (na.toestand === 'ontvangen') await naStop(na);
        return;
      }
      if (UITKOMST.includes(s.toestand)) { await naStop(s); return; }
      const ja = await bevestig('Gesprek afronden? De opname stopt en Morquel maakt daarna een conceptverslag.', { titel: 'Opname afronden', ok: 'Afronden' });
      if (!ja) return;
      // What is typed is saved first, but the notes never stop the audio.
      await opslaanNu().catch(() => {});
      const na = await stopOpname();
      await naStop(na);
    } finally {
      bezig = false;
      naBezig();
    }
  });

  // An outcome that arrived while the finish question was open or a pause was
  // being sent (the 3-hour cap's stop) waited for it: handled now.
  function naBezig() {
    if (!scherm.isConnected) return;
    toon(opnameToestand());
    uitkomstZonderKnop(opnameToestand());
  }

  // An outcome that arrives without the button (the 3-hour cap's stop, or a
  // screen entered after the stop) is handled as the button's own. Not from
  // inside the state's notification: the handling changes the state itself.
  function uitkomstZonderKnop(s) {
    if (bezig || !UITKOMST.includes(s.toestand)) return;
    bezig = true;
    Promise.resolve()
      .then(() => naStop(opnameToestand()))
      .finally(() => {
        bezig = false;
        if (scherm.isConnected) toon(opnameToestand());
      });
  }

  los.push(abonneerOpname((s) => {
    if (!scherm.isConnected) return;
    toon(s);
    uitkomstZonderKnop(s);
  }));
  los.push(volgNiveau(() => scherm.isConnected));
  los.push(abonneerNotities((n) => { if (scherm.isConnected) toonNotities(n); }));
  const wacht = setInterval(() => {
    if (scherm.isConnected || opgeruimd) return;
    opgeruimd = true;
    clearInterval(wacht);
    for (const f of los) f();
  }, 1000);
  area.focus({ preventScroll: true });
}
