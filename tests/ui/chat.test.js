// The chat's NDJSON reader, fed by answers cut into chunks at awkward places,
// and the panel's handling of an answer that is aborted when it leaves the page.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { stelVraag, chatPaneel, MAX_HISTORIE } from '../../ui/components/chat.js';

let pagina;
let verzoeken;

const enc = new TextEncoder();

// A response whose body arrives as the given byte chunks; `open` keeps the
// stream open after them (until the request's signal aborts it).
function stroomAntwoord(stukken, { status = 200, open = false, signal } = {}) {
  const body = new ReadableStream({
    start(c) {
      for (const s of stukken) c.enqueue(typeof s === 'string' ? enc.encode(s) : s);
      if (!open) c.close();
      signal?.addEventListener('abort', () => c.error(new DOMException('The operation was aborted.', 'AbortError')));
    },
  });
  return new Response(body, { status, headers: { 'content-type': 'application/x-ndjson' } });
}

function nepFetch(maak) {
  globalThis.fetch = async (url, init) => {
    verzoeken.push({ url, init });
    return maak(init);
  };
}

// Cuts bytes at the given offsets.
function snij(bytes, ...bij) {
  const uit = [];
  let vorige = 0;
  for (const b of [...bij, bytes.length]) { uit.push(bytes.slice(vorige, b)); vorige = b; }
  return uit;
}

beforeEach(() => {
  pagina = maakPagina();
  localStorage.setItem('morquel.token', 'tok');
  verzoeken = [];
});
afterEach(() => { pagina.sluit(); delete globalThis.fetch; });

describe('reading the answer stream', () => {
  const tekst = '{"delta":"Het gesprek ging over "}\n{"delta":"één afspraak"}\n{"ok":true,"answer":"Het gesprek ging over één afspraak."}\n';
  const bytes = enc.encode(tekst);
  const e = bytes.indexOf(0xc3); // the first byte of "é"

  test('chunkings of one answer', async () => {
    const gevallen = [
      ['one chunk', [bytes]],
      ['a multi-byte character split', snij(bytes, e + 1)],
      ['a JSON line split mid-object', snij(bytes, 10, 40)],
      ['byte by byte', Array.from(bytes, (b) => Uint8Array.of(b))],
    ];
    for (const [naam, stukken] of gevallen) {
      nepFetch(() => stroomAntwoord(stukken));
      const tussen = [];
      const antwoord = await stelVraag('12', 'Waarover?', [], (t) => tussen.push(t));
      assert.equal(antwoord, 'Het gesprek ging over één afspraak.', naam);
      assert.deepEqual(tussen, ['Het gesprek ging over ', 'Het gesprek ging over één afspraak'], naam);
    }
  });

  test('endings of a stream', async () => {
    const gevallen = [
      // name, body chunks, expected answer or error
      ['last line without LF', ['{"delta":"ja"}\n{"ok":true,"answer":"Ja."}'], 'Ja.'],
      ['final object without answer gives the streamed text', ['{"delta":"a"}\n\n{"delta":"b"}\nniet json\n{"ok":true}\n'], 'ab'],
      ['no final object', ['{"delta":"Het gesprek"}\n'], /niet volledig binnen/],
      ['refused by the model', ['{"ok":false,"error":"Te veel vragen tegelijk."}\n'], /Te veel vragen tegelijk\.$/],
      ['refused without a reason', ['{"ok":false}\n'], /Er kwam geen antwoord\.$/],
      ['an empty stream', [], /niet volledig binnen/],
    ];
    for (const [naam, stukken, verwacht] of gevallen) {
      nepFetch(() => stroomAntwoord(stukken));
      const p = stelVraag('12', 'Vraag', [], () => {});
      if (typeof verwacht === 'string') assert.equal(await p, verwacht, naam);
      else await assert.rejects(p, verwacht, naam);
    }
  });

  // Found by the property test: without a stream reader the whole body was
  // read as one JSON text, so every answer of more than one line failed.
  test('a body without a stream reader is read line by line too', async () => {
    nepFetch(() => ({ status: 200, body: null, text: async () => '{"delta":"a"}\n{"delta":"b"}\n{"ok":true}\n' }));
    const tussen = [];
    assert.equal(await stelVraag('12', 'v', [], (t) => tussen.push(t)), 'ab');
    assert.deepEqual(tussen, ['a', 'ab']);
    nepFetch(() => ({ status: 200, body: null, text: async () => '{"ok":false,"error":"Bezet."}\n{"delta":"x"}' }));
    await assert.rejects(stelVraag('12', 'v', [], () => {}), /Bezet\.$/);
  });

  test('request and failed statuses', async () => {
    nepFetch(() => stroomAntwoord(['{"ok":true,"answer":"x"}']));
    const historie = [{ role: 'user', text: 'a' }, { role: 'assistant', text: 'b' }];
    await stelVraag('12', 'Vraag', historie, () => {});
    const { url, init } = verzoeken[0];
    assert.equal(url, 'http://dorv.test/api/v1/conversations/12/chat?stream=1');
    assert.equal(init.headers.Authorization, 'Bearer tok');
    assert.equal(init.headers['X-Morquel-Versie'], 'web-1.4');
    assert.deepEqual(JSON.parse(init.body), { question: 'Vraag', history: historie });

    const gevallen = [
      ['401 does not sign out', 401, { detail: 'nee' }, /Koppel dit apparaat opnieuw/],
      ['detail of the Dorv', 429, { detail: 'Er loopt al een vraag.' }, /Er loopt al een vraag\.$/],
      ['status without detail', 500, null, /De Dorv gaf status 500\.$/],
    ];
    for (const [naam, status, body, verwacht] of gevallen) {
      nepFetch(() => new Response(body ? JSON.stringify(body) : 'stuk', { status }));
      await assert.rejects(stelVraag('12', 'v', [], () => {}), verwacht, naam);
      assert.equal(localStorage.getItem('morquel.token'), 'tok', naam);
    }
  });

  test('abort ends the read', async () => {
    const ctrl = new AbortController();
    nepFetch((init) => stroomAntwoord(['{"delta":"half"}\n'], { open: true, signal: init.signal }));
    const tussen = [];
    const p = stelVraag('12', 'v', [], (t) => { tussen.push(t); ctrl.abort(); }, ctrl.signal);
    await assert.rejects(p, (e) => e.name === 'AbortError');
    assert.deepEqual(tussen, ['half']);
  });
});

