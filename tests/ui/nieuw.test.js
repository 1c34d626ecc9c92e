import { test } from 'node:test';
import assert from 'node:assert/strict';
import { beslisNieuw, versieDelen, vergelijkVersie, versieTekst, NIEUW, NIEUW_VERS, NIEUW_SLEUTEL } from '../../ui/nieuw.js';

test('versieDelen reads x.y.z with an optional suffix', () => {
  const gevallen = [
    ['1.2.3', [1, 2, 3]],
    [' 1.2.4\n', [1, 2, 4]],
    ['1.2.3-beta.1', [1, 2, 3]],
    ['1.2.3+build.7', [1, 2, 3]],
    ['10.0.12', [10, 0, 12]],
    ['1.2', null],
    ['1.2.3.4', null],
    ['v1.2.3', null],
    ['1.2.3beta', null],
    ['1.2.x', null],
    ['dev', null],
    [NIEUW_VERS, null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
    [123, null],
    ['99999999999999999999.0.0', null],
  ];
  for (const [invoer, verwacht] of gevallen) assert.deepEqual(versieDelen(invoer), verwacht, JSON.stringify(invoer));
  assert.equal(versieTekst('1.2.3-rc.2'), '1.2.3');
  assert.equal(versieTekst('dev'), null);
});

test('vergelijkVersie compares the three numbers as numbers', () => {
  const gevallen = [
    ['1.10.0', '1.9.9', 1],
    ['1.9.9', '1.10.0', -1],
    ['1.2.3', '1.2.3', 0],
    ['1.2.3-beta', '1.2.3', 0],
    ['1.2.3', '1.2.4', -1],
    ['2.0.0', '1.99.99', 1],
    ['1.2.10', '1.2.9', 1],
    [' 1.2.3 ', '1.2.3+x', 0],
    ['dev', '1.2.3', null],
    ['1.2.3', 'vers', null],
    ['1.2.3', null, null],
    ['', '', null],
  ];
  for (const [a, b, verwacht] of gevallen) assert.equal(vergelijkVersie(a, b), verwacht, `${a} vs ${b}`);
  const lijst = ['1.10.0', '1.2.0', '1.9.1', '0.9.9'].sort(vergelijkVersie);
  assert.deepEqual(lijst, ['0.9.9', '1.2.0', '1.9.1', '1.10.0']);
});

test('beslisNieuw', () => {
  const drie = [...NIEUW['1.2.3']];
  const niets = { tonen: false, regels: [], opslaan: null };
  const gevallen = [
    ['a fresh pairing remembers the version', { opslagWerkt: true, opgeslagen: 'vers', huidig: '1.2.3' }, { tonen: false, regels: [], opslaan: '1.2.3' }],
    ['unreadable storage content is replaced', { opslagWerkt: true, opgeslagen: 'onzin', huidig: '1.2.3' }, { tonen: false, regels: [], opslaan: '1.2.3' }],
    ['an empty stored text counts as something stored', { opslagWerkt: true, opgeslagen: '', huidig: '1.2.3' }, { tonen: false, regels: [], opslaan: '1.2.3' }],
    ['nothing stored shows the news', { opslagWerkt: true, opgeslagen: null, huidig: '1.2.3' }, { tonen: true, regels: drie, opslaan: null }],
    ['an update to a pre-release shows its release', { opslagWerkt: true, opgeslagen: '1.2.2', huidig: '1.2.3-beta' }, { tonen: true, regels: drie, opslaan: null }],
    ['the news seen already', { opslagWerkt: true, opgeslagen: '1.2.3', huidig: '1.2.3' }, niets],
    ['the pre-release of what was seen', { opslagWerkt: true, opgeslagen: '1.2.3', huidig: '1.2.3-rc.1' }, niets],
    ['a downgrade remembers the older version', { opslagWerkt: true, opgeslagen: '1.2.3', huidig: '1.2.2' }, { tonen: false, regels: [], opslaan: '1.2.2' }],
    ['a version without news', { opslagWerkt: true, opgeslagen: '1.2.3', huidig: '1.2.4' }, { tonen: false, regels: [], opslaan: '1.2.4' }],
    ['no storage', { opslagWerkt: false, opgeslagen: null, huidig: '1.2.3' }, niets],
    ['a development build', { opslagWerkt: true, opgeslagen: '1.2.2', huidig: 'dev' }, niets],
    ['no version known', { opslagWerkt: true, opgeslagen: null, huidig: null }, niets],
    ['blank lines are left out', { opslagWerkt: true, opgeslagen: null, huidig: '2.0.0', nieuws: { '2.0.0': ['Een', '  ', '', 7, 'Twee'] } }, { tonen: true, regels: ['Een', 'Twee'], opslaan: null }],
    ['only blank lines is no news', { opslagWerkt: true, opgeslagen: '1.0.0', huidig: '2.0.0', nieuws: { '2.0.0': [' '] } }, { tonen: false, regels: [], opslaan: '2.0.0' }],
    ['an inherited name is no version of the news', { opslagWerkt: true, opgeslagen: null, huidig: '0.0.0', nieuws: Object.create({ '0.0.0': ['x'] }) }, { tonen: false, regels: [], opslaan: '0.0.0' }],
  ];
  for (const [naam, invoer, verwacht] of gevallen) assert.deepEqual(beslisNieuw(invoer), verwacht, naam);
});

test('the news of 1.2.3 and 1.2.2 and the storage key', () => {
  assert.equal(NIEUW_SLEUTEL, 'morquel.nieuw_gezien');
  assert.deepEqual(Object.keys(NIEUW), ['1.2.3', '1.2.2']);
  assert.equal(NIEUW['1.2.3'].length, 3);
  assert.equal(NIEUW['1.2.2'].length, 3);
  assert.equal(NIEUW['1.2.4'], undefined);
});
