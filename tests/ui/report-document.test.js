// The report document: section ids and their collisions, the parser's line
// rules, what a review draw shows, escaping of the model's claim ids and of
// source quotes, and the stage of the processing view.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import {
  sectieId, parseVerslag, botsendeOnderdelen, regelsUit, tekstVan, renderDocument, bronInhoud, transcriptWeergave, markeerAangeraakt,
} from '../../ui/components/report-document.js';
import { stadiumVan, bewaardTekst } from '../../ui/screens/processing.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => pagina.sluit());

describe('section ids', () => {
  test('ids of one heading', () => {
    const gevallen = [
      ['Wat gaat goed', 'wat-gaat-goed'],
      ['  Doel   van het  gesprek ', 'doel-van-het-gesprek'],
      ['Afspraken & acties!', 'afspraken-acties'],
      ['Één cliënt — ça va', 'één-cliënt-ça-va'],
      ['***', 'onderdeel'],
      ['', 'onderdeel'],
      ['2. Vervolg', '2-vervolg'],
    ];
    for (const [kop, id] of gevallen) assert.equal(sectieId(kop, new Map()), id, kop);
  });

  test('repeats within one parse', () => {
    const gevallen = [
      ['two equal headings', ['Afspraken', 'Afspraken'], ['afspraken', 'afspraken-2']],
      ['a heading that looks like a repeat', ['Afspraken', 'Afspraken 2', 'Afspraken'], ['afspraken', 'afspraken-2', 'afspraken-2']],
      ['same base by normalising', ['Wat gaat goed', 'wat  gaat goed?', 'Wat gaat goed'], ['wat-gaat-goed', 'wat-gaat-goed-2', 'wat-gaat-goed-3']],
    ];
    for (const [naam, koppen, ids] of gevallen) {
      const gezien = new Map();
      assert.deepEqual(koppen.map((k) => sectieId(k, gezien)), ids, naam);
    }
  });
});

describe('parsing the report', () => {
  test('structure', () => {
    const gevallen = [
      ['a first level-1 heading is the title', '# Titel\n## Doel\nTekst', [['doel', 'Doel', [['p', 'Tekst']]]]],
      ['a later level-1 heading is a section', '## A\nx\n# B\ny', [['a', 'A', [['p', 'x']]], ['b', 'B', [['p', 'y']]]]],
      ['text before the first heading', 'Inleiding\n\n## Doel\n- punt', [['samenvatting', 'Samenvatting', [['p', 'Inleiding']]], ['doel', 'Doel', [['li', 'punt']]]]],
      ['no Samenvatting without leading text', '\n\n## Doel\nx', [['doel', 'Doel', [['p', 'x']]]]],
      ['an empty report', '', []],
      ['four # and # without blank are paragraphs', '## A\n#### niet\n#ook niet', [['a', 'A', [['p', '#### niet'], ['p', '#ook niet']]]]],
      ['CRLF line ends', '## Doel\r\n- een\r\n  * twee\r\nslot\r\n', [['doel', 'Doel', [['li', 'een'], ['li', 'twee'], ['p', 'slot']]]]],
      ['level three and title text trimmed', '###   Verloop   \ntekst', [['verloop', 'Verloop', [['p', 'tekst']]]]],
      ['a level-1 title after leading text is a section', 'eerst\n# Titel', [['samenvatting', 'Samenvatting', [['p', 'eerst']]], ['titel', 'Titel', []]]],
    ];
    for (const [naam, md, verwacht] of gevallen) {
      const uit = parseVerslag(md).map((o) => [o.id, o.titel, o.regels.map((r) => [r.soort, r.tekst])]);
      assert.deepEqual(uit, verwacht, naam);
    }
  });

  test('collisions, free text and editable text', () => {
    const delen = parseVerslag('## Afspraken\na\n## Afspraken 2\nb\n## Afspraken\nc');
    assert.deepEqual([...botsendeOnderdelen(delen)], [1]);
    assert.deepEqual(regelsUit('een\n\n- twee\n## geen kop'), [{ soort: 'p', tekst: 'een' }, { soort: 'li', tekst: 'twee' }, { soort: 'p', tekst: '## geen kop' }]);
    assert.equal(tekstVan(parseVerslag('## A\nzin\n* punt')[0]), 'zin\n- punt');
  });
});

