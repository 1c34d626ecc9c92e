// The organisation's retention and access policy. Every change is saved at
// once, one at a time, and called saved only after the Dorv's answer; the
// controls are always drawn from the copy the Dorv confirmed.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig, openDialoog, nieuweTitelId } from '../components/dialog.js';
import { schakelKnop, bewaakLimiet } from '../components/field.js';
import { foutToestand, nietVerbondenToestand, isNetwerkFout, netteFout } from '../components/state-view.js';
import { paginaKop } from '../components/shell.js';

export const AUDIO_KEUZES = Object.freeze([
  ['on_approval', 'Na goedkeuring'], ['days', 'Na een aantal dagen'], ['never', 'Nooit (afgeraden)'],
]);
export const TALEN = Object.freeze([['nl', 'Nederlands'], ['en', 'Engels']]);
const MAX_DAGEN = 36500;
const MAX_ORGANISATIE = 120;

const geheel = (v) => (Number.isInteger(Number(v)) && v !== null && v !== '' && typeof v !== 'boolean' ? Number(v) : null);

export function audioKeuze(p) {
  const v = p?.audio_retention;
  if (v === 'days' || v === 'after_days') return 'days';
  if (v === 'never') return 'never';
  return 'on_approval';
}

export function audioBewaarTekst(policies) {
  const p = policies && typeof policies === 'object' ? policies : {};
  const keuze = audioKeuze(p);
  if (keuze === 'never') {
    return { kort: 'Nooit (afgeraden)', lang: 'De opname wordt nooit automatisch gewist en blijft onbeperkt op de Dorv staan.' };
  }
  if (keuze === 'days') {
    const n = geheel(p.audio_retention_days);
    if (n !== null && n > 0) {
      const kort = `${n.toLocaleString('nl-NL')} ${n === 1 ? 'dag' : 'dagen'} na de opname`;
      return { kort, lang: `De opname wordt ${kort} gewist, ook als het verslag nog niet is goedgekeurd.` };
    }
    return { kort: 'Geen termijn ingesteld', lang: 'Er is nog geen termijn ingesteld; tot dan wist de Dorv de opname niet.' };
  }
  return { kort: 'Na goedkeuring', lang: 'De opname wordt gewist zodra het verslag is goedgekeurd; tot dan blijft ze nodig voor het verslag.' };
}

// The validation text, or null when the value is fine.
export function dagenFout(tekst, min = 1) {
  const t = String(tekst ?? '').trim();
  if (!t) return 'Vul een aantal dagen in.';
  if (!/^[0-9]+$/.test(t)) return 'Vul een geheel aantal dagen in.';
  const n = Number(t);
  if (n < min) return min === 0 ? 'Vul 0 of meer in.' : `Vul minstens ${min} in.`;
  if (n > MAX_DAGEN) return 'Dat is meer dan 100 jaar — vul een kleiner getal in.';
  return null;
}

export function organisatieNaam(t) {
  return String(t ?? '').replace(/\s+/g, ' ').trim();
}

export function trainingsTekst(n) {
  if (!n) return 'Nog geen trainingsparen bewaard.';
  if (n === 1) return 'Nu 1 trainingspaar bewaard.';
  return `Nu ${n.toLocaleString('nl-NL')} trainingsparen bewaard.`;
}

let foutTeller = 0;

