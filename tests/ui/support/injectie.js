// Payloads that would become markup if any text were inserted unescaped, and
// the check that none did.
import assert from 'node:assert/strict';

export const LADINGEN = [
  '<img src=x onerror=alert(1)>',
  '"><img src=x onerror=alert(1)>',
  "' onmouseover='alert(1)",
  '</textarea><img src=x onerror=alert(1)>',
  '<svg onload=alert(1)>',
];

export function geenInjectie(naam) {
  const alles = [...document.querySelectorAll('*')];
  const vreemd = alles.filter((e) => ['img', 'script'].includes(e.localName) || (e.localName === 'svg' && !e.classList.contains('icon')));
  assert.deepEqual(vreemd.map((e) => e.outerHTML), [], `${naam}: no injected element`);
  const attrs = alles.flatMap((e) => e.getAttributeNames().filter((a) => /^on/i.test(a)).map((a) => `${e.localName}[${a}]`));
  assert.deepEqual(attrs, [], `${naam}: no injected attribute`);
}
