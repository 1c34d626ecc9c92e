// The administration screens' pure pieces: dictionary keys and search, days
// validation, the audio retention text, the template editor's operations, the
// activity log's details text and query, the overview's lines.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { dorvSleutel, vouw, zoekWoorden, valideerWoord, tellerTekst, padVeilig } from '../../ui/screens/admin-dictionary.js';
import { dagenFout, audioBewaarTekst, organisatieNaam, trainingsTekst } from '../../ui/screens/admin-policy.js';
import {
  verplaats, valideerSecties, typeInZin, voorbeeldTekst, sectiesVoorDorv, isVuil, versieRegel, belofteCache,
  VOORBEELD_ZINNEN, VOORBEELD_PUNTEN,
} from '../../ui/screens/admin-templates-model.js';
import {
  GEBEURTENISSEN, detailsTekst, auditParams, exportBody, opdrachtZin, gebeurtenisLabel, gebeurtenisIcoon, kanBeheren, gespreksNummer,
  tellerTekst as auditTeller, foutTekst, tijdCel,
} from '../../ui/screens/admin-audit-text.js';
import { softwareRegel, bijwerkenAangeboden, backupTekst, wachtrij, wanneer, problemen } from '../../ui/screens/admin-overview-text.js';
import { aftelTekst, geldigMinuten, codeTekst, beschermd, laatstGezien } from '../../ui/screens/admin-employees.js';

describe('dictionary', () => {
  test('the Dorv key is case-insensitive and accent-sensitive; the search folds accents', () => {
    assert.equal(dorvSleutel('  Café '), 'café');
    assert.notEqual(dorvSleutel('cafe'), dorvSleutel('café'));
    assert.equal(dorvSleutel('Oudergesprek'), dorvSleutel('oudergesprek'));
    assert.equal(vouw('Crème Brûlée'), 'creme brulee');
    const rijen = [{ spoken: 'café', written: 'Café De Linde' }, { spoken: 'mdo', written: 'MDO' }, { spoken: 'x', written: 'Zoë' }];
    const gevallen = [
      ['cafe', ['café']], ['CAFÉ', ['café']], ['linde', ['café']], ['zoe', ['x']], ['  ', ['café', 'mdo', 'x']], ['niets', []],
    ];
    for (const [q, verwacht] of gevallen) assert.deepEqual(zoekWoorden(rijen, q).map((r) => r.spoken), verwacht, `search "${q}"`);
  });

  test('validation texts', () => {
    const lang = 'a'.repeat(201);
    const gevallen = [
      ['empty spoken', '  ', 'x', { spoken: 'Vul in wat er gezegd wordt.' }],
      ['empty written', 'x', ' ', { written: 'Vul de gewenste schrijfwijze in.' }],
      ['long spoken', lang, 'x', { spoken: 'Hooguit 200 tekens.' }],
      ['long written', 'x', lang, { written: 'Hooguit 200 tekens.' }],
      ['equal', ' ouder  gesprek ', 'ouder gesprek', { written: 'De schrijfwijze is gelijk aan wat er gezegd wordt.' }],
      ['fine', 'ouder   gesprek', 'oudergesprek', {}],
    ];
    for (const [naam, s, w, fouten] of gevallen) assert.deepEqual(valideerWoord(s, w).fouten, fouten, naam);
    assert.equal(valideerWoord(' ouder \t gesprek ', ' x ').spoken, 'ouder gesprek');
  });

  test('counter texts', () => {
    const gevallen = [[0, 0, '', 'Nog geen woorden'], [1, 1, '', '1 woord'], [1234, 0, '', '1.234 woorden'],
      [5, 0, 'q', 'Geen woorden gevonden'], [5, 1, 'q', '1 woord gevonden'], [5, 3, 'q', '3 woorden gevonden']];
    for (const [n, hits, q, verwacht] of gevallen) assert.equal(tellerTekst(n, hits, q), verwacht, `${n}/${hits}/${q}`);
  });

  test('dot segments never go into a path', () => {
    for (const [t, veilig] of [['.', false], ['..', false], ['...', true], ['en/of', true], [' .', true]]) assert.equal(padVeilig(t), veilig, t);
  });
});

