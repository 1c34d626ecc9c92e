// The report layout per conversation type: sections, their order, the
// instruction per section, and a fictitious example beside it. Saving makes a
// new version on the Dorv; unsaved work is never lost silently.
import { api } from '../api.js';
import { escapeHtml, CONV_TYPES } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig, openDialoog, nieuweTitelId } from '../components/dialog.js';
import { foutToestand, nietVerbondenToestand, leegToestand, isNetwerkFout, netteFout, metPunt } from '../components/state-view.js';
import { paginaKop } from '../components/shell.js';
import { zetFoutTekst, bewaakLimiet } from '../components/field.js';
import {
  WEERGAVEN, BEWIJS, MAX_SECTIES, MAX_TITEL, MAX_INSTRUCTIE, NAAMLOOS, normaliseerLijst, normaliseerSectie,
  sectiesVoorDorv, isVuil, verplaats, valideerSecties, sectieFouten, typeLabel, typeInZin, voorbeeldTekst,
  datumLang, versieRegel, belofteCache,
} from './admin-templates-model.js';

export { verplaats, valideerSecties, typeInZin, voorbeeldTekst, datumLang, versieRegel, sectiesVoorDorv } from './admin-templates-model.js';

// What the browser's leave warning asks, also after the screen was left.
let registratie = null;

export function sjabloonVuil() {
  if (!registratie) return false;
  try { return registratie.bezig() || (registratie.actueel() && registratie.vuil()); } catch { return false; }
}

let sleutelTeller = 0;
const metSleutel = (s) => ({ ...normaliseerSectie(s), sleutel: `s${++sleutelTeller}` });
const titelVan = (s) => (s.title.trim() ? s.title.trim() : NAAMLOOS);

function redenVan(e) {
  return metPunt(String(netteFout(e) || '').trim() || 'onbekende fout');
}

