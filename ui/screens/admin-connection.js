// How the Dorv is reached in the practice and from outside, the fixed remote
// address, the switch for remote commands and the technical details. Status
// only: never tokens, keys or paths.
import { api } from '../api.js';
import { escapeHtml } from '../ui.js';
import { icon } from '../icons.js';
import { el, kopieerTekst } from '../components/dom.js';
import { toast } from '../components/toast.js';
import { schakelaar } from '../components/field.js';
import { isNetwerkFout } from '../components/state-view.js';
import { paginaKop } from '../components/shell.js';

const CHECK_STATUS = {
  actueel: ['groen', 'de Dorv is actueel'],
  toegepast: ['groen', 'update geïnstalleerd'],
  gereed_dryrun: ['groen', 'update klaargezet'],
  uitgesteld: ['terracotta', 'uitgesteld (de Dorv was bezig); vannacht een nieuwe poging'],
  check_mislukt: ['terracotta', 'de controle is niet gelukt. Blijft dit zo, vraag je Morquel-beheerder om hulp'],
  geweigerd: ['terracotta', 'update geweigerd'],
  toepassen_mislukt: ['terracotta', 'installeren is niet gelukt; vraag je Morquel-beheerder om hulp'],
};

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const tekst = (v) => (v === null || v === undefined ? '' : String(v));

function datumTijd(v) {
  const d = v ? new Date(v) : null;
  if (!d || Number.isNaN(d.getTime())) return null;
  return `${d.toLocaleDateString('nl-NL')} ${d.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' })}`;
}

export function updateCheckRegel(c) {
  const check = obj(c);
  if (!check || !check.tijd) return null;
  const status = tekst(check.status);
  const [kleur, uitleg] = CHECK_STATUS[status] ?? ['grijs', ''];
  let extra = '';
  if (status === 'toegepast' && check.naar) extra = ` (versie ${check.naar})`;
  else if ((status.includes('mislukt') || status.includes('geweigerd')) && check.reden) extra = ` (${check.reden})`;
  return { kleur, tekst: `${datumTijd(check.tijd) ?? 'onbekend tijdstip'} — ${uitleg}${extra}` };
}

export function certificaatTekst(cert) {
  const c = obj(cert);
  if (!c) return 'kon niet worden gelezen — vraag je Morquel-beheerder om hulp';
  const d = c.geldig_tot ? new Date(c.geldig_tot) : null;
  const tot = d && !Number.isNaN(d.getTime()) ? d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long', year: 'numeric' }) : '?';
  const sans = Array.isArray(c.sans) ? c.sans.map(String).filter(Boolean) : [];
  return `geldig t/m ${tot} (${tekst(c.dagen_resterend)} dagen)${sans.length ? ` · dekt: ${sans.join(', ')}` : ''}`;
}

function stip(kleur) {
  return `<span class="status-stip ${kleur === 'groen' ? 'klaar' : kleur === 'terracotta' ? 'concept' : 'wacht'}" aria-hidden="true"></span>`;
}

function statusRij(ic, naam, kleur, staat, sub) {
  return el(`<div class="instelling">
    <span class="instelling-icoon">${icon(ic)}</span>
    <div class="groei"><p class="instelling-titel">${escapeHtml(naam)}</p><p class="instelling-sub">${escapeHtml(sub)}</p></div>
    <span class="vb-staat ${kleur === 'groen' ? 'groen' : 'terracotta'}">${stip(kleur)}${escapeHtml(staat)}</span>
  </div>`);
}

