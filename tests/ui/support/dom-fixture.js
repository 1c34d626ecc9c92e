// A fresh jsdom page installed as the browser globals the interface reads
// (document, window, storage, location, navigator...). The modules read these
// when used, so each test can install its own page.
import { JSDOM } from 'jsdom';

const NAMEN = [
  'window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage',
  'HTMLElement', 'Element', 'Node', 'Event', 'KeyboardEvent', 'MouseEvent', 'FocusEvent',
  'CustomEvent', 'getComputedStyle', 'requestAnimationFrame', 'history',
];

export function maakPagina({ url = 'http://dorv.test/', html = '<!doctype html><html><body><div id="app"></div></body></html>' } = {}) {
  const dom = new JSDOM(html, { url, pretendToBeVisual: true });
  const oud = {};
  for (const n of NAMEN) {
    oud[n] = Object.getOwnPropertyDescriptor(globalThis, n);
    let waarde = dom.window[n];
    if (typeof waarde === 'function' && /^[a-z]/.test(n)) waarde = waarde.bind(dom.window);
    Object.defineProperty(globalThis, n, { value: waarde, configurable: true, writable: true });
  }
  return {
    dom,
    window: dom.window,
    document: dom.window.document,
    sluit() {
      for (const n of NAMEN) {
        if (oud[n]) Object.defineProperty(globalThis, n, oud[n]);
        else delete globalThis[n];
      }
      dom.window.close();
    },
  };
}

// Parses markup into a detached fragment of the current page for inspection.
export function ontleed(markup) {
  const t = globalThis.document.createElement('template');
  t.innerHTML = markup;
  return t.content;
}

export function toets(el, key, extra = {}) {
  const e = new globalThis.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra });
  el.dispatchEvent(e);
  return e;
}
