// The conversation screen's review mode: checks, in-place corrections, the
// title, the draft's notices and conflicts, and approval.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { bevestig, openBlad, openDialoog, nieuweTitelId, vraagTekst } from '../components/dialog.js';
import { toast } from '../components/toast.js';
import { netteFout } from '../components/state-view.js';
import { markeerAangeraakt, parseVerslag, renderDocument, tekstVan } from '../components/report-document.js';
import { opEvent } from '../state/connection.js';
import {
  abonneerReview, behoudMijn, bevries, bewerkteTeksten, controleerVersie, keurGoed, nagekekenSet, neemMeeNaarVersie,
  neemServerOver, ontdooi, opslaanNu, reviewGeblokkeerd, reviewStatusTekst, reviewToestand, reviewVuil, startReview,
  stopReview, zetOpen, zetSectie, zetTitel, allesNagekeken,
} from '../state/review.js';
import { uurMinuut, gesprekPad, beleidTekst, dagMaand, dubbeleKopMelding } from './conversation-text.js';
import { toonLeesVersie, opBron } from './conversation-panel.js';

const MELDING_TOESTANDEN = new Set(['conflict', 'nieuw_concept', 'laadfout', 'oude_dorv', 'status', 'weg', 'geweigerd']);
const ALGEMEEN_VERANDERD = new Set(['revisie', 'status', 'al_goedgekeurd', 'geen_verslag']);

// ---- review mode -------------------------------------------------------------------

function teControleren(s) {
  const laatste = new Map();
  for (const o of s.onderdelen) laatste.set(o.id, o);
  return [...laatste.values()];
}

function anderVersie(s) {
  const r = reviewToestand();
  if (r.toestand === 'nieuw_concept') return true;
  const base = r.baseVersie;
  const rv = s.g?.report_version;
  return base !== null && base !== undefined && rv !== null && rv !== undefined && String(base) !== String(rv);
}

export async function startReviewModus(s) {
  const a = s.g?.approved;
  if (a && typeof a === 'object') {
    const m = el(`<div class="melding rustig" role="status">${icon('info')}<div><p>Er is een goedgekeurde versie van dit verslag (versie ${escapeHtml(a.report_version ?? '')}, ${escapeHtml(dagMaand(a.approved_at))}). Dit nieuwe concept vervangt die pas na een nieuwe goedkeuring; tot dan blijft de goedgekeurde versie de export.</p>
      <button type="button" class="link-knop">Goedgekeurde versie bekijken</button></div></div>`);
    m.querySelector('button').addEventListener('click', () => toonLeesVersie(`Goedgekeurde versie ${a.report_version ?? ''}`, a.markdown));
    s.vaste.append(m);
  }
  await startReview(s.id);
  if (!s.ctx.actueel()) return;
  const dubbel = dubbeleKopMelding(s.onderdelen);
  if (dubbel) s.vaste.append(dubbel);
  const r = reviewToestand();
  if (r.titel) zetTitelOpScherm(s, r.titel);

  const titelKnop = el('<button type="button" class="link-knop">Titel aanpassen</button>');
  titelKnop.addEventListener('click', () => titelAanpassen(s));
  s.titelActies.append(titelKnop);

  s.voet = el(`<div class="werk-voet">
    <p class="teller-tekst"></p>
    <div class="voortgang-segmenten" aria-hidden="true"></div>
    <p class="hulp voet-hint">${icon('slot')}Daarna: kopiëren voor Plumar</p>
    <button type="button" class="knop primair" data-rol="goedkeuren">Verslag goedkeuren</button>
    <span class="vo goedkeur-reden"></span>
  </div>`);
  s.goedkeurKnop = s.voet.querySelector('[data-rol="goedkeuren"]');
  s.reden = s.voet.querySelector('.goedkeur-reden');
  s.reden.id = `${nieuweTitelId()}-reden`;
  s.goedkeurKnop.setAttribute('aria-describedby', s.reden.id);
  s.goedkeurKnop.addEventListener('click', () => goedkeuren(s));
  s.kolom.append(s.voet);

  tekenReviewDocument(s);

  s.ctx.zetNavGrendel?.(async () => {
    await opslaanNu();
    if (!reviewVuil() && !s.editor) return true;
    return bevestig(s.editor
      ? 'Je bent een onderdeel aan het aanpassen; die tekst is nog niet opgeslagen. Toch weggaan?'
      : 'Je wijzigingen zijn nog niet op de Dorv opgeslagen. Toch weggaan? Ze gaan dan verloren.', {
      titel: 'Niet opgeslagen', ok: 'Toch weggaan', annuleer: 'Hier blijven', gevaar: true,
    });
  });
  const stopEvents = opEvent((naam, data) => {
    if (!s.werk.isConnected) { stopEvents(); return; }
    if (naam !== 'job' || String(data?.conversation_id ?? '') !== s.id) return;
    // A finished reprocess: the next save fails with "nieuw_concept", so the
    // notice shows at once and nobody corrects an old version.
    if (data?.state === 'klaar' && reviewToestand().toestand !== 'nieuw_concept') controleerVersie();
  });
  let vorigAnder = anderVersie(s);
  const stopReviewLuisteraar = abonneerReview(() => {
    if (!s.werk.isConnected) { queueMicrotask(() => stopReviewLuisteraar()); return; }
    tekenVoet(s);
    const nuAnder = anderVersie(s);
    if (nuAnder !== vorigAnder) { vorigAnder = nuAnder; tekenReviewDocument(s); }
  });
}