describe('retention policy', () => {
  test('days validation', () => {
    const gevallen = [
      ['', 1, 'Vul een aantal dagen in.'], ['  ', 1, 'Vul een aantal dagen in.'], ['1.5', 1, 'Vul een geheel aantal dagen in.'],
      ['-3', 1, 'Vul een geheel aantal dagen in.'], ['0', 1, 'Vul minstens 1 in.'], ['0', 0, null], ['-1', 0, 'Vul een geheel aantal dagen in.'],
      ['36500', 1, null], ['36501', 1, 'Dat is meer dan 100 jaar — vul een kleiner getal in.'], [' 30 ', 1, null],
    ];
    for (const [t, min, verwacht] of gevallen) assert.equal(dagenFout(t, min), verwacht, `"${t}" min ${min}`);
  });

  test('audioBewaarTekst', () => {
    const gevallen = [
      [{}, 'Na goedkeuring', /zodra het verslag is goedgekeurd/],
      [{ audio_retention: 'never' }, 'Nooit (afgeraden)', /nooit automatisch gewist/],
      [{ audio_retention: 'days', audio_retention_days: 1 }, '1 dag na de opname', /^De opname wordt 1 dag na de opname gewist, ook als/],
      [{ audio_retention: 'after_days', audio_retention_days: 1500 }, '1.500 dagen na de opname', /1\.500 dagen na de opname gewist/],
      [{ audio_retention: 'days', audio_retention_days: 0 }, 'Geen termijn ingesteld', /tot dan wist de Dorv de opname niet/],
      [{ audio_retention: 'days' }, 'Geen termijn ingesteld', /nog geen termijn/],
      [null, 'Na goedkeuring', /goedgekeurd/],
    ];
    for (const [p, kort, lang] of gevallen) {
      const t = audioBewaarTekst(p);
      assert.equal(t.kort, kort, JSON.stringify(p));
      assert.match(t.lang, lang, JSON.stringify(p));
    }
  });

  test('organisation name and training counts', () => {
    assert.equal(organisatieNaam('  Praktijk \n  De   Linde '), 'Praktijk De Linde');
    assert.deepEqual([0, 1, 2, 1200].map(trainingsTekst),
      ['Nog geen trainingsparen bewaard.', 'Nu 1 trainingspaar bewaard.', 'Nu 2 trainingsparen bewaard.', 'Nu 1.200 trainingsparen bewaard.']);
  });
});