describe('the panel', () => {
  test('closing the panel aborts a running answer at once', async () => {
    let signaal;
    nepFetch((init) => { signaal = init.signal; return stroomAntwoord(['{"delta":"Even"}\n'], { open: true, signal: init.signal }); });
    const paneel = chatPaneel({ cid: '12' });
    document.body.append(paneel);
    paneel.querySelector('input').value = 'Wat is afgesproken?';
    paneel.querySelector('form').dispatchEvent(new window.Event('submit', { cancelable: true }));
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(paneel.querySelector('.chat-berichten').getAttribute('aria-busy'), 'true');
    paneel.remove();
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(signaal.aborted, true);
    const bel = paneel.querySelector('.bericht.antwoord');
    assert.match(bel.textContent, /Het antwoord is afgebroken\./);
    assert.equal(paneel.querySelector('button[type="submit"]').disabled, false);
  });

  test('history: only answered questions, at most the last six entries', async () => {
    let n = 0;
    nepFetch(() => {
      n += 1;
      return n === 2 ? new Response('{"detail":"mis"}', { status: 500 }) : stroomAntwoord([`{"ok":true,"answer":"antwoord ${n}"}\n`]);
    });
    const paneel = chatPaneel({ cid: '12' });
    document.body.append(paneel);
    for (let i = 1; i <= 5; i += 1) {
      paneel.querySelector('input').value = `vraag ${i}`;
      paneel.querySelector('form').dispatchEvent(new window.Event('submit', { cancelable: true }));
      await new Promise((r) => setTimeout(r, 20));
    }
    const laatste = JSON.parse(verzoeken.at(-1).init.body).history;
    assert.equal(laatste.length, MAX_HISTORIE);
    assert.deepEqual(laatste.map((h) => h.text), ['vraag 1', 'antwoord 1', 'vraag 3', 'antwoord 3', 'vraag 4', 'antwoord 4']);
    assert.match(paneel.querySelectorAll('.bericht.antwoord')[1].textContent, /mis/);
  });
});
