// Properties of the pairing message: the reader never throws and never makes
// up a field, and every message the administrator's screen writes reads back
// as the fields it was made from.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { parseKoppelbericht, koppelberichtTekst, DOWNLOAD_ADRES } from '../../ui/koppelbericht.js';
import { fcOpties } from './support/eigenschappen.js';

const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZéëèïöüÉçñß0123456789';
const teken = (set) => fc.constantFrom(...set);

// An organisation's name as the Dorv holds it: trimmed, one line, no colon.
const naam = fc.array(teken(`${letters}  .-&'()/`), { minLength: 1, maxLength: 60 })
  .map((t) => t.join('').trim())
  .filter((t) => t.length > 0);

const label = fc.array(teken('abcdefghijklmnopqrstuvwxyz0123456789-'), { minLength: 1, maxLength: 12 })
  .map((t) => t.join(''))
  .filter((t) => /^[a-z0-9](?:.*[a-z0-9])?$/.test(t));
const host = fc.oneof(
  fc.array(label, { minLength: 1, maxLength: 4 }).map((d) => d.join('.')),
  fc.ipV4(),
  fc.ipV6().map((h) => `[${h}]`),
);
const adres = fc.record({
  schema: fc.constantFrom('https', 'http'),
  host,
  poort: fc.option(fc.integer({ min: 1, max: 65535 }), { nil: null }),
  pad: fc.array(label, { maxLength: 3 }),
}).map(({ schema, host: h, poort, pad }) => `${schema}://${h}${poort === null ? '' : `:${poort}`}${pad.map((p) => `/${p}`).join('')}`)
  .filter((a) => !/^https?:\/\/(?:www\.)?morquel\.nl\/download/i.test(a));

const hex = fc.array(teken('0123456789abcdefABCDEF'), { minLength: 20, maxLength: 20 }).map((t) => t.join(''));
const controlegetal = fc.oneof(
  fc.constant(''),
  hex,
  hex.map((h) => h.match(/.{5}/g).join('-')),
);

const velden = fc.record({
  naam,
  adres,
  adresOpAfstand: fc.option(adres, { nil: '' }),
  code: fc.oneof(fc.integer({ min: 0, max: 999999 }), fc.integer({ min: 0, max: 999999 }).map((n) => String(n).padStart(6, '0'))),
  controlegetal,
  geldigMin: fc.integer({ min: 1, max: 60 }),
}).filter((v) => v.adresOpAfstand !== v.adres);

describe('parseKoppelbericht', () => {
  test('a message from koppelberichtTekst reads back as its fields', () => {
    fc.assert(fc.property(velden, fc.constantFrom('\n', '\r\n'), fc.constantFrom('', '\n\n', '  \n'), (v, regeleinde, rand) => {
      const tekst = rand + koppelberichtTekst(v).replace(/\n/g, regeleinde) + rand;
      const cg = v.controlegetal.replace(/-/g, '').toUpperCase();
      assert.deepEqual(parseKoppelbericht(tekst), {
        naam: v.naam,
        adres: v.adres,
        adresOpAfstand: v.adresOpAfstand,
        code: String(v.code).padStart(6, '0'),
        controlegetal: cg,
        ontbreekt: cg ? [] : ['controlegetal'],
        herkend: true,
      });
    }), fcOpties(1000));
  });

  test('never throws, and every field it gives is in the text in its own form', () => {
    const ruis = fc.oneof(
      fc.string({ unit: 'grapheme', maxLength: 400 }),
      fc.string({ unit: 'binary', maxLength: 400 }),
      // Pieces of real messages shuffled with noise.
      fc.array(fc.oneof(
        fc.constantFrom('Koppelcode:', 'Controlegetal:', 'Adres van de Dorv:', 'in het pand:', 'thuis', 'Koppel je apparaat aan Morquel (',
          ')', '\n', '\r\n', ' ', '-', DOWNLOAD_ADRES, 'https://', 'http://'),
        adres, hex, fc.integer({ min: 0, max: 999999 }).map(String), fc.string({ maxLength: 12 }),
      ), { maxLength: 30 }).map((d) => d.join('')),
    );
    fc.assert(fc.property(fc.oneof(ruis, fc.anything()), (invoer) => {
      const r = parseKoppelbericht(invoer);
      const tekst = typeof invoer === 'string' ? invoer.replace(/\r\n?/g, '\n') : null;
      for (const a of [r.adres, r.adresOpAfstand]) {
        if (!a) continue;
        assert.match(a, /^https?:\/\/[^\s/]+/i);
        assert.doesNotMatch(a, /^https?:\/\/(?:www\.)?morquel\.nl\/download(?:[/?#]|$)/i, 'de downloadpagina is geen Dorv');
        if (tekst !== null) assert.ok(tekst.includes(a), `${a} staat niet in de tekst`);
      }
      assert.match(r.code, /^(?:[0-9]{6})?$/);
      assert.match(r.controlegetal, /^(?:[0-9A-F]{20})?$/);
      const ontbreekt = [];
      if (!r.adres && !r.adresOpAfstand) ontbreekt.push('adres');
      if (!r.code) ontbreekt.push('code');
      if (!r.controlegetal) ontbreekt.push('controlegetal');
      assert.deepEqual(r.ontbreekt, ontbreekt);
      assert.equal(typeof r.naam, 'string');
      assert.ok(r.naam.length <= 80);
    }), fcOpties(2000));
  });
});
