// The desktop adapter: drives the native recorder over the bridge and turns its
// track events into the recording's notices.
import { invoke, onNative } from '../api.js';
import { SPOORNAAM, opnameActief, st, wisMelding, zet, zetMelding } from './recording-core.js';

const spoorNaam = (spoor) => {
  const naam = Object.prototype.hasOwnProperty.call(SPOORNAAM, spoor) ? SPOORNAAM[spoor] : String(spoor ?? '');
  return naam.charAt(0).toUpperCase() + naam.slice(1);
};

// Where a silent input is switched off depends on the system the app runs on.
function stilteVraag() {
  return /Linux/.test(globalThis.navigator?.userAgent ?? '')
    ? 'Staat hij gedempt (knop op de headset), of staat de invoer uit of te zacht in de geluidsinstellingen?'
    : 'Staat hij gedempt (knop op de headset), of blokkeert Windows de microfoon?';
}
// `stop` is the recording's own stop, handed in by the module that drives this
// adapter: a cut-off recording ends the way a user's stop does.
export function desktopAdapter({ stop } = {}) {
  const los = [];
  const a = {
    soort: 'desktop',
    async abonneer() {
      const op = async (event, fn) => { los.push(await onNative(event, fn)); };
      await Promise.all([
        op('morquel://opname-spoor-weg', (s) => zetMelding(`spoor-${s}`, `${spoorNaam(s)} is weggevallen. Morquel probeert het automatisch opnieuw; controleer je headset of geluidsinstellingen.`)),
        op('morquel://opname-spoor-terug', (s) => {
          wisMelding(`spoor-${s}`);
          zetMelding(`spoor-terug-${s}`, `${spoorNaam(s)} is terug en de opname loopt door. Wat er in de tussentijd is gezegd, ontbreekt.`);
        }),
        // The writer could not write (a full disk): the source is fine, what was recorded is kept.
        op('morquel://opname-spoor-schijf', (s) => zetMelding(`schijf-${s}`, `${spoorNaam(s)} kan niet verder worden opgeslagen: de schijf is vol. Wat tot nu toe is opgenomen blijft bewaard; stop de opname en maak ruimte vrij, dan gaat het in de wachtrij.`)),
        op('morquel://opname-spoor-stil', (s) => zetMelding(`stil-${s}`, `${spoorNaam(s)} levert alleen stilte. ${stilteVraag()}`)),
        op('morquel://opname-spoor-geluid', (s) => wisMelding(`stil-${s}`)),
        // The cut-off recording takes the normal stop path: encrypted and sent.
        op('morquel://opname-afgekapt', () => { if (opnameActief()) stop?.(); }),
      ]);
    },
    async start(meta) {
      const gekozen = meta.micId && meta.micId !== 'default' && meta.micNaam ? String(meta.micNaam) : null;
      const antwoord = await invoke('start_recording', {
        meta: {
          ctype: meta.ctype,
          goal: meta.goal ?? null,
          participants: meta.participants ?? null,
          consent: meta.consent === true,
          title: meta.title ?? null,
          capture_system: meta.systeem === true,
        },
        mic: gekozen,
      });
      st.localId = antwoord?.local_id ?? null;
      st.systeem = antwoord?.capture_system === true;
      if (meta.systeem === true && antwoord?.capture_system === false) {
        zetMelding('geensysteem', 'Systeemgeluid is op dit apparaat niet beschikbaar; alleen de microfoon wordt opgenomen.');
      }
      await a.abonneer();
    },
    pauzeer: () => invoke('pause_recording', {}),
    hervat: () => invoke('resume_recording', {}),
    async stop() {
      const uitkomst = await invoke('stop_recording', {});
      st.uitkomst = uitkomst;
      zet('lokaal_bewaard');
    },
    opruimen() {
      for (const f of los.splice(0)) { try { f(); } catch { /* already gone */ } }
    },
  };
  return a;
}