function zetTitelOpScherm(s, titel) {
  s.titel = titel || s.g?.title || 'Gesprek';
  s.kop.textContent = s.titel;
  s.balkTitel.textContent = s.titel;
}

async function titelAanpassen(s) {
  const r = reviewToestand();
  const nieuw = await vraagTekst('Titel aanpassen', { waarde: r.titel ?? s.g?.title ?? '', maxlength: 120, ok: 'Opslaan' });
  if (!nieuw || !s.ctx.actueel()) return;
  if (!zetTitel(nieuw)) { toast('De titel kan nu niet worden opgeslagen.', 'fout'); return; }
  zetTitelOpScherm(s, reviewToestand().titel);
}

function tekenVoet(s) {
  if (!s.voet) return;
  const r = reviewToestand();
  const lijst = teControleren(s);
  const set = anderVersie(s) ? new Set() : nagekekenSet(r.secties);
  const n = lijst.filter((o) => set.has(o.id)).length;
  s.voet.querySelector('.teller-tekst').textContent = `${n} van ${lijst.length} onderdelen nagekeken`;
  s.voet.querySelector('.voortgang-segmenten').innerHTML = lijst.map((o) => `<span class="segment${set.has(o.id) ? ' aan' : ''}"></span>`).join('');
  const alles = allesNagekeken(lijst, set);
  const reden = !alles ? 'Kijk eerst alle onderdelen na' : reviewGeblokkeerd() ? 'Wacht tot je wijzigingen zijn opgeslagen' : '';
  if (!s.goedkeurBezig) s.goedkeurKnop.disabled = reden !== '';
  s.goedkeurKnop.title = reden;
  s.reden.textContent = reden;
  const t = r.toestand;
  s.reviewStatus.textContent = t === 'oude_dorv' ? '' : reviewStatusTekst(r);
  // The separator stands only between two parts of the line.
  s.reviewStatus.previousElementSibling.hidden = !s.reviewStatus.textContent;
  s.reviewStatus.classList.toggle('fout', t === 'mislukt' || t === 'laadfout');
  s.reviewStatus.classList.toggle('goed', t === 'opgeslagen');
  tekenStaatMelding(s);
}

function meldingBlok(soort, binnen, rol = 'status') {
  return el(`<div class="melding ${soort}" role="${rol}">${icon(soort === 'rustig' ? 'info' : 'waarschuwing')}<div>${binnen}<div class="knop-rij melding-acties"></div></div></div>`);
}