function rij({ titel, sub = '', waarschuwing = '' }) {
  foutTeller += 1;
  const foutId = `bb-fout-${foutTeller}`;
  const r = el(`<div class="bb-rij"><div class="groei">
    <p class="instelling-titel">${escapeHtml(titel)}</p>
    <p class="instelling-sub">${escapeHtml(sub)}</p>
    <p class="bb-waarschuwing" hidden>${icon('waarschuwing')}<span></span></p>
    <p class="veld-fout" id="${foutId}" role="alert" hidden></p>
  </div><div class="bb-controls"></div></div>`);
  r.sub = r.querySelector('.instelling-sub');
  r.controls = r.querySelector('.bb-controls');
  const waarsch = r.querySelector('.bb-waarschuwing');
  r.zetWaarschuwing = (t) => { waarsch.hidden = !t; waarsch.querySelector('span').textContent = t || ''; };
  r.zetWaarschuwing(waarschuwing);
  const fout = r.querySelector('.veld-fout');
  const invoer = () => [...r.controls.querySelectorAll('input, select')];
  r.zetFout = (t) => {
    if (t) {
      fout.innerHTML = `${icon('waarschuwing')}<span>${escapeHtml(t)}</span>`;
      fout.hidden = false;
      for (const c of invoer()) {
        c.setAttribute('aria-invalid', 'true');
        const ids = (c.getAttribute('aria-describedby') || '').split(/\s+/).filter(Boolean);
        if (!ids.includes(foutId)) ids.push(foutId);
        c.setAttribute('aria-describedby', ids.join(' '));
      }
    } else {
      fout.hidden = true;
      fout.textContent = '';
      for (const c of invoer()) {
        c.removeAttribute('aria-invalid');
        const ids = (c.getAttribute('aria-describedby') || '').split(/\s+/).filter((i) => i && i !== foutId);
        if (ids.length) c.setAttribute('aria-describedby', ids.join(' '));
        else c.removeAttribute('aria-describedby');
      }
    }
  };
  return r;
}

function dagenVeld(label, min = 1) {
  const v = el(`<span class="bb-dagen-veld"><label class="vo"></label>
    <input type="number" class="bb-dagen" step="1" min="${min}" inputmode="numeric"> <span aria-hidden="true">dagen</span></span>`);
  const id = `bb-dagen-${++foutTeller}`;
  v.querySelector('label').textContent = label;
  v.querySelector('label').htmlFor = id;
  v.input = v.querySelector('input');
  v.input.id = id;
  return v;
}

function select(label, opties) {
  const id = `bb-sel-${++foutTeller}`;
  const s = el(`<span><label class="vo" for="${id}"></label><select id="${id}">${opties.map(([k, l]) => `<option value="${escapeHtml(k)}">${escapeHtml(l)}</option>`).join('')}</select></span>`);
  s.querySelector('label').textContent = label;
  s.input = s.querySelector('select');
  return s;
}