export async function beheerVerbinding(host, ctx) {
  const v = obj(await api.get('/api/v1/admin/verbinding')) ?? {};
  if (!ctx.actueel()) return;
  const lan = obj(v.lan) ?? {};
  const tunnelActief = obj(v.tunnel)?.actief === true;
  const opAfstand = obj(v.tunnel) !== null;
  const relay = typeof v.relay_url === 'string' && v.relay_url.trim() ? v.relay_url.trim() : '';
  const cert = obj(v.certificaat);

  host.replaceChildren(paginaKop({ titel: 'Verbinding', sub: 'Op kantoor en buiten de praktijk.' }));
  const raster = el('<div class="beheer-tweekolom vb-raster"><div class="vb-hoofd"></div></div>');
  const hoofd = raster.querySelector('.vb-hoofd');
  host.append(raster);

  if (cert?.verloopt_bijna) {
    hoofd.append(el(`<div class="melding aandacht">${icon('waarschuwing')}<p><strong>${escapeHtml(`Het certificaat van de Dorv verloopt over ${tekst(cert.dagen_resterend)} dagen.`)}</strong> Neem contact op met je Morquel-beheerder om het op tijd te vernieuwen — dan merkt niemand er iets van.</p></div>`));
  }
  hoofd.append(statusRij('gebouw', 'In de praktijk', 'groen', 'Beschikbaar',
    lan.tls === false ? 'De Dorv is verbonden (zonder TLS — alleen voor ontwikkeling).' : 'De Dorv is verbonden.'));
  hoofd.append(tunnelActief
    ? statusRij('extern', 'Buiten de praktijk', 'groen', 'Beschikbaar', 'Via een versleuteld doorgeefluik dat de inhoud nooit kan lezen.')
    : statusRij('extern', 'Buiten de praktijk', 'terracotta', 'Ingesteld, maar niet actief', 'Controleer de tunnel op de Dorv-Mac of vraag je Morquel-beheerder om hulp.'));

  if (opAfstand && relay) {
    const vlak = el(`<div class="vlak vb-relay">${icon('extern')}<div><p class="instelling-titel">Vast adres op afstand</p>
      <p class="hulp">Staat automatisch in elk koppelbericht.</p><p class="mono">${escapeHtml(relay)}</p>
      <button type="button" class="knop klein">${icon('kopieer')}Kopieer adres</button></div></div>`);
    vlak.querySelector('button').addEventListener('click', async () => {
      toast((await kopieerTekst(relay)) ? 'Adres gekopieerd.' : 'Kopiëren lukte niet.');
    });
    hoofd.append(vlak);
  }

  const opdracht = obj(v.opdracht_op_afstand);
  if (opdracht) {
    const rij = schakelaar({
      label: 'Opdrachten op afstand toestaan',
      uitleg: 'Morquel kan deze Dorv dan op afstand laten bijwerken, de dienst herstarten, een back-up of hersteltest starten, de tunnel opnieuw verbinden of een diagnose sturen (alleen foutmeldingen, nooit gespreksinhoud). Elke opdracht staat onder Activiteiten. Staat dit uit, dan doet de Dorv niets op afstand; de nachtelijke update blijft werken.',
      aan: opdracht.toegestaan !== false,
      onWissel: async (aan, invoer) => {
        invoer.disabled = true;
        try {
          await api.post('/api/v1/admin/policies', { key: 'opdrachten_op_afstand', value: aan });
          toast(aan ? 'Opdrachten op afstand staan aan.' : 'Opdrachten op afstand staan uit.');
        } catch (e) {
          invoer.checked = !aan;
          toast(isNetwerkFout(e) ? 'De Dorv is nu niet bereikbaar. Probeer het zo nog eens.' : String(e?.message ?? e), 'fout');
        } finally {
          invoer.disabled = false;
        }
      },
    });
    hoofd.append(rij);
  }

  const details = el(`<details class="instelling-details vb-details"><summary>Verbindingsdetails ${icon('chevron')}</summary><dl class="gegevens"></dl></details>`);
  const dl = details.querySelector('dl');
  const regel = (naam, markup) => dl.append(el(`<div class="gegevens-rij"><dt>${escapeHtml(naam)}</dt><dd>${markup}</dd></div>`));
  const host_ = lan.host !== undefined && lan.host !== null && lan.host !== '' ? tekst(lan.host) : '?';
  const poort = lan.poort !== undefined && lan.poort !== null && lan.poort !== '' ? tekst(lan.poort) : '?';
  regel('Adres in de praktijk', `<span class="mono">${escapeHtml(`${host_}:${poort}`)}</span>`
    + (lan.ip ? ` · IP <span class="mono">${escapeHtml(lan.ip)}</span>` : '')
    + (lan.tls === false ? ' · zonder TLS (alleen ontwikkeling)' : ' · versleuteld met een eigen certificaat'));
  regel('Certificaat', escapeHtml(certificaatTekst(cert)));
  const check = updateCheckRegel(v.update_check);
  regel('Laatste updatecontrole', check ? `${stip(check.kleur)}${escapeHtml(check.tekst)}` : 'Er heeft nog geen updatecontrole plaatsgevonden.');
  const clients = Array.isArray(v.clients) ? v.clients.filter((c) => obj(c)) : [];
  const lijst = clients.length
    ? `<ul class="lijst">${clients.map((c) => {
      const wie = `${tekst(c.naam) || '?'}${c.gebruiker ? ` · ${tekst(c.gebruiker)}` : ''}`;
      const meta = `${c.app_version ? `versie ${tekst(c.app_version)}` : 'versie onbekend'} · ${datumTijd(c.laatst_gezien) ?? 'nog niet gezien'}`;
      return `<li class="vb-client">${icon('laptop')}<span>${escapeHtml(wie)}</span> <span class="hulp">${escapeHtml(meta)}</span></li>`;
    }).join('')}</ul>`
    : 'Nog geen gekoppelde apparaten.';
  regel(`Gekoppelde apparaten (${clients.length})`, lijst);
  hoofd.append(details);

  if (opAfstand) {
    raster.append(el(`<aside class="vb-zij vlak"><h2>Zo werkt toegang van buiten</h2>
      <p>Medewerkers maken met de desktop-app ook thuis verbinding met de Dorv.</p>
      <p>De verbinding loopt via een versleuteld doorgeefluik dat de inhoud niet kan lezen. De verwerking blijft op jullie eigen Dorv.</p>
      <p class="hulp">Morquel-app voor Linux, macOS en Windows.</p></aside>`));
  } else {
    raster.classList.add('zonder-paneel');
  }
}
