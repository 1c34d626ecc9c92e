// Who may pair a device: employees, their roles, PINs and devices, and the
// one complete pairing message for a new device. Names, roles and devices
// only; never conversation contents.
import { api, isNative, DEFAULT_DORV_URL } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, initialen, kopieerTekst } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig, openDialoog, openBlad, nieuweTitelId } from '../components/dialog.js';
import { veld, bewaakLimiet } from '../components/field.js';
import { leegToestand, netteFout } from '../components/state-view.js';
import { zetHeeftPin } from '../components/lock.js';
import { paginaKop } from '../components/shell.js';
import { adressenUitVerbinding, koppelberichtTekst } from '../koppelbericht.js';

const BREED_PX = 1200;
const VOORBEELD_NAAM = 'Sanne de Jong';

export const voornaam = (naam) => String(naam ?? '').trim().split(/\s+/)[0] || '';
export const apparatenTekst = (n) => `${n} ${n === 1 ? 'apparaat' : 'apparaten'}`;
export const codeTekst = (code) => {
  const c = String(code ?? '').padStart(6, '0');
  return `${c.slice(0, 3)} ${c.slice(3)}`;
};

// Seconds left → "Nog mm:ss geldig".
export function aftelTekst(restMs) {
  const s = Math.max(0, Math.ceil(restMs / 1000));
  return `Nog ${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')} geldig`;
}

// Minutes still valid for the message: rounded, at least 1.
export const geldigMinuten = (restMs) => Math.max(1, Math.round(restMs / 60000));

export function laatstGezien(v, nu = new Date()) {
  const d = v ? new Date(v) : null;
  if (!d || Number.isNaN(d.getTime())) return 'Nog niet gezien';
  const m = (x) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const n = Math.round((m(nu) - m(d)) / 86400000);
  if (n === 0) return 'Laatst gezien vandaag';
  if (n === 1) return 'Laatst gezien gisteren';
  return `Laatst gezien ${d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' })}`;
}

const actieveApparaten = (u) => (Array.isArray(u?.devices) ? u.devices : []).filter((d) => d && typeof d === 'object' && !d.revoked_at);

export function beschermd(u, me, gebruikers) {
  if (String(u.id) === String(me?.user_id)) return true;
  const beheerders = gebruikers.filter((x) => x.role === 'beheerder' && x.active !== false).length;
  return u.role === 'beheerder' && u.active !== false && beheerders <= 1;
}