describe('templates', () => {
  test('verplaats returns a new list and clamps its target', () => {
    const l = ['a', 'b', 'c', 'd'];
    const gevallen = [
      ['down one', 0, 1, ['b', 'a', 'c', 'd']], ['to the end', 0, 9, ['b', 'c', 'd', 'a']], ['to the start', 3, -2, ['d', 'a', 'b', 'c']],
      ['same', 2, 2, l], ['source outside', 7, 0, l], ['negative source', -1, 0, l], ['target not whole', 1, 1.5, l], ['target missing', 1, undefined, l],
      ['third onto second place', 2, 1, ['a', 'c', 'b', 'd']],
    ];
    for (const [naam, van, naar, verwacht] of gevallen) assert.deepEqual(verplaats(l, van, naar), verwacht, naam);
    assert.deepEqual(l, ['a', 'b', 'c', 'd'], 'input untouched');
  });

  test('valideerSecties messages', () => {
    const s = (title, description = '') => ({ title, description });
    const gevallen = [
      ['none', [], 'Voeg minstens één onderdeel toe.'],
      ['too many', Array.from({ length: 43 }, () => s('x')), 'Een sjabloon heeft hooguit 40 onderdelen. Verwijder er 3.'],
      ['one nameless', [s('   '), s('b')], 'Eén onderdeel heeft nog geen naam.'],
      ['two nameless', [s(''), s(' ')], '2 onderdelen hebben nog geen naam.'],
      ['nameless and too long', [s(''), s('b', 'x'.repeat(2001))], '2 onderdelen moeten nog worden aangepast.'],
      ['one too long title', [s('t'.repeat(121))], 'Eén onderdeel moet nog worden aangepast.'],
      ['fine', [s('a', 'x'.repeat(2000)), s(` ${'t'.repeat(120)} `)], null],
    ];
    for (const [naam, lijst, bericht] of gevallen) assert.equal(valideerSecties(lijst).bericht, bericht, naam);
    assert.deepEqual(valideerSecties([s(''), s('t'.repeat(121), 'x'.repeat(2001))]).fouten,
      [{ title: 'Geef dit onderdeel een naam.' }, { title: 'Hooguit 120 tekens.', description: 'Hooguit 2000 tekens.' }]);
  });

  test('typeInZin', () => {
    const gevallen = [['MDO', 'MDO'], ['SOAP-rapportage', 'SOAP-rapportage'], ['Oudergesprek', 'oudergesprek'],
      ['Netwerk- of familiegesprek', 'netwerk- of familiegesprek'], ['A-team', 'a-team'], ['Vrij gesprek', 'vrij gesprek']];
    for (const [label, verwacht] of gevallen) assert.equal(typeInZin(label), verwacht, label);
  });

  test('voorbeeldTekst follows the place, never the title', () => {
    assert.deepEqual(voorbeeldTekst({ style: 'kort', title: 'x' }, 0), { tekst: VOORBEELD_ZINNEN[1] });
    assert.deepEqual(voorbeeldTekst({ style: 'bullets' }, 1), { lijst: [VOORBEELD_PUNTEN[1], VOORBEELD_PUNTEN[2]] });
    assert.deepEqual(voorbeeldTekst({ style: 'bullets' }, 4), { lijst: [VOORBEELD_PUNTEN[4], VOORBEELD_PUNTEN[0]] });
    assert.deepEqual(voorbeeldTekst({ style: ' LOPEND ' }, 3), { tekst: `${VOORBEELD_ZINNEN[6]} ${VOORBEELD_ZINNEN[0]}` });
    assert.deepEqual(voorbeeldTekst({ title: 'Anders' }, 3), voorbeeldTekst({ title: 'Iets' }, 3));
  });

  test('contract form and the dirty test ignore blanks at the ends', () => {
    const opgeslagen = [{ title: 'Doel', description: 'Wat', style: 'bullets', evidence: 'letterlijk', required: true }];
    assert.equal(isVuil([{ title: ' Doel ', description: 'Wat  ', style: ' Bullets', evidence: 'LETTERLIJK', required: true, sleutel: 's1' }], opgeslagen), false);
    assert.equal(isVuil([{ ...opgeslagen[0], required: false }], opgeslagen), true);
    assert.deepEqual(sectiesVoorDorv([{ title: ' a ', style: 'onbekend', evidence: '', extra: 1 }]),
      [{ title: 'a', description: '', style: 'vrij', evidence: 'samenvatten', required: false }]);
  });

  test('version line and the promise cache', async () => {
    const namen = new Map([['3', 'Bram Beheer']]);
    assert.equal(versieRegel({ version: 4, updated_at: '2026-03-02T10:00:00Z', updated_by: 3 }, namen), 'v4 · 2 maart 2026 · Bram Beheer');
    assert.equal(versieRegel({}, namen), 'v?');
    let n = 0;
    const haal = belofteCache(async (k) => { n += 1; if (n === 1) throw new Error('eerst mis'); return k * 2; });
    await assert.rejects(haal(2));
    assert.equal(await haal(2), 4, 'a failed fetch is tried again');
    assert.equal(await haal(2), 4);
    assert.equal(n, 2, 'one fetch per key once it worked');
  });
});

