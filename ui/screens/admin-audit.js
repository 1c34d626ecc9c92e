// The activity log: server-side filters, cursor paging with a real total, a
// CSV export of the whole selection, and from a row about an existing
// conversation the minimal break-glass dialog. Only metadata is ever shown.
import { api, apiBestand, isNative } from '../api.js';
import { escapeHtml, CONV_TYPES } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig, openDialoog, nieuweTitelId } from '../components/dialog.js';
import { foutToestand, nietVerbondenToestand, leegToestand, isNetwerkFout } from '../components/state-view.js';
import { bewaarBestand } from '../components/download.js';
import { paginaKop } from '../components/shell.js';
import {
  GEBEURTENISSEN, PERIODES, PAGINA, OUD_PAGINA, WIS_REDENEN, auditParams, exportBody, filtersActief,
  gebeurtenisIcoon, gebeurtenisLabel, detailsTekst, kanBeheren, gespreksNummer, medewerkerNaam, tellerTekst,
  tijdCel, foutTekst, statusTekst,
} from './admin-audit-text.js';

const NIET_GELADEN = 'De activiteiten konden niet worden geladen';
const NIET_AANGERAAKT = 'Het auditlog op de Dorv is niet aangeraakt.';
const OMGEKEERD = 'De einddatum ligt vóór de begindatum. Kies een einddatum op of na de begindatum.';
const AL_WEG = 'Dit gesprek bestaat niet meer — het is al verwijderd.';
const STANDAARD = Object.freeze({ periode: 'alles', van: '', tot: '', actor: '', event: '' });

const spinner = '<span class="spinner" aria-hidden="true"></span>';
// The sentence around it ends in its own full stop.
const zonderPunt = (t) => String(t || '').trim().replace(/[.]+$/, '') || 'onbekende fout';

function gebruikersNamen(lijst) {
  const namen = new Map();
  for (const u of Array.isArray(lijst) ? lijst : []) {
    if (u && u.id !== undefined && u.id !== null) namen.set(String(u.id), typeof u.name === 'string' ? u.name : '');
  }
  return namen;
}

function filterFormulier(gebruikers) {
  const periodes = PERIODES.map(([k, l]) => `<option value="${k}"${k === 'alles' ? ' selected' : ''}>${escapeHtml(l)}</option>`).join('');
  const mensen = gebruikers.map((u) => `<option value="${escapeHtml(u.id)}">${escapeHtml(u.name ?? '')}${u.active === false ? ' (gearchiveerd)' : ''}</option>`).join('');
  const events = Object.keys(GEBEURTENISSEN)
    .sort((a, b) => gebeurtenisLabel(a).localeCompare(gebeurtenisLabel(b), 'nl'))
    .map((k) => `<option value="${k}">${escapeHtml(gebeurtenisLabel(k))}</option>`).join('');
  return el(`<form class="filters act-filters" novalidate>
    <label class="vo" for="act-periode">Periode</label>
    <select id="act-periode" name="periode">${periodes}</select>
    <span class="act-datums" hidden>
      <label class="vo" for="act-van">Van</label><input type="date" id="act-van" name="van">
      <label class="vo" for="act-tot">Tot en met</label><input type="date" id="act-tot" name="tot">
    </span>
    <label class="vo" for="act-actor">Medewerker</label>
    <select id="act-actor" name="actor"><option value="">Alle medewerkers</option>${mensen}</select>
    <label class="vo" for="act-event">Gebeurtenis</label>
    <select id="act-event" name="event"><option value="">Alle gebeurtenissen</option>${events}</select>
    <button type="submit" class="knop primair">${icon('zoek')}Filters toepassen</button>
    <button type="button" class="link-knop" data-rol="wis" hidden>Filters wissen</button>
  </form>`);
}