// Stops its countdown when closed, replaced or removed from the page.
function koppelPaneel({ gebruiker, antwoord, start, adressen, inZijkolom, opSluit, opNieuw }) {
  const naam = String(gebruiker.name ?? '');
  const voor = voornaam(naam);
  const code = codeTekst(antwoord.code);
  const minuten = Number(antwoord.expires_min) > 0 ? Number(antwoord.expires_min) : 10;
  const einde = start + minuten * 60000;
  const controle = typeof antwoord.controlegetal === 'string' ? antwoord.controlegetal.trim() : '';
  const p = el(`<section class="koppel-paneel" aria-labelledby="kp-kop">
    <div class="koppel-kop"><div><h2 id="kp-kop">Nieuw apparaat koppelen</h2><p class="sub"></p></div></div>
    <p class="hulp">Koppelcode <span class="chip kp-code-verlopen" hidden>verlopen</span></p>
    <p class="koppelcode mono"><span class="vo">Koppelcode </span><span class="kp-code">${escapeHtml(code)}</span></p>
    <p class="kp-aftel" aria-hidden="true"></p><p class="vo kp-verlopen" role="status"></p>
    <button type="button" class="knop primair" data-rol="nieuw" hidden>${icon('opnieuw')}Nieuwe code maken</button>
    <p class="kp-geef"></p>
    <button type="button" class="knop koppel breed" data-rol="kopieer">${icon('kopieer')}Kopieer koppelbericht</button>
    <p class="hulp">Het bericht bevat het adres, de code en het controlegetal.</p>
    <p class="kp-gekopieerd" aria-live="polite"></p>
    <details class="instelling-details"><summary>Technische gegevens bekijken ${icon('chevron')}</summary><dl class="gegevens"></dl></details>
    <h3>Zo koppel je een nieuw apparaat</h3>
    <ol class="stappen kp-stappen"></ol>
  </section>`);
  p.querySelector('.sub').textContent = `Voor ${naam}`;
  p.querySelector('.kp-geef').textContent = `Geef ${voor} het volledige koppelbericht. ${voor} plakt dit in de Morquel-app op het nieuwe apparaat.`;
  const dl = p.querySelector('dl');
  const regel = (k, v) => dl.append(el(`<div class="gegevens-rij"><dt>${escapeHtml(k)}</dt><dd class="mono">${escapeHtml(v)}</dd></div>`));
  regel('Adres in de praktijk', adressen.adres);
  if (adressen.adresOpAfstand) regel('Adres op afstand', adressen.adresOpAfstand);
  regel('Controlegetal', controle || 'Niet beschikbaar — de desktop-app kan dan niet koppelen. Vraag je Morquel-beheerder om hulp.');
  const stappen = [
    ['Kopieer het bericht', 'Kopieer het volledige koppelbericht.'],
    [`Deel het met ${voor}`, 'Stuur het bericht via een veilige weg, bijvoorbeeld persoonlijk of via jullie interne chat.'],
    [`${voor} plakt het in de app`, `In de Morquel-app op het nieuwe apparaat, daarna rondt ${voor} de koppeling af.`],
  ];
  for (const [t, u] of stappen) p.querySelector('.kp-stappen').append(el(`<li><strong>${escapeHtml(t)}</strong><p class="hulp">${escapeHtml(u)}</p></li>`));
  if (adressen.adresOpAfstand) p.append(el(`<div class="vlak klein">${icon('info')}<span>Ook voor een apparaat buiten kantoor.</span></div>`));
  if (inZijkolom) {
    const sluit = el(`<button type="button" class="icoon-knop" aria-label="Paneel sluiten">${icon('sluit')}</button>`);
    sluit.addEventListener('click', () => opSluit?.());
    p.querySelector('.koppel-kop').append(sluit);
  }
  const aftel = p.querySelector('.kp-aftel');
  const verlopen = p.querySelector('.kp-verlopen');
  const kopieer = p.querySelector('[data-rol="kopieer"]');
  const gekopieerd = p.querySelector('.kp-gekopieerd');
  const nieuw = p.querySelector('[data-rol="nieuw"]');
  nieuw.addEventListener('click', () => opNieuw?.(nieuw));
  let timer = null;
  const stop = () => { clearInterval(timer); timer = null; };
  const tik = () => {
    if (!p.isConnected && timer !== null && p.dataset.geplaatst === '1') { stop(); return; }
    const rest = einde - Date.now();
    if (rest <= 0) {
      aftel.textContent = 'Deze code is verlopen — maak een nieuwe.';
      aftel.classList.add('verlopen');
      verlopen.textContent = 'De koppelcode is verlopen — maak een nieuwe.';
      // The dead code stays readable but is marked, and a new one is made here.
      p.querySelector('.koppelcode').classList.add('verlopen');
      p.querySelector('.kp-code-verlopen').hidden = false;
      const hadFocus = globalThis.document?.activeElement === kopieer;
      kopieer.disabled = true;
      nieuw.hidden = !opNieuw;
      if (hadFocus && opNieuw) nieuw.focus();
      stop();
      return;
    }
    aftel.textContent = aftelTekst(rest);
  };
  tik();
  timer = setInterval(tik, 1000);
  kopieer.addEventListener('click', async () => {
    const rest = einde - Date.now();
    if (rest <= 0) return;
    const tekst = koppelberichtTekst({
      naam, adres: adressen.adres, adresOpAfstand: adressen.adresOpAfstand, code: String(antwoord.code ?? ''), controlegetal: controle, geldigMin: geldigMinuten(rest),
    });
    gekopieerd.textContent = (await kopieerTekst(tekst)) ? `Koppelbericht gekopieerd — deel het met ${voor}.` : 'Kopiëren lukte niet.';
  });
  p.stop = stop;
  p.kopieerKnop = kopieer;
  return p;
}