describe('drawing', () => {
  const MD = '## Doel\nHet doel is **rust**.\n- Afspraak [onduidelijk]\n## Afspraken\nEerst\n## Afspraken 2\nWe bellen\n## Afspraken\nDubbel';

  test('review marks, collisions and corrected sections', () => {
    const host = document.createElement('div');
    const onderdelen = parseVerslag(MD);
    const getoggled = [];
    renderDocument(host, {
      onderdelen,
      annotations: { 'het doel is **rust**.': [3, 4], 'We bellen': [] },
      nagekeken: new Set(['doel']),
      bewerkt: { 'afspraken-2': 'Nieuwe tekst\n- punt' },
      onToggle: (o, aan) => getoggled.push([o.id, aan]),
      acties: (o) => { const b = document.createElement('button'); b.textContent = `actie ${o.id}`; return b; },
    });
    const doel = host.querySelector('#onderdeel-doel');
    assert.ok(!doel.classList.contains('na-te-kijken'));
    assert.equal(doel.querySelector('h3').getAttribute('aria-label'), 'Doel, nagekeken');
    assert.equal(doel.querySelector('h3').textContent, 'Doel');
    assert.equal(doel.querySelector('strong').textContent, 'rust');
    assert.equal(doel.querySelector('.claim').getAttribute('data-refs'), '3,4');
    assert.match(doel.querySelector('li').textContent, /\[onduidelijk in de opname\]/);
    const tweede = host.querySelector('#onderdeel-afspraken-2');
    assert.ok(tweede.classList.contains('na-te-kijken') && tweede.classList.contains('aangepast'));
    assert.equal(tweede.querySelector('h3').getAttribute('aria-label'), 'Afspraken, nog nakijken, aangepast');
    assert.match(tweede.textContent, /Nieuwe tekst/);
    assert.equal(tweede.querySelector('ul li').textContent, 'punt');
    assert.equal(host.querySelectorAll('[id="onderdeel-afspraken-2"]').length, 1, 'one element per winning id');
    const eerder = host.querySelector('.onderdeel.botsend');
    assert.match(eerder.textContent, /Deze kop botst met een later onderdeel/);
    assert.equal(eerder.querySelector('.check-knop'), null);
    assert.equal(host.querySelectorAll('.check-knop').length, 3);
    assert.match(eerder.textContent, /We bellen/);
    tweede.querySelector('.check-knop').click();
    assert.deepEqual(getoggled, [['afspraken-2', true]]);
    assert.equal(tweede.querySelector('button').textContent, 'actie afspraken-2');
  });

  test('a claim opens its source by click, Enter or Space; only one is active', () => {
    const host = document.createElement('div');
    document.body.append(host);
    const bronnen = [];
    renderDocument(host, {
      onderdelen: parseVerslag('## A\neen\ntwee'),
      annotations: { een: ['1', ''], twee: ['2'] },
      lezen: true,
      onBron: (refs) => bronnen.push(refs),
    });
    const [a, b] = host.querySelectorAll('.claim');
    a.click();
    b.dispatchEvent(new window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    b.dispatchEvent(new window.KeyboardEvent('keydown', { key: ' ', bubbles: true }));
    assert.deepEqual(bronnen, [['1'], ['2'], ['2']]);
    assert.deepEqual([...host.querySelectorAll('.claim.actief')], [b]);
    assert.equal(host.querySelector('.check-knop'), null, 'read mode has no checks');
  });

  test('a redraw after one check replaces that section only', () => {
    const host = document.createElement('div');
    const onderdelen = parseVerslag('## A\nx\n## B\ny\n## C\nz');
    const teken = (nagekeken) => renderDocument(host, { onderdelen, nagekeken, onToggle: () => {}, intro: 'Lees na.' });
    teken(new Set());
    const [a, b, c] = ['a', 'b', 'c'].map((id) => host.querySelector(`#onderdeel-${id}`));
    teken(new Set(['b']));
    assert.equal(host.querySelector('#onderdeel-a'), a);
    assert.equal(host.querySelector('#onderdeel-c'), c);
    assert.notEqual(host.querySelector('#onderdeel-b'), b);
    assert.equal(host.querySelector('#onderdeel-b .check-knop').getAttribute('aria-pressed'), 'true');
    assert.deepEqual([...host.children].map((e) => e.id || e.className), ['intro', 'onderdeel-a', 'onderdeel-b', 'onderdeel-c']);
    markeerAangeraakt(a);
    teken(new Set(['b']));
    assert.notEqual(host.querySelector('#onderdeel-a'), a, 'a section changed by hand is drawn afresh');
  });

  test('no sections', () => {
    const host = document.createElement('div');
    renderDocument(host, { onderdelen: [] });
    assert.match(host.textContent, /Nog geen verslag/);
  });
});

describe('text from the model and the transcript stays text', () => {
  test('claim ids are escaped in the attribute', () => {
    const host = document.createElement('div');
    const kwaad = '1" onmouseover="alert(1)';
    renderDocument(host, { onderdelen: parseVerslag('## A\nzin'), annotations: { zin: [kwaad, '<b>2</b>'] }, lezen: true });
    const claim = host.querySelector('.claim');
    assert.equal(claim.getAttribute('onmouseover'), null);
    assert.equal(claim.getAttribute('data-refs'), `${kwaad},<b>2</b>`);
  });

  test('marking a source searches the raw text', () => {
    const gevallen = [
      // name, transcript text, fragment, marked text, text around it
      ['plain', 'We bellen morgen terug.', 'bellen morgen', 'bellen morgen', '“We bellen morgen terug.”'],
      ['case-insensitive', 'Afspraak: BELLEN', 'bellen', 'BELLEN', '“Afspraak: BELLEN”'],
      ['an ampersand in both', 'Jan & Piet komen', 'Jan & Piet', 'Jan & Piet', '“Jan & Piet komen”'],
      ['a fragment that is an entity name', 'a &amp; b', 'amp', 'amp', '“a &amp; b”'],
      ['markup in the text', '<img src=x onerror=alert(1)> zei ja', 'zei ja', 'zei ja', '“<img src=x onerror=alert(1)> zei ja”'],
      ['no match', 'iets anders', 'niets', null, '“iets anders”'],
    ];
    for (const [naam, tekst, fragment, gemarkeerd, geheel] of gevallen) {
      const blok = bronInhoud({ regels: [{ id: 7, ts: '00:12', speaker: 'Cliënt', text: tekst }], refs: ['7'], fragment });
      const citaat = blok.querySelector('.bronregel p:last-child');
      assert.equal(citaat.textContent, geheel, naam);
      assert.equal(citaat.querySelector('mark')?.textContent ?? null, gemarkeerd, naam);
      assert.equal(citaat.querySelector('img'), null, naam);
    }
  });

  test('source panel without lines, and the transcript', () => {
    const leeg = bronInhoud({ regels: [{ id: 1, text: 'x' }], refs: ['9'], sluitbaar: false });
    assert.match(leeg.textContent, /geen bronfragment gekoppeld/);
    assert.equal(leeg.querySelector('[data-sluit]'), null);
    const t = transcriptWeergave([{ id: 1, ts: '00:01', speaker: 'A', text: '<b>hoi</b>' }, { id: 2, ts: '00:02', speaker: '', text: 'dag' }], ['2']);
    assert.equal(t.querySelector('#tr-1').textContent, '00:01 A: <b>hoi</b>');
    assert.ok(t.querySelector('#tr-2').classList.contains('gemarkeerd'));
    assert.match(transcriptWeergave([]).textContent, /geen transcript beschikbaar/);
  });
});

describe('the processing stage', () => {
  test('stadiumVan', () => {
    const gevallen = [
      ['ready for review', { status: 'te_reviewen' }, { actief: -1, klaar: 4, wacht: false, mislukt: false }],
      ['job done', { status: 'verwerken', jobState: 'klaar' }, { actief: -1, klaar: 4, wacht: false, mislukt: false }],
      ['failed with transcript', { status: 'verwerken', jobState: 'mislukt', heeftTranscript: true }, { actief: null, klaar: 1, wacht: false, mislukt: true }],
      ['failed without transcript', { status: 'mislukt' }, { actief: null, klaar: 0, wacht: false, mislukt: true }],
      ['waiting in the queue', { status: 'in_wachtrij' }, { actief: null, klaar: 0, wacht: true, mislukt: false }],
      ['transcribing', { status: 'verwerken' }, { actief: 0, klaar: 0, wacht: false, mislukt: false }],
      ['transcript done', { status: 'in_wachtrij', jobState: 'transcript_klaar' }, { actief: 1, klaar: 1, wacht: false, mislukt: false }],
      ['checking the draft', { status: 'verwerken', jobState: 'verwerken', msg: 'Verslag controleren (2/3)' }, { actief: 2, klaar: 2, wacht: false, mislukt: false }],
      ['linking sources', { status: 'verwerken', msg: 'Bronregels koppelen' }, { actief: 3, klaar: 3, wacht: false, mislukt: false }],
      ['a text in the middle does not match', { status: 'verwerken', msg: 'Bezig: Verslag controleren' }, { actief: 0, klaar: 0, wacht: false, mislukt: false }],
      ['a lower step never lowers', { status: 'verwerken', heeftTranscript: true, msg: 'Verslag schrijven' }, { actief: 1, klaar: 1, wacht: false, mislukt: false }],
    ];
    for (const [naam, invoer, verwacht] of gevallen) assert.deepEqual(stadiumVan(invoer), verwacht, naam);
  });

  test('what remains stored', () => {
    const gevallen = [
      ['audio deleted, transcript', { audio_deleted_at: '2026-01-01' }, true, 'Het transcript is bewaard op de Dorv; de opname zelf is er niet meer.'],
      ['error says no audio', { error: 'Geen AUDIO gevonden' }, false, 'Er is geen opname meer op de Dorv.'],
      ['both stored', {}, true, 'De opname en het transcript zijn bewaard op de Dorv.'],
      ['recording only', {}, false, 'De opname is bewaard op de Dorv.'],
    ];
    for (const [naam, g, t, verwacht] of gevallen) assert.equal(bewaardTekst(g, t), verwacht, naam);
  });
});