export async function beheerActiviteiten(host, ctx) {
  const exportKnop = el(`<button type="button" class="knop omlijnd" disabled>${icon('download')}<span>Exporteer deze selectie</span></button>`);
  host.replaceChildren(paginaKop({ titel: 'Activiteiten', sub: 'Wie heeft wat gedaan binnen Morquel?', acties: [exportKnop] }));
  const blok = el('<div class="act-blok"></div>');
  host.append(blok);

  const [gebruikers, capsUitkomst] = await Promise.all([
    api.get('/api/v1/admin/users').then((l) => (Array.isArray(l) ? l : [])).catch(() => []),
    api.get('/api/v1/capabilities').then((c) => ({ c }), (e) => ({ e })),
  ]);
  if (!ctx.actueel()) return;
  let capaciteit = false;
  if (capsUitkomst.e) {
    if (Number(capsUitkomst.e.status) !== 404) {
      exportKnop.hidden = true;
      blok.replaceChildren(isNetwerkFout(capsUitkomst.e)
        ? nietVerbondenToestand({ tekst: 'Geen verbinding met de Dorv, dus de activiteiten kunnen nu niet worden getoond.', herstel: () => ctx.herlaad() })
        : foutToestand({ titel: NIET_GELADEN, fout: capsUitkomst.e, behouden: NIET_AANGERAAKT, herstel: () => ctx.herlaad() }));
      return;
    }
  } else {
    const c = capsUitkomst.c;
    capaciteit = !!c && typeof c === 'object' && c.audit !== undefined && c.audit !== null && c.audit !== false;
  }
  const namen = gebruikersNamen(gebruikers);

  const form = filterFormulier(gebruikers);
  const melding = el('<div class="act-melding"></div>');
  const teller = el('<p class="act-teller" tabindex="-1" aria-live="polite"></p>');
  const tabel = el(`<table class="tabel act-tabel" aria-label="Activiteiten">
    <thead><tr><th scope="col">Tijd</th><th scope="col">Medewerker</th><th scope="col">Gebeurtenis</th><th scope="col">Details</th><th scope="col"><span class="vo">Acties</span></th></tr></thead>
    <tbody></tbody></table>`);
  const tbody = tabel.querySelector('tbody');
  const staat = el('<div class="act-staat"></div>');
  const voet = el(`<div class="act-voet"><p class="hulp">Metagegevens, zonder gesprekinhoud.</p>
    <div class="knop-rij"><button type="button" class="knop omlijnd" data-rol="vorige" disabled>${icon('terug')}Vorige</button>
    <button type="button" class="knop omlijnd" data-rol="volgende" disabled>Volgende${icon('pijl')}</button></div></div>`);
  const slot = el(`<p class="voet-belofte">${icon('schild')}<span>Activiteiten kunnen hier niet worden aangepast of verwijderd.</span></p>`);
  blok.append(form, melding, teller, tabel, staat, voet, slot);
  const vorige = voet.querySelector('[data-rol="vorige"]');
  const volgende = voet.querySelector('[data-rol="volgende"]');
  const wis = form.querySelector('[data-rol="wis"]');
  const periodeSel = form.querySelector('#act-periode');
  const datums = form.querySelector('.act-datums');
  const actorSel = form.querySelector('#act-actor');
  const eventSel = form.querySelector('#act-event');

  if (!capaciteit) {
    actorSel.disabled = true;
    eventSel.disabled = true;
    exportKnop.hidden = true;
    melding.append(el(`<div class="melding rustig">${icon('info')}<p>Filteren op medewerker of gebeurtenis en exporteren vragen een nieuwere Dorv. Je ziet hier de nieuwste regels per periode.</p></div>`));
  }

  const st = {
    filters: { ...STANDAARD },
    stapel: [],
    cursor: null,
    volgendeCursor: null,
    meer: false,
    total: null,
    rijen: 0,
    laadNr: 0,
    laden: false,
    exporteert: false,
    dialoog: false,
  };

  const zetExport = () => {
    exportKnop.disabled = st.exporteert || !capaciteit || st.rijen === 0;
  };

  periodeSel.addEventListener('change', () => {
    datums.hidden = periodeSel.value !== 'aangepast';
    if (!datums.hidden) form.querySelector('#act-van').focus();
  });

  function leesFormulier() {
    const periode = PERIODES.some(([k]) => k === periodeSel.value) ? periodeSel.value : 'alles';
    return {
      periode,
      van: periode === 'aangepast' ? form.querySelector('#act-van').value : '',
      tot: periode === 'aangepast' ? form.querySelector('#act-tot').value : '',
      actor: capaciteit ? actorSel.value : '',
      event: capaciteit ? eventSel.value : '',
    };
  }

  const van = form.querySelector('#act-van');
  const tot = form.querySelector('#act-tot');
  const datumFout = el('<p class="veld-fout act-datumfout" id="act-datum-fout" role="alert" hidden></p>');
  form.after(datumFout);
  const zetDatumFout = (tekst) => {
    datumFout.hidden = !tekst;
    datumFout.innerHTML = tekst ? `${icon('waarschuwing')}<span>${escapeHtml(tekst)}</span>` : '';
    if (tekst) {
      tot.setAttribute('aria-invalid', 'true');
      tot.setAttribute('aria-describedby', datumFout.id);
    } else {
      tot.removeAttribute('aria-invalid');
      tot.removeAttribute('aria-describedby');
    }
  };
  for (const e of [van, tot, periodeSel]) e.addEventListener('change', () => zetDatumFout(''));

  function pasToe() {
    const gelezen = leesFormulier();
    // A reversed period would only read as "nothing found".
    if (gelezen.periode === 'aangepast' && gelezen.van && gelezen.tot && gelezen.tot < gelezen.van) {
      zetDatumFout(OMGEKEERD);
      tot.focus();
      return;
    }
    zetDatumFout('');
    st.filters = gelezen;
    st.stapel = [];
    st.cursor = null;
    laad({ focus: 'teller' });
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    // Enter while a page is still loading submits nothing.
    if (st.laden) return;
    pasToe();
  });
  wis.addEventListener('click', () => {
    zetDatumFout('');
    periodeSel.value = 'alles';
    datums.hidden = true;
    form.querySelector('#act-van').value = '';
    form.querySelector('#act-tot').value = '';
    actorSel.value = '';
    eventSel.value = '';
    pasToe();
  });
  volgende.addEventListener('click', () => {
    if (!st.meer || st.volgendeCursor === null) return;
    st.stapel.push(st.cursor);
    st.cursor = st.volgendeCursor;
    laad({ focus: 'eerste' });
  });
  vorige.addEventListener('click', () => {
    if (!st.stapel.length) return;
    st.cursor = st.stapel.pop();
    laad({ focus: 'eerste' });
  });

  function zetFocus(focus) {
    if (!focus) return;
    if (typeof focus === 'function') {
      const doel = focus();
      (doel && doel.isConnected ? doel : teller).focus();
      return;
    }
    if (focus === 'eerste') {
      const eerste = tbody.querySelector('tr');
      if (eerste) {
        eerste.tabIndex = -1;
        eerste.focus();
        return;
      }
    }
    teller.focus();
  }

  function rijElement(rij) {
    const tr = el('<tr></tr>');
    const actor = rij.actor === null || rij.actor === undefined || rij.actor === '' ? 'Dorv' : medewerkerNaam(rij.actor, namen);
    tr.innerHTML = `<td class="act-tijd">${escapeHtml(tijdCel(rij.ts))}</td><td>${escapeHtml(actor)}</td>
      <td><span class="act-event">${icon(gebeurtenisIcoon(rij.event))}<span>${escapeHtml(gebeurtenisLabel(rij.event))}</span></span></td>
      <td class="act-details">${escapeHtml(detailsTekst(rij, namen))}</td><td class="act-actie"></td>`;
    if (kanBeheren(rij)) {
      const nr = gespreksNummer(rij.subject);
      const knop = el(`<button type="button" class="link-knop" aria-label="Gesprek #${escapeHtml(nr)} beheren">Beheren…</button>`);
      knop.dataset.rij = String(rij.id ?? '');
      knop.addEventListener('click', () => beheer(nr, knop));
      tr.querySelector('.act-actie').append(knop);
    }
    return tr;
  }

  async function laad({ focus = null } = {}) {
    st.laadNr += 1;
    const nr = st.laadNr;
    st.laden = true;
    if (focus) teller.focus();
    tbody.replaceChildren();
    staat.replaceChildren();
    tabel.hidden = false;
    teller.textContent = 'Laden…';
    vorige.disabled = true;
    volgende.disabled = true;
    wis.hidden = !filtersActief(st.filters);
    const limit = capaciteit ? PAGINA : OUD_PAGINA;
    const query = auditParams(st.filters, { cursor: st.cursor, limit });
    let items;
    let total = null;
    let meer = false;
    let volgendeCursor = null;
    try {
      if (capaciteit) {
        const a = await api.get(`/api/v1/admin/audit/overzicht?${query}`);
        items = Array.isArray(a?.items) ? a.items : [];
        total = typeof a?.total === 'number' ? a.total : null;
        meer = a?.has_more === true;
        volgendeCursor = a?.next_before_id ?? null;
      } else {
        const a = await api.get(`/api/v1/admin/audit?${query}`);
        items = Array.isArray(a) ? a : [];
        meer = items.length >= OUD_PAGINA;
        volgendeCursor = items.length ? items[items.length - 1]?.id ?? null : null;
      }
    } catch (e) {
      if (nr !== st.laadNr || !ctx.actueel()) return;
      st.laden = false;
      st.rijen = 0;
      zetExport();
      teller.textContent = '';
      tabel.hidden = true;
      const opnieuw = () => laad({ focus: 'teller' });
      const view = isNetwerkFout(e)
        ? nietVerbondenToestand({ tekst: 'Geen verbinding met de Dorv, dus de activiteiten kunnen nu niet worden getoond.', herstel: opnieuw })
        : foutToestand({ titel: NIET_GELADEN, fout: e, behouden: NIET_AANGERAAKT, herstel: opnieuw });
      staat.replaceChildren(view);
      if (focus) view.querySelector('button')?.focus();
      return;
    }
    if (nr !== st.laadNr || !ctx.actueel()) return;
    st.laden = false;
    st.total = total;
    st.rijen = items.length;
    st.meer = meer;
    st.volgendeCursor = volgendeCursor;
    for (const rij of items) tbody.append(rijElement(rij && typeof rij === 'object' ? rij : {}));
    if (!items.length) {
      tabel.hidden = true;
      staat.replaceChildren(leegToestand({ titel: filtersActief(st.filters) ? 'Geen activiteiten in deze selectie.' : 'Nog geen activiteiten.', icoon: 'audit' }));
    }
    teller.textContent = tellerTekst({ total, rijen: items.length, meer, pagina: st.stapel.length + 1 });
    vorige.disabled = st.stapel.length === 0;
    volgende.disabled = !(meer && volgendeCursor !== null);
    zetExport();
    zetFocus(focus);
  }

  async function beheer(nr, knop) {
    if (st.dialoog) return;
    st.dialoog = true;
    let veranderd = false;
    try {
      veranderd = await beheerDialoog(nr);
    } finally {
      st.dialoog = false;
    }
    if (!ctx.actueel()) return;
    if (veranderd) {
      const rijId = knop.dataset.rij;
      await laad({ focus: () => [...tbody.querySelectorAll('button[data-rij]')].find((b) => b.dataset.rij === rijId) });
    } else if (knop.isConnected) {
      knop.focus();
    }
  }

  exportKnop.addEventListener('click', async () => {
    if (st.exporteert || !capaciteit) return;
    st.exporteert = true;
    exportKnop.disabled = true;
    exportKnop.innerHTML = `${spinner}<span>Bezig…</span>`;
    try {
      const bestand = await apiBestand('/api/v1/admin/audit/export', exportBody(st.filters));
      let pad;
      try {
        pad = await bewaarBestand(bestand.blob, bestand.naam);
      } catch (e) {
        toast(`De export is gemaakt maar kon niet worden opgeslagen: ${zonderPunt(e?.message)}.`, 'fout');
        return;
      }
      if (isNative() || pad) {
        const regels = typeof st.total === 'number' ? ` (${st.total.toLocaleString('nl-NL')} regels)` : '';
        toast(`Bestand opgeslagen: ${pad}${regels}`);
      } else {
        toast('Download gestart — kijk in je downloads.');
      }
    } catch (e) {
      toast(`Exporteren lukte niet: ${zonderPunt(foutTekst(e, 'onbekende fout'))}. Het auditlog is niet veranderd.`, 'fout');
    } finally {
      st.exporteert = false;
      exportKnop.innerHTML = `${icon('download')}<span>Exporteer deze selectie</span>`;
      zetExport();
      if (exportKnop.isConnected) exportKnop.focus();
    }
  });

  await laad();
}

