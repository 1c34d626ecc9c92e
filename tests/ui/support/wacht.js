// Waiting for what the page under test does next (a reload, a button that is
// enabled again). The limit only turns a hang into a clear failure; no test
// relies on anything happening sooner, so a busy machine fails nothing.
// setImmediate keeps it working in tests that mock setTimeout.
export async function wachtTot(klaar, { grensMs = 30000 } = {}) {
  const tot = performance.now() + grensMs;
  while (!klaar()) {
    if (performance.now() > tot) throw new Error(`wachtTot: na ${grensMs} ms nog niet zo ver`);
    await new Promise((r) => setImmediate(r));
  }
}