describe('activity log', () => {
  const namen = new Map([['7', 'Anna de Vries']]);
  test('detailsTekst', () => {
    const gevallen = [
      ['policy never', { event: 'policy_changed', subject: 'audio_retention', detail_json: { key: 'audio_retention', value: 'never' } }, 'Audio wissen → nooit'],
      ['policy bool in text', { event: 'policy_changed', detail_json: '{"key":"flywheel","value":true}' }, 'Correcties als trainingsmateriaal → aan'],
      ['template', { event: 'template_saved', subject: 'mdo', detail_json: { ctype: 'mdo', version: 3 } }, 'MDO · versie 3'],
      ['deleted', { event: 'conversation_deleted', subject: 42, detail_json: { reden: 'dubbele_opname', status_bij_wissen: 'te_reviewen', handmatig: true, door_beheerder: true } },
        'Gesprek #42 · reden: Dubbele opname · status bij wissen: Concept · handmatig door beheerder'],
      ['deleted manual', { event: 'conversation_deleted', subject: 5, detail_json: { reden: 'teruggezet_uit_backup', handmatig: true } }, 'Gesprek #5 · reden: Teruggezet uit back-up · handmatig'],
      ['user by name', { event: 'user_added', subject: 7 }, 'Anna de Vries'],
      ['user unknown', { event: 'user_archived', subject: 8 }, 'medewerker #8'],
      ['pair code', { event: 'pair_code_created', subject: '7' }, 'Voor Anna de Vries'],
      ['device name', { event: 'device_paired', subject: 3, detail_json: { device_name: 'Laptop van Anna' } }, 'Laptop van Anna'],
      ['device id', { event: 'device_revoked', subject: 3 }, 'apparaat #3'],
      ['dictionary removed', { event: 'dictionary_changed', detail_json: { actie: 'verwijderd', spoken: 'geheim' } }, 'woord verwijderd · spoken: geheim'],
      ['dictionary added', { event: 'dictionary_changed', detail_json: {} }, 'woord toegevoegd of gewijzigd'],
      ['audit exported', { event: 'audit_exported', detail_json: { aantal: 120, filters: { event: 'x' } } }, '120 regels · filters: {"event":"x"}'],
      ['remote command', { event: 'opdracht_op_afstand', detail_json: { actie: 'backup_nu', uitkomst: 'mislukt', reden: 'schijf vol', extra: 'x' } },
        'Dastane vroeg op afstand: back-up maken — mislukt (schijf vol)'],
      ['export', { event: 'report_exported', subject: 9, detail_json: { format: 'docx', herkomst: 'goedkeuring', version: 2, transcript: true } },
        'Gesprek #9 · Verslag geëxporteerd als Word (docx), uit de goedgekeurde versie 2, met transcript'],
      ['export other origin', { event: 'report_exported', subject: 9, detail_json: { format: 'zip', herkomst: 'migratie', version: 1 } },
        'Gesprek #9 · Verslag geëxporteerd als zip, uit een overgezette eerdere goedkeuring (versie 1)'],
      ['unknown event', { event: 'iets_nieuws', subject: 'abc', detail_json: { kleur: 'rood' } }, 'abc · kleur: rood'],
      ['unparsable text', { event: 'dorv_started', detail_json: 'kapot {' }, 'detail: kapot {'],
      ['empty', { event: 'dorv_started', detail_json: '' }, ''],
      ['remaining reason', { event: 'report_purged', subject: 4, detail_json: { reden: 'verzoek_betrokkene' } }, 'Gesprek #4 · reden: Verzoek van betrokkene'],
    ];
    for (const [naam, rij, verwacht] of gevallen) assert.equal(detailsTekst(rij, namen), verwacht, naam);
    const lang = detailsTekst({ event: 'dorv_started', detail_json: { d: 'x'.repeat(200) } });
    assert.equal(lang.length, 158);
    assert.equal(lang, `d: ${'x'.repeat(154)}…`);
  });

  test('detailsTekst of every event for one subject and one extra detail key', () => {
    const gevallen = [
      ['recording_started','Gesprek #12 · x: 1'],
      ['notes_saved','Gesprek #12 · x: 1'],
      ['report_approved','Gesprek #12 · x: 1'],
      ['review_draft_saved','Gesprek #12 · x: 1'],
      ['report_exported','Gesprek #12 · Verslag geëxporteerd · x: 1'],
      ['conversation_viewed','Gesprek #12 · x: 1'],
      ['conversation_renamed','Gesprek #12 · x: 1'],
      ['conversation_deleted','Gesprek #12 · x: 1'],
      ['conversation_repurged','Gesprek #12 · x: 1'],
      ['report_purged','Gesprek #12 · x: 1'],
      ['report_retentie_overgeslagen','12 · x: 1'],
      ['audio_deleted','Gesprek #12 · x: 1'],
      ['audio_delete_failed','Gesprek #12 · x: 1'],
      ['orphan_audio_deleted','Gesprek #12 · x: 1'],
      ['orphan_parts_deleted','12 · x: 1'],
      ['orphan_parts_delete_failed','12 · x: 1'],
      ['bewaarblokkade_gezet','Gesprek #12 · x: 1'],
      ['bewaarblokkade_opgeheven','Gesprek #12 · x: 1'],
      ['user_added','Cas Jansen · x: 1'],
      ['user_archived','Cas Jansen · x: 1'],
      ['user_reactivated','Cas Jansen · x: 1'],
      ['user_deleted','Cas Jansen · x: 1'],
      ['pair_code_created','Voor Cas Jansen · x: 1'],
      ['device_paired','apparaat #12 · x: 1'],
      ['device_revoked','apparaat #12 · x: 1'],
      ['pair_failed','12 · x: 1'],
      ['pair_bruteforce_geremd','12 · x: 1'],
      ['pin_set','12 · x: 1'],
      ['pin_changed','12 · x: 1'],
      ['pin_lockout','12 · x: 1'],
      ['template_saved','12 · x: 1'],
      ['dictionary_changed','woord toegevoegd of gewijzigd · x: 1'],
      ['policy_changed','12 · x: 1'],
      ['flywheel_pair_deleted','12 · x: 1'],
      ['flywheel_cleared','12 · x: 1'],
      ['job_prioritized','12 · x: 1'],
      ['cert_vernieuwd','12 · x: 1'],
      ['dorv_started','12 · x: 1'],
      ['update_handmatig_gestart','12 · x: 1'],
      ['opdracht_op_afstand','Dastane vroeg op afstand: een onbekende opdracht — onbekend'],
      ['db_vacuum_secure_delete','12 · x: 1'],
      ['db_vacuum_overgeslagen','12 · x: 1'],
      ['db_vacuum_mislukt','12 · x: 1'],
      ['verwijderlijst_schrijven_mislukt','12 · x: 1'],
      ['audit_exported','x: 1'],

    ];
    assert.deepEqual(gevallen.map(([k]) => k), Object.keys(GEBEURTENISSEN), 'every listed event');
    for (const [event, verwacht] of gevallen) assert.equal(detailsTekst({ event, subject: 12, detail_json: { x: 1 } }, new Map([['12', 'Cas Jansen']])), verwacht, event);
  });

  test('labels and icons, unknown codes made readable', () => {
    assert.deepEqual([gebeurtenisLabel('template_saved'), gebeurtenisIcoon('template_saved')], ['Sjabloon opgeslagen', 'sjablonen']);
    assert.deepEqual([gebeurtenisLabel('nieuwe_soort'), gebeurtenisIcoon('nieuwe_soort')], ['Nieuwe soort', 'audit']);
    assert.equal(gebeurtenisLabel('_'), 'Gebeurtenis');
  });

  test('conversation paths only from a positive whole subject', () => {
    const gevallen = [[12, '12'], ['12', '12'], [' 007 ', '7'], [0, null], ['0', null], ['..', null], ['.', null], ['12/../x', null], ['1e3', null], [-4, null], [null, null], ['', null]];
    for (const [s, verwacht] of gevallen) assert.equal(gespreksNummer(s), verwacht, String(s));
    assert.equal(kanBeheren({ event: 'report_approved', subject: '..' }), false);
    assert.equal(kanBeheren({ event: 'report_approved', subject: 3 }), true);
    assert.equal(kanBeheren({ event: 'conversation_deleted', subject: 3 }), false, 'a deleted conversation offers nothing');
  });

  test('auditParams', () => {
    const nu = new Date(2026, 2, 4, 12, 0); // a Wednesday
    const gevallen = [
      ['defaults', {}, {}, 'limit=50'],
      ['week', { periode: 'week' }, {}, 'van=2026-03-02&tot=2026-03-04&limit=50'],
      ['custom dates', { periode: 'aangepast', van: '2026-01-01', tot: '' }, {}, 'van=2026-01-01&limit=50'],
      ['actor and event', { actor: '7', event: 'template_saved' }, { cursor: 90, limit: 500 }, 'actor=7&event=template_saved&before_id=90&limit=500'],
      ['bad values left out', { actor: '0', event: 'Template_saved' }, { cursor: 'x' }, 'limit=50'],
      ['actor not a number', { actor: 'abc', event: '1x' }, {}, 'limit=50'],
      ['event too long', { event: `a${'b'.repeat(60)}` }, {}, 'limit=50'],
    ];
    for (const [naam, f, o, verwacht] of gevallen) assert.equal(auditParams(f, { ...o, nu }), verwacht, naam);
    assert.deepEqual(exportBody({ periode: 'vandaag', actor: '7', event: 'x' }, nu), { van: '2026-03-04', tot: '2026-03-04', actor: 7, event: 'x', format: 'csv' });
  });

  test('remote-command sentence', () => {
    const gevallen = [
      [{ actie: 'update', uitkomst: 'klaar' }, 'Dastane vroeg op afstand: bijwerken — klaar'],
      [{ actie: 'x', uitkomst: 'nieuw', reden: 'r' }, 'Dastane vroeg op afstand: een onbekende opdracht — nieuw (r)'],
      [{ actie: 'herstart_dorv', uitkomst: 'geweigerd_door_klant', reden: 'uit' }, 'Dastane vroeg op afstand: dienst herstarten — geweigerd (opdrachten op afstand staan uit)'],
      [{}, 'Dastane vroeg op afstand: een onbekende opdracht — onbekend'],
    ];
    for (const [d, verwacht] of gevallen) assert.equal(opdrachtZin(d), verwacht, JSON.stringify(d));
  });

  test('counter, time cell and error text', () => {
    assert.equal(auditTeller({ total: 120, rijen: 50, pagina: 1 }), '120 gebeurtenissen · pagina 1');
    assert.equal(auditTeller({ total: 1, rijen: 1, pagina: 1 }), '1 gebeurtenis');
    assert.equal(auditTeller({ total: null, rijen: 500, meer: true }), '500 getoond — er is meer; blader verder');
    assert.equal(auditTeller({ total: null, rijen: 0 }), '');
    const nu = new Date(2026, 2, 4, 15, 0);
    assert.equal(tijdCel(new Date(2026, 2, 4, 9, 5).toISOString(), nu), '09:05');
    assert.equal(tijdCel(new Date(2026, 2, 1, 9, 5).toISOString(), nu), '1 mrt · 09:05');
    assert.equal(tijdCel('geen', nu), '—');
    assert.match(foutTekst({ status: 422, message: 'Fout 422' }), /herkende dit verzoek niet/);
    assert.match(foutTekst({ status: 400, message: 'Fout 400', detail: [{ msg: 'x' }] }), /Er is niets gewijzigd\./);
    assert.equal(foutTekst({ status: 409, message: 'Er staat een blokkade op.' }), 'Er staat een blokkade op.');
    assert.equal(foutTekst(new Error('Failed to fetch')), 'De Dorv is op dit moment niet bereikbaar.');
  });
});

