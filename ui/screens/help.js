// "Hulp": short and concrete, fitted to the role and to where Morquel runs.
// Only a shortcut that really was registered is named, in this platform's notation.
import { escapeHtml } from '../ui.js';
import { paginaKop } from '../components/shell.js';
import { el } from '../components/dom.js';

function blok(titel, inhoud) {
  return `<section class="hulp-blok"><h2>${escapeHtml(titel)}</h2>${inhoud}</section>`;
}

const item = (lead, tekst) => `<li><strong>${escapeHtml(lead)}</strong>${escapeHtml(tekst)}</li>`;
const toets = (k, tekst) => `<li><kbd>${escapeHtml(k)}</kbd>${escapeHtml(tekst)}</li>`;

function sneltoetsen(ctx, beheerder) {
  const regels = [];
  if (!beheerder && !ctx.native) {
    regels.push(toets('R', ' — start een nieuw gesprek vanaf Mijn werkdag. Werkt niet terwijl je in een tekstveld typt.'));
  } else if (!beheerder && ctx.sneltoets) {
    regels.push(toets(ctx.sneltoets, ' — start of stopt een opname, vanuit elke app.'));
  } else if (!beheerder) {
    regels.push(`<li>${escapeHtml('Er is geen systeembrede sneltoets op dit apparaat. Start een opname vanaf Mijn werkdag, of via het Morquel-icoon in de menubalk (Mac) of het systeemvak (Windows, soms achter het pijltje ^).')}</li>`);
  }
  regels.push(toets('Esc', ' — sluit een dialoog of bronblad zonder je werk weg te gooien.'));
  return `<ul class="toets-lijst">${regels.join('')}</ul>`;
}

export async function hulp(host, ctx) {
  const beheerder = ctx.me?.role === 'beheerder';
  const blokken = [
    blok('Koppelen', `<p>${escapeHtml('Je beheerder geeft je een koppelbericht met het adres van de organisatie, een persoonlijke koppelcode en een controlegetal. Plak het hele bericht in de app; de app herkent de gegevens en controleert bij het verbinden of dit de juiste Dorv van je organisatie is.')}</p>
      <ul><li>Een koppelcode is tien minuten geldig. Verlopen? Vraag een nieuwe.</li><li>Vergrendelen laat het apparaat gekoppeld; ontkoppelen is een aparte, bewuste handeling in het gebruikersmenu.</li></ul>`),
    beheerder ? blok('Een collega aansluiten', `<p>Ga naar <strong>Medewerkers</strong>${escapeHtml(', voeg de medewerker toe en maak een koppelbericht. Kopieer het volledige bericht (adres, code én controlegetal) en geef het aan de medewerker. Alleen de zes cijfers zijn niet genoeg.')}</p>
      <p>${escapeHtml('Je ziet als beheerder nooit de gespreksinhoud van medewerkers — alleen status en metagegevens.')}</p>`) : '',
    blok('Je dagelijkse taak', `<ol>${[
      item('Voorbereiden', ' — kies het gesprekstype en bevestig dat je toestemming hebt gevraagd.'),
      item('Opnemen en noteren', ' — de opname loopt; je kunt zelf steekwoorden meeschrijven.'),
      item('Concept nakijken', ' — lees elk onderdeel, pas aan wat anders moet en bevestig per onderdeel.'),
      item('Goedkeuren', ' — pas als alle onderdelen zijn nagekeken keur je het verslag goed.'),
      item('Overzetten', ' — kopieer de goedgekeurde tekst naar het dossier, of bewaar hem als bestand.'),
    ].join('')}</ol>`),
    blok('Waar staat wat', `<ul>${[
      item('Mijn werkdag', ': wat nu je aandacht vraagt.'),
      item('Gesprekken', ': alle eigen gesprekken terugvinden en doorzoeken.'),
      item('Gebruikersmenu', ' (rechtsboven): instellingen, vergrendelen, ontkoppelen.'),
      item('Verbinding', ' (naast je naam): of je in de praktijk of op afstand werkt.'),
    ].join('')}</ul>`),
    blok('Sneltoetsen', sneltoetsen(ctx, beheerder)),
  ].filter(Boolean);
  const inhoud = el(`<div class="hulp-inhoud">${blokken.join('')}</div>`);
  host.replaceChildren(paginaKop({ titel: 'Hulp', sub: 'Kort en concreet: koppelen, je dagelijkse taak en waar alles staat.' }), inhoud);
}
