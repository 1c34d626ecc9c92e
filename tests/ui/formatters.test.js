import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, fmtDur, fmtElapsed, CONV_TYPES } from '../../ui/ui.js';
import { fmtTijd, fmtDatumEtiket, fmtDagRelatief, initialen } from '../../ui/components/dom.js';

test('escapeHtml', () => {
  const gevallen = [
    [null, ''],
    [undefined, ''],
    [0, '0'],
    ['a & b', 'a &amp; b'],
    ['&amp;', '&amp;amp;'],
    ['<b>"x"</b>', '&lt;b&gt;&quot;x&quot;&lt;/b&gt;'],
    ["it's", 'it&#39;s'],
    ['<img src=x onerror=alert(1)>', '&lt;img src=x onerror=alert(1)&gt;'],
  ];
  for (const [invoer, verwacht] of gevallen) assert.equal(escapeHtml(invoer), verwacht, String(invoer));
});

test('fmtDur', () => {
  const gevallen = [
    [undefined, '—'], [null, '—'], ['', '—'], [NaN, '—'], ['abc', '—'], [Infinity, '—'],
    [0, '0 sec'], [59.4, '59 sec'], [59.6, '60 sec'], [60, '1 min'], [90, '2 min'],
    [3570, '1 u'], [3600, '1 u'], [4800, '1 u 20 min'], [7260, '2 u 1 min'], [10800, '3 u'],
  ];
  for (const [invoer, verwacht] of gevallen) assert.equal(fmtDur(invoer), verwacht, String(invoer));
});

test('fmtElapsed', () => {
  const gevallen = [
    [0, '0:00'], [59, '0:59'], [59.9, '0:59'], [75, '1:15'], [600, '10:00'],
    [3599, '59:59'], [3600, '1:00:00'], [4512, '1:15:12'], [36000, '10:00:00'],
    [-5, '0:00'], [undefined, '0:00'],
  ];
  for (const [invoer, verwacht] of gevallen) assert.equal(fmtElapsed(invoer), verwacht, String(invoer));
});

test('fmtTijd and fmtDatumEtiket', () => {
  const gevallen = [
    [fmtTijd, '', '—'],
    [fmtTijd, null, '—'],
    [fmtTijd, 'geen datum', '—'],
    [fmtTijd, new Date(2026, 2, 3, 9, 5).getTime(), '09:05'],
    [fmtTijd, new Date(2026, 2, 3, 23, 59), '23:59'],
    [fmtDatumEtiket, 'ongeldig', ''],
    [fmtDatumEtiket, undefined, ''],
    [fmtDatumEtiket, new Date(2026, 11, 14), 'MAANDAG 14 DECEMBER'],
    [fmtDatumEtiket, new Date(2026, 11, 14).toISOString(), 'MAANDAG 14 DECEMBER'],
  ];
  for (const [fn, invoer, verwacht] of gevallen) assert.equal(fn(invoer), verwacht, `${fn.name}(${invoer})`);
});

test('fmtDagRelatief compares calendar days', (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: new Date(2026, 2, 3, 0, 30).getTime() });
  const gevallen = [
    [null, '—'],
    ['x', '—'],
    [new Date(2026, 2, 3, 23, 50), 'Vandaag'],
    [new Date(2026, 2, 2, 23, 59), 'Gisteren'],
    [new Date(2026, 2, 2, 0, 0), 'Gisteren'],
    [new Date(2026, 2, 4, 8, 0), '4 maart'],
    [new Date(2026, 1, 27, 8, 0), '27 februari'],
  ];
  for (const [invoer, verwacht] of gevallen) assert.equal(fmtDagRelatief(invoer), verwacht, String(invoer));
});

test('initialen', () => {
  const gevallen = [
    ['', '?'], ['   ', '?'], [null, '?'], ['anna', 'A'], ['Anna de Vries', 'AD'],
    ['  jan   pieter  ', 'JP'], ['Émile Zola', 'ÉZ'],
  ];
  for (const [invoer, verwacht] of gevallen) assert.equal(initialen(invoer), verwacht, String(invoer));
});

test('CONV_TYPES keeps its order with "vrij" last', () => {
  const sleutels = Object.keys(CONV_TYPES);
  assert.equal(sleutels.length, 17);
  assert.equal(sleutels[0], 'intake');
  assert.equal(sleutels.at(-1), 'vrij');
  assert.equal(CONV_TYPES.casuistiek, 'Casuïstiekbespreking');
});
