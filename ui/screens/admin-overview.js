// The administrator's landing screen: is our Dorv well, what is it working on,
// how do I connect a colleague. Operational data only: the queue shows who and
// how far, never a conversation's title.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { bevestig } from '../components/dialog.js';
import { netteFout } from '../components/state-view.js';
import { paginaKop, sectieKop } from '../components/shell.js';
import { audioBewaarTekst } from './admin-policy.js';
import { opdrachtZin } from './admin-audit-text.js';
import { backupTekst, bijwerkenAangeboden, problemen, softwareRegel, wachtrij, wanneer, UPDATE_UITKOMST } from './admin-overview-text.js';

const VOLG_MS = 20 * 60 * 1000;
const VOLG_STAP_MS = 5000;
const wacht = (ms) => new Promise((r) => setTimeout(r, ms));
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);

function rustigeRij(ic, tekst, meta, aandacht) {
  return el(aandacht
    ? `<div class="melding aandacht">${icon('waarschuwing')}<div><p>${escapeHtml(tekst)}</p>${meta ? `<p class="hulp">${escapeHtml(meta)}</p>` : ''}</div></div>`
    : `<div class="instelling"><span class="instelling-icoon">${icon(ic)}</span><div class="groei"><p>${escapeHtml(tekst)}</p>${meta ? `<p class="hulp">${escapeHtml(meta)}</p>` : ''}</div></div>`);
}

// Follows a running update until it is done, the screen is left or 20 minutes passed.
// `alBezig`: the render that starts the loop saw the update running, so its end
// counts from the first look on.
async function volgUpdate(ctx, regel, start, alBezig = false) {
  const begin = Date.now();
  let gezienBezig = alBezig;
  while (Date.now() - begin < VOLG_MS) {
    await wacht(VOLG_STAP_MS);
    if (!ctx.actueel()) return;
    let status;
    try {
      status = await api.get('/api/v1/admin/status');
    } catch {
      if (!ctx.actueel()) return;
      regel.textContent = 'De Dorv herstart… even geduld.';
      continue;
    }
    if (!ctx.actueel()) return;
    const u = obj(status?.update);
    const bezig = obj(u?.handmatig)?.bezig === true;
    if (bezig) gezienBezig = true;
    const moment = obj(u?.laatste_poging)?.moment ?? null;
    if ((!bezig && gezienBezig) || moment !== start) {
      ctx.herlaad();
      return;
    }
    regel.textContent = 'Bijwerken loopt… Lopende opnames en verwerkingen gaan eerst voor.';
  }
  if (ctx.actueel()) ctx.herlaad();
}

function scrollerVan(e) {
  const doc = globalThis.document;
  for (let p = e?.parentElement; p && p !== doc.body; p = p.parentElement) {
    const y = globalThis.getComputedStyle?.(p)?.overflowY;
    if ((y === 'auto' || y === 'scroll') && p.scrollHeight > p.clientHeight) return p;
  }
  return doc.scrollingElement ?? doc.documentElement;
}

// The queue is drawn anew after a priority change; the page stays where it
// was and the focus on the job's row (its button while it still waits).
async function blijfOpRij(ctx, host, job) {
  const scroller = scrollerVan(host);
  const plek = scroller.scrollTop;
  const route = host.dataset.route;
  await ctx.herlaad();
  // Left meanwhile: the page is another screen's now.
  if (!host.isConnected || host.dataset.route !== route) return;
  const rij = [...host.querySelectorAll('tr[data-job]')].find((r) => r.dataset.job === job);
  scroller.scrollTop = plek;
  (rij?.querySelector('button:not([disabled])') ?? rij)?.focus({ preventScroll: true });
}

