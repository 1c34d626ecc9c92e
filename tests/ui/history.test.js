process.env.TZ = 'Europe/Amsterdam';

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { zoekParams, zoekTerm, markeer, resultaatTekst } from '../../ui/screens/history.js';

const woensdag = new Date(2026, 11, 16, 10, 0);

test('zoekParams: order, only set values, limit always 50', () => {
  const a250 = 'a'.repeat(250);
  const gevallen = [
    ['nothing set', {}, 'limit=50'],
    ['all set, in order', { q: ' intake ', ctype: 'mdo', status: 'te_reviewen', periode: 'week', beforeId: 120 },
      'q=intake&ctype=mdo&status=te_reviewen&van=2026-12-14&tot=2026-12-16&before_id=120&limit=50'],
    ['a term of 250 characters is cut to 200', { q: a250 }, `q=${'a'.repeat(200)}&limit=50`],
    ['trimmed again after the cut', { q: `${'a'.repeat(199)} bbb` }, `q=${'a'.repeat(199)}&limit=50`],
    ['white space only is no term', { q: '   ' }, 'limit=50'],
    ['the term is encoded', { q: 'a&b=c ë' }, 'q=a%26b%3Dc%20%C3%AB&limit=50'],
    ['period alles sends no dates', { periode: 'alles' }, 'limit=50'],
    ['before_id 0 is sent', { beforeId: 0 }, 'before_id=0&limit=50'],
    ['before_id as decimal text', { beforeId: '77' }, 'before_id=77&limit=50'],
    ['a negative before_id is not sent', { beforeId: -1 }, 'limit=50'],
    ['a fraction is not sent', { beforeId: 1.5 }, 'limit=50'],
    ['text that is no number is not sent', { beforeId: '12abc' }, 'limit=50'],
    ['a path is not sent', { beforeId: '1&limit=500' }, 'limit=50'],
    ['null is not sent', { beforeId: null }, 'limit=50'],
  ];
  for (const [naam, invoer, verwacht] of gevallen) assert.equal(zoekParams(invoer, woensdag), verwacht, naam);
});

test('the cut of the term never splits a character', () => {
  const emoji = '😀';
  const gevallen = [
    // 199 letters and an emoji: 201 code units, 200 code points, kept whole.
    ['an emoji as the 200th character stays', 'a'.repeat(199) + emoji + 'zzz', 'a'.repeat(199) + emoji],
    ['an emoji as the 201st character goes', 'a'.repeat(200) + emoji, 'a'.repeat(200)],
    ['emoji only', emoji.repeat(250), emoji.repeat(200)],
    ['a lone surrogate becomes a replacement character', `ab\uD83Dcd`, 'ab\uFFFDcd'],
  ];
  for (const [naam, invoer, verwacht] of gevallen) {
    assert.equal(zoekTerm(invoer), verwacht, naam);
    assert.doesNotThrow(() => zoekParams({ q: invoer }, woensdag), naam, naam);
    assert.doesNotThrow(() => markeer('tekst', invoer), naam, naam);
  }
  const q = decodeURIComponent(zoekParams({ q: 'a'.repeat(199) + emoji }, woensdag).split('&')[0].slice(2));
  assert.equal(Array.from(q).length, 200);
});

test('markeer highlights folded terms and escapes every segment', () => {
  const gevallen = [
    ['zoe marks Zoë and zoe', 'Zoë en zoe', 'zoe', '<mark>Zoë</mark> en <mark>zoe</mark>'],
    ['accents in the term fold too', 'Zoe belt', 'ZOË', '<mark>Zoe</mark> belt'],
    ['a decomposed source is composed first', 'Zoe\u0308 belt', 'zoe', '<mark>Zoë</mark> belt'],
    ['amp never lands inside an entity', 'Tom & Jerry', 'amp', 'Tom &amp; Jerry'],
    ['lt never lands inside an entity', 'a < b', 'lt', 'a &lt; b'],
    ['markup in the text stays text', '<b>intake</b>', 'intake', '&lt;b&gt;<mark>intake</mark>&lt;/b&gt;'],
    ['markup in the term brings none', 'script en meer', '<script>', '<mark>script</mark> en meer'],
    ['parts shorter than 2 are left out', 'a b c', 'a b', 'a b c'],
    ['no parts: the escaped text', 'x & y', '!!', 'x &amp; y'],
    ['the longest part first', 'intakegesprek', 'intake intakegesprek', '<mark>intakegesprek</mark>'],
    ['overlapping parts: the first match wins', 'abcdef', 'abcd cdef', '<mark>abcd</mark>ef'],
    ['every occurrence', 'plan, Plan, PLAN', 'plan', '<mark>plan</mark>, <mark>Plan</mark>, <mark>PLAN</mark>'],
    ['an emoji beside a match', '😀zoe😀', 'zoe', '😀<mark>zoe</mark>😀'],
    ['an emoji in the term splits it', 'de zorg', 'de😀zorg', '<mark>de</mark> <mark>zorg</mark>'],
    ['regex characters in the text', 'kosten (2x) $5', 'kosten 2x', '<mark>kosten</mark> (<mark>2x</mark>) $5'],
    ['quotes are escaped', 'zeg "ja"', 'ja', 'zeg &quot;<mark>ja</mark>&quot;'],
    ['empty text', '', 'zoe', ''],
    ['null text', null, 'zoe', ''],
  ];
  for (const [naam, tekst, q, verwacht] of gevallen) assert.equal(markeer(tekst, q), verwacht, naam);
  // Only the first 200 characters of the term count.
  assert.equal(markeer('xx yy', `${'x'.repeat(199)} yy`), 'xx yy', 'a part beyond the cut');
});

test('resultaatTekst', () => {
  const gevallen = [
    [0, '', false, 'Nog geen gesprekken'],
    [0, '  ', false, 'Nog geen gesprekken'],
    [0, 'zoe', false, 'Geen gesprekken gevonden'],
    [0, '', true, 'Geen gesprekken gevonden'],
    [1, '', false, '1 resultaat'],
    [2, 'x', false, '2 resultaten'],
    [1234, '', false, '1.234 resultaten'],
    [1234567, '', true, '1.234.567 resultaten'],
  ];
  for (const [total, q, gefilterd, verwacht] of gevallen) assert.equal(resultaatTekst(total, q, gefilterd), verwacht, `${total} ${q} ${gefilterd}`);
});
