'use strict';
// The stand-in's approval holds the Dorv's rule: what it approves is the
// reviewed draft revision it was asked for, and the list says so.
const test = require('node:test');
const assert = require('node:assert');
const { startDorv } = require('./index');
const { call } = require('./client');

test('stand-in Dorv: approval takes the reviewed draft revision', async (t) => {
  const dorv = await startDorv();
  t.after(() => dorv.stop());
  const gevallen = [
    // report, corrected sections, the approved Markdown
    ['a corrected section under its own heading',
      '# Intake Jan\n## Doel\nJan wil rust.\n\n## Afspraken\n- Jan belt.',
      { doel: { checked: true, text: 'Jan wil weer rust in huis.\nEn slapen.' }, afspraken: { checked: true, text: null } },
      '# Intake Jan\n## Doel\nJan wil weer rust in huis.\nEn slapen.\n\n## Afspraken\n- Jan belt.'],
    ['text before the first heading is "Samenvatting"; of two equal headings the last',
      'Kort gesprek.\n## Doel\nA\n## Doel\nB',
      { samenvatting: { checked: true, text: 'Een kort gesprek.' }, 'doel-2': { checked: true, text: 'B2' }, doel: { checked: true, text: null } },
      'Een kort gesprek.\n## Doel\nA\n## Doel\nB2'],
    ['nothing corrected: the report as it is', '# T\n## Doel\nA', { doel: { checked: true, text: null } }, '# T\n## Doel\nA'],
  ];
  for (const [naam, report, sections, verwacht] of gevallen) {
    dorv.reset();
    await call(dorv, 'PUT', '/web/gesprekken', { control: true, body: [{ id: 12, title: 'Intake Jan', status: 'te_reviewen' }] });
    await call(dorv, 'PUT', '/web/gesprek/12', {
      control: true, body: { id: 12, title: 'Intake Jan', status: 'te_reviewen', report, report_version: 2, sectie_ids: Object.keys(sections) },
    });
    const opgeslagen = await call(dorv, 'PUT', '/api/v1/conversations/12/review-draft', {
      body: { base_report_version: 2, expected_revision: 0, title: 'Intake Jan de Vries', sections },
    });
    assert.equal(opgeslagen.status, 200, naam);
    const ja = await call(dorv, 'POST', '/api/v1/conversations/12/approve', { body: { base_report_version: 2, expected_revision: 1 } });
    assert.equal(ja.status, 200, naam);
    assert.equal(ja.json.approved.markdown, verwacht, naam);
    const g = await call(dorv, 'GET', '/api/v1/conversations/12');
    assert.equal(g.json.approved.markdown, verwacht, naam);
    const uit = await call(dorv, 'POST', '/api/v1/conversations/12/export', { body: { format: 'markdown', include_transcript: false, approved_version: 2 } });
    assert.equal(uit.json.markdown, verwacht, `${naam}: the export reads the approved text`);
    const lijst = await call(dorv, 'GET', '/api/v1/conversations');
    assert.deepEqual(lijst.json.map((r) => [r.id, r.status, r.title]), [[12, 'goedgekeurd', 'Intake Jan de Vries']], naam);
  }
});
