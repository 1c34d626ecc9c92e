// The conversation screen's texts built from the record: the notices, the
// audio-policy line, the status line, the passport and the export names.
import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { parseVerslag } from '../../ui/components/report-document.js';
import {
  AFKAP_TEKEN, afkapMelding, beleidTekst, dubbeleKopMelding, markdownNaam, paspoortRijen, sporenMelding, statusRegel,
} from '../../ui/screens/conversation.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => pagina.sluit());

const tekst = (e) => (e ? e.textContent.replace(/\s+/g, ' ').trim() : null);

test('beleidTekst', () => {
  const gevallen = [
    ['already deleted', { audio_retention: 'never' }, '2026-01-01', 'De opname van dit gesprek is al gewist.'],
    ['on approval', { audio_retention: 'on_approval' }, null, 'Volgens jullie bewaarbeleid wordt de opname na goedkeuring gewist.'],
    ['one day', { audio_retention: 'days', audio_retention_days: 1 }, null, 'Volgens jullie bewaarbeleid wordt de opname 1 dag na de opname gewist.'],
    ['after days', { audio_retention: 'after_days', audio_retention_days: 30 }, null, 'Volgens jullie bewaarbeleid wordt de opname 30 dagen na de opname gewist.'],
    ['days without a term', { audio_retention: 'days', audio_retention_days: 0 }, null, 'Volgens jullie bewaarbeleid blijft de opname bewaard (er is geen termijn ingesteld).'],
    ['never', { audio_retention: 'never' }, null, 'Volgens jullie bewaarbeleid blijft de opname bewaard.'],
    ['unknown', { audio_retention: 'iets' }, null, 'Het bewaarbeleid voor de opname bepaalt je beheerder.'],
    ['no policy', undefined, null, 'Het bewaarbeleid voor de opname bepaalt je beheerder.'],
  ];
  for (const [naam, policy, gewist, verwacht] of gevallen) assert.equal(beleidTekst(policy, gewist), verwacht, naam);
});

test('sporenMelding', () => {
  const gevallen = [
    ['none', [], null],
    ['only blanks', ['', '  ', 3], null],
    ['microphone', ['mic'], 'Een deel van de opname is niet verwerkt: het spoor van de microfoon leek stil en is overgeslagen. Controleer het verslag extra op wat daar ontbreekt.'],
    ['both, repeats dropped', ['system', 'microfoon', 'mic'], 'Een deel van de opname is niet verwerkt: de sporen van het systeemgeluid en de microfoon leken stil en zijn overgeslagen. Controleer het verslag extra op wat daar ontbreekt.'],
    ['another name quoted', ['<x>'], "Een deel van de opname is niet verwerkt: het spoor van '<x>' leek stil en is overgeslagen. Controleer het verslag extra op wat daar ontbreekt."],
  ];
  for (const [naam, sporen, verwacht] of gevallen) {
    const m = sporenMelding(sporen);
    assert.equal(tekst(m), verwacht, naam);
    if (m) assert.equal(m.getAttribute('role'), 'status', naam);
  }
});

test('afkapMelding', () => {
  assert.equal(afkapMelding('## Doel\nx', false), null);
  assert.equal(tekst(afkapMelding(`x\n${AFKAP_TEKEN}.`, true)), 'Dit verslag is mogelijk onvolledig. Het model bereikte bij het maken zijn lengtegrens. Het is zo goedgekeurd; de melding staat ook in elke export.');
  assert.match(tekst(afkapMelding(AFKAP_TEKEN, false)), /Goedkeuren kan gewoon; de melding gaat mee in de export\.$/);
});

test('dubbeleKopMelding', () => {
  const gevallen = [
    ['no collision', '## A\nx\n## B\ny', null],
    ['plain repeats are numbered, no collision', '## A\n1\n## A\n2\n## A\n3', null],
    ['one heading', '## Afspraken\na\n## Afspraken 2\nb\n## Afspraken\nc',
      'Een kop in dit verslag botst met een later onderdeel (‘Afspraken 2’). Aanpassen en het vinkje gelden voor het laatste onderdeel met die kop; het eerdere blijft zoals het is en staat zo in het goedgekeurde verslag.'],
    ['two headings', '## A\n1\n## A 2\n2\n## A\n3\n## B\n4\n## B 2\n5\n## B\n6',
      'Enkele koppen in dit verslag botsen met een later onderdeel (‘A 2’, ‘B 2’). Aanpassen en het vinkje gelden voor het laatste onderdeel met die kop; het eerdere blijft zoals het is en staat zo in het goedgekeurde verslag.'],
  ];
  for (const [naam, md, verwacht] of gevallen) assert.equal(tekst(dubbeleKopMelding(parseVerslag(md))), verwacht, naam);
});

test('status line, passport and export names', () => {
  const gevallen = [
    ['approved with everything', { status: 'goedgekeurd', approved: { reviewer_name: 'Anna', approved_at: '2026-03-03T10:00:00Z', report_version: 2 } }, 'Goedgekeurd door Anna · 3 maart · versie 2'],
    ['approved without one', { status: 'goedgekeurd' }, 'Goedgekeurd'],
    ['draft', { status: 'te_reviewen' }, 'Concept · nog niet goedgekeurd'],
    ['other status', { status: 'mislukt' }, 'Verwerken mislukt'],
    ['unknown status', { status: 'raar' }, 'raar'],
  ];
  for (const [naam, g, verwacht] of gevallen) assert.equal(statusRegel(g), verwacht, naam);

  const rijen = (g) => Object.fromEntries(paspoortRijen(g));
  const zonderDatum = rijen({ approved: { approved_at: null, report_version: 4 } });
  assert.equal(zonderDatum.Goedgekeurd, 'versie 4', 'no empty part when the date is unknown');
  assert.equal(zonderDatum.Opgenomen, '—');
  assert.equal(zonderDatum['Toestemming vastgelegd'], '—');
  assert.equal(zonderDatum.Audio, 'bewaard volgens het bewaarbeleid');
  const vol = rijen({ started_at: '2026-03-02T09:30:00Z', approved: { approved_at: '2026-03-03T10:00:00Z', report_version: 2 }, audio_deleted_at: '2026-03-03T10:00:00Z' });
  assert.match(vol.Opgenomen, /^2 maart 2026 · \d\d:\d\d$/);
  assert.equal(vol.Goedgekeurd, '3 maart 2026 · versie 2');
  assert.equal(vol.Audio, 'gewist op 3 maart 2026');

  const namen = [
    ['name without .md', 'verslag-intake', 'Titel', 'verslag-intake.md'],
    ['name with .md', 'Intake.md', 'Titel', 'Intake.md'],
    ['percent-encoded name', 'Intake%20Jan.md', 'Titel', 'Intake Jan.md'],
    ['no name: from the title', null, 'Intake: Jan / "Piet"?', 'Intake Jan  Piet.md'],
    ['no name, no title left', '', ' ***? ', 'verslag.md'],
  ];
  for (const [naam, filename, titel, verwacht] of namen) assert.equal(markdownNaam(filename, titel), verwacht, naam);
});