function tekenStaatMelding(s) {
  const r = reviewToestand();
  const t = MELDING_TOESTANDEN.has(r.toestand) ? r.toestand : null;
  if (t === s.melding) return;
  s.melding = t;
  s.staat.replaceChildren();
  if (!t) return;
  const foutTekst = r.fout ? escapeHtml(netteFout(r.fout)) : '';
  const knop = (tekst, fn, klasse = 'knop klein') => {
    const b = el(`<button type="button" class="${klasse}">${escapeHtml(tekst)}</button>`);
    b.addEventListener('click', fn);
    return b;
  };
  let blok;
  if (t === 'conflict') {
    blok = meldingBlok('aandacht', '<p><strong>Dit verslag is intussen op een ander apparaat bewerkt.</strong> Kies wat je wilt behouden; niets wordt stil overschreven.</p>', 'alert');
    blok.querySelector('.melding-acties').append(
      knop('Andere versie bekijken', () => vergelijking(s)),
      knop('Die versie overnemen', () => {
        const ander = reviewToestand().conflict;
        if (!neemServerOver()) return;
        const versie = ander?.base_report_version;
        if (versie !== undefined && versie !== null && String(versie) !== String(s.g?.report_version)) s.ctx.herlaad();
        else tekenReviewDocument(s);
      }),
      knop('Mijn wijzigingen behouden', async () => {
        const p = behoudMijn();
        tekenReviewDocument(s);
        await p;
      }, 'knop primair klein'),
    );
  } else if (t === 'nieuw_concept') {
    blok = meldingBlok('aandacht', `<p><strong>Er is een nieuwe versie van dit verslag.</strong> Je correcties horen bij versie ${escapeHtml(r.baseVersie ?? '')} en zijn bewaard. Je kunt ze meenemen naar de nieuwe versie; nagekeken vinkjes gaan niet mee, want de tekst is nieuw.</p>`);
    blok.querySelector('.melding-acties').append(knop('Nieuwe versie openen en correcties meenemen', async (e) => {
      e.currentTarget.disabled = true;
      try {
        const nieuw = await api.get(gesprekPad(s.id));
        const ids = parseVerslag(nieuw?.report ?? '').map((o) => o.id);
        await neemMeeNaarVersie(nieuw?.report_version ?? reviewToestand().nieuwConcept, ids);
      } catch (err) {
        toast(netteFout(err), 'fout');
      }
      if (s.ctx.actueel()) s.ctx.herlaad();
    }, 'knop primair klein'));
  } else if (t === 'laadfout') {
    blok = meldingBlok('fout', `<p><strong>De nagekeken toestand kon niet worden geladen.</strong> ${foutTekst} Goedkeuren kan pas als dit lukt.</p>`, 'alert');
    blok.querySelector('.melding-acties').append(knop('Opnieuw laden', () => s.ctx.herlaad(), 'link-knop'));
  } else if (t === 'oude_dorv') {
    blok = meldingBlok('rustig', '<p><strong>Nakijken en goedkeuren vragen een nieuwere Dorv.</strong> Je kunt dit verslag wel lezen en de transcriptie bekijken. Vraag je beheerder de Dorv bij te werken.</p>');
  } else if (t === 'status') {
    blok = meldingBlok('aandacht', `<p><strong>${escapeHtml(reviewStatusTekst(r))}</strong> Je wijzigingen van zojuist zijn niet opgeslagen; bekijk de nieuwe stand voordat je verder werkt.</p>`, 'alert');
    blok.querySelector('.melding-acties').append(knop('Opnieuw laden', () => s.ctx.herlaad(), 'link-knop'));
  } else if (t === 'weg') {
    blok = meldingBlok('fout', `<p><strong>${escapeHtml(reviewStatusTekst(r))}</strong> Je kunt hier niets meer opslaan.</p>`, 'alert');
    blok.querySelector('.melding-acties').append(knop('Naar mijn werkdag', () => s.ctx.ga('werkdag'), 'link-knop'));
  } else {
    blok = meldingBlok('fout', `<p><strong>De Dorv kon deze wijziging niet opslaan.</strong> ${foutTekst} Je tekst staat nog in dit venster; maak de wijziging kleiner of neem contact op met je beheerder.</p>`, 'alert');
  }
  s.staat.append(blok);
}

function vergelijking(s) {
  const r = reviewToestand();
  const ander = r.conflict;
  if (!ander) { toast('De andere versie is nog niet binnen. Probeer het zo opnieuw.', 'fout'); return; }
  const om = uurMinuut(ander.updated_at);
  const andereSecties = ander.sections && typeof ander.sections === 'object' ? ander.sections : {};
  const rijen = teControleren(s).map((o) => {
    const origineel = tekstVan(o);
    const hier = typeof r.secties[o.id]?.text === 'string' ? r.secties[o.id].text : origineel;
    const daar = typeof andereSecties[o.id]?.text === 'string' ? andereSecties[o.id].text : origineel;
    if (hier === daar) return `<div class="vergelijk-rij"><h3>${escapeHtml(o.titel)} — gelijk</h3></div>`;
    return `<div class="vergelijk-rij"><h3>${escapeHtml(o.titel)}</h3><div class="vergelijk-kolommen">
      <div><p class="datum-etiket">Hier</p><pre>${escapeHtml(hier)}</pre></div>
      <div><p class="datum-etiket">Ander apparaat${andereSecties[o.id]?.checked ? ' · nagekeken' : ''}</p><pre>${escapeHtml(daar)}</pre></div></div></div>`;
  }).join('');
  const inhoud = el(`<div class="vergelijking"><h2>Andere versie</h2>
    <p>Opgeslagen op een ander apparaat${om ? ` om ${escapeHtml(om)}` : ''}. Sluit dit blad en kies wat je behoudt.</p>${rijen}</div>`);
  openBlad(inhoud, { sluitTekst: 'Sluiten', titel: 'Andere versie' });
}