function meldDatum(v) {
  if (!v) return 'onbekend';
  const d = new Date(v);
  if (Number.isNaN(d.getTime())) return 'onbekend';
  return `${d.toLocaleDateString('nl-NL', { dateStyle: 'medium' })} ${d.toLocaleTimeString('nl-NL', { timeStyle: 'short' })}`;
}

function typeTekst(c) {
  if (typeof c !== 'string' || !c) return 'Gesprek';
  return Object.prototype.hasOwnProperty.call(CONV_TYPES, c) ? CONV_TYPES[c] : c;
}

// Resolves true when the conversation changed (block lifted or deleted).
async function beheerDialoog(nr) {
  let meta;
  try {
    meta = await api.get(`/api/v1/admin/conversations/${encodeURIComponent(nr)}/meta`);
  } catch (e) {
    toast(Number(e?.status) === 404 ? AL_WEG : foutTekst(e), 'fout');
    return false;
  }
  const m = meta && typeof meta === 'object' ? meta : {};
  const blokkade = !!m.bewaarblokkade_at;
  const status = typeof m.status === 'string' && m.status ? statusTekst(m.status) : '—';
  const id = nieuweTitelId();
  const regels = [
    ['Opgenomen', meldDatum(m.started_at)],
    ['Medewerker', typeof m.medewerker === 'string' && m.medewerker ? m.medewerker : 'onbekend'],
    ['Type', typeTekst(m.ctype)],
    ['Status', status],
    ['Audio', m.audio_deleted_at ? 'gewist' : 'bewaard'],
    ['Bewaarblokkade', blokkade ? 'ja — verwijderen kan pas als die eraf is' : 'nee'],
  ];
  const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
    <h2 id="${id}">Gesprek #${escapeHtml(nr)} beheren</h2>
    <dl class="gegevens">${regels.map(([k, v]) => `<div class="gegevens-rij"><dt>${escapeHtml(k)}</dt><dd>${escapeHtml(v)}</dd></div>`).join('')}</dl>
    <p class="hulp">Je ziet hier bewust geen titel of inhoud. Elke handeling wordt vastgelegd in het auditlog.</p>
    <div class="dialoog-knoppen">
      <button type="button" class="knop omlijnd" data-rol="sluit">Sluiten</button>
      <button type="button" class="knop gevaar" data-rol="actie">${blokkade ? 'Blokkade opheffen' : 'Definitief verwijderen'}</button>
    </div></div></div>`);
  return new Promise((resolve) => {
    let veranderd = false;
    let bezig = false;
    const close = openDialoog(achter, () => resolve(veranderd));
    const actie = achter.querySelector('[data-rol="actie"]');
    achter.querySelector('[data-rol="sluit"]').addEventListener('click', () => close(null));
    actie.addEventListener('click', async () => {
      if (bezig) return;
      bezig = true;
      try {
        if (blokkade) {
          const ja = await bevestig(`De bewaarblokkade van gesprek #${nr} opheffen? Daarna valt het weer onder de bewaartermijnen. Dit wordt vastgelegd in het auditlog.`,
            { titel: 'Bewaarblokkade opheffen', ok: 'Blokkade opheffen', gevaar: true });
          if (!ja) return;
          actie.disabled = true;
          try {
            await api.post(`/api/v1/conversations/${encodeURIComponent(nr)}/bewaarblokkade/opheffen`, {});
            toast('De bewaarblokkade is opgeheven.');
            veranderd = true;
            close(true);
          } catch (e) {
            toast(foutTekst(e, 'De blokkade kon niet worden opgeheven.'), 'fout');
            actie.disabled = false;
          }
        } else {
          // Opened first, so that it gives the focus back to this button.
          const gewist = verwijderDialoog(nr);
          actie.disabled = true;
          if (await gewist) {
            veranderd = true;
            close(true);
          } else if (actie.isConnected) {
            actie.disabled = false;
            actie.focus();
          }
        }
      } finally {
        bezig = false;
      }
    });
    achter.querySelector('[data-rol="sluit"]').focus();
  });
}