describe('overview', () => {
  const nu = new Date(2026, 8, 25, 12, 0);
  test('moments and the back-up figure', () => {
    assert.equal(wanneer(new Date(2026, 8, 25, 4, 16), nu), 'vandaag om 04:16');
    assert.equal(wanneer(new Date(2026, 8, 24, 4, 16), nu), 'gisteren om 04:16');
    assert.equal(wanneer(new Date(2026, 8, 20, 4, 16), nu), 'op 20 september om 04:16');
    assert.equal(wanneer('kapot', nu), '');
    const gevallen = [
      [{}, null], [{ backup: null }, 'Nog niet gemaakt'], [{ backup: { ok: false } }, 'Mislukt'],
      [{ backup: { ok: true, tijdstip: 'nee' } }, 'Onbekend'], [{ backup: { ok: true, tijdstip: new Date(2026, 8, 25, 3, 0) } }, 'Vandaag om 03:00'],
      [{ backup: { ok: true, tijdstip: new Date(2026, 8, 24, 3, 0) } }, 'Gisteren om 03:00'], [{ backup: { ok: true, tijdstip: new Date(2026, 8, 2) } }, '2 september'],
    ];
    for (const [s, verwacht] of gevallen) assert.equal(backupTekst(s, nu), verwacht, JSON.stringify(s));
    assert.deepEqual(problemen({ storage_warn: true, backup: { ok: false } }, { certificaat: { verloopt_bijna: true, dagen_resterend: 9 } }),
      ['De schijf van de Dorv raakt vol (nog weinig vrij).', 'Het certificaat van de Dorv verloopt over 9 dagen.', 'De nachtelijke back-up is mislukt.']);
  });

  test('software line and update offer', () => {
    const terug = { versie: '2.3.0', automatisch: true, laatste_update: { van: '2.3.0', naar: '2.4.0', status: 'teruggedraaid', reden: 'gezondheidscheck faalde' }, handmatig: { bezig: false } };
    assert.deepEqual(softwareRegel(terug, nu), { aandacht: true, tekst: 'Update naar 2.4.0 is teruggedraaid; Morquel draait door op 2.3.0.', meta: 'Reden: gezondheidscheck faalde' });
    assert.equal(bijwerkenAangeboden(terug), true, 'a newer target that was not applied');
    const verder = { ...terug, versie: '2.4.1' };
    assert.equal(softwareRegel(verder, nu).aandacht, false, 'once the Dorv runs a newer version the line is ordinary');
    assert.equal(softwareRegel({ versie: '2.3.0', automatisch: false }, nu).tekst, 'Morquel 2.3.0 · automatische updates staan uit');
    const bij = { versie: '2.3.0', automatisch: true, laatste_update: { van: '2.2.0', naar: '2.3.0', status: 'toegepast', moment: new Date(2026, 8, 25, 4, 16) },
      laatste_poging: { moment: new Date(2026, 8, 25, 4, 15), uitkomst: 'uitgesteld', doel: '2.4.0' } };
    assert.deepEqual(softwareRegel(bij, nu), { aandacht: false, tekst: 'Morquel 2.3.0 · automatisch bijgewerkt vandaag om 04:16', meta: 'Laatste controle vandaag om 04:15: update naar 2.4.0 uitgesteld omdat er werd gewerkt.' });
    assert.equal(bijwerkenAangeboden(bij), false, 'without a handmatig block nothing is offered');
    assert.equal(bijwerkenAangeboden({ ...bij, handmatig: { bezig: true } }), false, 'not while busy');
    assert.equal(bijwerkenAangeboden({ ...bij, handmatig: { bezig: false } }), true);
    assert.equal(bijwerkenAangeboden({ versie: '2.3.0', handmatig: {}, laatste_poging: { uitkomst: 'actueel', doel: '2.3.0' } }), false);
    assert.equal(softwareRegel({ versie: '1.0.0', automatisch: true, laatste_poging: { moment: nu, uitkomst: 'toepassen_mislukt', reden: 'schijf' } }, nu).meta,
      'Laatste controle vandaag om 12:00: de update is niet gelukt (schijf); Morquel draait door op 1.0.0.');
  });

  test('queue numbering', () => {
    const rijen = wachtrij([{ id: 1, owner: 'A', state: 'wachten' }, { id: 2, state: 'verwerken' }, { id: 3, owner: 'C' }, { id: 4, owner: 'D' }]);
    assert.deepEqual(rijen.map((r) => [r.owner, r.voortgang]), [
      ['A', 'Wacht op verwerking'], ['Medewerker', 'Verslag wordt gemaakt'], ['C', 'Wacht op verwerking (2e in de rij)'], ['D', 'Wacht op verwerking (3e in de rij)']]);
  });
});

