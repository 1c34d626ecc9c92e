// The one recording's shared state: what it is doing, its notices, its
// monotonic clock and who listens. The state machine and both adapters write
// here; screens only read it and subscribe.
export const OPNAME_LOOPT = Object.freeze(['voorbereiden', 'opnemen', 'gepauzeerd', 'afronden', 'verzenden']);
export const SPOORNAAM = Object.freeze({ mic: 'de microfoon', system: 'het systeemgeluid' });
export const MELDING = Object.freeze({
  stil: 'We horen al even niets — controleer of de juiste microfoon aanstaat.',
  'mic-weg': 'De microfoon is losgeraakt — sluit hem weer aan of rond de opname af.',
  onderbroken: 'De opname is onderbroken (inkomend gesprek of scherm op slot?) — er wordt nu niets opgenomen. Kom terug naar dit venster; de opname hervat dan vanzelf.',
  lagerate: 'Deze microfoon levert telefoonkwaliteit (waarschijnlijk een Bluetooth-headset). Het verslag wordt daar minder nauwkeurig van.',
  geenverbinding: 'Geen verbinding met de Dorv — laat dit venster open. De opname loopt door en wordt verstuurd zodra de Dorv weer bereikbaar is.',
  ontkoppeld: 'De koppeling met de Dorv is verbroken — de opname loopt gewoon door en blijft in dit venster bewaard. Vraag een nieuwe koppelcode en laat dit venster open.',
});

const beginToestand = () => ({
  toestand: 'rust', localId: null, cid: null, meta: null, seconden: 0, level: 0, micNaam: '', systeem: false,
  meldingen: {}, fout: null, voortgang: 0, uitkomst: null, gestart: null,
});

export const st = beginToestand();
const luisteraars = new Set();

// A monotonic clock, so a wall-clock jump or a throttled timer in a hidden tab
// never makes the recorded time wrong: the seconds are derived, not counted.
const standaardNu = () => (globalThis.performance?.now ? globalThis.performance.now() : Date.now());
export let nu = standaardNu;
export function zetNu(fn) { nu = fn ?? standaardNu; }
const klok = { basisMs: 0, sinds: null };
export const klokMs = () => klok.basisMs + (klok.sinds === null ? 0 : Math.max(0, nu() - klok.sinds));
export function klokLoop(loopt) {
  if (loopt && klok.sinds === null) klok.sinds = nu();
  if (!loopt && klok.sinds !== null) { klok.basisMs = klokMs(); klok.sinds = null; }
}
export function klokOp(ms, loopt) {
  klok.basisMs = Math.max(0, ms);
  klok.sinds = loopt ? nu() : null;
}

export function meld() {
  for (const fn of [...luisteraars]) {
    try { fn(st); } catch (e) { console.error('Opname-luisteraar faalde:', e); }
  }
}

export function zet(toestand) {
  st.toestand = toestand;
  if (toestand === 'opnemen' || toestand === 'gepauzeerd') klokLoop(toestand === 'opnemen');
  meld();
}

export function zetMelding(sleutel, tekst) {
  st.meldingen = { ...st.meldingen, [sleutel]: tekst ?? MELDING[sleutel] ?? sleutel };
  meld();
}

export function wisMelding(sleutel) {
  if (!(sleutel in st.meldingen)) return;
  const { [sleutel]: _weg, ...rest } = st.meldingen;
  st.meldingen = rest;
  meld();
}

export const opnameToestand = () => st;
export const opnameLoopt = () => OPNAME_LOOPT.includes(st.toestand);
export const opnameActief = () => st.toestand === 'opnemen' || st.toestand === 'gepauzeerd';

export function abonneerOpname(fn) {
  luisteraars.add(fn);
  try { fn(st); } catch (e) { console.error('Opname-luisteraar faalde:', e); }
  return () => luisteraars.delete(fn);
}

export function beginOpnieuw() { Object.assign(st, beginToestand()); }
export function luisteraarsWissen() { luisteraars.clear(); }