function pinDialoog(gebruiker, me) {
  const naam = String(gebruiker.name ?? '');
  const id = nieuweTitelId();
  const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
    <h2 id="${id}"></h2>
    <p class="dialoog-tekst">Stel een pincode in van 4 tot 6 cijfers, of wis de huidige. De pincode wordt alleen als hash op de Dorv bewaard — geef hem persoonlijk door.</p>
    <div class="veld"><label for="${id}-pin">Nieuwe pincode</label><input id="${id}-pin" type="password" inputmode="numeric" maxlength="6" autocomplete="off" aria-describedby="${id}-fout"></div>
    <p class="veld-fout" id="${id}-fout" role="alert" hidden></p>
    <div class="dialoog-knoppen"><button type="button" class="knop gevaar" data-rol="wis">Pincode wissen</button>
      <button type="button" class="knop" data-rol="annuleer">Annuleren</button>
      <button type="button" class="knop primair" data-rol="zet">Instellen</button></div></div></div>`);
  achter.querySelector('h2').textContent = `Pincode voor ${naam}`;
  const invoer = achter.querySelector('input');
  const fout = achter.querySelector('.veld-fout');
  const toonFout = (t) => { fout.hidden = !t; fout.textContent = t || ''; if (t) invoer.setAttribute('aria-invalid', 'true'); else invoer.removeAttribute('aria-invalid'); };
  const eigen = String(gebruiker.id) === String(me?.user_id);
  return new Promise((resolve) => {
    const close = openDialoog(achter, (v) => resolve(typeof v === 'boolean' ? v : null));
    const zet = async () => {
      const pin = invoer.value.trim();
      if (!/^[0-9]{4,6}$/.test(pin)) { toonFout('Een pincode bestaat uit 4 tot 6 cijfers.'); invoer.focus(); return; }
      try {
        await api.post('/api/v1/admin/users/pin', { user_id: gebruiker.id, pin });
      } catch (e) {
        toonFout(netteFout(e));
        return;
      }
      toast(`Pincode ingesteld voor ${naam}.`);
      if (eigen) zetHeeftPin(true);
      close(true);
    };
    achter.querySelector('[data-rol="zet"]').addEventListener('click', zet);
    invoer.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); zet(); } });
    achter.querySelector('[data-rol="annuleer"]').addEventListener('click', () => close(null));
    achter.querySelector('[data-rol="wis"]').addEventListener('click', async () => {
      const ja = await bevestig(`De pincode van ${naam} wissen? Zonder pincode kan ${naam} het scherm niet vergrendelen zolang jullie organisatie er een vraagt.`,
        { ok: 'Wissen', gevaar: true });
      if (!ja) return;
      try {
        await api.post('/api/v1/admin/users/pin', { user_id: gebruiker.id, pin: null });
      } catch (e) {
        toonFout(netteFout(e));
        return;
      }
      toast('Pincode gewist.');
      if (eigen) zetHeeftPin(false);
      close(false);
    });
    invoer.focus();
  });
}

function toevoegDialoog() {
  const id = nieuweTitelId();
  const naamVeld = veld({ label: 'Naam', id: `${id}-naam`, placeholder: `Bijv. ${VOORBEELD_NAAM}`, attrs: 'maxlength="80" autocomplete="off" spellcheck="false"' });
  const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
    <h2 id="${id}">Medewerker toevoegen</h2><div data-rol="velden"></div>
    <fieldset class="keuze-groep"><legend>Rol</legend>
      <label class="keuze"><input type="radio" name="${id}-rol" value="medewerker" checked aria-describedby="${id}-uitleg"><span>Medewerker</span></label>
      <label class="keuze"><input type="radio" name="${id}-rol" value="beheerder" aria-describedby="${id}-uitleg"><span>Beheerder</span></label>
      <p class="hulp" id="${id}-uitleg" aria-live="polite">Neemt gesprekken op en kijkt de eigen verslagen na.</p></fieldset>
    <div class="dialoog-knoppen"><button type="button" class="knop" data-rol="annuleer">Annuleren</button>
      <button type="button" class="knop primair" data-rol="ok">Toevoegen</button></div></div></div>`);
  achter.querySelector('[data-rol="velden"]').append(naamVeld);
  bewaakLimiet(naamVeld.input);
  const uitleg = achter.querySelector(`#${id}-uitleg`);
  const rol = () => achter.querySelector('input[type="radio"]:checked')?.value ?? 'medewerker';
  achter.querySelector('fieldset').addEventListener('change', () => {
    uitleg.textContent = rol() === 'beheerder'
      ? 'Beheert medewerkers, sjablonen en instellingen — ziet nooit de inhoud van andermans verslagen.'
      : 'Neemt gesprekken op en kijkt de eigen verslagen na.';
  });
  return new Promise((resolve) => {
    let bezig = false;
    const close = openDialoog(achter, (v) => resolve(v && typeof v === 'object' ? v : null));
    const ok = achter.querySelector('[data-rol="ok"]');
    const stuur = async () => {
      if (bezig) return;
      const naam = naamVeld.input.value.trim();
      if (!naam) { naamVeld.zetFout('Vul een naam in.'); naamVeld.input.focus(); return; }
      naamVeld.zetFout('');
      bezig = true;
      ok.disabled = true;
      try {
        const a = await api.post('/api/v1/admin/users', { name: naam, role: rol() });
        toast(`${naam} is toegevoegd.`);
        close({ naam, userId: a?.user_id });
      } catch (e) {
        toast(netteFout(e), 'fout');
        bezig = false;
        ok.disabled = false;
      }
    };
    ok.addEventListener('click', stuur);
    naamVeld.input.addEventListener('keydown', (e) => { if (e.key === 'Enter') { e.preventDefault(); stuur(); } });
    achter.querySelector('[data-rol="annuleer"]').addEventListener('click', () => close(null));
    naamVeld.input.focus();
  });
}