export async function beheerSjablonen(host, ctx) {
  const typen = Object.keys(CONV_TYPES);
  const st = {
    type: typen[0],
    actief: null,
    opgeslagen: [],
    werk: [],
    open: null,
    geladen: false,
    bezig: false,
    fouten: {},
    sleep: null,
    namen: null,
    foutStatus: '',
    laadNr: 0,
  };
  const vuil = () => st.geladen && isVuil(st.werk, st.opgeslagen);
  registratie = { bezig: () => st.bezig, vuil, actueel: () => ctx.actueel() };

  const kruimel = el(`<nav class="kruimelpad" aria-label="Kruimelpad"><ol><li>Sjablonen</li><li aria-current="page"></li></ol></nav>`);
  const historieKnop = el('<button type="button" class="link-knop" hidden>Versiegeschiedenis</button>');
  const kop = paginaKop({ titel: 'Opzet van het verslag', sub: ' ', acties: [historieKnop] });
  const sub = kop.querySelector('.sub');
  host.replaceChildren(kruimel, kop);
  const raster = el(`<div class="sj-raster">
    <section class="sj-editor" aria-labelledby="sj-onderdelen-kop">
      <div class="veld"><label for="sj-type">Gesprekstype</label><select id="sj-type">${typen.map((t) => `<option value="${t}">${escapeHtml(CONV_TYPES[t])}</option>`).join('')}</select></div>
      <h2 id="sj-onderdelen-kop">Onderdelen</h2>
      <p class="hulp">Sleep de onderdelen om de volgorde te wijzigen.</p>
      <div class="sj-lijst-blok"></div>
      <p class="vo" role="status" aria-live="polite" data-rol="verplaatst"></p>
    </section>
    <section class="sj-voorbeeld" aria-labelledby="sj-voorbeeld-kop">
      <h2 id="sj-voorbeeld-kop">Voorbeeld</h2><p class="hulp">Fictieve voorbeeldtekst</p>
      <div class="document sj-document" role="document" aria-label="Fictief voorbeeld van het verslag"></div>
    </section></div>`);
  const voet = el(`<div class="sj-voet" hidden><p class="hulp">Geldt voor nieuwe verslagen. Bestaande verslagen veranderen niet.</p>
    <p class="sj-status" aria-live="polite"></p>
    <div class="knop-rij"><button type="button" class="link-knop" data-rol="terug" hidden>Terugdraaien</button>
    <button type="button" class="knop primair" data-rol="opslaan" disabled>Wijzigingen opslaan</button></div></div>`);
  host.append(raster, voet);
  const editor = raster.querySelector('.sj-editor');
  const typeSel = raster.querySelector('#sj-type');
  const lijstBlok = raster.querySelector('.sj-lijst-blok');
  const verplaatst = raster.querySelector('[data-rol="verplaatst"]');
  const documentEl = raster.querySelector('.sj-document');
  const status = voet.querySelector('.sj-status');
  const terugKnop = voet.querySelector('[data-rol="terug"]');
  const opslaanKnop = voet.querySelector('[data-rol="opslaan"]');

  // ---- drawing -------------------------------------------------------------
  function tekenVoet() {
    voet.hidden = !st.geladen;
    const v = vuil();
    opslaanKnop.disabled = !v || st.bezig;
    opslaanKnop.textContent = st.bezig ? 'Opslaan…' : 'Wijzigingen opslaan';
    terugKnop.hidden = !v || st.bezig;
    editor.inert = st.bezig;
    if (st.bezig) editor.setAttribute('aria-busy', 'true'); else editor.removeAttribute('aria-busy');
    typeSel.disabled = st.bezig;
    historieKnop.disabled = st.bezig;
    if (st.foutStatus) {
      status.setAttribute('role', 'alert');
      status.textContent = st.foutStatus;
    } else {
      status.removeAttribute('role');
      status.textContent = v ? 'Niet-opgeslagen wijzigingen' : '';
    }
  }

  function tekenVoorbeeld() {
    documentEl.replaceChildren();
    if (!st.geladen || !st.werk.length) {
      documentEl.append(el('<p class="hulp">Voeg een onderdeel toe om hier een voorbeeld te zien.</p>'));
      return;
    }
    documentEl.append(el(`<p class="datum-etiket">${escapeHtml(datumLang(new Date()))}</p>`), el(`<h3>${escapeHtml(typeLabel(st.type))}</h3>`));
    st.werk.forEach((s, i) => {
      const v = voorbeeldTekst(s, i);
      const blok = el(`<div class="sec"><h4${s.title.trim() ? '' : ' class="naamloos"'}>${escapeHtml(titelVan(s))}</h4></div>`);
      blok.append(v.lijst ? el(`<ul>${v.lijst.map((x) => `<li>${escapeHtml(x)}</li>`).join('')}</ul>`) : el(`<p>${escapeHtml(v.tekst)}</p>`));
      documentEl.append(blok);
    });
  }

  function foutMerk(f) {
    if (!f || (!f.title && !f.description)) return '';
    return `<span class="chip fout sj-merk">${icon('waarschuwing')}${f.title === 'Geef dit onderdeel een naam.' ? 'Naam ontbreekt' : 'Te lang'}</span>`;
  }

  function werkRijKop(li, s, i) {
    const naam = titelVan(s);
    const knop = li.querySelector('[data-rol="rij"]');
    knop.querySelector('.sj-titel').textContent = naam;
    knop.querySelector('.sj-titel').classList.toggle('naamloos', !s.title.trim());
    const merk = knop.querySelector('.sj-merk-plek');
    merk.innerHTML = foutMerk(st.fouten[s.sleutel]);
    li.querySelector('[data-rol="op"]').setAttribute('aria-label', `${naam} omhoog`);
    li.querySelector('[data-rol="neer"]').setAttribute('aria-label', `${naam} omlaag`);
    li.querySelector('[data-rol="op"]').disabled = i === 0;
    li.querySelector('[data-rol="neer"]').disabled = i === st.werk.length - 1;
    li.classList.toggle('fout', !!foutMerk(st.fouten[s.sleutel]));
  }

  function paneel(s) {
    const f = st.fouten[s.sleutel] || {};
    const id = s.sleutel;
    const p = el(`<div class="sj-paneel" id="sj-paneel-${id}">
      <div class="veld"><label for="sj-titel-${id}">Naam onderdeel</label><input id="sj-titel-${id}" type="text" maxlength="${MAX_TITEL}" autocomplete="off">
        <p class="veld-fout" id="sj-titel-${id}-fout" hidden></p></div>
      <div class="veld"><label for="sj-instr-${id}">Instructie voor Morquel</label>
        <textarea id="sj-instr-${id}" rows="4" maxlength="${MAX_INSTRUCTIE}" aria-describedby="sj-instr-${id}-hulp"></textarea>
        <p class="hulp" id="sj-instr-${id}-hulp">Deze tekst krijgt Morquel letterlijk mee als opdracht voor dit onderdeel.</p>
        <p class="veld-fout" id="sj-instr-${id}-fout" hidden></p></div>
      <div class="veld"><label for="sj-stijl-${id}">Weergave</label><select id="sj-stijl-${id}">${WEERGAVEN.map(([k, l]) => `<option value="${k}">${escapeHtml(l)}</option>`).join('')}</select></div>
      <label class="keuze"><input type="checkbox" id="sj-altijd-${id}" aria-describedby="sj-altijd-${id}-hulp"><span>Altijd tonen</span></label>
      <p class="hulp" id="sj-altijd-${id}-hulp">Ook als het onderwerp niet besproken is.</p>
      <details class="instelling-details"${s.evidence !== 'samenvatten' ? ' open' : ''}><summary>Geavanceerd ${icon('chevron')}</summary>
        <div class="veld"><label for="sj-bewijs-${id}">Bewijs</label><select id="sj-bewijs-${id}">${BEWIJS.map(([k, l]) => `<option value="${k}">${escapeHtml(l)}</option>`).join('')}</select></div></details>
      <button type="button" class="link-knop gevaar" data-rol="verwijder">Onderdeel verwijderen</button>
    </div>`);
    const titel = p.querySelector(`#sj-titel-${id}`);
    const instr = p.querySelector(`#sj-instr-${id}`);
    const stijl = p.querySelector(`#sj-stijl-${id}`);
    const altijd = p.querySelector(`#sj-altijd-${id}`);
    const bewijs = p.querySelector(`#sj-bewijs-${id}`);
    titel.value = s.title;
    instr.value = s.description;
    bewaakLimiet(titel);
    bewaakLimiet(instr);
    stijl.value = s.style;
    altijd.checked = s.required;
    bewijs.value = s.evidence;
    const zetFout = (invoer, tekst) => zetFoutTekst(p.querySelector(`#${invoer.id}-fout`), invoer, tekst);
    zetFout(titel, f.title);
    zetFout(instr, f.description);
    const bijgewerkt = () => {
      const nu = sectieFouten(s);
      const oud = st.fouten[s.sleutel];
      if (oud) {
        const blijft = {};
        if (oud.title && nu.title) blijft.title = nu.title;
        if (oud.description && nu.description) blijft.description = nu.description;
        if (blijft.title || blijft.description) st.fouten[s.sleutel] = blijft; else delete st.fouten[s.sleutel];
        zetFout(titel, blijft.title);
        zetFout(instr, blijft.description);
      }
      st.foutStatus = '';
      const li = p.closest('li');
      if (li) werkRijKop(li, s, st.werk.indexOf(s));
      tekenVoet();
      tekenVoorbeeld();
    };
    titel.addEventListener('input', () => { s.title = titel.value; bijgewerkt(); });
    instr.addEventListener('input', () => { s.description = instr.value; bijgewerkt(); });
    stijl.addEventListener('change', () => { s.style = normaliseerSectie({ style: stijl.value }).style; bijgewerkt(); });
    altijd.addEventListener('change', () => { s.required = altijd.checked; bijgewerkt(); });
    bewijs.addEventListener('change', () => { s.evidence = normaliseerSectie({ evidence: bewijs.value }).evidence; bijgewerkt(); });
    const weg = p.querySelector('[data-rol="verwijder"]');
    weg.addEventListener('click', () => verwijderSectie(s, weg));
    return p;
  }

  function tekenLijst() {
    lijstBlok.replaceChildren();
    if (!st.geladen) return;
    const ol = el('<ol class="lijst sj-lijst"></ol>');
    st.werk.forEach((s, i) => {
      const open = st.open === s.sleutel;
      const li = el(`<li class="sj-item" data-sleutel="${s.sleutel}"><div class="sj-rij">
        <span class="sj-greep" title="Slepen om te verplaatsen" aria-hidden="true">${icon('sleep')}</span>
        <button type="button" class="icoon-knop" data-rol="op">${icon('chevron_op')}</button>
        <button type="button" class="icoon-knop" data-rol="neer">${icon('chevron')}</button>
        <button type="button" class="sj-rij-knop" data-rol="rij" aria-expanded="${open}" aria-controls="sj-paneel-${s.sleutel}">
          <span class="sj-titel"></span><span class="sj-merk-plek"></span>${icon('chevron')}</button>
      </div></li>`);
      werkRijKop(li, s, i);
      if (open) li.append(paneel(s));
      const rijKnop = li.querySelector('[data-rol="rij"]');
      rijKnop.addEventListener('click', () => {
        st.open = st.open === s.sleutel ? null : s.sleutel;
        tekenLijst();
        focusRij(s.sleutel, 'rij');
      });
      li.querySelector('[data-rol="op"]').addEventListener('click', () => beweeg(s, -1, 'op'));
      li.querySelector('[data-rol="neer"]').addEventListener('click', () => beweeg(s, 1, 'neer'));
      sleepbaar(li, s);
      ol.append(li);
    });
    lijstBlok.append(ol);
    if (st.werk.length < MAX_SECTIES) {
      const erbij = el(`<button type="button" class="link-knop" data-rol="erbij">${icon('plus')}Onderdeel toevoegen</button>`);
      erbij.addEventListener('click', () => {
        const s = metSleutel({});
        st.werk.push(s);
        st.open = s.sleutel;
        st.foutStatus = '';
        tekenAlles();
        lijstBlok.querySelector(`#sj-titel-${s.sleutel}`)?.focus();
      });
      lijstBlok.append(erbij);
    } else {
      lijstBlok.append(el(`<p class="hulp" data-rol="max">Het maximum van ${MAX_SECTIES} onderdelen is bereikt.</p>`));
    }
  }

  function tekenAlles() {
    tekenLijst();
    tekenVoet();
    tekenVoorbeeld();
  }

  function focusRij(sleutel, rol) {
    const li = lijstBlok.querySelector(`li[data-sleutel="${sleutel}"]`);
    const doel = li?.querySelector(`[data-rol="${rol}"]`);
    if (doel && !doel.disabled) doel.focus();
    else li?.querySelector('[data-rol="rij"]')?.focus();
  }

  function verplaatsNaar(s, doel, rol) {
    const van = st.werk.indexOf(s);
    st.werk = verplaats(st.werk, van, doel);
    const plek = st.werk.indexOf(s);
    if (plek === van) return;
    st.foutStatus = '';
    tekenAlles();
    verplaatst.textContent = `${titelVan(s)} staat nu op plaats ${plek + 1} van ${st.werk.length}.`;
    focusRij(s.sleutel, rol);
  }

  function beweeg(s, stap, rol) {
    verplaatsNaar(s, st.werk.indexOf(s) + stap, rol);
  }

  function sleepbaar(li, s) {
    const greep = li.querySelector('.sj-greep');
    const rij = li.querySelector('.sj-rij');
    greep.addEventListener('mousedown', () => { li.draggable = true; });
    greep.addEventListener('mouseup', () => { li.draggable = false; });
    li.addEventListener('dragstart', (e) => {
      st.sleep = st.werk.indexOf(s);
      e.dataTransfer?.setData('text/plain', '');
      if (e.dataTransfer) e.dataTransfer.effectAllowed = 'move';
    });
    li.addEventListener('dragend', () => {
      li.draggable = false;
      st.sleep = null;
      for (const r of lijstBlok.querySelectorAll('.drop-boven, .drop-onder')) r.classList.remove('drop-boven', 'drop-onder');
    });
    const boven = (e) => {
      const r = rij.getBoundingClientRect();
      return e.clientY < r.top + r.height / 2;
    };
    li.addEventListener('dragover', (e) => {
      if (st.sleep === null) return;
      e.preventDefault();
      const b = boven(e);
      rij.classList.toggle('drop-boven', b);
      rij.classList.toggle('drop-onder', !b);
    });
    li.addEventListener('dragleave', () => rij.classList.remove('drop-boven', 'drop-onder'));
    li.addEventListener('drop', (e) => {
      if (st.sleep === null) return;
      e.preventDefault();
      const index = st.werk.indexOf(s);
      let doel = boven(e) ? index : index + 1;
      if (st.sleep < doel) doel -= 1;
      const bron = st.werk[st.sleep];
      st.sleep = null;
      rij.classList.remove('drop-boven', 'drop-onder');
      if (bron) verplaatsNaar(bron, doel, 'rij');
    });
  }

  async function verwijderSectie(s, knop) {
    const titel = s.title.trim();
    const ja = await bevestig(titel
      ? `Het onderdeel “${titel}” uit deze opzet halen? Dat geldt pas na opslaan, en alleen voor nieuwe verslagen.`
      : 'Dit naamloze onderdeel verwijderen?', { titel: 'Onderdeel verwijderen', ok: 'Verwijderen', gevaar: true });
    if (!ja) { if (knop.isConnected) knop.focus(); return; }
    const plek = st.werk.indexOf(s);
    if (plek < 0) return;
    st.werk = st.werk.filter((x) => x !== s);
    delete st.fouten[s.sleutel];
    st.open = null;
    st.foutStatus = '';
    tekenAlles();
    const volgende = st.werk[Math.min(plek, st.werk.length - 1)];
    if (volgende) focusRij(volgende.sleutel, 'rij');
    else lijstBlok.querySelector('[data-rol="erbij"]')?.focus();
  }

  // ---- loading -------------------------------------------------------------
  function zetEditor(secties, { opgeslagen = secties } = {}) {
    st.opgeslagen = normaliseerLijst(opgeslagen);
    st.werk = normaliseerLijst(secties).map(metSleutel);
    st.open = null;
    st.fouten = {};
    st.foutStatus = '';
    st.geladen = true;
    tekenAlles();
  }

  function zetKop() {
    kruimel.querySelector('[aria-current]').textContent = typeLabel(st.type);
    sub.textContent = `Bepaal wat er in een ${typeInZin(typeLabel(st.type))} terugkomt.`;
  }

  const heeftVersies = () => Array.isArray(st.actief?.versions) && st.actief.versions.length > 0;

  async function laadType() {
    st.laadNr += 1;
    const nr = st.laadNr;
    const type = st.type;
    zetKop();
    st.geladen = false;
    st.actief = null;
    st.foutStatus = '';
    historieKnop.hidden = true;
    lijstBlok.replaceChildren(el('<p class="hulp">Sjabloon laden…</p>'));
    tekenVoet();
    tekenVoorbeeld();
    let antwoord;
    try {
      antwoord = await api.get(`/api/v1/templates/${encodeURIComponent(type)}`);
    } catch (e) {
      if (nr !== st.laadNr || type !== st.type || !ctx.actueel()) return;
      if (Number(e?.status) === 404) {
        const begin = el('<button type="button" class="knop primair">Standaardopzet beginnen</button>');
        begin.addEventListener('click', () => {
          st.opgeslagen = [];
          const s = metSleutel({});
          st.werk = [s];
          st.open = s.sleutel;
          st.fouten = {};
          st.foutStatus = '';
          st.geladen = true;
          tekenAlles();
          lijstBlok.querySelector(`#sj-titel-${s.sleutel}`)?.focus();
        });
        lijstBlok.replaceChildren(leegToestand({ titel: 'Nog geen sjabloon voor dit type', tekst: 'Begin met één onderdeel en bouw de opzet van daaruit op.', icoon: 'sjablonen', actie: begin }));
      } else {
        lijstBlok.replaceChildren(isNetwerkFout(e)
          ? nietVerbondenToestand({ herstel: () => laadType() })
          : foutToestand({ titel: 'Het sjabloon kon niet worden geladen', fout: e, behouden: 'Het sjabloon op de Dorv is niet aangeraakt.', herstel: () => laadType() }));
      }
      return;
    }
    if (nr !== st.laadNr || type !== st.type || !ctx.actueel()) return;
    st.actief = antwoord && typeof antwoord === 'object' ? antwoord : {};
    historieKnop.hidden = !heeftVersies();
    zetEditor(st.actief.sections);
  }

  let vorigType = st.type;
  typeSel.addEventListener('change', async () => {
    const nieuw = typeSel.value;
    if (vuil()) {
      const ja = await bevestig(`Je wijzigingen aan de opzet van ${typeInZin(typeLabel(st.type))} zijn nog niet opgeslagen. Toch wisselen? Ze gaan dan verloren.`,
        { titel: 'Niet opgeslagen', ok: 'Toch wisselen', annuleer: 'Hier blijven', gevaar: true });
      if (!ja) { typeSel.value = vorigType; typeSel.focus(); return; }
    }
    st.type = nieuw;
    vorigType = nieuw;
    typeSel.value = nieuw;
    await laadType();
  });

  terugKnop.addEventListener('click', async () => {
    const ja = await bevestig('Alle niet-opgeslagen wijzigingen weggooien en terug naar de opgeslagen opzet?',
      { titel: 'Wijzigingen terugdraaien', ok: 'Terugdraaien', gevaar: true });
    if (!ja) { if (!terugKnop.hidden) terugKnop.focus(); return; }
    if (st.actief) {
      zetEditor(st.opgeslagen);
      typeSel.focus();
    } else {
      await laadType();
    }
  });

  // ---- saving --------------------------------------------------------------
  opslaanKnop.addEventListener('click', async () => {
    if (st.bezig || !vuil()) return;
    const { bericht, fouten } = valideerSecties(st.werk);
    if (bericht) {
      st.fouten = {};
      st.werk.forEach((s, i) => { if (fouten[i].title || fouten[i].description) st.fouten[s.sleutel] = fouten[i]; });
      const eerste = st.werk.find((s) => st.fouten[s.sleutel]);
      st.open = eerste ? eerste.sleutel : st.open;
      st.foutStatus = bericht;
      tekenLijst();
      if (eerste) {
        const f = st.fouten[eerste.sleutel];
        const veld = lijstBlok.querySelector(f.title ? `#sj-titel-${eerste.sleutel}` : `#sj-instr-${eerste.sleutel}`);
        veld?.focus();
        veld?.scrollIntoView?.({ block: 'center' });
      } else {
        lijstBlok.querySelector('[data-rol="erbij"]')?.focus();
      }
      tekenVoet();
      return;
    }
    const secties = sectiesVoorDorv(st.werk);
    const type = st.type;
    st.bezig = true;
    st.foutStatus = '';
    tekenVoet();
    const elders = () => !ctx.actueel() || st.type !== type;
    try {
      await api.post('/api/v1/templates', { ctype: type, sections: secties });
    } catch (e) {
      st.bezig = false;
      const reden = redenVan(e);
      if (elders()) {
        toast(`Het sjabloon voor ${typeInZin(typeLabel(type))} is niet opgeslagen: ${reden}`, 'fout');
        return;
      }
      st.foutStatus = `Opslaan lukte niet: ${reden} Je wijzigingen staan er nog.`;
      tekenVoet();
      opslaanKnop.focus();
      return;
    }
    let vers = null;
    try {
      vers = await api.get(`/api/v1/templates/${encodeURIComponent(type)}`);
    } catch { vers = null; }
    st.bezig = false;
    const nummer = vers && typeof vers === 'object' && typeof vers.version === 'number' ? ` als versie ${vers.version}` : '';
    if (elders()) {
      toast(`Sjabloon voor ${typeInZin(typeLabel(type))} opgeslagen${nummer}.`);
      return;
    }
    if (vers && typeof vers === 'object') {
      st.actief = vers;
      historieKnop.hidden = !heeftVersies();
      toast(`Sjabloon opgeslagen${nummer}.`);
      zetEditor(vers.sections);
    } else {
      toast('Sjabloon opgeslagen. De nieuwe versie kon niet worden opgehaald; laad de pagina later opnieuw.');
      zetEditor(secties);
    }
    typeSel.focus();
  });

  ctx.zetNavGrendel(async () => {
    if (st.bezig) {
      const ga = await bevestig('Er wordt nog opgeslagen. Wacht tot de Dorv het heeft bevestigd; ga je nu weg, dan zie je alleen nog een korte melding of het gelukt is.',
        { titel: 'Er wordt nog opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
      if (!ga) return false;
      if (st.bezig || !vuil()) return true;
    }
    if (vuil()) {
      return bevestig('Je wijzigingen aan het sjabloon zijn nog niet op de Dorv opgeslagen. Toch weggaan? Ze gaan dan verloren.',
        { titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true });
    }
    return true;
  });

  // ---- version history -----------------------------------------------------
  async function laadNamen() {
    if (st.namen) return st.namen;
    try {
      const lijst = await api.get('/api/v1/admin/users');
      st.namen = new Map((Array.isArray(lijst) ? lijst : []).filter((u) => u && u.id !== undefined).map((u) => [String(u.id), String(u.name ?? '')]));
    } catch {
      return new Map();
    }
    return st.namen;
  }

  historieKnop.addEventListener('click', () => {
    if (!heeftVersies() || st.bezig) return;
    const type = st.type;
    const versies = st.actief.versions.slice(0, 50).filter((v) => v && typeof v === 'object');
    const huidig = st.actief.version;
    const haal = belofteCache((n) => api.get(`/api/v1/templates/${encodeURIComponent(type)}/versions/${encodeURIComponent(n)}`));
    const volledig = new Map();
    let namen = new Map();
    const id = nieuweTitelId();
    const achter = el(`<div class="dialoog-achter"><div class="dialoog breed" aria-labelledby="${id}">
      <h2 id="${id}">Versiegeschiedenis</h2>
      <p class="dialoog-tekst">${escapeHtml(`${typeLabel(type)}. Terugzetten zet een eerdere opzet in de editor; pas na opslaan wordt het een nieuwe versie.`)}</p>
      <ul class="lijst sj-versies"></ul>
      <div class="dialoog-knoppen"><button type="button" class="knop" data-rol="sluit">Sluiten</button></div></div></div>`);
    const ul = achter.querySelector('.sj-versies');
    const close = openDialoog(achter);
    const regels = [];
    const tekenRegel = (v, li) => {
      const bron = volledig.has(v.version) ? { ...v, ...volledig.get(v.version), version: v.version } : v;
      li.querySelector('.sj-versie-regel').textContent = versieRegel(bron, namen);
    };
    const tekenRegels = () => { for (const [v, li] of regels) tekenRegel(v, li); };
    const haalVolledig = async (v, li) => {
      const a = await haal(v.version);
      volledig.set(v.version, a && typeof a === 'object' ? a : {});
      tekenRegel(v, li);
      return volledig.get(v.version);
    };
    for (const v of versies) {
      const li = el(`<li class="rij sj-versie"><div class="groei"><p><span class="sj-versie-regel"></span>${v.version === huidig ? ' <span class="chip klaar">Huidige versie</span>' : ''}</p>
        <div class="sj-versie-inhoud" hidden></div></div>
        <div class="knop-rij"><button type="button" class="knop stil klein" data-rol="bekijk" aria-expanded="false">Bekijken</button>
        ${v.version === huidig ? '' : '<button type="button" class="knop omlijnd klein" data-rol="zet">Deze versie terugzetten</button>'}</div></li>`);
      regels.push([v, li]);
      tekenRegel(v, li);
      ul.append(li);
      if (!v.updated_at) haalVolledig(v, li).catch(() => {});
      const bekijk = li.querySelector('[data-rol="bekijk"]');
      const inhoud = li.querySelector('.sj-versie-inhoud');
      bekijk.addEventListener('click', async () => {
        if (!inhoud.hidden) {
          inhoud.hidden = true;
          bekijk.textContent = 'Bekijken';
          bekijk.setAttribute('aria-expanded', 'false');
          return;
        }
        inhoud.hidden = false;
        bekijk.textContent = 'Verbergen';
        bekijk.setAttribute('aria-expanded', 'true');
        inhoud.replaceChildren(el('<p class="hulp">Laden…</p>'));
        try {
          const a = await haalVolledig(v, li);
          const secties = normaliseerLijst(a.sections);
          inhoud.replaceChildren(secties.length
            ? el(`<ol class="sj-versie-secties">${secties.map((s) => {
              const extra = `${WEERGAVEN.find(([k]) => k === s.style)[1]}${s.required ? ' · altijd tonen' : ''}${s.evidence === 'letterlijk' ? ' · letterlijk citeren' : ''}`;
              return `<li><strong>${escapeHtml(titelVan(s))}</strong><p class="hulp">${escapeHtml(extra)}</p>${s.description.trim() ? `<p>${escapeHtml(s.description.trim())}</p>` : ''}</li>`;
            }).join('')}</ol>`)
            : el('<p class="hulp">Deze versie heeft geen onderdelen.</p>'));
        } catch (e) {
          inhoud.replaceChildren(el(`<p class="veld-fout" role="alert">${escapeHtml(`Deze versie kon niet worden geladen: ${netteFout(e)}`)}</p>`));
        }
      });
      const zet = li.querySelector('[data-rol="zet"]');
      zet?.addEventListener('click', async () => {
        zet.disabled = true;
        let a;
        try {
          a = await haalVolledig(v, li);
        } catch (e) {
          toast(`Versie ${v.version} kon niet worden geladen: ${netteFout(e)}`, 'fout');
          zet.disabled = false;
          return;
        }
        if (vuil()) {
          const ja = await bevestig(`Je huidige niet-opgeslagen wijzigingen worden vervangen door versie ${v.version}. Doorgaan?`,
            { titel: 'Versie terugzetten', ok: 'Vervangen', gevaar: true });
          if (!ja) { zet.disabled = false; zet.focus(); return; }
        }
        close(null);
        if (!ctx.actueel() || st.type !== type) return;
        zetEditor(a.sections, { opgeslagen: st.opgeslagen });
        toast(vuil() ? `Versie ${v.version} staat klaar in de editor — sla op om terug te zetten.` : `Versie ${v.version} is gelijk aan de huidige opzet.`);
        if (!opslaanKnop.disabled) opslaanKnop.focus(); else typeSel.focus();
      });
    }
    achter.querySelector('[data-rol="sluit"]').addEventListener('click', () => close(null));
    achter.querySelector('[data-rol="sluit"]').focus();
    laadNamen().then((n) => { namen = n; if (achter.isConnected) tekenRegels(); });
  });

  typeSel.value = st.type;
  await laadType();
}