export async function beheerBewaarbeleid(host, ctx) {
  const [pUit, blokUit, flyUit] = await Promise.all([
    api.get('/api/v1/admin/policies').then((v) => ({ v }), (e) => ({ e })),
    api.get('/api/v1/admin/bewaarblokkades').catch(() => null),
    api.get('/api/v1/admin/flywheel').catch(() => null),
  ]);
  if (!ctx.actueel()) return;
  if (pUit.e) {
    host.replaceChildren(paginaKop({ titel: 'Bewaarbeleid', sub: 'Afspraken voor iedereen in deze organisatie.' }));
    host.append(isNetwerkFout(pUit.e)
      ? nietVerbondenToestand({ herstel: () => ctx.herlaad() })
      : foutToestand({ titel: 'Het bewaarbeleid kon niet worden geladen', fout: pUit.e, behouden: 'De instellingen op de Dorv zijn niet aangeraakt.', herstel: () => ctx.herlaad() }));
    return;
  }
  const kopie = pUit.v && typeof pUit.v === 'object' && !Array.isArray(pUit.v) ? { ...pUit.v } : {};
  const blokkades = Math.max(0, geheel(blokUit?.aantal) ?? 0);
  const flyLeesbaar = !!flyUit && typeof flyUit === 'object';
  let trainingsTotaal = flyLeesbaar ? (geheel(flyUit.totaal) ?? (Array.isArray(flyUit.paren) ? flyUit.paren.length : 0)) : 0;

  const naamVan = () => (typeof kopie.organisatie_naam === 'string' ? organisatieNaam(kopie.organisatie_naam) : organisatieNaam(ctx.organisatie));
  const subTekst = () => (naamVan() ? `Afspraken voor iedereen in ${naamVan()}.` : 'Afspraken voor iedereen in deze organisatie.');
  const kop = paginaKop({ titel: 'Bewaarbeleid', sub: subTekst() });
  host.replaceChildren(kop);
  const statusRegel = el('<p class="bb-status" role="status" aria-live="polite"></p>');
  const zetStatus = (soort, tekst = '') => {
    if (!tekst) { statusRegel.replaceChildren(); return; }
    const ic = soort === 'bezig' ? icon('bezig', 'draait') : soort === 'fout' ? icon('waarschuwing') : soort === 'ok' ? icon('check') : '';
    statusRegel.innerHTML = `${ic}<span>${escapeHtml(tekst)}</span>`;
    statusRegel.setAttribute('aria-busy', soort === 'bezig' ? 'true' : 'false');
  };

  let bezig = false;
  // One change at a time: answers can then never set the status in the wrong order.
  async function eenTegelijk(herstel, werk) {
    if (bezig) {
      herstel();
      zetStatus('', 'Nog bezig met opslaan…');
      return;
    }
    bezig = true;
    try { await werk(); } finally { bezig = false; }
  }

  async function bewaar(r, sleutel, waarde) {
    r.zetFout('');
    zetStatus('bezig', 'Opslaan…');
    try {
      await api.post('/api/v1/admin/policies', { key: sleutel, value: waarde });
    } catch (e) {
      if (!ctx.actueel()) return false;
      const t = netteFout(e);
      zetStatus('fout', `Niet opgeslagen: ${t}`);
      r.zetFout(t);
      return false;
    }
    if (!ctx.actueel()) return false;
    kopie[sleutel] = waarde;
    zetStatus('ok', 'Instellingen opgeslagen');
    return true;
  }

  const validatieFout = (r, t) => { r.zetFout(t); zetStatus('', ''); };

  const groep = (titel) => {
    const g = el(`<section class="bb-groep"><h2>${escapeHtml(titel)}</h2></section>`);
    host.append(g);
    return g;
  };

  // ---- organisation
  const gOrg = groep('Organisatie');
  const rOrg = rij({ titel: 'Naam van de organisatie', sub: 'Staat in de kopbalk, bij de verbinding en op het vergrendelscherm. Leeg laten = geen naam tonen.' });
  const orgInvoer = el(`<span><label class="vo" for="bb-org">Naam van de organisatie</label><input id="bb-org" type="text" maxlength="${MAX_ORGANISATIE}" autocomplete="organization"></span>`);
  const org = orgInvoer.querySelector('input');
  org.value = naamVan();
  rOrg.controls.append(orgInvoer);
  const orgLimiet = bewaakLimiet(org);
  gOrg.append(rOrg);
  org.addEventListener('change', () => eenTegelijk(() => { org.value = naamVan(); orgLimiet.ververs(); }, async () => {
    const nieuw = organisatieNaam(org.value);
    if (nieuw === naamVan()) { org.value = nieuw; return; }
    if (await bewaar(rOrg, 'organisatie_naam', nieuw)) {
      org.value = nieuw;
      ctx.zetOrganisatie?.(nieuw);
      kop.querySelector('.sub').textContent = subTekst();
    } else if (ctx.actueel()) {
      org.value = naamVan();
    }
  }));

  // ---- recordings and reports
  const gOpn = groep('Opnames en verslagen');
  const rAudio = rij({ titel: 'Audio wissen', sub: '' });
  const audioSel = select('Wanneer de audio wordt gewist', AUDIO_KEUZES);
  const audioDagen = dagenVeld('Na hoeveel dagen de audio wordt gewist');
  rAudio.controls.append(audioSel, audioDagen);
  const tekenAudio = (dagenOpen = false, behoud = false) => {
    const keuze = audioKeuze(kopie);
    audioSel.input.value = keuze;
    rAudio.sub.textContent = audioBewaarTekst(kopie).lang;
    rAudio.zetWaarschuwing(keuze === 'never' ? "Met 'Nooit' blijft de opname onbeperkt op de Dorv staan. Dat is voor de AVG het grootste risico." : '');
    audioDagen.hidden = !(keuze === 'days' || dagenOpen);
    const n = geheel(kopie.audio_retention_days);
    if (!behoud) audioDagen.input.value = n !== null && n > 0 ? String(n) : '';
  };
  tekenAudio();
  audioSel.input.addEventListener('change', () => eenTegelijk(() => tekenAudio(), async () => {
    const keuze = audioSel.input.value;
    if (keuze === 'never') {
      const ja = await bevestig('Audio nooit automatisch wissen? De opnames blijven dan onbeperkt op de Dorv staan, ook na goedkeuring.',
        { titel: 'Audio bewaren', ok: 'Nooit wissen', gevaar: true });
      if (!ja) { tekenAudio(); return; }
    } else if (keuze === 'days') {
      if (dagenFout(audioDagen.input.value, 1)) {
        tekenAudio(true, true);
        validatieFout(rAudio, 'Vul eerst het aantal dagen in; de instelling wordt dan opgeslagen.');
        audioDagen.input.focus();
        return;
      }
      if (!(await bewaar(rAudio, 'audio_retention_days', Number(audioDagen.input.value.trim())))) { if (ctx.actueel()) tekenAudio(); return; }
    }
    await bewaar(rAudio, 'audio_retention', keuze);
    if (ctx.actueel()) tekenAudio();
  }));
  audioDagen.input.addEventListener('change', () => eenTegelijk(() => tekenAudio(), async () => {
    const fout = dagenFout(audioDagen.input.value, 1);
    if (fout) { validatieFout(rAudio, fout); audioDagen.hidden = false; return; }
    const ok = await bewaar(rAudio, 'audio_retention_days', Number(audioDagen.input.value.trim()));
    if (ok && audioKeuze(kopie) !== 'days') await bewaar(rAudio, 'audio_retention', 'days');
    if (ctx.actueel()) tekenAudio(!ok && audioKeuze(kopie) !== 'days');
  }));
  gOpn.append(rAudio);

  const rVerslag = rij({ titel: 'Verslagen bewaren', sub: 'Kies de termijn volgens jullie eigen organisatiebeleid.' });
  const verslagSel = select('Hoe lang goedgekeurde verslagen bewaard blijven', [['onbeperkt', 'Onbeperkt'], ['termijn', 'Volgens ingestelde termijn']]);
  const verslagDagen = dagenVeld('Aantal dagen dat verslagen bewaard blijven');
  rVerslag.controls.append(verslagSel, verslagDagen, el('<span class="hulp">Dit is jullie huidige instelling.</span>'));
  const verslagTermijn = () => { const n = geheel(kopie.report_retention_days); return n !== null && n > 0 ? n : null; };
  const tekenVerslag = (dagenOpen = false, behoud = false) => {
    const n = verslagTermijn();
    verslagSel.input.value = n ? 'termijn' : 'onbeperkt';
    verslagDagen.hidden = !(n || dagenOpen);
    if (!behoud) verslagDagen.input.value = n ? String(n) : '';
  };
  tekenVerslag();
  verslagSel.input.addEventListener('change', () => eenTegelijk(() => tekenVerslag(), async () => {
    if (verslagSel.input.value === 'onbeperkt') {
      if (!verslagTermijn()) { tekenVerslag(); rVerslag.zetFout(''); return; }
      const ja = await bevestig('Goedgekeurde verslagen onbeperkt bewaren? De ingestelde termijn vervalt dan.',
        { titel: 'Bewaartermijn', ok: 'Onbeperkt bewaren' });
      if (ja) await bewaar(rVerslag, 'report_retention_days', 0);
      if (ctx.actueel()) tekenVerslag();
      return;
    }
    if (dagenFout(verslagDagen.input.value, 1)) {
      tekenVerslag(true, true);
      validatieFout(rVerslag, 'Vul het aantal dagen in; de termijn wordt dan opgeslagen.');
      verslagDagen.input.focus();
      return;
    }
    await bewaar(rVerslag, 'report_retention_days', Number(verslagDagen.input.value.trim()));
    if (ctx.actueel()) tekenVerslag();
  }));
  verslagDagen.input.addEventListener('change', () => eenTegelijk(() => tekenVerslag(), async () => {
    const fout = dagenFout(verslagDagen.input.value, 1);
    if (fout) {
      verslagSel.input.value = verslagTermijn() ? 'termijn' : 'onbeperkt';
      verslagDagen.hidden = false;
      validatieFout(rVerslag, fout);
      return;
    }
    await bewaar(rVerslag, 'report_retention_days', Number(verslagDagen.input.value.trim()));
    if (ctx.actueel()) tekenVerslag();
  }));
  gOpn.append(rVerslag);
  if (blokkades > 0) {
    gOpn.append(el(`<p class="hulp bb-blokkades">${icon('slot')}<span>${blokkades === 1
      ? '1 gesprek met een bewaarblokkade valt buiten deze termijnen.'
      : `${blokkades.toLocaleString('nl-NL')} gesprekken met een bewaarblokkade vallen buiten deze termijnen.`}</span></p>`));
  }

  const rWees = rij({ titel: 'Opnames zonder verslag', sub: 'Opnames die nooit een verslag halen, worden na dit aantal dagen alsnog gewist. 0 = niet automatisch wissen.' });
  const weesDagen = dagenVeld('Na hoeveel dagen opnames zonder verslag worden gewist', 0);
  rWees.controls.append(weesDagen);
  const tekenWees = () => { const n = geheel(kopie.orphan_audio_days); weesDagen.input.value = String(n !== null && n >= 0 ? n : 0); };
  tekenWees();
  weesDagen.input.addEventListener('change', () => eenTegelijk(tekenWees, async () => {
    const fout = dagenFout(weesDagen.input.value, 0);
    if (fout) { validatieFout(rWees, fout); return; }
    await bewaar(rWees, 'orphan_audio_days', Number(weesDagen.input.value.trim()));
    if (ctx.actueel()) tekenWees();
  }));
  gOpn.append(rWees);

  // ---- consent and access
  const gToe = groep('Toestemming en toegang');
  const schakelRij = (g, titel, sub, sleutel, stand) => {
    const r = rij({ titel, sub });
    const sch = schakelKnop({ label: titel, aan: stand() });
    const inv = sch.querySelector('input');
    r.controls.append(sch);
    const teken = () => { inv.checked = stand(); };
    inv.addEventListener('change', () => eenTegelijk(teken, async () => {
      await bewaar(r, sleutel, inv.checked);
      if (ctx.actueel()) teken();
    }));
    g.append(r);
    return r;
  };
  schakelRij(gToe, 'Toestemming voor opname vragen', 'Een medewerker bevestigt dit vóór de opname.', 'consent_required', () => kopie.consent_required !== false);
  schakelRij(gToe, 'Pincode bij openen', 'Vergrendel het scherm na inactiviteit. Geldt voor alle apparaten van de organisatie.', 'pin_required', () => kopie.pin_required === true);
  const rTaal = rij({ titel: 'Taal van de transcriptie', sub: 'De taal waarin de Dorv gesprekken uitschrijft.' });
  const taalCode = () => (typeof kopie.language === 'string' && kopie.language ? kopie.language : 'nl');
  const taalOpties = TALEN.some(([k]) => k === taalCode()) ? TALEN : [...TALEN, [taalCode(), taalCode()]];
  const taalSel = select('Taal van de transcriptie', taalOpties);
  rTaal.controls.append(taalSel);
  const tekenTaal = () => { taalSel.input.value = taalCode(); };
  tekenTaal();
  taalSel.input.addEventListener('change', () => eenTegelijk(tekenTaal, async () => {
    await bewaar(rTaal, 'language', taalSel.input.value);
    if (ctx.actueel()) tekenTaal();
  }));
  gToe.append(rTaal);

  // ---- corrections
  const gCor = groep('Gebruik van correcties');
  const rFly = schakelRij(gCor, 'Correcties bewaren als trainingsmateriaal', 'Alleen op jullie eigen Dorv. Standaard uit.', 'flywheel', () => kopie.flywheel === true);
  const telling = el('<div class="bb-training"><span class="hulp"></span> <button type="button" class="link-knop">Bekijken</button></div>');
  const telTekst = telling.querySelector('.hulp');
  const bekijk = telling.querySelector('button');
  telTekst.textContent = trainingsTekst(trainingsTotaal);
  bekijk.hidden = !flyLeesbaar;
  bekijk.addEventListener('click', async () => {
    const totaal = await trainingsDialoog();
    if (totaal === null || !ctx.actueel()) return;
    trainingsTotaal = totaal;
    telTekst.textContent = trainingsTekst(trainingsTotaal);
    bekijk.focus();
  });
  rFly.querySelector('.groei').append(telling);

  const voet = el(`<div class="bb-voet"></div>`);
  const naarLog = el(`<button type="button" class="link-knop">Wijzigingen bekijken in Activiteiten ${icon('pijl')}</button>`);
  naarLog.addEventListener('click', () => ctx.ga('activiteiten'));
  voet.append(statusRegel, naarLog);
  host.append(voet);
}

