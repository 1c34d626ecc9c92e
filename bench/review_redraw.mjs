// Redraw after a check in Chromium: a report of 60 sections and a transcript of
// 5,000 lines, against the stand-in Dorv. Each check is timed from the click to
// the end of the next frame (the redraw, style and layout of the document
// included), and the figures are printed beside the aim of 50 ms as a ratio.
// BENCH_KLIKKEN sets the number of checks (default 60).
import { startBrowser } from '../tests/e2e/support/browser.js';
import { openApp, wachtOpRoute } from '../tests/e2e/support/app-page.js';
import { startStandIn } from '../tests/ui/support/dorv.js';

const DOEL_MS = 50;
const KLIKKEN = Number(process.env.BENCH_KLIKKEN || 60);

const secties = Array.from({ length: 60 }, (_, i) => `## Onderdeel ${i + 1}\n${Array.from({ length: 4 }, (_, j) => `- Regel ${j + 1} van onderdeel ${i + 1} met wat **tekst** erbij.`).join('\n')}\nEen alinea over onderdeel ${i + 1} met een afspraak.`);
const transcript = Array.from({ length: 5000 }, (_, i) => ({ id: i + 1, ts: `${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}`, speaker: i % 2 ? 'Cliënt' : 'Begeleider', text: `Zin ${i + 1} uit het gesprek, met wat woorden erbij.` }));
const annotations = Object.fromEntries(Array.from({ length: 60 }, (_, i) => [`Een alinea over onderdeel ${i + 1} met een afspraak.`, [i * 80 + 1, i * 80 + 2]]));

const sd = await startStandIn();
const browser = await startBrowser();
try {
  await sd.controle('PUT', '/web/gesprek/12', {
    id: 12, title: 'Lang gesprek', status: 'te_reviewen', report: secties.join('\n'), report_version: 1,
    transcript: true, transcript_lines: transcript, annotations, started_at: '2026-03-02T09:30:00Z', duration_sec: 5400,
  });
  const page = await openApp(browser, sd, { hash: '#/gesprek/12' });
  await wachtOpRoute(page, 'gesprek');
  await page.waitForSelector('.werk-voet');
  // The reference: a click on an element that does nothing, timed the same way,
  // is what one frame costs on this machine at this moment.
  const meet = (selector) => page.evaluate(async ({ n, sel }) => {
    const uit = [];
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    for (let i = 0; i < n; i += 1) {
      const knoppen = document.querySelectorAll(sel);
      const knop = knoppen[i % knoppen.length];
      await frame();
      const t0 = performance.now();
      knop.click();
      await frame();
      uit.push(performance.now() - t0);
    }
    return uit.sort((a, b) => a - b);
  }, { n: KLIKKEN, sel: selector });
  const stat = (l) => ({ med: l[Math.floor(l.length / 2)], p95: l[Math.min(l.length - 1, Math.floor(l.length * 0.95))] });
  const niets = stat(await meet('.datum-etiket'));
  const check = stat(await meet('.check-knop'));
  console.log(`redraw after a check (60 sections, 5000 transcript lines, ${KLIKKEN} checks), Chromium:`);
  console.log(`  check            median ${check.med.toFixed(1)} ms   p95 ${check.p95.toFixed(1)} ms`);
  console.log(`  empty frame      median ${niets.med.toFixed(1)} ms   p95 ${niets.p95.toFixed(1)} ms   (reference: a click that does nothing)`);
  console.log(`  check/reference  median ${(check.med / niets.med).toFixed(2)}   p95 ${(check.p95 / niets.p95).toFixed(2)}`);
  console.log(`  check/aim ${DOEL_MS} ms  median ${(check.med / DOEL_MS).toFixed(2)}   p95 ${(check.p95 / DOEL_MS).toFixed(2)}`);
  await page.close();
} finally {
  await browser.sluit();
  await sd.stop();
}
