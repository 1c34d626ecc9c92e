import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina, ontleed } from './support/dom-fixture.js';
import { el, els, $, $$, kopieerTekst } from '../../ui/components/dom.js';
import { mdToHtml } from '../../ui/ui.js';
import { icon, ICONS } from '../../ui/icons.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => pagina.sluit());

test('el, els, $ and $$', () => {
  const twee = '  \n <p class="a">een</p><p class="b">twee</p>  \n';
  assert.equal(el(twee).className, 'a');
  assert.deepEqual(els(twee).map((e) => e.className), ['a', 'b']);
  assert.equal(el('   '), null);
  assert.equal(el('alleen tekst'), null);
  document.body.append(...els('<i class="x">1</i><i class="x">2</i>'));
  assert.equal($('.x').textContent, '1');
  assert.ok(Array.isArray($$('.x')));
  assert.equal($$('.x').length, 2);
  assert.equal($('.x', el('<div><i class="x">binnen</i></div>')).textContent, 'binnen');
});

test('kopieerTekst never rejects', async () => {
  const gevallen = [
    ['geen klembord', undefined, false],
    ['weigert', { writeText: () => Promise.reject(new Error('nee')) }, false],
    ['gooit', { writeText: () => { throw new Error('nee'); } }, false],
    ['lukt', { writeText: () => Promise.resolve() }, true],
  ];
  for (const [naam, klembord, verwacht] of gevallen) {
    Object.defineProperty(globalThis, 'navigator', { value: { clipboard: klembord }, configurable: true });
    assert.equal(await kopieerTekst('hallo'), verwacht, naam);
  }
});

test('mdToHtml builds sections, lists, paragraphs and strong text', () => {
  const frag = ontleed(mdToHtml('## Kern\n- een **sterk** woord\n* tweede\n\nlos\n# geen kop\n#### ook geen\n### Volgende\ntekst'));
  const secties = [...frag.children].filter((e) => e.matches('.sec'));
  assert.equal(secties.length, 2);
  assert.equal(secties[0].querySelector('.sec-head > h3.grow').textContent, 'Kern');
  const items = secties[0].querySelectorAll('ul > li');
  assert.equal(items.length, 2);
  assert.equal(items[0].querySelector('strong').textContent, 'sterk');
  assert.deepEqual([...secties[0].querySelectorAll(':scope > p')].map((p) => p.textContent), ['los', '# geen kop', '#### ook geen']);
  assert.equal(secties[1].querySelector('h3').textContent, 'Volgende');
  assert.equal(secties[1].querySelector('p').textContent, 'tekst');
  assert.equal(frag.querySelectorAll('ul').length, 1, 'the blank line closed the list, no second list');
});

test('mdToHtml: no strong text in headings, lists close on blank lines', () => {
  const frag = ontleed(mdToHtml('## **Kop**\n- a\n\n- b'));
  assert.equal(frag.querySelector('h3 strong'), null);
  assert.equal(frag.querySelector('h3').textContent, '**Kop**');
  assert.equal(frag.querySelectorAll('ul').length, 2);
});

test('mdToHtml marks claims by the normalised line', () => {
  const annotaties = {
    '  cliënt   is **tevreden** ': ['s1', 's2'],
    'geen bronnen': [],
    'een punt': ['b"3'],
  };
  const frag = ontleed(mdToHtml('Cliënt is **Tevreden**\n- Een   punt\ngeen bronnen', annotaties));
  const claims = frag.querySelectorAll('.claim');
  assert.equal(claims.length, 2);
  assert.equal(claims[0].getAttribute('data-refs'), 's1,s2');
  assert.equal(claims[0].getAttribute('role'), 'button');
  assert.equal(claims[0].getAttribute('tabindex'), '0');
  assert.equal(claims[0].querySelector('strong').textContent, 'Tevreden');
  assert.equal(claims[1].closest('li') !== null, true);
  assert.equal(claims[1].getAttribute('data-refs'), 'b"3');
  assert.equal(frag.querySelectorAll('p')[1].querySelector('.claim'), null);
  // A Map of annotations works the same way.
  assert.equal(ontleed(mdToHtml('x', new Map([['X', ['r']]]))).querySelectorAll('.claim').length, 1);
});

test('icon markup', () => {
  assert.equal(Object.keys(ICONS).length, 56);
  for (const naam of Object.keys(ICONS)) {
    const svg = ontleed(icon(naam)).firstElementChild;
    assert.equal(svg.tagName.toLowerCase(), 'svg', naam);
    assert.ok(svg.children.length > 0, `${naam} has shapes`);
    assert.equal(svg.getAttribute('viewBox'), '0 0 20 20');
    assert.equal(svg.getAttribute('aria-hidden'), 'true');
    assert.equal(svg.getAttribute('fill'), 'none');
    assert.equal(svg.getAttribute('stroke-width'), '1.75');
  }
  const gevallen = [
    ['onbekend', '', 'icon', 0],
    ['toString', '', 'icon', 0],
    ['check', 'groot  rood', 'icon groot  rood', 1],
    ['check', '"><script>x</script>', 'icon scriptxscript', 1],
    ['check', "a' onload='b", 'icon a onloadb', 1],
  ];
  for (const [naam, extra, klasse, vormen] of gevallen) {
    const frag = ontleed(icon(naam, extra));
    assert.equal(frag.children.length, 1, `${naam} ${extra}`);
    const svg = frag.firstElementChild;
    assert.equal(svg.getAttribute('class'), klasse, naam);
    assert.equal(svg.children.length, vormen, naam);
    assert.equal(svg.getAttributeNames().includes('onload'), false, naam);
  }
  assert.equal(ontleed(icon('pauze')).querySelector('[stroke-width="2.4"]') !== null, true);
});