// Rows that are open, remembered while the screen lives: across the renders
// it asks for itself, not across a visit from elsewhere.
const openRijen = new Set();
let eigenRender = false;

export async function beheerMedewerkers(host, ctx) {
  const lijst = await api.get('/api/v1/admin/users');
  if (!ctx.actueel()) return;
  const gebruikers = (Array.isArray(lijst) ? lijst : []).filter((u) => u && typeof u === 'object');
  const opties = ctx.opties || {};
  if (!eigenRender) openRijen.clear();
  eigenRender = false;

  const raster = el(`<div class="beheer-tweekolom zonder-paneel"><div class="mw-hoofd"></div>
    <aside class="beheer-zijpaneel" aria-label="Nieuw apparaat koppelen" hidden></aside></div>`);
  const hoofd = raster.querySelector('.mw-hoofd');
  const zij = raster.querySelector('aside');
  const toevoegKnop = el(`<button type="button" class="knop omlijnd">${icon('medewerker_toevoegen')}Medewerker toevoegen</button>`);
  hoofd.append(paginaKop({ titel: 'Medewerkers', sub: 'Beheer wie een apparaat mag koppelen.', acties: [toevoegKnop] }));
  const zoek = el(`<div class="zoekveld">${icon('zoek')}<label class="vo" for="mw-zoek">Zoek op naam</label><input id="mw-zoek" type="search" placeholder="Zoek op naam" autocomplete="off"></div>`);
  const zoekInvoer = zoek.querySelector('input');
  const kop = el('<div class="mw-kop" aria-hidden="true"><span>Medewerker</span><span>Apparaten</span></div>');
  const lijstEl = el('<div class="mw-lijst"></div>');
  const wissel = el(`<button type="button" class="link-knop">Gearchiveerde medewerkers bekijken ${icon('pijl')}</button>`);
  hoofd.append(zoek, kop, lijstEl, wissel);
  host.replaceChildren(raster);

  let archief = false;
  let paneel = null;
  let blad = null;
  let koppelBezig = false;
  let gekozen = null;

  const rijVan = (id) => [...lijstEl.querySelectorAll('.mw-rij')].find((r) => r.dataset.id === id) ?? null;
  const herlaad = () => { eigenRender = true; return ctx.herlaad(); };

  function sluitPaneel() {
    paneel?.stop();
    paneel?.remove();
    paneel = null;
    zij.hidden = true;
    zij.replaceChildren();
    raster.classList.add('zonder-paneel');
    gekozen = null;
    for (const r of lijstEl.querySelectorAll('.mw-rij.gekozen')) r.classList.remove('gekozen');
    if (blad) { const b = blad; blad = null; b(); }
  }

  // `oud`: an expired panel that the new code takes the place of, in the side
  // column or in its sheet.
  async function koppel(u, oud = null) {
    if (koppelBezig) return;
    koppelBezig = true;
    try {
      let antwoord;
      try {
        antwoord = await api.post('/api/v1/pair/start', { user_id: u.id });
      } catch (e) {
        toast(netteFout(e), 'fout');
        return;
      }
      // The code's validity runs from the Dorv's answer, not from a later request.
      const start = Date.now();
      const terugval = isNative() ? DEFAULT_DORV_URL : String(globalThis.location?.origin ?? '');
      let adressen;
      try {
        adressen = adressenUitVerbinding(await api.get('/api/v1/admin/verbinding'), terugval);
      } catch {
        adressen = { adres: terugval, adresOpAfstand: '' };
      }
      if (!ctx.actueel()) return;
      const opNieuw = (knop) => {
        knop.disabled = true;
        koppel(u, paneel).finally(() => { knop.disabled = false; });
      };
      const ter = oud && oud === paneel && oud.isConnected ? oud : null;
      const breed = ter ? ter.closest('.blad') === null : (globalThis.window?.innerWidth ?? 0) >= BREED_PX;
      const p = koppelPaneel({ gebruiker: u, antwoord: antwoord && typeof antwoord === 'object' ? antwoord : {}, start, adressen, inZijkolom: breed, opSluit: () => sluitPaneel(), opNieuw });
      p.dataset.geplaatst = '1';
      if (ter) {
        ter.stop();
        ter.replaceWith(p);
        paneel = p;
        p.kopieerKnop.focus();
        return;
      }
      sluitPaneel();
      paneel = p;
      if (breed) {
        zij.replaceChildren(p);
        zij.hidden = false;
        raster.classList.remove('zonder-paneel');
        gekozen = String(u.id);
        rijVan(String(u.id))?.classList.add('gekozen');
        p.kopieerKnop.focus();
      } else {
        const inhoud = el('<div></div>');
        inhoud.append(p);
        let sluiter;
        const belofte = openBlad(inhoud, { titel: 'Nieuw apparaat koppelen', sluitTekst: 'Sluiten' });
        const achter = [...globalThis.document.querySelectorAll('.blad-achter')].pop();
        sluiter = () => achter?.querySelector('[data-rol="sluit"]')?.click();
        blad = sluiter;
        // A new code may have taken the first one's place in this sheet.
        belofte.then(() => {
          const nu = inhoud.querySelector('.koppel-paneel');
          nu?.stop();
          if (paneel === nu) paneel = null;
          if (blad === sluiter) blad = null;
        });
      }
    } finally {
      koppelBezig = false;
    }
  }

  async function actie(werk, klaarTekst) {
    try {
      await werk();
    } catch (e) {
      toast(netteFout(e), 'fout');
      return;
    }
    toast(klaarTekst);
    herlaad();
  }

  function details(u) {
    const d = el('<div class="mw-details"></div>');
    const apparaten = actieveApparaten(u);
    for (const a of apparaten) {
      const r = el(`<div class="mw-apparaat">${icon('laptop')}<span class="groei"></span><span class="hulp"></span>
        <button type="button" class="knop stil klein">Intrekken</button></div>`);
      r.querySelector('.groei').textContent = `${a.name || 'Apparaat'}${a.platform ? ` · ${a.platform}` : ''}`;
      r.querySelector('.hulp').textContent = laatstGezien(a.last_seen);
      r.querySelector('button').addEventListener('click', async () => {
        const ja = await bevestig(`Het apparaat "${a.name || 'Apparaat'}" van ${u.name} intrekken? Dat apparaat kan daarna niets meer versturen of ophalen; opnieuw koppelen kan met een nieuw koppelbericht.`,
          { titel: 'Apparaat intrekken', ok: 'Intrekken', gevaar: true });
        if (!ja) return;
        actie(() => api.post(`/api/v1/admin/devices/${encodeURIComponent(String(a.id))}/revoke`, {}), 'Apparaat ingetrokken.');
      });
      d.append(r);
    }
    if (u.active !== false && !apparaten.length) d.append(el('<p class="hulp">Nog geen gekoppeld apparaat.</p>'));
    const acties = el('<div class="knop-rij mw-acties"></div>');
    const knop = (markup, fn) => { const b = el(markup); b.addEventListener('click', () => fn(b)); acties.append(b); return b; };
    const gesprekken = Number(u.conversations) || 0;
    const pad = (soort) => `/api/v1/admin/users/${encodeURIComponent(String(u.id))}/${soort}`;
    if (u.active !== false) {
      knop(`<button type="button" class="knop primair klein">${icon('link')}Apparaat koppelen</button>`, () => koppel(u));
      knop('<button type="button" class="knop klein">Pincode</button>', async () => {
        const heeft = await pinDialoog(u, ctx.me);
        if (heeft !== null && String(u.id) === String(ctx.me?.user_id)) herlaad();
      });
      if (!beschermd(u, ctx.me, gebruikers)) {
        if (gesprekken === 0) {
          knop('<button type="button" class="knop gevaar klein">Verwijderen</button>', async () => {
            const ja = await bevestig(`${u.name} definitief verwijderen? Dit kan niet ongedaan worden gemaakt.`, { ok: 'Verwijderen', gevaar: true });
            if (ja) actie(() => api.post(pad('delete'), {}), 'Medewerker verwijderd.');
          });
        } else {
          knop(`<button type="button" class="knop klein">${icon('archief')}Archiveren</button>`, async () => {
            const ja = await bevestig(`${u.name} heeft ${gesprekken} gesprek(ken) die bewaard blijven. De medewerker verdwijnt uit de actieve lijst en de apparaten worden losgekoppeld.`, { ok: 'Archiveren' });
            if (ja) actie(() => api.post(pad('deactivate'), {}), 'Medewerker gearchiveerd.');
          });
        }
      }
    } else {
      knop('<button type="button" class="knop primair klein">Heractiveren</button>', () => actie(() => api.post(pad('reactivate'), {}), 'Medewerker geheractiveerd.'));
      acties.append(el(`<span class="hulp">${escapeHtml(`${gesprekken} gesprek(ken) bewaard`)}</span>`));
    }
    d.append(acties);
    return d;
  }

  function teken() {
    lijstEl.replaceChildren();
    const q = zoekInvoer.value.trim().toLowerCase();
    const zichtbaar = gebruikers.filter((u) => (archief ? u.active === false : u.active !== false) && String(u.name ?? '').toLowerCase().includes(q));
    if (!zichtbaar.length) {
      lijstEl.append(archief
        ? leegToestand({ titel: 'Geen gearchiveerde medewerkers', icoon: 'persoon' })
        : q ? leegToestand({ titel: 'Geen medewerker gevonden', tekst: 'Probeer een andere naam.', icoon: 'persoon' })
          : leegToestand({ titel: 'Nog geen medewerkers', tekst: 'Voeg de eerste medewerker toe en geef een koppelbericht voor het apparaat.', icoon: 'persoon' }));
      return;
    }
    for (const u of zichtbaar) {
      const id = String(u.id);
      const open = openRijen.has(id);
      const n = actieveApparaten(u).length;
      const blok = el('<div class="mw-item"></div>');
      const rij = el(`<button type="button" class="mw-rij${gekozen === id ? ' gekozen' : ''}" aria-expanded="${open}">
        <span class="avatar" aria-hidden="true"></span><span class="groei"><span class="mw-naam-regel"><span class="mw-naam"></span></span><span class="hulp mw-rol"></span></span>
        <span class="mw-aantal"></span>${icon('chevron')}</button>`);
      rij.dataset.id = id;
      rij.querySelector('.avatar').textContent = initialen(u.name);
      rij.querySelector('.mw-naam').textContent = String(u.name ?? '');
      if (id === String(ctx.me?.user_id)) rij.querySelector('.mw-naam').after(el('<span class="chip">jij</span>'));
      rij.querySelector('.mw-rol').textContent = `${u.role === 'beheerder' ? 'Beheerder' : 'Medewerker'}${u.active === false ? ' · gearchiveerd' : ''}`;
      rij.querySelector('.mw-aantal').textContent = apparatenTekst(n);
      rij.addEventListener('click', () => {
        if (openRijen.has(id)) openRijen.delete(id); else openRijen.add(id);
        teken();
        rijVan(id)?.focus();
      });
      blok.append(rij);
      if (open) blok.append(details(u));
      lijstEl.append(blok);
    }
  }

  zoekInvoer.addEventListener('input', teken);
  wissel.addEventListener('click', () => {
    archief = !archief;
    wissel.innerHTML = `${archief ? 'Actieve medewerkers bekijken' : 'Gearchiveerde medewerkers bekijken'} ${icon('pijl')}`;
    teken();
  });
  const voegToe = async () => {
    const nieuw = await toevoegDialoog();
    if (!nieuw || !ctx.actueel()) return;
    eigenRender = true;
    if (!(await ctx.ga('medewerkers', { koppel: nieuw.userId }))) eigenRender = false;
  };
  toevoegKnop.addEventListener('click', voegToe);
  teken();
  if (opties.koppel !== undefined && opties.koppel !== null) {
    const u = gebruikers.find((x) => String(x.id) === String(opties.koppel));
    if (u) {
      openRijen.add(String(u.id));
      teken();
      koppel(u);
    }
  } else if (opties.nieuw) {
    voegToe();
  }
}