function focusVan() {
  const a = globalThis.document.activeElement;
  const sectie = a?.closest?.('section[data-id]');
  if (!sectie) return null;
  if (a.classList.contains('check-knop')) return { id: sectie.getAttribute('data-id'), rol: 'check' };
  if (a.getAttribute('data-rol') === 'aanpassen') return { id: sectie.getAttribute('data-id'), rol: 'aanpassen' };
  return null;
}

function focusOp(s, id, rol) {
  const sectie = s.body.querySelector(`section[data-id="${globalThis.CSS?.escape ? globalThis.CSS.escape(id) : id}"]`);
  const doel = rol === 'check' ? sectie?.querySelector('.check-knop') : sectie?.querySelector('[data-rol="aanpassen"]');
  doel?.focus();
}

function tekenReviewDocument(s, focus) {
  const houd = focus ?? focusVan();
  const r = reviewToestand();
  const ander = anderVersie(s);
  renderDocument(s.body, {
    conversatie: s.g,
    onderdelen: s.onderdelen,
    annotations: s.g?.annotations,
    nagekeken: ander ? new Set() : nagekekenSet(r.secties),
    bewerkt: ander ? {} : bewerkteTeksten(r.secties),
    intro: 'Lees het verslag na. Pas aan wat anders moet, en zet per onderdeel een vinkje als het klopt.',
    onBron: (refs, claim) => opBron(s, refs, claim),
    onToggle: (o, aan) => {
      zetSectie(o.id, { checked: aan });
      tekenReviewDocument(s);
    },
    acties: (o) => sectieActies(s, o, ander ? {} : bewerkteTeksten(r.secties)),
  });
  if (s.editor) openEditor(s, s.editor, { herteken: true });
  if (houd) focusOp(s, houd.id, houd.rol);
  tekenVoet(s);
}

function sectieActies(s, o, bewerkt) {
  const blok = el('<span class="knop-rij sectie-acties"></span>');
  if (typeof bewerkt[o.id] === 'string') {
    const terug = el('<button type="button" class="link-knop">Origineel terugzetten</button>');
    terug.addEventListener('click', () => {
      if (!zetSectie(o.id, { text: null })) toast('Deze wijziging kan nu niet worden opgeslagen.', 'fout');
      tekenReviewDocument(s, { id: o.id, rol: 'aanpassen' });
    });
    blok.append(terug);
  }
  const aanpassen = el('<button type="button" class="link-knop" data-rol="aanpassen">Aanpassen</button>');
  aanpassen.addEventListener('click', () => {
    s.editor = o.id;
    tekenReviewDocument(s, { id: o.id, rol: 'editor' });
    s.body.querySelector('.sectie-editor textarea')?.focus();
  });
  blok.append(aanpassen);
  return blok;
}

function openEditor(s, id) {
  const sectie = s.body.querySelector(`section[data-id="${globalThis.CSS?.escape ? globalThis.CSS.escape(id) : id}"]`);
  const o = s.onderdelen.filter((x) => x.id === id).pop();
  if (!sectie || !o) { s.editor = null; return; }
  const r = reviewToestand();
  const bewerkt = anderVersie(s) ? null : r.secties[id]?.text;
  const getoond = typeof bewerkt === 'string' ? bewerkt : tekstVan(o);
  const start = s.getypt.get(id) ?? getoond;
  const rijen = Math.max(3, start.split('\n').length + 1);
  const editor = el(`<div class="sectie-editor">
    <label class="vo" for="ed-${escapeHtml(id)}">${escapeHtml(o.titel)} aanpassen</label>
    <textarea id="ed-${escapeHtml(id)}" rows="${rijen}" maxlength="20000"></textarea>
    <p class="hulp">Bronnen gelden alleen voor tekst die je niet veranderde.</p>
    <div class="knop-rij"><button type="button" class="knop primair klein" data-rol="klaar">Klaar</button><button type="button" class="knop klein" data-rol="annuleer">Annuleren</button></div>
  </div>`);
  const veld = editor.querySelector('textarea');
  veld.value = start;
  veld.addEventListener('input', () => s.getypt.set(id, veld.value));
  markeerAangeraakt(sectie);
  for (const kind of [...sectie.children]) if (!kind.classList.contains('sec-head')) kind.hidden = true;
  sectie.append(editor);
  editor.querySelector('[data-rol="klaar"]').addEventListener('click', () => {
    const tekst = veld.value.replace(/\r\n/g, '\n').trim();
    s.editor = null;
    // Nothing changed against what the section shows: only close. On a new
    // report version the editor shows the new text, and sending that would
    // erase the correction kept for the version it was made on.
    if (tekst === getoond.replace(/\r\n/g, '\n').trim()) {
      s.getypt.delete(id);
      tekenReviewDocument(s, { id, rol: 'check' });
      return;
    }
    const gelukt = zetSectie(id, { text: tekst === tekstVan(o).trim() ? null : tekst });
    // A refused change keeps what was typed for the next opening.
    if (gelukt) s.getypt.delete(id);
    else { s.getypt.set(id, veld.value); toast('Deze wijziging kan nu niet worden opgeslagen.', 'fout'); }
    tekenReviewDocument(s, { id, rol: 'check' });
  });
  editor.querySelector('[data-rol="annuleer"]').addEventListener('click', () => {
    s.editor = null;
    s.getypt.delete(id);
    tekenReviewDocument(s, { id, rol: 'aanpassen' });
  });
}

