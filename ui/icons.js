// The interface's one icon set: 20 × 20 glyphs drawn as strokes in the current
// text colour. New glyphs are added here, never drawn inside a screen.

const F = 'fill="currentColor" stroke="none"';

export const ICONS = Object.freeze({
  // navigation
  vandaag: '<path d="M3 9.5 10 3.5l7 6"/><path d="M5 8v8.5h10V8"/>',
  chat: '<path d="M3.5 4.5h13v9h-7l-4 3v-3h-2z"/>',
  historie: '<circle cx="10" cy="10" r="7"/><path d="M10 6v4l2.5 2"/>',
  instellingen: '<circle cx="10" cy="10" r="2.5"/><path d="M10 2.5v2.5M10 15v2.5M2.5 10H5M15 10h2.5M4.7 4.7l1.8 1.8M13.5 13.5l1.8 1.8M4.7 15.3l1.8-1.8M13.5 6.5l1.8-1.8"/>',
  cockpit: '<path d="M3 14a7 7 0 0 1 14 0"/><path d="M10 14l3.5-4.5"/><circle cx="10" cy="14" r="1" ' + F + '/>',
  mensen: '<circle cx="10" cy="7" r="3"/><path d="M4 17c.8-3.2 3.2-5 6-5s5.2 1.8 6 5"/>',
  sjablonen: '<rect x="4" y="2.5" width="12" height="15" rx="1.5"/><path d="M7 7h6M7 10h6M7 13h3.5"/>',
  woordenboek: '<path d="M5 3.5h10v13H5a1.5 1.5 0 0 1-1.5-1.5V5A1.5 1.5 0 0 1 5 3.5z"/><path d="M6.5 3.5v13"/><path d="M3.5 14.5A1.5 1.5 0 0 1 5 13h10"/>',
  beleid: '<path d="M10 2.5 16 5v4.5c0 3.8-2.6 6.6-6 8-3.4-1.4-6-4.2-6-8V5z"/>',
  audit: '<path d="M5 2.5h7l3.5 3.5v11.5H5z"/><path d="M12 2.5V6h3.5"/><path d="M7.5 10.5h5M7.5 13.5h5"/>',
  verbinding: '<rect x="2" y="7.5" width="6.5" height="5" rx="2.5"/><rect x="11.5" y="7.5" width="6.5" height="5" rx="2.5"/><path d="M7 10h6"/>',
  // states and feedback
  check: '<path d="M4 10.5l4 4 8-9"/>',
  potlood: '<path d="M13 3.5l3.5 3.5-9 9H4v-3.5z"/><path d="M11 5.5l3.5 3.5"/>',
  waarschuwing: '<path d="M10 3 18 16.5H2z"/><path d="M10 8v4"/><circle cx="10" cy="14.3" r=".9" ' + F + '/>',
  klok: '<circle cx="10" cy="10" r="7.5"/><path d="M10 5.5V10h3.5"/>',
  microfoon: '<rect x="7.5" y="2.5" width="5" height="9" rx="2.5"/><path d="M4.5 9.5a5.5 5.5 0 0 0 11 0"/><path d="M10 15v2.5M7 17.5h6"/>',
  opnieuw: '<path d="M16 10a6 6 0 1 1-1.8-4.3"/><path d="M16 3.5v3.5h-3.5"/>',
  vonk: '<path d="M10 2.5v4M10 13.5v4M2.5 10h4M13.5 10h4M4.7 4.7l2.6 2.6M12.7 12.7l2.6 2.6M4.7 15.3l2.6-2.6M12.7 7.3l2.6-2.6"/>',
  // controls
  meer: '<circle cx="4.5" cy="10" r="1.4" ' + F + '/><circle cx="10" cy="10" r="1.4" ' + F + '/><circle cx="15.5" cy="10" r="1.4" ' + F + '/>',
  sleep: '<circle cx="7.5" cy="5" r="1.2" ' + F + '/><circle cx="12.5" cy="5" r="1.2" ' + F + '/><circle cx="7.5" cy="10" r="1.2" ' + F + '/><circle cx="12.5" cy="10" r="1.2" ' + F + '/><circle cx="7.5" cy="15" r="1.2" ' + F + '/><circle cx="12.5" cy="15" r="1.2" ' + F + '/>',
  menu: '<path d="M3.5 5.5h13M3.5 10h13M3.5 14.5h13"/>',
  sluit: '<path d="M5 5l10 10M15 5 5 15"/>',
  zoek: '<circle cx="8.5" cy="8.5" r="5"/><path d="M12.3 12.3l4.2 4.2"/>',
  plus: '<path d="M10 4v12M4 10h12"/>',
  download: '<path d="M10 3v10"/><path d="M6 9.5l4 4 4-4"/><path d="M4 17h12"/>',
  kopieer: '<rect x="7" y="7" width="9.5" height="10" rx="1.5"/><path d="M13 7V4.5A1.5 1.5 0 0 0 11.5 3h-6A1.5 1.5 0 0 0 4 4.5v7A1.5 1.5 0 0 0 5.5 13H7"/>',
  // interface, document and pairing
  overzicht: '<path d="M3 9.5 10 3.5l7 6"/><path d="M5 8v8.5h10V8"/><path d="M8.5 16.5v-4h3v4"/>',
  activiteiten: '<circle cx="4.5" cy="5.5" r="1" ' + F + '/><circle cx="4.5" cy="10" r="1" ' + F + '/><circle cx="4.5" cy="14.5" r="1" ' + F + '/><path d="M8 5.5h8.5M8 10h8.5M8 14.5h8.5"/>',
  hulp: '<circle cx="10" cy="10" r="7.5"/><path d="M7.8 7.8a2.3 2.3 0 1 1 3.2 2.1c-.7.3-1 .8-1 1.5v.4"/><circle cx="10" cy="14.3" r=".9" ' + F + '/>',
  schild: '<path d="M10 2.5 16 5v4.5c0 3.8-2.6 6.6-6 8-3.4-1.4-6-4.2-6-8V5z"/><path d="M7 10l2.2 2.2L13.2 8"/>',
  pijl: '<path d="M3.5 10h13"/><path d="M11.5 5l5 5-5 5"/>',
  terug: '<path d="M12.5 4.5 7 10l5.5 5.5"/>',
  document: '<path d="M5 2.5h7l3.5 3.5v11.5H5z"/><path d="M12 2.5V6h3.5"/>',
  persoon: '<circle cx="10" cy="7" r="3"/><path d="M4 17c.8-3.2 3.2-5 6-5s5.2 1.8 6 5"/>',
  link: '<path d="M8.5 11.5a3 3 0 0 0 4.2 0l2.8-2.8a3 3 0 0 0-4.2-4.2l-1 1"/><path d="M11.5 8.5a3 3 0 0 0-4.2 0l-2.8 2.8a3 3 0 0 0 4.2 4.2l1-1"/>',
  slot: '<rect x="4.5" y="9" width="11" height="8" rx="1.5"/><path d="M7 9V6.5a3 3 0 0 1 6 0V9"/>',
  // recording and devices
  pauze: '<path d="M7 4.5v11M13 4.5v11" stroke-width="2.4"/>',
  stop: '<rect x="5" y="5" width="10" height="10" rx="2" ' + F + '/>',
  hervat: '<path d="M6.5 4.5v11l9-5.5z" ' + F + '/>',
  uitloggen: '<path d="M11 3.5H4.5v13H11"/><path d="M8.5 10h9"/><path d="M14.5 7l3 3-3 3"/>',
  plakken: '<rect x="4.5" y="4" width="11" height="13.5" rx="1.5"/><rect x="7.5" y="2.5" width="5" height="3" rx="1"/>',
  laptop: '<rect x="4.5" y="4.5" width="11" height="8" rx="1"/><path d="M2.5 15.5h15"/>',
  medewerker_toevoegen: '<circle cx="8" cy="7" r="3"/><path d="M2.5 17c.8-3.2 3-5 5.5-5s4.7 1.8 5.5 5"/><path d="M15.5 5v5M13 7.5h5"/>',
  bezig: '<path d="M10 3a7 7 0 1 1-7 7"/>',
  // settings, connection and employees
  gebouw: '<rect x="4.5" y="2.5" width="11" height="15"/><path d="M7.5 6h1M11.5 6h1M7.5 9h1M11.5 9h1M7.5 12h1M11.5 12h1M9 17.5v-3h2v3"/>',
  huis: '<path d="M3.5 9 10 3.5 16.5 9"/><path d="M5 7.8v8.7h10V7.8"/><rect x="8.5" y="11.5" width="3" height="5"/>',
  toetsenbord: '<rect x="2.5" y="5.5" width="15" height="9" rx="1.5"/><path d="M5.5 8.5h1M9.5 8.5h1M13.5 8.5h1M6.5 11.5h7"/>',
  scherm: '<rect x="2.5" y="3.5" width="15" height="10" rx="1.5"/><path d="M10 13.5v3M6.5 16.5h7"/>',
  bel: '<path d="M5 13.5V9a5 5 0 0 1 10 0v4.5l1.5 1.5h-13z"/><path d="M8.5 17h3"/>',
  chevron: '<path d="M5.5 8 10 12.5 14.5 8"/>',
  chevron_op: '<path d="M5.5 12 10 7.5 14.5 12"/>',
  extern: '<path d="M15 11.5v4a1 1 0 0 1-1 1H4.5a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1h4"/><path d="M12 3.5h4.5V8"/><path d="M16.5 3.5 9.5 10.5"/>',
  info: '<circle cx="10" cy="10" r="7.5"/><path d="M10 9v5"/><circle cx="10" cy="6.3" r=".9" ' + F + '/>',
  archief: '<rect x="2.5" y="3.5" width="15" height="4" rx="1"/><path d="M4 7.5v9h12v-9"/><path d="M8 10.5h4"/>',
  // conversation types
  twee_personen: '<circle cx="7" cy="7" r="2.5"/><path d="M2.5 16c.6-2.7 2.3-4.2 4.5-4.2s3.9 1.5 4.5 4.2"/><circle cx="13.5" cy="7.5" r="2.2"/><path d="M12.5 11.9c.3-.1.7-.1 1-.1 2.1 0 3.6 1.4 4 4.2"/>',
  document_regels: '<path d="M5 2.5h7l3.5 3.5v11.5H5z"/><path d="M12 2.5V6h3.5"/><path d="M7.5 9.5h5M7.5 12h5M7.5 14.5h3"/>',
});

export function icon(naam, extra = '') {
  const klassen = String(extra ?? '').replace(/[^A-Za-z0-9_ -]/g, '').trim();
  const vormen = Object.prototype.hasOwnProperty.call(ICONS, naam) ? ICONS[naam] : '';
  return `<svg class="icon${klassen ? ' ' + klassen : ''}" viewBox="0 0 20 20" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" focusable="false">${vormen}</svg>`;
}
