// What the interface's parts share: the route tables, the recording state as
// the shell sees it, the signed-in user and where the router stands.
// The route tables. A screen slots in by setting `klaar` once its module
// exists; until then its route shows the router's own state view.
export const MEDEWERKER_ROUTES = {
  werkdag: { module: './screens/workday.js', naam: 'werkdag', klaar: true },
  gesprekken: { module: './screens/history.js', naam: 'gesprekken', klaar: true },
  hulp: { module: './screens/help.js', naam: 'hulp', klaar: true },
  instellingen: { module: './screens/settings.js', naam: 'instellingen', klaar: true },
  voorbereiden: { module: './screens/prepare.js', naam: 'voorbereiden', klaar: true },
  opname: { module: './screens/recording.js', naam: 'opnameScherm', klaar: true },
  gesprek: { module: './screens/conversation.js', naam: 'gesprek', klaar: true },
};
export const BEHEER_ROUTES = {
  overzicht: { module: './screens/admin-overview.js', naam: 'beheerOverzicht', klaar: true },
  medewerkers: { module: './screens/admin-employees.js', naam: 'beheerMedewerkers', klaar: true },
  sjablonen: { module: './screens/admin-templates.js', naam: 'beheerSjablonen', klaar: true },
  woordenboek: { module: './screens/admin-dictionary.js', naam: 'beheerWoordenboek', klaar: true },
  bewaarbeleid: { module: './screens/admin-policy.js', naam: 'beheerBewaarbeleid', klaar: true },
  verbinding: { module: './screens/admin-connection.js', naam: 'beheerVerbinding', klaar: true },
  activiteiten: { module: './screens/admin-audit.js', naam: 'beheerActiviteiten', klaar: true },
  hulp: { module: './screens/help.js', naam: 'hulp', klaar: true },
};
// The pairing screen and the modules whose state the shell reads.
export const KOPPEL_SCHERM = { module: './screens/pairing.js', naam: 'koppelen', klaar: true };
export const OPNAME_STAAT = { module: './state/recording.js', klaar: true };
export const VUIL_TESTEN = [
  { module: './state/notes.js', naam: 'notitiesVuil', klaar: true },
  { module: './state/review.js', naam: 'reviewVuil', klaar: true },
  { module: './screens/admin-templates.js', naam: 'sjabloonVuil', klaar: true },
];

// The recording state as the shell sees it; the recording module replaces
// these once it is loaded.
export const opnameBron = {
  opnameLoopt: () => false,
  opnameActief: () => false,
  opnameToestand: () => ({ toestand: 'rust' }),
  abonneerOpname: (fn) => { fn({ toestand: 'rust' }); return () => {}; },
  hervatNaHerlaad: async () => false,
  stopOpname: async () => null,
};
export const vuilTesten = [];

export const RONDT_OPNAME_AF = 'Rond eerst de opname af — daarna kun je verder.';
export const ONTKOPPEL_VRAAG = 'Dit apparaat ontkoppelen? Je verslagen blijven op de Dorv staan. Om opnieuw te koppelen heb je een nieuw koppelbericht van je beheerder nodig.';

export const st = {
  me: null,
  shell: null,
  seq: 0,
  route: null,
  gesprekId: null,
  herkomst: 'werkdag',
  sneltoets: null,
  sneltoetsVraag: null,
  navGrendel: null,
  vraagOpen: false,
  opties: {},
  updateInfo: null,
  balk: null,
  vorigeStatus: undefined,
  herverbindTimer: null,
  herverbindScherm: null,
  sleutelbosScherm: null,
  nativeBedraad: false,
  modulesGeladen: false,
  opnameScherm: false,
};


export const doc = () => globalThis.document;
export const wacht = (ms) => new Promise((r) => setTimeout(r, ms));
export const isBeheerder = () => st.me?.role === 'beheerder';
export const standaardRoute = () => (isBeheerder() ? 'overzicht' : 'werkdag');
export const routeTabel = () => (isBeheerder() ? BEHEER_ROUTES : MEDEWERKER_ROUTES);

export function opnameLoopt() {
  try { return !!opnameBron.opnameLoopt(); } catch { return false; }
}

