// The pairing screen: paste the administrator's pairing message, fill in what
// is missing, connect. Everything read from the message is shown as text and
// lives only in this screen: the message holds a valid code, so nothing of it
// is stored or logged.
import { api, auth, invoke, isNative, transport, INGETROKKEN_SLEUTEL } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { openBlad } from '../components/dialog.js';
import { netteFout } from '../components/state-view.js';
import { veld, zetVeldFout } from '../components/field.js';
import { st as router } from '../app-state.js';
import {
  parseKoppelbericht, formatteerControlegetal, controlegetalGeldig, CONTROLEGETAL_HEX,
} from '../koppelbericht.js';

// The Linux app speaks of Linux keys, as its other wordings do.
const linux = () => /Linux/.test(globalThis.navigator?.userAgent ?? '') && !/Android/.test(globalThis.navigator?.userAgent ?? '');

export { formatteerControlegetal, controlegetalGeldig, CONTROLEGETAL_HEX, INGETROKKEN_SLEUTEL };

export const NIEUW_SLEUTEL = 'morquel.nieuw_gezien';
export const NIEUW_VERS = 'vers';

const STAPPEN = ['Bericht plakken', 'Verbinden', 'Aan de slag'];
const NIET_HERKEND = 'Dit lijkt geen koppelbericht. Plak het volledige bericht van je beheerder, of vul de gegevens handmatig in.';
const TRUST = 'Bij het verbinden controleert Morquel of dit de juiste Dorv van je organisatie is.';
const CG_FOUT = `Het controlegetal bestaat uit ${CONTROLEGETAL_HEX} tekens in vier groepjes (cijfers en letters A–F). Toont de Dorv er maar 12? Werk dan eerst de Dorv bij.`;

const ZIJ = {
  1: [
    ['Je hebt dit één keer nodig', 'Daarna herkent Morquel dit apparaat, in de praktijk en thuis.'],
    ['Nog geen koppelbericht?', 'Vraag je beheerder om de volledige instructies. Alleen de zes cijfers zijn niet genoeg.', true],
  ],
  2: [
    ['Ook buiten kantoor', 'Na het koppelen gebruik je dezelfde app in de praktijk en thuis.'],
    ['Je eigen organisatie', 'Gesprekken worden verwerkt op jullie eigen Dorv.'],
    ['Geen koppelbericht?', 'Vraag je beheerder om een nieuwe koppelcode met de volledige instructies.'],
    ['Is je code verlopen?', 'Een koppelcode is tien minuten geldig. Vraag dan een nieuwe.'],
  ],
  3: [
    ['Klaar om te beginnen', 'Bereid je eerste gesprek voor, neem op en kijk het concept na. Alles blijft op jullie eigen Dorv.'],
  ],
};

export function hulpBijKoppelen() {
  return el(`<div class="hulp-koppelen">
    <h2>Zo koppel je dit apparaat</h2>
    <ol>
      <li>Vraag je beheerder om het <strong>koppelbericht</strong>. Daarin staan het adres van jullie Dorv, je persoonlijke koppelcode en het controlegetal.</li>
      <li>Plak het hele bericht in het vak. Morquel haalt de gegevens eruit; wat ontbreekt vul je aan.</li>
      <li>Kies <strong>Verbinden</strong>. Morquel controleert dan of dit echt de Dorv van je organisatie is.</li>
    </ol>
    <div class="hulp-blok"><h3>Alleen de zes cijfers gekregen?</h3><p>Dat is niet genoeg: zonder adres en controlegetal kan Morquel niet veilig verbinden. Vraag je beheerder om het volledige bericht.</p></div>
    <div class="hulp-blok"><h3>Is je code verlopen?</h3><p>Een koppelcode is tien minuten geldig. Vraag je beheerder dan om een nieuwe.</p></div>
    <div class="hulp-blok"><h3>Werk je thuis of op een andere locatie?</h3><p>Gebruik dan de Morquel desktop-app; die kent het adres "op afstand" uit het bericht. In de browser werkt alleen het adres in de praktijk.</p></div>
  </div>`);
}