describe('employees', () => {
  test('countdown, minutes in the message, code groups, last seen', () => {
    assert.equal(aftelTekst(600000), 'Nog 10:00 geldig');
    assert.equal(aftelTekst(59001), 'Nog 01:00 geldig');
    assert.equal(aftelTekst(1), 'Nog 00:01 geldig');
    assert.equal(geldigMinuten(30000), 1, '30 s before expiry states 1 minute');
    assert.equal(geldigMinuten(150000), 3);
    assert.equal(codeTekst(42), '000 042');
    assert.equal(codeTekst('123456'), '123 456');
    const nu = new Date(2026, 2, 4, 12);
    assert.equal(laatstGezien(null, nu), 'Nog niet gezien');
    assert.equal(laatstGezien(new Date(2026, 2, 3, 23), nu), 'Laatst gezien gisteren');
    assert.equal(laatstGezien(new Date(2026, 1, 1), nu), 'Laatst gezien 1 februari');
  });

  test('the signed-in user and the last active administrator are protected', () => {
    const lijst = [
      { id: 1, role: 'beheerder', active: true }, { id: 2, role: 'beheerder', active: false },
      { id: 3, role: 'medewerker', active: true },
    ];
    const me = { user_id: 3 };
    assert.deepEqual(lijst.map((u) => beschermd(u, me, lijst)), [true, false, true]);
    const twee = [...lijst, { id: 4, role: 'beheerder', active: true }];
    assert.deepEqual(twee.map((u) => beschermd(u, { user_id: 9 }, twee)), [false, false, false, false]);
  });
});
