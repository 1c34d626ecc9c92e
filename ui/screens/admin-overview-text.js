// The overview's readable lines: moments, the back-up figure, the software
// line and whether "Nu bijwerken" is offered. Pure functions.
import { vergelijkVersie } from '../nieuw.js';

const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const tekst = (v) => (typeof v === 'string' && v.trim() ? v.trim() : '');

function datum(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? null : d;
}

const middernacht = (d) => new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
const dagenGeleden = (d, nu) => Math.round((middernacht(nu) - middernacht(d)) / 86400000);
const uurMinuut = (d) => d.toLocaleTimeString('nl-NL', { hour: '2-digit', minute: '2-digit' });

export function wanneer(moment, nu = new Date()) {
  const d = datum(moment);
  if (!d) return '';
  const n = dagenGeleden(d, nu);
  const dag = n === 0 ? 'vandaag' : n === 1 ? 'gisteren' : `op ${d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' })}`;
  return `${dag} om ${uurMinuut(d)}`;
}

// The "Laatste back-up" figure, or null when the status has no back-up field.
export function backupTekst(status, nu = new Date()) {
  if (!status || !Object.prototype.hasOwnProperty.call(status, 'backup')) return null;
  const b = status.backup;
  if (b === null || b === false || b === undefined) return 'Nog niet gemaakt';
  if (obj(b)?.ok === false) return 'Mislukt';
  const d = datum(obj(b)?.tijdstip);
  if (!d) return 'Onbekend';
  const n = dagenGeleden(d, nu);
  if (n === 0) return `Vandaag om ${uurMinuut(d)}`;
  if (n === 1) return `Gisteren om ${uurMinuut(d)}`;
  return d.toLocaleDateString('nl-NL', { day: 'numeric', month: 'long' });
}

export function problemen(status, verbinding) {
  const lijst = [];
  if (status?.storage_warn === true) lijst.push(`De schijf van de Dorv raakt vol (nog ${tekst(status.storage_free) || 'weinig'} vrij).`);
  const cert = obj(verbinding?.certificaat);
  if (cert?.verloopt_bijna === true) lijst.push(`Het certificaat van de Dorv verloopt over ${cert.dagen_resterend} dagen.`);
  if (obj(status?.backup)?.ok === false) lijst.push('De nachtelijke back-up is mislukt.');
  return lijst;
}

function uitkomstZin(p, v) {
  const doel = tekst(p.doel) ? ` naar ${tekst(p.doel)}` : '';
  const reden = tekst(p.reden) ? ` (${tekst(p.reden)})` : '';
  switch (p.uitkomst) {
    case 'check_mislukt': return ': de Dorv kon de updateserver niet bereiken.';
    case 'uitgesteld': return `: update${doel} uitgesteld${reden || ' omdat er werd gewerkt'}.`;
    case 'toepassen_mislukt': return `: de update${doel} is niet gelukt${reden}; Morquel draait door op ${v}.`;
    case 'geweigerd': return `: update${doel} niet geïnstalleerd${reden}.`;
    default: return '.';
  }
}

// → { aandacht, tekst, meta }
export function softwareRegel(update, nu = new Date()) {
  const u = obj(update) ?? {};
  const v = tekst(u.versie);
  const lu = obj(u.laatste_update);
  const p = obj(u.laatste_poging);
  if (lu && tekst(lu.van) === v && tekst(lu.naar) !== v && (lu.status === 'teruggedraaid' || lu.status === 'handmatig_ingrijpen')) {
    const naar = tekst(lu.naar) || 'een nieuwe versie';
    return {
      aandacht: true,
      tekst: lu.status === 'teruggedraaid'
        ? `Update naar ${naar} is teruggedraaid; Morquel draait door op ${v}.`
        : `De update naar ${naar} is niet gelukt en vraagt handmatig ingrijpen. Morquel draait op ${v}.`,
      meta: tekst(lu.reden) ? `Reden: ${tekst(lu.reden)}` : '',
    };
  }
  const controle = p && wanneer(p.moment, nu) ? `Laatste controle ${wanneer(p.moment, nu)}${uitkomstZin(p, v)}` : '';
  let regel;
  if (u.automatisch === false) regel = `Morquel ${v} · automatische updates staan uit`;
  else if (lu && lu.status === 'toegepast' && tekst(lu.naar) === v && wanneer(lu.moment, nu)) regel = `Morquel ${v} · automatisch bijgewerkt ${wanneer(lu.moment, nu)}`;
  else if (u.automatisch === true) regel = `Geïnstalleerd als versie ${v}; automatische updates staan aan, controle elke nacht om 04:15.`;
  else regel = `Morquel ${v}`;
  return { aandacht: false, tekst: regel, meta: controle };
}

const OPNIEUW_PROBEREN = new Set(['toepassen_mislukt', 'geweigerd', 'uitgesteld', 'check_mislukt']);

export function bijwerkenAangeboden(update) {
  const u = obj(update);
  const h = obj(u?.handmatig);
  if (!h || h.bezig === true) return false;
  const v = tekst(u.versie);
  const p = obj(u.laatste_poging);
  const lu = obj(u.laatste_update);
  if (p && OPNIEUW_PROBEREN.has(p.uitkomst)) return true;
  if (p && vergelijkVersie(tekst(p.doel), v) === 1) return true;
  return !!lu && lu.status !== 'toegepast' && vergelijkVersie(tekst(lu.naar), v) === 1;
}

// → [{ id, owner, bezig, voortgang }] in the Dorv's order.
export function wachtrij(queue) {
  let wachtend = 0;
  return (Array.isArray(queue) ? queue : []).filter((j) => obj(j)).map((j) => {
    const owner = tekst(j.owner) || 'Medewerker';
    if (j.state === 'verwerken') return { id: j.id, owner, bezig: true, voortgang: 'Verslag wordt gemaakt' };
    const n = wachtend;
    wachtend += 1;
    return { id: j.id, owner, bezig: false, voortgang: n === 0 ? 'Wacht op verwerking' : `Wacht op verwerking (${n + 1}e in de rij)` };
  });
}

export const UPDATE_UITKOMST = Object.freeze({
  gestart: 'De update is gestart. De Dorv herstart zo meteen; dit scherm volgt de voortgang.',
  al_bezig: 'Er loopt al een update. Even geduld; dit scherm laat zien wanneer hij klaar is.',
  te_snel: 'Er is net al een update gestart. Probeer het over tien minuten opnieuw.',
  geen_update: 'Er is geen nieuwere versie om te installeren. Morquel is bij.',
});