function leesIngetrokken() {
  try {
    const s = globalThis.sessionStorage;
    const waarde = s?.getItem(INGETROKKEN_SLEUTEL);
    s?.removeItem(INGETROKKEN_SLEUTEL);
    return waarde === '1';
  } catch {
    return false;
  }
}

// A new pairing begins where a fresh start does: the place the page stood at
// under a previous pairing (its last conversation, kept in the address over
// the reload that follows an unpairing) belongs to that pairing.
function vergeetRoutes() {
  try {
    const loc = globalThis.location;
    if (loc?.hash) globalThis.history?.replaceState(null, '', `${loc.pathname}${loc.search}`);
  } catch { /* the address stays; the router still checks the route */ }
  Object.assign(router, { route: null, gesprekId: null, herkomst: 'werkdag', opties: {} });
}

const eersteWoord = (t) => String(t ?? '').trim().split(/\s+/)[0] ?? '';
const schoonAdres = (a) => String(a ?? '').trim().replace(/\/$/, '');
const zonderStreepjes = (t) => String(t ?? '').replace(/[\s-]/g, '');

// The kit's field, with the browser's spelling and autofill kept out of codes and addresses.
const veldBlok = ({ attrs = '', ...rest }) => veld({ ...rest, attrs: `autocomplete="off" spellcheck="false" ${attrs}` });

