// Microphone labels from WebKitGTK (UTF-8 read as Latin-1) back to the names
// the native recorder uses; everything else stays as it is.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { microfoonNaam } from '../../ui/components/microfoon.js';

test('microfoonNaam', () => {
  const gevallen = [
    ['ASCII', 'Testmicrofoon', 'Testmicrofoon'],
    ['mangled é', 'USB-microfoon-Jabra-Ã©', 'USB-microfoon-Jabra-é'],
    ['mangled dash', 'Headset \u00e2\u0080\u0094 Jabra', 'Headset — Jabra'],
    ['real Latin-1 stays', 'Microfoon café', 'Microfoon café'],
    ['a lone Â stays', 'Â', 'Â'],
    ['already beyond Latin-1 stays', 'Microfoon — é', 'Microfoon — é'],
    ['empty', '', ''],
    ['absent', undefined, ''],
  ];
  for (const [naam, invoer, verwacht] of gevallen) assert.equal(microfoonNaam(invoer), verwacht, naam);
});
