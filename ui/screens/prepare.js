// Preparing a conversation: type, title, goal and participants, the sound
// source, consent, and a live check of the chosen microphone beside it.
import { isNative } from '../api.js';
import { CONV_TYPES, escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { openBlad } from '../components/dialog.js';
import { netteFout } from '../components/state-view.js';
import { opnameLoopt, startOpname } from '../state/recording.js';
import { microfoonNaam } from '../components/microfoon.js';

const SNEL = [['intake', 'persoon'], ['oudergesprek', 'twee_personen'], ['begeleiding', 'document_regels']];
const MIC_SLEUTEL = 'morquel.mic';
const GEEN_TOEGANG = 'Geen toegang tot de microfoon. Geef Morquel toegang in de instellingen van je apparaat of browser.';

const lees = (k) => { try { return globalThis.localStorage?.getItem(k) ?? ''; } catch { return ''; } };
const schrijf = (k, v) => {
  try {
    if (v) globalThis.localStorage?.setItem(k, v);
    else globalThis.localStorage?.removeItem(k);
  } catch { /* storage refused */ }
};
const labelVan = (ctype) => CONV_TYPES[ctype] ?? ctype;

function toestemmingBlad() {
  return el(`<div><h2>Waarvoor je het gesprek opneemt</h2>
    <p>Morquel neemt het gesprek op om er een conceptverslag van te maken. De opname en het verslag blijven op de Dorv van jullie organisatie; er gaat geen woord van het gesprek naar buiten.</p>
    <p>Vertel de cliënt of ouder vooraf dat je opneemt, waarvoor, en dat de opname na goedkeuring van het verslag volgens het bewaarbeleid van jullie organisatie wordt gewist. Zonder toestemming neem je niet op.</p></div>`);
}

// The live check: opens the chosen microphone, lights the bars, and releases
// everything once the screen is gone, so no microphone stays open.
function microfoonCheck(paneel, { actief }) {
  // Only the app's webview mangles names; a browser's labels stay as they are.
  const naamVan = (label) => (isNative() ? microfoonNaam(label) : String(label ?? ''));
  const select = paneel.querySelector('select');
  const balken = [...paneel.querySelectorAll('.balkjes > span')];
  const regel = paneel.querySelector('.mic-status');
  let lopend = null;
  let naam = '';
  let generatie = 0;

  function los() {
    generatie += 1;
    const l = lopend;
    lopend = null;
    if (!l) return;
    clearInterval(l.wacht);
    globalThis.cancelAnimationFrame?.(l.frame);
    for (const t of l.stream.getTracks()) t.stop();
    l.ctx?.close().catch(() => {});
    for (const b of balken) b.classList.remove('aan');
  }

  async function vulLijst() {
    let apparaten = [];
    try { apparaten = await globalThis.navigator.mediaDevices.enumerateDevices(); } catch { return; }
    const huidig = select.value;
    const invoer = apparaten.filter((a) => a.kind === 'audioinput' && a.deviceId && a.deviceId !== 'default');
    select.replaceChildren(el('<option value="">Ingebouwde microfoon (standaard)</option>'));
    for (const a of invoer) {
      const o = globalThis.document.createElement('option');
      o.value = a.deviceId;
      o.textContent = naamVan(a.label) || 'Microfoon';
      select.append(o);
    }
    select.value = invoer.some((a) => a.deviceId === huidig) ? huidig : '';
  }

  async function start() {
    los();
    const mijn = generatie;
    regel.textContent = 'Microfoon wordt gecontroleerd…';
    regel.classList.remove('fout');
    const id = select.value;
    let stream;
    try {
      stream = await globalThis.navigator.mediaDevices.getUserMedia({ audio: id ? { deviceId: { exact: id } } : true });
    } catch {
      if (mijn !== generatie) return;
      regel.innerHTML = `${icon('waarschuwing')}<span>${escapeHtml(GEEN_TOEGANG)}</span>`;
      regel.classList.add('fout');
      return;
    }
    if (mijn !== generatie || !actief()) { for (const t of stream.getTracks()) t.stop(); return; }
    const track = stream.getAudioTracks()[0];
    naam = naamVan(track?.label) || select.selectedOptions?.[0]?.textContent || 'Microfoon';
    await vulLijst();
    if (id) select.value = id;
    if (mijn !== generatie || !actief()) { for (const t of stream.getTracks()) t.stop(); return; }
    const l = { stream, ctx: null, frame: 0, wacht: 0 };
    lopend = l;
    const begin = Date.now();
    let gehoord = false;
    try {
      const Ctx = globalThis.AudioContext || globalThis.webkitAudioContext;
      l.ctx = new Ctx();
      const analyser = l.ctx.createAnalyser();
      analyser.fftSize = 512;
      l.ctx.createMediaStreamSource(stream).connect(analyser);
      const data = new Uint8Array(analyser.fftSize);
      const frame = () => {
        if (lopend !== l) return;
        if (!actief()) { los(); return; }
        analyser.getByteTimeDomainData(data);
        let piek = 0;
        for (const v of data) piek = Math.max(piek, Math.abs(v - 128));
        piek /= 128;
        const aan = Math.min(10, Math.round(piek * 30));
        balken.forEach((b, i) => b.classList.toggle('aan', i < aan));
        if (piek >= 0.006 && !gehoord) {
          gehoord = true;
          regel.textContent = 'Je microfoon hoort je.';
        } else if (!gehoord && Date.now() - begin >= 3000 && !regel.dataset.stil) {
          regel.dataset.stil = '1';
          regel.textContent = 'We horen nog niets — zeg iets, of kies een andere microfoon.';
        }
        l.frame = globalThis.requestAnimationFrame(frame);
      };
      l.frame = globalThis.requestAnimationFrame(frame);
    } catch { /* no meter, the microphone itself works */ }
    // Animation frames stop in a hidden page; this still notices a left screen.
    l.wacht = setInterval(() => { if (!actief()) los(); }, 1000);
  }

  select.addEventListener('change', () => {
    schrijf(MIC_SLEUTEL, select.value);
    delete regel.dataset.stil;
    start();
  });
  return { start, los, naam: () => naam, id: () => select.value || null };
}

// A start that failed after this screen was replaced (a navigation in the
// seconds the recorder takes to open) brings back what was typed for it.
function vulTerug(scherm, terug, { kiesType, zetTitelZelf }) {
  if (!terug || typeof terug !== 'object') return;
  if (typeof terug.ctype === 'string' && Object.prototype.hasOwnProperty.call(CONV_TYPES, terug.ctype)) kiesType(terug.ctype);
  const titel = scherm.querySelector('#titel');
  if (typeof terug.title === 'string' && terug.title) {
    titel.value = terug.title;
    zetTitelZelf(terug.title !== labelVan(terug.ctype));
  }
  const doel = typeof terug.goal === 'string' ? terug.goal : '';
  const deelnemers = typeof terug.participants === 'string' ? terug.participants : '';
  scherm.querySelector('#doel').value = doel;
  scherm.querySelector('#deelnemers').value = deelnemers;
  if (doel || deelnemers) scherm.querySelector('details.instelling-details').open = true;
  const systeem = scherm.querySelector('input[name="geluid"][value="systeem"]');
  if (systeem && terug.systeem === true) systeem.checked = true;
  scherm.querySelector('#toestemming').checked = terug.consent === true;
}

export async function voorbereiden(host, ctx) {
  if (opnameLoopt()) { ctx.ga('opname'); return; }
  const native = isNative();
  let ctype = 'oudergesprek';
  let titelZelf = false;
  let bezig = false;
  const scherm = el(`<div class="voorbereiden">
    <div class="voorbereiden-hoofd">
      <a href="#/werkdag" class="link-knop terug-link">${icon('terug')}Mijn werkdag</a>
      <ol class="stappen-rij" aria-label="Stappen">
        <li aria-current="step"><strong>Voorbereiden</strong></li><li>Opnemen</li><li>Nakijken</li>
      </ol>
      <div class="pagina-kop"><div class="kop-tekst"><h1>Een nieuw gesprek</h1><p class="sub">Kies de opzet. De rest kan ook later.</p></div></div>
      <form class="voorbereiden-vorm" novalidate>
        <fieldset class="veld"><legend>Wat voor gesprek voer je?</legend>
          <div class="type-keuze" role="radiogroup" aria-label="Gesprekstype">
            ${SNEL.map(([t, ic]) => `<button type="button" role="radio" data-ctype="${t}" aria-checked="false">${icon(ic)}<span>${escapeHtml(labelVan(t))}</span></button>`).join('')}
          </div>
          <label class="vo" for="ctype-meer">Meer gesprekstypen</label>
          <select id="ctype-meer"><option value="">Meer gesprekstypen</option>
            ${Object.keys(CONV_TYPES).filter((t) => !SNEL.some(([s]) => s === t)).map((t) => `<option value="${t}">${escapeHtml(CONV_TYPES[t])}</option>`).join('')}
          </select>
        </fieldset>
        <div class="veld"><div class="label-rij"><label for="titel">Titel</label></div>
          <input id="titel" type="text" maxlength="120" autocomplete="off" aria-describedby="titel-hulp">
          <p class="hulp" id="titel-hulp">Je kunt de titel na afloop aanpassen.</p></div>
        <details class="instelling-details"><summary>Doel en deelnemers toevoegen ${icon('chevron')}</summary>
          <div class="veld"><div class="label-rij"><label for="doel">Wat wil je uit dit gesprek halen?</label></div>
            <textarea id="doel" rows="2" maxlength="1000" placeholder="bijv. afspraken over de begeleiding"></textarea></div>
          <div class="veld"><div class="label-rij"><label for="deelnemers">Deelnemers</label></div>
            <input id="deelnemers" type="text" maxlength="1000" placeholder="bijv. moeder, vader"></div>
        </details>
        <fieldset class="veld"><legend>Geluid</legend>
          ${native
    ? `<label class="keuze"><input type="radio" name="geluid" value="mic" checked>In dezelfde ruimte · microfoon</label>
             <label class="keuze"><input type="radio" name="geluid" value="systeem">Online gesprek · microfoon en computer</label>`
    : '<p class="hulp">Alleen de microfoon. Voor een online gesprek met het geluid van de computer gebruik je de desktop-app.</p>'}
        </fieldset>
        <div class="veld toestemming-veld">
          <label class="keuze"><input type="checkbox" id="toestemming" aria-describedby="toestemming-fout">Ik heb toestemming gevraagd voor deze opname.</label>
          <p class="veld-fout" id="toestemming-fout" hidden></p>
          <button type="button" class="link-knop" data-rol="uitleg">Leg uit waarvoor je het gesprek opneemt.</button>
        </div>
        <div class="knop-rij">
          <button type="submit" class="knop primair start-knop">${icon('microfoon')}Opname starten</button>
          <a href="#/werkdag" class="knop" data-rol="annuleer">Annuleren</a>
        </div>
      </form>
    </div>
    <aside class="vlak mic-paneel" aria-labelledby="mic-kop">
      <h2 id="mic-kop">Microfoon controleren</h2>
      <label class="vo" for="mic-keuze">Microfoon</label>
      <select id="mic-keuze"><option value="">Ingebouwde microfoon (standaard)</option></select>
      <div class="balkjes" aria-hidden="true">${'<span></span>'.repeat(10)}</div>
      <p class="mic-status" role="status">Microfoon wordt gecontroleerd…</p>
      <button type="button" class="link-knop" data-rol="andere">Andere microfoon</button>
      <p class="hulp">De verwerking gebeurt op jullie eigen Dorv.</p>
    </aside>
  </div>`);
  host.replaceChildren(scherm);

  const typeKnoppen = [...scherm.querySelectorAll('.type-keuze button')];
  const meer = scherm.querySelector('#ctype-meer');
  const titel = scherm.querySelector('#titel');
  const toestemming = scherm.querySelector('#toestemming');
  const toestemmingFout = scherm.querySelector('#toestemming-fout');
  const startKnop = scherm.querySelector('.start-knop');
  const micSelect = scherm.querySelector('#mic-keuze');

  function kiesType(nieuw) {
    ctype = nieuw;
    for (const b of typeKnoppen) b.setAttribute('aria-checked', String(b.dataset.ctype === nieuw));
    meer.value = SNEL.some(([s]) => s === nieuw) ? '' : nieuw;
    if (!titelZelf) titel.value = labelVan(nieuw);
  }
  for (const b of typeKnoppen) b.addEventListener('click', () => kiesType(b.dataset.ctype));
  meer.addEventListener('change', () => { if (meer.value) kiesType(meer.value); });
  titel.addEventListener('input', () => { titelZelf = titel.value.trim() !== ''; });
  kiesType(ctype);
  vulTerug(scherm, ctx.opties?.terug, { kiesType, zetTitelZelf: (v) => { titelZelf = v; } });

  scherm.querySelector('.terug-link').addEventListener('click', (e) => { e.preventDefault(); ctx.ga('werkdag'); });
  scherm.querySelector('[data-rol="annuleer"]').addEventListener('click', (e) => { e.preventDefault(); ctx.ga('werkdag'); });
  scherm.querySelector('[data-rol="uitleg"]').addEventListener('click', () => openBlad(toestemmingBlad(), { titel: 'Toestemming', sluitTekst: 'Sluiten' }));
  toestemming.addEventListener('change', () => {
    if (toestemming.checked) { toestemmingFout.hidden = true; toestemming.removeAttribute('aria-invalid'); }
  });

  const bewaard = lees(MIC_SLEUTEL);
  if (bewaard) {
    const o = globalThis.document.createElement('option');
    o.value = bewaard;
    o.textContent = 'Gekozen microfoon';
    micSelect.append(o);
    micSelect.value = bewaard;
  }
  const check = microfoonCheck(scherm.querySelector('.mic-paneel'), { actief: () => scherm.isConnected && ctx.actueel() });
  scherm.querySelector('[data-rol="andere"]').addEventListener('click', () => micSelect.focus());
  check.start();

  scherm.querySelector('form').addEventListener('submit', async (e) => {
    e.preventDefault();
    if (bezig || opnameLoopt()) return;
    if (!toestemming.checked) {
      toestemmingFout.innerHTML = `${icon('waarschuwing')}<span>Bevestig eerst dat je toestemming hebt gevraagd.</span>`;
      toestemmingFout.hidden = false;
      toestemming.setAttribute('aria-invalid', 'true');
      toestemming.focus();
      return;
    }
    bezig = true;
    toestemmingFout.hidden = true;
    startKnop.disabled = true;
    startKnop.innerHTML = '<span class="spinner" aria-hidden="true"></span>Opname starten…';
    const micNaam = check.naam();
    const micId = check.id();
    check.los();
    const schoon = (v) => (String(v ?? '').trim() ? String(v).trim() : null);
    try {
      await startOpname({
        ctype,
        title: schoon(titel.value),
        goal: schoon(scherm.querySelector('#doel').value),
        participants: schoon(scherm.querySelector('#deelnemers').value),
        consent: true,
        systeem: native && scherm.querySelector('input[name="geluid"]:checked')?.value === 'systeem',
        micId,
        micNaam,
        userId: ctx.me?.user_id ?? null,
      });
    } catch (fout) {
      bezig = false;
      toast(netteFout(fout), 'fout');
      startKnop.disabled = false;
      startKnop.innerHTML = `${icon('microfoon')}Opname starten`;
      if (scherm.isConnected) check.start();
      return;
    }
    ctx.ga('opname');
  });
}
