// Properties of the chat's NDJSON reader: however the answer's bytes are cut
// into chunks (inside a line, inside a character), and whether or not the body
// can be read as a stream, the reader sees the same lines and gives the same
// answer, the same texts while it streams and the same errors.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fc from 'fast-check';
import { maakPagina } from './support/dom-fixture.js';
import { stelVraag } from '../../ui/components/chat.js';
import { fcOpties } from './support/eigenschappen.js';

let pagina;
beforeEach(() => {
  pagina = maakPagina();
  localStorage.setItem('morquel.token', 'tok');
});
afterEach(() => { pagina.sluit(); delete globalThis.fetch; });

const enc = new TextEncoder();
const isObject = (t) => {
  try {
    const v = JSON.parse(t.trim());
    return v !== null && typeof v === 'object' && !Array.isArray(v);
  } catch { return false; }
};

const woorden = fc.string({ unit: 'grapheme', maxLength: 20 });
const regel = fc.oneof(
  woorden.map((delta) => ({ soort: 'delta', delta, tekst: JSON.stringify({ delta }) })),
  fc.record({ ok: fc.constant(true), answer: fc.option(woorden, { nil: undefined }) })
    .map((o) => ({ soort: 'slot', o, tekst: JSON.stringify(o) })),
  fc.record({ ok: fc.constant(false), error: fc.option(fc.oneof(woorden, fc.constant('  ')), { nil: undefined }) })
    .map((o) => ({ soort: 'slot', o, tekst: JSON.stringify(o) })),
  fc.constantFrom('', '   ', 'niet json', '[1,2]', '42', '"tekst"', 'null', '{', '{"delta":', '{"delta":7}', '{"andere":"sleutel"}')
    .map((tekst) => ({ soort: isObject(tekst) ? 'object' : 'ruis', tekst })),
  fc.string({ maxLength: 12 }).filter((t) => !t.includes('\n') && !isObject(t)).map((tekst) => ({ soort: 'ruis', tekst })),
);
const antwoord = fc.record({
  regels: fc.array(regel, { maxLength: 12 }),
  regeleinde: fc.constantFrom('\n', '\r\n'),
  slotZonderEinde: fc.boolean(),
  sneden: fc.array(fc.nat(), { maxLength: 8 }),
});

// What the reader must make of these lines.
function verwacht(regels) {
  let tekst = '';
  const tussen = [];
  let slot = null;
  for (const r of regels) {
    if (r.soort === 'delta') {
      tekst += r.delta;
      tussen.push(tekst);
    }
    if (r.soort === 'slot') slot = r.o;
  }
  let uitkomst;
  if (!slot) uitkomst = { fout: 'Het antwoord kwam niet volledig binnen — probeer het opnieuw.' };
  else if (slot.ok === false) uitkomst = { fout: typeof slot.error === 'string' && slot.error.trim() ? slot.error : 'Er kwam geen antwoord.' };
  else uitkomst = { antwoord: typeof slot.answer === 'string' ? slot.answer : tekst };
  return { uitkomst, tussen };
}

function stroom(bytes, sneden) {
  const plekken = [...new Set(sneden.map((n) => (bytes.length ? n % (bytes.length + 1) : 0)))].sort((a, b) => a - b);
  const stukken = [];
  let vorige = 0;
  for (const p of [...plekken, bytes.length]) { stukken.push(bytes.slice(vorige, p)); vorige = p; }
  return new Response(new ReadableStream({
    start(c) {
      for (const s of stukken) c.enqueue(s);
      c.close();
    },
  }), { status: 200 });
}

async function vraag(maakAntwoord) {
  globalThis.fetch = async () => maakAntwoord();
  const tussen = [];
  try {
    return { uitkomst: { antwoord: await stelVraag('12', 'Vraag', [], (t) => tussen.push(t)) }, tussen };
  } catch (e) {
    return { uitkomst: { fout: e.message }, tussen };
  }
}

describe('the chat stream', () => {
  test('any chunking, with or without a stream reader, reads as the lines say', async () => {
    await fc.assert(fc.asyncProperty(antwoord, async ({ regels, regeleinde, slotZonderEinde, sneden }) => {
      let tekst = regels.map((r) => r.tekst + regeleinde).join('');
      if (slotZonderEinde && tekst.endsWith(regeleinde)) tekst = tekst.slice(0, -regeleinde.length);
      const bytes = enc.encode(tekst);
      const model = verwacht(regels);
      assert.deepEqual(await vraag(() => stroom(bytes, sneden)), model, 'als stroom');
      const zonderLezer = await vraag(() => ({ status: 200, body: null, text: async () => tekst }));
      assert.deepEqual(zonderLezer.uitkomst, model.uitkomst, 'zonder lezer');
    }), fcOpties(400));
  });
});