function goedkeurDialoog(s) {
  return new Promise((resolve) => {
    const tid = nieuweTitelId();
    const r = reviewToestand();
    const titel = r.titel || s.g?.title || 'Gesprek';
    const achter = el(`<div class="dialoog-achter"><div class="dialoog goedkeur-dialoog" aria-labelledby="${tid}">
      <h2 id="${tid}">Verslag goedkeuren?</h2>
      <p class="dialoog-tekst">Je hebt alle onderdelen nagekeken. Na goedkeuring kun je het verslag kopiëren of downloaden.</p>
      <p><strong>${escapeHtml(titel)}</strong>${dagMaand(s.g?.started_at) ? ` · ${escapeHtml(dagMaand(s.g.started_at))}` : ''}</p>
      <p class="hulp">${escapeHtml(beleidTekst(s.g?.policy, s.g?.audio_deleted_at))}</p>
      <div class="dialoog-knoppen">
        <button type="button" class="knop" data-rol="terug">Terug naar verslag</button>
        <button type="button" class="knop primair" data-rol="ok">Goedkeuren</button>
      </div></div></div>`);
    const close = openDialoog(achter, (v) => resolve(v === true));
    achter.querySelector('[data-rol="ok"]').addEventListener('click', () => close(true));
    const terug = achter.querySelector('[data-rol="terug"]');
    terug.addEventListener('click', () => close(false));
    terug.focus();
  });
}

async function goedkeuren(s) {
  if (s.goedkeurKnop.disabled) return;
  if (!(await goedkeurDialoog(s)) || !s.ctx.actueel()) return;
  s.goedkeurBezig = true;
  s.goedkeurKnop.disabled = true;
  // Nothing typed during this second may be lost or saved after the approval.
  bevries();
  let antwoord;
  try {
    antwoord = await keurGoed();
  } catch (e) {
    s.goedkeurBezig = false;
    ontdooi();
    if (!s.ctx.actueel()) return;
    const code = e?.code ?? e?.data?.code;
    if (code === 'niet_alles_nagekeken') {
      const open = Array.isArray(e?.data?.ontbrekend) ? e.data.ontbrekend.map(String) : [];
      zetOpen(open);
      toast('Niet alle onderdelen zijn nagekeken. Kijk het verslag nog eens na.', 'fout');
      tekenReviewDocument(s);
      if (open.length) globalThis.document.getElementById(`onderdeel-${open[0]}`)?.scrollIntoView?.({ block: 'center' });
    } else if (code === 'nieuw_concept') {
      controleerVersie();
      tekenVoet(s);
    } else if (ALGEMEEN_VERANDERD.has(code)) {
      toast('Dit verslag is intussen veranderd. Het scherm wordt opnieuw geladen.', 'fout');
      s.ctx.zetNavGrendel?.(null);
      stopReview();
      s.ctx.herlaad();
    } else if (code === 'dubbele_sectie') {
      toast('Twee onderdelen hebben dezelfde kop; pas de bewerkte tekst aan of laat het origineel staan.', 'fout');
      tekenVoet(s);
    } else {
      toast(netteFout(e), 'fout');
      tekenVoet(s);
    }
    return;
  }
  if (!s.ctx.actueel()) return;
  const gewist = antwoord?.approved?.audio_deleted_at && !s.g?.audio_deleted_at;
  toast(gewist ? 'Verslag goedgekeurd. De opname is volgens het bewaarbeleid gewist.' : 'Verslag goedgekeurd.');
  s.ctx.zetNavGrendel?.(null);
  stopReview();
  s.ctx.herlaad();
}