export async function beheerOverzicht(host, ctx) {
  const status = obj(await api.get('/api/v1/admin/status')) ?? {};
  if (!ctx.actueel()) return;
  // The connection and policy answers only add their own parts: an older Dorv
  // without the route, or any failure, leaves those parts out.
  let verbinding = null;
  try { verbinding = obj(await api.get('/api/v1/admin/verbinding')); } catch { verbinding = null; }
  if (!ctx.actueel()) return;
  let beleid = null;
  try { beleid = obj(await api.get('/api/v1/admin/policies')) ?? {}; } catch { beleid = null; }
  if (!ctx.actueel()) return;

  const naarVerbinding = el('<button type="button" class="knop omlijnd">Verbinding bekijken</button>');
  naarVerbinding.addEventListener('click', () => ctx.ga('verbinding'));
  host.replaceChildren(paginaKop({ titel: 'Jullie Dorv', sub: ctx.organisatie || '', acties: [naarVerbinding] }));

  const lijst = problemen(status, verbinding);
  const versie = typeof status.version === 'string' && status.version ? ` · versie ${status.version}` : '';
  host.append(el(`<p class="ov-status"><span class="status-stip ${lijst.length ? 'concept' : 'klaar'}" aria-hidden="true"></span>${lijst.length ? 'De Dorv vraagt aandacht.' : 'De Dorv werkt normaal.'}${versie ? `<span class="hulp">${escapeHtml(versie)}</span>` : ''}</p>`));
  for (const p of lijst) {
    host.append(el(`<div class="melding aandacht">${icon('waarschuwing')}<p>${escapeHtml(p)} Zie <strong>Verbinding</strong> of het Morquel-icoon in de menubalk van de Dorv-Mac.</p></div>`));
  }

  const cijfers = el('<div class="kerncijfers"></div>');
  const cijfer = (label, waarde, lang = '') => {
    const c = el(`<div><p class="hulp">${escapeHtml(label)}</p><p class="waarde"${lang ? ` title="${escapeHtml(lang)}"` : ''}><span${lang ? ' aria-hidden="true"' : ''}>${escapeHtml(waarde)}</span>${lang ? `<span class="vo">${escapeHtml(lang)}</span>` : ''}</p></div>`);
    cijfers.append(c);
  };
  if (verbinding) cijfer('Op afstand', obj(verbinding.tunnel)?.actief === true ? 'Beschikbaar' : 'Niet actief');
  cijfer('Opslag vrij', typeof status.storage_free === 'string' && status.storage_free ? status.storage_free : '—');
  const backup = backupTekst(status);
  if (backup !== null) cijfer('Laatste back-up', backup);
  if (beleid) {
    const audio = audioBewaarTekst(beleid);
    cijfer('Audio gewist', audio.kort, audio.lang);
  }
  host.append(cijfers);

  const update = obj(status.update);
  if (update) {
    const sectie = el('<section class="ov-sectie"></section>');
    sectie.append(sectieKop('Software'));
    const r = softwareRegel(update);
    sectie.append(rustigeRij('opnieuw', r.tekst, r.meta, r.aandacht));
    const blok = el('<div class="ov-bijwerken"></div>');
    const startMoment = obj(update.laatste_poging)?.moment ?? null;
    if (obj(update.handmatig)?.bezig === true) {
      const regel = el('<p class="ov-volg" role="status"></p>');
      regel.innerHTML = `${icon('bezig', 'draait')}<span>Bijwerken loopt… De Dorv is onderweg een paar minuten niet bereikbaar.</span>`;
      blok.append(regel);
      volgUpdate(ctx, regel.querySelector('span'), startMoment, true);
    } else if (bijwerkenAangeboden(update)) {
      const knop = el(`<button type="button" class="knop omlijnd">${icon('opnieuw')}Nu bijwerken</button>`);
      const regel = el('<p class="hulp" aria-live="polite"></p>');
      blok.append(knop, regel);
      knop.addEventListener('click', async () => {
        const ja = await bevestig('De Dorv is daarbij een paar minuten niet bereikbaar. Loopt er een opname of verwerking, dan wordt de update overgeslagen en zie je hier waarom; start hem dan opnieuw als die klaar is. Lukt de update niet, dan gaat de Dorv vanzelf terug naar de huidige versie.',
          { titel: 'Morquel nu bijwerken?', ok: 'Nu bijwerken' });
        if (!ja) return;
        knop.disabled = true;
        let a;
        try {
          a = await api.post('/api/v1/admin/update/nu', {});
        } catch (e) {
          toast(netteFout(e), 'fout');
          knop.disabled = false;
          return;
        }
        const uitkomst = a?.uitkomst;
        const bekend = Object.prototype.hasOwnProperty.call(UPDATE_UITKOMST, uitkomst);
        const tekst = bekend ? UPDATE_UITKOMST[uitkomst] : 'De update kon niet worden gestart. Probeer het later opnieuw.';
        toast(tekst, bekend ? undefined : 'fout');
        regel.textContent = tekst;
        if (uitkomst === 'gestart' || uitkomst === 'al_bezig') volgUpdate(ctx, regel, startMoment);
        else knop.disabled = false;
      });
    }
    if (blok.children.length) sectie.append(blok);
    host.append(sectie);
  }

  const opdracht = obj(status.opdracht_op_afstand);
  if (opdracht) {
    const uit = opdracht.toegestaan === false ? 'Opdrachten op afstand staan uit; Morquel kan deze Dorv niets op afstand laten doen.' : '';
    const laatste = obj(opdracht.laatste);
    let rij = null;
    if (laatste) {
      const gevraagd = wanneer(laatste.moment);
      const meta = [gevraagd ? `Gevraagd ${gevraagd}.` : '', uit].filter(Boolean).join(' ');
      rij = rustigeRij('verbinding', opdrachtZin(laatste), meta, laatste.uitkomst === 'mislukt');
    } else if (uit) {
      rij = rustigeRij('verbinding', uit, '', false);
    }
    if (rij) {
      const sectie = el('<section class="ov-sectie"></section>');
      sectie.append(sectieKop('Op afstand'), rij);
      host.append(sectie);
    }
  }

  const werk = el('<section class="ov-sectie"></section>');
  werk.append(sectieKop('Nu aan het werk'));
  const jobs = wachtrij(status.queue);
  if (!jobs.length) {
    werk.append(el('<p class="hulp">Er wordt op dit moment niets verwerkt.</p>'));
  } else {
    const tabel = el(`<table class="tabel"><thead><tr><th scope="col">Medewerker</th><th scope="col">Voortgang</th><th scope="col">Actie</th></tr></thead><tbody></tbody></table>`);
    const tbody = tabel.querySelector('tbody');
    for (const j of jobs) {
      const tr = el(`<tr tabindex="-1"><td>${escapeHtml(j.owner)}</td><td>${j.bezig ? icon('bezig', 'draait') : ''}${escapeHtml(j.voortgang)}</td><td></td></tr>`);
      tr.dataset.job = String(j.id ?? '');
      if (j.bezig) {
        tr.lastElementChild.textContent = '—';
      } else {
        const knop = el('<button type="button" class="link-knop">Voorrang geven</button>');
        knop.addEventListener('click', async () => {
          knop.disabled = true;
          try {
            await api.post(`/api/v1/admin/jobs/${encodeURIComponent(String(j.id ?? ''))}/prioritize`, {});
          } catch (e) {
            toast(netteFout(e), 'fout');
            knop.disabled = false;
            return;
          }
          toast('Deze verwerking krijgt voorrang.');
          if (ctx.actueel()) blijfOpRij(ctx, host, tr.dataset.job);
        });
        tr.lastElementChild.append(knop);
      }
      tbody.append(tr);
    }
    werk.append(tabel);
  }
  host.append(werk);

  const team = el(`<section class="ov-sectie vlak"><h2>Je team aansluiten</h2><p>Voeg een medewerker toe en geef een koppelbericht voor het apparaat.</p></section>`);
  const toevoegen = el(`<button type="button" class="knop primair">${icon('medewerker_toevoegen')}Medewerker toevoegen</button>`);
  toevoegen.addEventListener('click', () => ctx.ga('medewerkers', { nieuw: true }));
  team.append(toevoegen);
  host.append(team);

  const slot = el(`<p class="voet-belofte">${icon('schild')}<span>Gespreksinhoud wordt verwerkt op deze Dorv.</span> <a href="#/beheer/activiteiten" class="link-knop">Activiteiten bekijken ${icon('pijl')}</a></p>`);
  slot.querySelector('a').addEventListener('click', (e) => { e.preventDefault(); ctx.ga('activiteiten'); });
  host.append(slot);
}