export async function koppelen(host, { naBoot } = {}) {
  const native = isNative();
  const ingetrokken = leesIngetrokken();
  let standaardAdres = '';
  if (!native) {
    let bewaard = '';
    try { bewaard = globalThis.localStorage?.getItem('morquel.base') || ''; } catch { bewaard = ''; }
    standaardAdres = bewaard || globalThis.location?.origin || '';
  }
  const st = { stap: 1, tekst: '', p: null, route: null, infoKlaar: false };

  const scherm = el(`<div class="koppel-scherm">
    <header class="koppel-kop"><span class="woordmerk groen">morquel</span>
      <button type="button" class="link-knop" data-rol="hulp">${icon('hulp')}Hulp bij koppelen</button></header>
    <nav class="koppel-stappen-blok" aria-labelledby="koppel-stappen-titel">
      <p class="datum-etiket" id="koppel-stappen-titel">Je eerste keer</p>
      <ol class="koppel-stappen"></ol>
    </nav>
    <main class="koppel-midden" id="main" tabindex="-1"></main>
    <aside class="koppel-zij" aria-label="Uitleg"></aside>
    <footer class="koppel-voet hulp">${native ? 'Morquel voor Linux, macOS en Windows' : 'Morquel in de browser — alleen in de praktijk'}</footer>
  </div>`);
  host.replaceChildren(scherm);
  const midden = scherm.querySelector('.koppel-midden');
  const zij = scherm.querySelector('.koppel-zij');
  const stappen = scherm.querySelector('.koppel-stappen');
  scherm.querySelector('[data-rol="hulp"]').addEventListener('click', () => toonHulp());

  function toonHulp() {
    openBlad(hulpBijKoppelen(), { titel: 'Hulp bij koppelen', sluitTekst: 'Terug naar koppelen' });
  }

  function toonStappen(stap) {
    stappen.replaceChildren(...STAPPEN.map((naam, i) => {
      const n = i + 1;
      const klaar = n < stap;
      const li = el(`<li class="stap${n === stap ? ' bezig' : ''}${klaar ? ' klaar' : ''}">
        <span class="nummer" aria-hidden="true">${klaar ? icon('check') : n}</span>${klaar
          ? `<span aria-hidden="true">${escapeHtml(naam)}</span><span class="vo">${escapeHtml(naam)}, klaar</span>`
          : `<span>${escapeHtml(naam)}</span>`}</li>`);
      if (n === stap) li.setAttribute('aria-current', 'step');
      return li;
    }));
  }

  function toonZij(stap) {
    zij.replaceChildren(...ZIJ[stap].map(([kop, tekst, hulpLink]) => {
      const blok = el(`<div class="hulp-blok"><h3>${escapeHtml(kop)}</h3><p>${escapeHtml(tekst)}</p></div>`);
      if (hulpLink) {
        const link = el('<button type="button" class="link-knop">Hulp bij koppelen</button>');
        link.addEventListener('click', () => toonHulp());
        blok.append(link);
      }
      return blok;
    }));
  }

  function kop(greet, titel, intro) {
    return el(`<div class="pagina-kop"><div class="kop-tekst">
      <p class="datum-etiket">${escapeHtml(greet)}</p>
      <h1>${escapeHtml(titel)}</h1>
      ${intro ? `<p class="sub">${escapeHtml(intro)}</p>` : ''}
    </div></div>`);
  }

  const welkom = () => (eersteWoord(st.p?.naam) ? `Welkom, ${eersteWoord(st.p.naam)}` : 'Welkom bij Morquel');

  // ---- step 1: paste ---------------------------------------------------------
  function stap1() {
    st.stap = 1;
    toonStappen(1);
    toonZij(1);
    midden.replaceChildren(kop('Welkom bij Morquel', 'Verbind met je organisatie.', 'Je beheerder heeft je een koppelbericht gegeven. Plak het hieronder om te beginnen.'));
    if (ingetrokken) {
      midden.append(el(`<div class="melding fout" role="alert">${icon('waarschuwing')}<div><p><strong>De koppeling van dit apparaat is ingetrokken.</strong></p>
        <p>Je gegevens op de Dorv zijn er nog. Vraag je beheerder om een nieuw koppelbericht om verder te werken.</p></div></div>`));
    }
    const vorm = el(`<form class="koppel-vorm" novalidate>
      <div class="veld">
        <div class="label-rij"><label for="koppelbericht">Koppelbericht</label>
          <button type="button" class="link-knop" data-rol="plak">${icon('plakken')}Plakken</button></div>
        <textarea id="koppelbericht" rows="8" spellcheck="false" autocomplete="off"
          placeholder="Plak hier het volledige bericht van je beheerder…" aria-describedby="koppelbericht-hulp"></textarea>
        <p class="hulp" id="koppelbericht-hulp">Het bericht bevat je code en de gegevens van jullie Dorv.</p>
        <p class="veld-fout" id="koppelbericht-fout" hidden></p>
      </div>
      <div class="knop-rij">
        <button type="submit" class="knop primair" disabled>Bericht controleren</button>
        <button type="button" class="link-knop" data-rol="handmatig">Liever handmatig invullen</button>
      </div>
    </form>`);
    const veld = vorm.querySelector('.veld');
    const area = vorm.querySelector('textarea');
    const knop = vorm.querySelector('[type="submit"]');
    area.value = st.tekst;
    const bij = () => { knop.disabled = !area.value.trim(); };
    bij();
    area.addEventListener('input', () => { st.tekst = area.value; zetVeldFout(veld, ''); bij(); });
    vorm.querySelector('[data-rol="plak"]').addEventListener('click', async () => {
      let tekst = null;
      try {
        // In the app the page's own reader would wait for a question to the
        // user that the webview never shows: the native side reads it.
        if (isNative()) tekst = await invoke('klembord_lezen');
        else {
          const cb = globalThis.navigator?.clipboard;
          if (cb && typeof cb.readText === 'function') tekst = await cb.readText();
        }
      } catch { tekst = null; }
      if (typeof tekst === 'string' && tekst) {
        area.value = tekst;
        st.tekst = tekst;
        zetVeldFout(veld, '');
        bij();
        area.focus();
        return;
      }
      area.focus();
      const hulp = vorm.querySelector('#koppelbericht-hulp');
      hulp.textContent = linux() ? 'Plak het bericht met Ctrl+V.' : 'Plak het bericht met Ctrl+V (Windows) of ⌘V (Mac).';
    });
    vorm.querySelector('[data-rol="handmatig"]').addEventListener('click', () => handmatig());
    vorm.addEventListener('submit', (e) => {
      e.preventDefault();
      if (!area.value.trim()) return;
      const p = parseKoppelbericht(area.value);
      if (!p.herkend) {
        zetVeldFout(veld, NIET_HERKEND);
        area.focus();
        return;
      }
      st.p = p;
      stap2();
    });
    midden.append(vorm);
    if (!native) toonAppInfo();
    area.focus({ preventScroll: true });
  }

  async function toonAppInfo() {
    let info;
    try {
      const res = await transport('/api/v1/app/info', { base: globalThis.location?.origin, token: false, versie: false, bij401: 'geef', cache: 'no-store' });
      if (res.status !== 200 || !(res.headers.get('content-type') || '').includes('json')) return;
      info = await res.json();
    } catch { return; }
    if (!info || typeof info !== 'object' || st.stap !== 1 || midden.querySelector('.app-info')) return;
    const mac = !!info.bestand;
    const win = !!info.windows?.bestand;
    if (!mac && !win) return;
    const versie = typeof info.versie === 'string' && info.versie ? ` (versie ${info.versie})` : '';
    const blok = el(`<div class="vlak app-info"><h2>De desktop-app</h2>
      <p>Voor werken op afstand heb je de app nodig${escapeHtml(versie)}. Download hem hier, zolang je in de praktijk bent.</p>
      <div class="knop-rij"></div></div>`);
    const rij = blok.querySelector('.knop-rij');
    if (mac) rij.append(el(`<a class="knop" href="/api/v1/app/macos.dmg" download>${icon('download')}Voor Mac</a>`));
    if (win) rij.append(el(`<a class="knop" href="/api/v1/app/windows.exe" download>${icon('download')}Voor Windows</a>`));
    if (win && info.windows.gesigneerd === false) {
      blok.append(el('<p class="hulp">Windows waarschuwt bij de eerste start: de Windows-app heeft nog geen handtekening. Kies ‘Meer informatie’ en dan ‘Toch uitvoeren’.</p>'));
    }
    midden.append(blok);
  }

  // ---- step 2: check and connect ---------------------------------------------
  function adresStand(p) {
    if (native) {
      if (p.adres && p.adresOpAfstand) return { ok: true, tekst: 'In de praktijk en op afstand' };
      if (p.adres || p.adresOpAfstand) return { ok: true, tekst: 'Herkend' };
      return { ok: false, tekst: 'Ontbreekt' };
    }
    if (p.adres) return { ok: true, tekst: 'Herkend' };
    if (p.adresOpAfstand) return { ok: false, tekst: 'Alleen op afstand' };
    return { ok: false, tekst: 'Ontbreekt' };
  }

  function gegevensRij(label, ok, tekst, onder = '') {
    return el(`<div class="gegevens-rij">${icon(ok ? 'check' : 'waarschuwing')}<div class="groei">
      <p><strong>${escapeHtml(label)}</strong></p><p>${escapeHtml(tekst)}<span class="vo">${ok ? '' : ' (aanvullen)'}</span></p>
      ${onder ? `<p class="hulp adressen">${escapeHtml(onder)}</p>` : ''}</div></div>`);
  }

  function apparaatBlok(naamWaarde) {
    const blok = el(`<div class="vlak apparaat-blok"><h2>Dit apparaat</h2>
      <div class="veld"><div class="label-rij"><label for="apparaat-naam">Naam van dit apparaat</label></div>
        <div class="zoekveld"><input id="apparaat-naam" type="text" maxlength="60" autocomplete="off" placeholder="bijv. Laptop van Sanne">
        <button type="button" class="icoon-knop" aria-label="Naam wijzigen">${icon('potlood')}</button></div></div></div>`);
    const invoer = blok.querySelector('input');
    invoer.value = naamWaarde;
    blok.querySelector('button').addEventListener('click', () => { invoer.focus(); invoer.select(); });
    blok.input = invoer;
    return blok;
  }

  function foutBlok() {
    return el('<div class="melding fout verbind-fout" role="alert" tabindex="-1" hidden></div>');
  }

  function toonVerbindFout(blok, e) {
    blok.replaceChildren(el(`<span>${icon('waarschuwing')}</span>`), el(`<p>${escapeHtml(netteFout(e))}</p>`));
    blok.hidden = false;
    blok.focus();
  }

  function stap2() {
    st.stap = 2;
    toonStappen(2);
    toonZij(2);
    const p = st.p;
    const praktijk = native ? p.adres : (p.adres ? (globalThis.location?.origin ?? p.adres) : '');
    const adresNodig = native ? !(p.adres || p.adresOpAfstand) : !p.adres;
    const codeNodig = !p.code;
    const cgNodig = native && !p.controlegetal;
    const iets = adresNodig || codeNodig || cgNodig;
    midden.replaceChildren(kop(welkom(), 'Verbind met je organisatie.', iets
      ? 'Je koppelbericht is herkend, maar niet alles staat erin. Vul aan wat ontbreekt en verbind.'
      : 'Je koppelbericht is herkend. Verbind om op dit apparaat aan de slag te gaan.'));
    const ontvangen = el(`<section class="ontvangen" aria-labelledby="ontvangen-kop"><div class="sectie-kop"><h2 id="ontvangen-kop">Ontvangen gegevens</h2>
      <div class="rechts"><button type="button" class="link-knop" data-rol="wijzig">Bericht wijzigen</button></div></div></section>`);
    const stand = adresStand(p);
    const bekend = native ? [p.adres, p.adresOpAfstand].filter(Boolean) : (p.adres ? [praktijk] : []);
    ontvangen.append(
      gegevensRij('Adres van de organisatie', stand.ok, stand.tekst, stand.ok ? bekend.join(' · ') : ''),
      gegevensRij('Persoonlijke koppelcode', !!p.code, p.code ? '6 cijfers' : 'Ontbreekt'),
      native
        ? gegevensRij('Controlegetal voor veilige koppeling', !!p.controlegetal, p.controlegetal ? 'Aanwezig' : 'Ontbreekt')
        : gegevensRij('Controlegetal voor veilige koppeling', true, 'Niet nodig in de browser'),
    );
    ontvangen.querySelector('[data-rol="wijzig"]').addEventListener('click', () => stap1());
    midden.append(ontvangen);

    const vorm = el('<form class="koppel-vorm" novalidate></form>');
    const velden = {};
    if (adresNodig) {
      if (!native && p.adresOpAfstand) {
        vorm.append(el(`<div class="melding aandacht" role="status">${icon('waarschuwing')}<div><p><strong>Dit adres werkt alleen in de desktop-app.</strong></p>
          <p>In de browser gebruik je het adres in de praktijk. Vul dat hieronder in, of open de Morquel desktop-app.</p></div></div>`));
      }
      velden.adres = veldBlok({ id: 'k-adres', label: 'Adres van de organisatie', waarde: standaardAdres, placeholder: 'https://…', hulp: "Staat in het koppelbericht als 'Adres van de Dorv'.", attrs: 'inputmode="url"' });
      vorm.append(velden.adres);
    }
    if (codeNodig) {
      velden.code = veldBlok({ id: 'k-code', label: 'Persoonlijke koppelcode', placeholder: '6 cijfers', attrs: 'inputmode="numeric" maxlength="6"' });
      vorm.append(velden.code);
    }
    if (cgNodig) {
      velden.cg = veldBlok({ id: 'k-cg', label: 'Controlegetal voor veilige koppeling', placeholder: 'A1B2C-3D4E5-F6A7B-8C9D0', hulp: 'Staat naast de koppelcode. Hiermee controleert Morquel dat dit de juiste Dorv is.', attrs: 'maxlength="23"' });
      velden.cg.input.addEventListener('input', () => { velden.cg.input.value = formatteerControlegetal(velden.cg.input.value); });
      vorm.append(velden.cg);
    }
    const apparaat = apparaatBlok(eersteWoord(p.naam) ? `Laptop van ${eersteWoord(p.naam)}` : '');
    const fout = foutBlok();
    const knop = el('<button type="submit" class="knop primair">Verbinden</button>');
    vorm.append(apparaat, el(`<p class="hulp">${escapeHtml(TRUST)}</p>`), el('<div class="knop-rij"></div>'), fout);
    vorm.querySelector('.knop-rij').append(knop);
    const handLink = el('<button type="button" class="link-knop">Liever handmatig invullen</button>');
    handLink.addEventListener('click', () => handmatig());
    vorm.querySelector('.knop-rij').append(handLink);
    midden.append(vorm);

    vorm.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (knop.disabled) return;
      const fouten = [];
      let adres = native ? p.adres : praktijk;
      let afstand = native ? p.adresOpAfstand : '';
      if (velden.adres) {
        adres = schoonAdres(velden.adres.input.value);
        if (!adres) fouten.push([velden.adres, 'Vul het adres van de organisatie in.']);
      }
      let code = p.code;
      if (velden.code) {
        code = velden.code.input.value.trim();
        if (!/^[0-9]{6}$/.test(code)) fouten.push([velden.code, 'De koppelcode bestaat uit 6 cijfers.']);
      }
      let cg = p.controlegetal;
      if (velden.cg) {
        cg = zonderStreepjes(velden.cg.input.value);
        if (!cg) fouten.push([velden.cg, 'Vul het controlegetal in dat naast de koppelcode staat.']);
        else if (!controlegetalGeldig(cg)) fouten.push([velden.cg, CG_FOUT]);
      }
      for (const v of Object.values(velden)) zetVeldFout(v, '');
      if (fouten.length) {
        for (const [v, t] of fouten) zetVeldFout(v, t);
        fouten[0][0].input.focus();
        return;
      }
      await verbind({ adres, afstand, code, cg, naam: apparaat.input.value.trim() }, knop, fout);
    });
    (Object.values(velden)[0]?.input ?? knop).focus({ preventScroll: true });
  }

  // ---- manual entry ------------------------------------------------------------
  function handmatig() {
    st.stap = 'hand';
    toonStappen(2);
    toonZij(2);
    const p = st.p;
    midden.replaceChildren(kop(welkom(), 'Verbind met je organisatie.', 'Neem de gegevens uit je koppelbericht over.'));
    const vorm = el('<form class="koppel-vorm" novalidate></form>');
    const adres = veldBlok({
      id: 'h-adres', label: 'Adres van de organisatie',
      waarde: p?.adres ? (native ? p.adres : (globalThis.location?.origin ?? p.adres)) : standaardAdres,
      placeholder: 'https://…',
      hulp: native ? 'Uit het koppelbericht: het adres in de praktijk.' : 'Dit apparaat praat met de Dorv via dit adres.',
      attrs: 'inputmode="url"',
    });
    vorm.append(adres);
    let afstand = null;
    if (native) {
      afstand = veldBlok({ id: 'h-afstand', label: 'Adres op afstand (als dat in het bericht staat)', waarde: p?.adresOpAfstand ?? '', placeholder: 'https://…', hulp: 'Voor thuis of een andere locatie. Mag leeg blijven.', attrs: 'inputmode="url"' });
      vorm.append(afstand);
    }
    const naam = veldBlok({ id: 'h-naam', label: 'Naam van dit apparaat', waarde: eersteWoord(p?.naam) ? `Laptop van ${eersteWoord(p.naam)}` : '', placeholder: 'bijv. Laptop van Sanne', attrs: 'maxlength="60"' });
    const code = veldBlok({ id: 'h-code', label: 'Persoonlijke koppelcode', waarde: p?.code ?? '', placeholder: '6 cijfers', attrs: 'inputmode="numeric" maxlength="6"' });
    vorm.append(naam, code);
    let cg = null;
    if (native) {
      cg = veldBlok({ id: 'h-cg', label: 'Controlegetal voor veilige koppeling', waarde: p?.controlegetal ? formatteerControlegetal(p.controlegetal) : '', placeholder: 'A1B2C-3D4E5-F6A7B-8C9D0', hulp: 'Hiermee controleert Morquel dat dit de juiste Dorv van je organisatie is.', attrs: 'maxlength="23"' });
      cg.input.addEventListener('input', () => { cg.input.value = formatteerControlegetal(cg.input.value); });
      vorm.append(cg);
    }
    const fout = foutBlok();
    const knop = el('<button type="submit" class="knop primair">Verbinden</button>');
    const terug = el('<button type="button" class="link-knop">Toch het koppelbericht plakken</button>');
    terug.addEventListener('click', () => stap1());
    const rij = el('<div class="knop-rij"></div>');
    rij.append(knop, terug);
    vorm.append(el(`<p class="hulp">${escapeHtml(TRUST)}</p>`), rij, fout);
    midden.append(vorm);
    vorm.addEventListener('submit', async (e) => {
      e.preventDefault();
      if (knop.disabled) return;
      const fouten = [];
      const a = schoonAdres(adres.input.value);
      if (!a) fouten.push([adres, 'Vul het adres van de organisatie in.']);
      const c = code.input.value.trim();
      if (!/^[0-9]{6}$/.test(c)) fouten.push([code, 'De koppelcode bestaat uit 6 cijfers.']);
      let g = '';
      if (cg) {
        g = zonderStreepjes(cg.input.value);
        if (!g) fouten.push([cg, 'Vul het controlegetal in dat naast de koppelcode staat.']);
        else if (!controlegetalGeldig(g)) fouten.push([cg, CG_FOUT]);
      }
      for (const v of [adres, code, cg]) if (v) zetVeldFout(v, '');
      if (fouten.length) {
        for (const [v, t] of fouten) zetVeldFout(v, t);
        fouten[0][0].input.focus();
        return;
      }
      await verbind({ adres: a, afstand: afstand ? schoonAdres(afstand.input.value) : '', code: c, cg: g, naam: naam.input.value.trim() }, knop, fout);
    });
    adres.input.focus({ preventScroll: true });
  }

  // ---- connecting ----------------------------------------------------------------
  async function verbind({ adres, afstand, code, cg, naam }, knop, fout) {
    const apparaat = naam || 'Onbekend apparaat';
    knop.disabled = true;
    knop.innerHTML = '<span class="spinner" aria-hidden="true"></span>Verbinden…';
    fout.hidden = true;
    try {
      if (native) {
        const uit = await api.pairNative(adres || '', code, apparaat, zonderStreepjes(cg), afstand || '');
        st.route = uit?.route === 'relay' ? 'relay' : 'LAN';
      } else {
        const uit = await api.pair(adres, code, apparaat);
        auth.base = adres;
        auth.save(uit?.token, uit?.user_id, uit?.role);
        st.route = null;
      }
    } catch (e) {
      knop.disabled = false;
      knop.textContent = 'Verbinden';
      toonVerbindFout(fout, e);
      return;
    }
    try { globalThis.localStorage?.setItem(NIEUW_SLEUTEL, NIEUW_VERS); } catch { /* storage refused */ }
    vergeetRoutes();
    stap3();
  }

  // ---- step 3: done ------------------------------------------------------------------
  function stap3() {
    st.stap = 3;
    toonStappen(3);
    toonZij(3);
    const route = st.route === 'relay' ? 'Verbonden op afstand.' : st.route === 'LAN' ? 'Verbonden in de praktijk.' : '';
    const intro = `${route}${route ? ' ' : ''}Morquel herkent dit apparaat voortaan vanzelf; je hoeft niet opnieuw te koppelen.`;
    midden.replaceChildren(kop(eersteWoord(st.p?.naam) ? `Welkom, ${eersteWoord(st.p.naam)}` : 'Gelukt', 'Dit apparaat is gekoppeld.', intro));
    midden.append(el(`<p class="voet-belofte">${icon('schild')}<span>Gesprekken worden verwerkt op jullie eigen Dorv.</span></p>`));
    const knop = el(`<button type="button" class="knop primair">Aan de slag ${icon('pijl')}</button>`);
    knop.addEventListener('click', () => naBoot?.());
    midden.append(knop);
    knop.focus({ preventScroll: true });
  }

  stap1();
}