// Resolves true when the conversation was deleted; a dialog closed while its
// request runs reports only once the request has settled.
function verwijderDialoog(nr) {
  const id = nieuweTitelId();
  const uitlegId = `${id}-uitleg`;
  const keuzes = WIS_REDENEN.map((r) => `<label class="keuze"><input type="radio" name="${id}-reden" value="${r.code}" aria-describedby="${uitlegId}"><span>${escapeHtml(r.label)}</span></label>`).join('');
  const achter = el(`<div class="dialoog-achter"><div class="dialoog" aria-labelledby="${id}">
    <h2 id="${id}">Gesprek #${escapeHtml(nr)} definitief verwijderen</h2>
    <p class="dialoog-tekst">De opname, het transcript en alle verslagversies worden onherstelbaar gewist. Dit kan niet ongedaan worden gemaakt. De reden komt in het auditlog.</p>
    <fieldset class="act-redenen"><legend>Reden</legend>${keuzes}</fieldset>
    <p class="hulp" id="${uitlegId}" aria-live="polite">Kies een reden om verder te gaan.</p>
    <div class="dialoog-knoppen">
      <button type="button" class="knop" data-rol="annuleer">Annuleren</button>
      <button type="button" class="knop gevaar" data-rol="wis" disabled>Definitief verwijderen</button>
    </div></div></div>`);
  return new Promise((resolve) => {
    let verzoek = null;
    let dicht = false;
    const close = openDialoog(achter, () => {
      dicht = true;
      if (verzoek) verzoek.then(resolve);
      else resolve(false);
    });
    const wis = achter.querySelector('[data-rol="wis"]');
    const annuleer = achter.querySelector('[data-rol="annuleer"]');
    const uitleg = achter.querySelector(`#${uitlegId}`);
    const gekozen = () => achter.querySelector('input[type="radio"]:checked')?.value ?? '';
    achter.querySelector('fieldset').addEventListener('change', () => {
      const r = WIS_REDENEN.find((x) => x.code === gekozen());
      uitleg.textContent = r ? r.uitleg : 'Kies een reden om verder te gaan.';
      wis.disabled = !r || verzoek !== null;
    });
    annuleer.addEventListener('click', () => close(null));
    wis.addEventListener('click', () => {
      const reden = gekozen();
      if (!reden || verzoek) return;
      wis.disabled = true;
      annuleer.disabled = true;
      wis.innerHTML = `${spinner}Bezig…`;
      verzoek = api.post(`/api/v1/conversations/${encodeURIComponent(nr)}/delete`, { reden }).then(() => {
        toast('Het gesprek is definitief verwijderd.');
        close(true);
        return true;
      }, (e) => {
        toast(Number(e?.status) === 404 ? AL_WEG : foutTekst(e, 'Verwijderen lukte niet.'), 'fout');
        verzoek = null;
        if (!dicht) {
          wis.textContent = 'Definitief verwijderen';
          wis.disabled = false;
          annuleer.disabled = false;
          wis.focus();
        }
        return false;
      });
    });
    annuleer.focus();
  });
}
