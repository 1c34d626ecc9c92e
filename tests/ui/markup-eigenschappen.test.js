// Properties of the markup made from outside text (the report's Markdown, the
// chat's answer, anything escaped): no tag or attribute of the input survives
// into the markup, and every character of it is still there as text.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { maakPagina, ontleed } from './support/dom-fixture.js';
import { escapeHtml, mdToHtml } from '../../ui/ui.js';
import { parseVerslag, renderDocument } from '../../ui/components/report-document.js';
import { fcOpties } from './support/eigenschappen.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => pagina.sluit());

// What the HTML parser itself does to text: line ends become "\n"; a NUL
// becomes U+FFFD in an attribute value and is dropped from text.
const regels = (s) => s.replace(/\r\n?/g, '\n');
const alsAttribuut = (s) => regels(s).replace(/\0/g, '\uFFFD');
const alsGeparst = (s) => regels(s).replace(/\0/g, '');

// Text with markup in it, Markdown markers and the characters escaping is for.
const stuk = fc.oneof(
  fc.constantFrom('<script>alert(1)</script>', '<img src=x onerror="alert(1)">', '"><svg onload=alert(1)>', "' onmouseover='x",
    '<a href="javascript:alert(1)">', '</p></div><div class="sec">', '&amp;', '&lt;b&gt;', '<!--', ']]>', '**', '*', '- ', '## ',
    '### ', '# ', '[onduidelijk]', '\n', '\r\n', '\t', '\0', ' ', '`', '<', '>', '&', '"', "'"),
  fc.string({ maxLength: 8 }),
  fc.string({ unit: 'grapheme', maxLength: 8 }),
);
const tekst = fc.array(stuk, { maxLength: 40 }).map((d) => d.join(''));

const tel = (s, c) => s.split(c).length - 1;
const BIJZONDER = ['<', '>', '&', '"', "'"];

// Every element and attribute in the fragment, each checked against what the
// renderer itself may write.
function alleenToegestaan(fragment, elementen, attributen) {
  for (const e of fragment.querySelectorAll('*')) {
    assert.ok(elementen.has(e.localName), `element <${e.localName}> uit de invoer`);
    for (const a of e.attributes) assert.ok(attributen.has(a.name), `attribuut ${a.name} op <${e.localName}>`);
  }
}

describe('escapeHtml', () => {
  test('text and attribute values come back exactly, as one element', () => {
    fc.assert(fc.property(fc.oneof(tekst, fc.string({ unit: 'binary' })), (s) => {
      const e = escapeHtml(s);
      for (const markup of [`<div title="${e}">${e}</div>`, `<div title='${e}'>${e}</div>`]) {
        const f = ontleed(markup);
        assert.equal(f.childNodes.length, 1);
        const div = f.firstChild;
        assert.equal(div.localName, 'div');
        assert.deepEqual([...div.attributes].map((a) => a.name), ['title']);
        assert.equal(div.getAttribute('title'), alsAttribuut(s));
        assert.equal(div.childElementCount, 0);
        assert.equal(div.textContent, alsGeparst(s));
      }
    }), fcOpties(1000));
  });
});

describe('mdToHtml', () => {
  test('only its own elements and attributes, and every special character kept as text', () => {
    const annotaties = fc.dictionary(tekst, fc.array(tekst, { maxLength: 3 }), { maxKeys: 3 });
    fc.assert(fc.property(tekst, annotaties, (md, ann) => {
      const f = ontleed(mdToHtml(md, ann));
      alleenToegestaan(f, new Set(['div', 'h3', 'ul', 'li', 'p', 'strong', 'span']),
        new Set(['class', 'role', 'tabindex', 'data-refs']));
      for (const c of BIJZONDER) assert.equal(tel(f.textContent, c), tel(alsGeparst(md), c), `aantal ${c}`);
      for (const claim of f.querySelectorAll('[data-refs]')) {
        const refs = Object.values(ann).map((r) => alsAttribuut(r.join(',')));
        assert.ok(refs.includes(claim.getAttribute('data-refs')), 'data-refs komt uit de annotaties');
      }
    }), fcOpties(500));
  });
});

describe('the report document', () => {
  test('sections drawn from any Markdown hold only the document\'s own markup', () => {
    fc.assert(fc.property(tekst, fc.boolean(), (md, lezen) => {
      const onderdelen = parseVerslag(md);
      const host = document.createElement('div');
      renderDocument(host, { onderdelen, lezen, onToggle: () => {} });
      alleenToegestaan(host, new Set(['section', 'div', 'h3', 'h2', 'p', 'ul', 'li', 'strong', 'mark', 'span', 'button', 'svg', 'path',
        'circle', 'rect', 'line', 'polyline', 'polygon', 'g']),
      new Set(['class', 'id', 'data-id', 'role', 'tabindex', 'data-refs', 'title', 'type', 'aria-pressed', 'aria-label', 'aria-hidden',
        'viewBox', 'viewbox', 'fill', 'stroke', 'stroke-width', 'stroke-linecap', 'stroke-linejoin', 'd', 'cx', 'cy', 'r', 'x', 'y',
        'x1', 'y1', 'x2', 'y2', 'width', 'height', 'rx', 'points', 'focusable', 'xmlns']));
      const zichtbaar = [...host.querySelectorAll('section')].map((s) => s.textContent).join('');
      for (const c of BIJZONDER) {
        const inBron = onderdelen.reduce((n, o) => n + tel(o.titel, c) + o.regels.reduce((m, r) => m + tel(r.tekst, c), 0), 0);
        assert.equal(tel(zichtbaar, c), inBron, `aantal ${c}`);
      }
    }), fcOpties(300));
  });
});
