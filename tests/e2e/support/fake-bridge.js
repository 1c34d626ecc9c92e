// A scriptable stand-in for the app's webview bridge, `window.__MORQUEL__`
// with invoke(cmd, args) -> Promise and listen(event, handler) -> Promise of
// an unlisten function. Self-contained so that it can be serialised into a
// browser init script as well as called in node tests.
//
// An answer is a value spec: {waarde: x} resolves x, {fout: 'tekst'} rejects
// with that text, {reeks: [spec, ...]} takes the next spec per call (the last
// one repeats), {hang: true} never settles, {vertraagMs: n, ...} waits first,
// {tot: 'cmd', eerst: spec, daarna: spec} answers `eerst` until `cmd` has been
// called (a recorder that records until it is stopped).
// In node an answer may also be a function (args) -> value or promise.
export function installeerNepBrug(win, opties = {}) {
  const journaal = [];
  const luisteraars = new Map();
  const standaard = {
    is_paired: { waarde: true },
    proxy_base: { waarde: null },
    toggle_shortcut: { waarde: 'CmdOrCtrl+Shift+R' },
    app_versie: { waarde: '1.2.4' },
    notify_native: { waarde: null },
    unpair: { waarde: null },
    list_pending: { waarde: [] },
    recording_status: { waarde: { active: false } },
  };
  // Answers changed with zet() survive a reload of the page (sessionStorage),
  // as the native side's state survives a reload of the webview.
  let bewaard = {};
  try { bewaard = JSON.parse(win.sessionStorage.getItem('__nepBrug') || '{}'); } catch { bewaard = {}; }
  const antwoorden = Object.assign({}, standaard, opties.antwoorden || {}, bewaard);
  const tellers = {};

  function beantwoord(spec, args, cmd) {
    if (typeof spec === 'function') return Promise.resolve().then(() => spec(args));
    if (!spec || typeof spec !== 'object') return Promise.reject(`onbekend commando ${cmd}`);
    if (spec.tot) {
      return beantwoord(journaal.some((j) => j.cmd === spec.tot) ? spec.daarna : spec.eerst, args, cmd);
    }
    if (spec.reeks) {
      const i = tellers[cmd] = (tellers[cmd] ?? -1) + 1;
      return beantwoord(spec.reeks[Math.min(i, spec.reeks.length - 1)], args, cmd);
    }
    const verder = () => {
      if (spec.hang) return new Promise(() => {});
      if ('fout' in spec) return Promise.reject(spec.fout);
      return Promise.resolve(spec.waarde);
    };
    if (spec.vertraagMs) return new Promise((r) => setTimeout(r, spec.vertraagMs)).then(verder);
    return verder();
  }

  win.__MORQUEL__ = {
    invoke(cmd, args) {
      journaal.push({ cmd, args: args === undefined ? null : JSON.parse(JSON.stringify(args)) });
      return beantwoord(antwoorden[cmd], args, cmd);
    },
    listen(event, handler) {
      if (!luisteraars.has(event)) luisteraars.set(event, new Set());
      luisteraars.get(event).add(handler);
      return Promise.resolve(() => luisteraars.get(event).delete(handler));
    },
  };
  win.__nepBrug = {
    journaal,
    zet(cmd, spec) {
      antwoorden[cmd] = spec;
      delete tellers[cmd];
      if (typeof spec !== 'function') {
        bewaard[cmd] = spec;
        try { win.sessionStorage.setItem('__nepBrug', JSON.stringify(bewaard)); } catch { /* no storage */ }
      }
    },
    emit(event, payload) {
      const set = luisteraars.get(event);
      if (!set) return 0;
      for (const h of [...set]) h({ event, payload });
      return set.size;
    },
    aantalLuisteraars(event) { return luisteraars.get(event)?.size ?? 0; },
    aanroepen(cmd) { return journaal.filter((j) => j.cmd === cmd); },
  };
  return win.__nepBrug;
}

// The init script text for Playwright: page.addInitScript({ content: nepBrugScript({...}) }).
export function nepBrugScript(opties = {}) {
  return `(${installeerNepBrug.toString().replace(/^export /, '')})(window, ${JSON.stringify(opties)});`;
}