function datumLangKort(v) {
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long', year: 'numeric' });
}

// Resolves the total afterwards, or null when no dialog opened.
async function trainingsDialoog() {
  let antwoord;
  try {
    antwoord = await api.get('/api/v1/admin/flywheel');
  } catch (e) {
    toast(netteFout(e), 'fout');
    return null;
  }
  let paren = Array.isArray(antwoord?.paren) ? antwoord.paren.filter((p) => p && typeof p === 'object') : [];
  let totaal = geheel(antwoord?.totaal) ?? paren.length;
  const id = nieuweTitelId();
  const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
    <h2 id="${id}">Trainingsmateriaal</h2>
    <p class="dialoog-tekst">Gecorrigeerde verslagen die op jullie Dorv bewaard zijn als trainingsmateriaal. Je ziet hier alleen metagegevens, nooit de tekst.</p>
    <ul class="lijst bb-paren"></ul>
    <div class="dialoog-knoppen"><button type="button" class="knop omlijnd" data-rol="sluit">Sluiten</button>
    <button type="button" class="knop gevaar" data-rol="alles">Alles wissen</button></div></div></div>`);
  const lijst = achter.querySelector('.bb-paren');
  const sluit = achter.querySelector('[data-rol="sluit"]');
  const alles = achter.querySelector('[data-rol="alles"]');
  return new Promise((resolve) => {
    const close = openDialoog(achter, () => resolve(totaal));
    const teken = () => {
      lijst.replaceChildren();
      alles.disabled = paren.length === 0;
      if (!paren.length) { lijst.append(el('<li class="hulp">Geen trainingsparen bewaard.</li>')); return; }
      for (const p of paren) {
        const meta = [p.gebruiker ? String(p.gebruiker) : '', datumLangKort(p.created_at),
          geheel(p.verslag_tekens) !== null ? `${Number(p.verslag_tekens).toLocaleString('nl-NL')} tekens` : ''].filter(Boolean).join(' · ');
        const li = el(`<li class="rij"><div class="groei"><p class="instelling-titel">Gesprek #${escapeHtml(p.conversation_id)}</p><p class="hulp">${escapeHtml(meta)}</p></div>
          <button type="button" class="link-knop" aria-label="Trainingspaar van gesprek #${escapeHtml(p.conversation_id)} wissen">Wissen</button></li>`);
        li.querySelector('button').addEventListener('click', () => wisEen(p));
        lijst.append(li);
      }
    };
    async function wisEen(p) {
      const plek = paren.indexOf(p);
      const ja = await bevestig(`Het trainingspaar van gesprek #${p.conversation_id} definitief wissen?`, { ok: 'Wissen', gevaar: true });
      if (!ja) return;
      try {
        await api.post(`/api/v1/admin/flywheel/${encodeURIComponent(String(p.id))}/delete`, {});
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      }
      paren = paren.filter((x) => x !== p);
      totaal = paren.length;
      teken();
      const knoppen = [...lijst.querySelectorAll('button')];
      (knoppen[Math.min(plek, knoppen.length - 1)] ?? sluit).focus();
      toast('Trainingspaar gewist.');
    }
    alles.addEventListener('click', async () => {
      const n = paren.length;
      const ja = await bevestig(`Alle ${n} trainingsparen definitief wissen? Dit kan niet ongedaan worden gemaakt.`, { ok: 'Alles wissen', gevaar: true });
      if (!ja) return;
      let a;
      try {
        a = await api.post('/api/v1/admin/flywheel/delete_all', {});
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      }
      paren = [];
      totaal = 0;
      teken();
      sluit.focus();
      toast(`${geheel(a?.verwijderd) ?? n} trainingsparen gewist.`);
    });
    sluit.addEventListener('click', () => close(null));
    teken();
    sluit.focus();
  });
}
