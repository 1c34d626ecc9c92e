// The periods are local calendar dates; these cases run in Amsterdam, where a
// UTC date differs from the local one for an hour or two around midnight.
process.env.TZ = 'Europe/Amsterdam';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { periodeGrenzen, PERIODES } from '../../ui/components/period.js';

const utc = (...d) => new Date(Date.UTC(...d));

test('the test runs in Amsterdam time', () => {
  assert.equal(utc(2026, 6, 1, 12).getTimezoneOffset(), -120);
  assert.equal(utc(2026, 0, 1, 12).getTimezoneOffset(), -60);
});

test('periodeGrenzen gives inclusive local dates', () => {
  const gevallen = [
    // [name, moment, period, expected]
    ['Wednesday week', new Date(2026, 11, 16, 10, 0), 'week', { van: '2026-12-14', tot: '2026-12-16' }],
    ['Sunday week', new Date(2026, 11, 20, 18, 0), 'week', { van: '2026-12-14', tot: '2026-12-20' }],
    ['Monday week', new Date(2026, 11, 14, 0, 0), 'week', { van: '2026-12-14', tot: '2026-12-14' }],
    ['Wednesday today', new Date(2026, 11, 16, 10, 0), 'vandaag', { van: '2026-12-16', tot: '2026-12-16' }],
    ['Wednesday month', new Date(2026, 11, 16, 10, 0), 'maand', { van: '2026-12-01', tot: '2026-12-16' }],
    ['Wednesday year', new Date(2026, 11, 16, 10, 0), 'jaar', { van: '2026-01-01', tot: '2026-12-16' }],
    ['1 January today', new Date(2027, 0, 1, 0, 5), 'vandaag', { van: '2027-01-01', tot: '2027-01-01' }],
    ['1 January week reaches into the old year', new Date(2027, 0, 1, 0, 5), 'week', { van: '2026-12-28', tot: '2027-01-01' }],
    ['1 January month', new Date(2027, 0, 1, 0, 5), 'maand', { van: '2027-01-01', tot: '2027-01-01' }],
    ['1 January year', new Date(2027, 0, 1, 0, 5), 'jaar', { van: '2027-01-01', tot: '2027-01-01' }],
    // 29 March 2026 is the Sunday the clocks go forward: its week has a 23-hour day.
    ['Sunday of the spring switch, late evening', new Date(2026, 2, 29, 23, 30), 'week', { van: '2026-03-23', tot: '2026-03-29' }],
    ['Wednesday after the spring switch, just after midnight', new Date(2026, 3, 1, 0, 10), 'week', { van: '2026-03-30', tot: '2026-04-01' }],
    ['Tuesday after the autumn switch, just after midnight', new Date(2026, 9, 27, 0, 1), 'week', { van: '2026-10-26', tot: '2026-10-27' }],
    ['Sunday of the autumn switch, in the repeated hour', utc(2026, 9, 25, 1, 30), 'week', { van: '2026-10-19', tot: '2026-10-25' }],
    // Local midnight is still the previous day in UTC.
    ['00:30 local is the new day', utc(2026, 11, 16, 23, 30), 'vandaag', { van: '2026-12-17', tot: '2026-12-17' }],
    ['23:59 local is still the same day', new Date(2026, 11, 16, 23, 59, 59, 999), 'vandaag', { van: '2026-12-16', tot: '2026-12-16' }],
    ['new year starts at local midnight', utc(2026, 11, 31, 23, 30), 'jaar', { van: '2027-01-01', tot: '2027-01-01' }],
    ['a time stamp works as a moment', new Date(2026, 11, 20, 9).getTime(), 'week', { van: '2026-12-14', tot: '2026-12-20' }],
    ['alles has no bounds', new Date(2026, 11, 16), 'alles', null],
    ['an unknown period has no bounds', new Date(2026, 11, 16), 'eeuw', null],
    ['an invalid moment has no bounds', 'geen datum', 'week', null],
  ];
  for (const [naam, nu, periode, verwacht] of gevallen) {
    assert.deepEqual(periodeGrenzen(periode, nu), verwacht, naam);
  }
});

test('PERIODES in their order, alles first', () => {
  assert.deepEqual(PERIODES.map((p) => p.id), ['alles', 'vandaag', 'week', 'maand', 'jaar']);
  assert.deepEqual(PERIODES.map((p) => p.tekst), ['Alle datums', 'Vandaag', 'Deze week', 'Deze maand', 'Dit jaar']);
});
