'use strict';
// One conversation as the review screens see it: the record, the review draft
// with its revision check, approval, exports, versions, notes,
// reprocessing and the streamed chat.
//
//   control PUT  /web/gesprek/:id   the record; `sectie_ids` (not served) are the
//                                  section ids the approval checks
//   control GET  /web/gesprek/:id/draft   the stored review draft
//   control PUT  /web/chat          { deltas: [...], answer, everyMs, hold, holdFor (a question),
//                                    gateAfter (deltas sent before the rest waits for the door) }
//   control POST /web/chat/door     opens the door for every stream, now and later
//   control GET  /web/chat          { opened, closed, open } of chat streams
//   control PUT  /web/export        { pdfName } (sent percent-encoded), { markdownName }
const { HttpError } = require('../core');

// Section ids as the screens make them from the headings: the normalised text,
// every run of other characters than a-z, 0-9 and à-ÿ a "-", and "-2", "-3"
// for a heading seen before.
function sectieId(kop, gezien) {
  const basis = String(kop).replace(/\s+/g, ' ').trim().toLowerCase()
    .replace(/[^a-z0-9à-ÿ]+/g, '-').replace(/^-/, '').replace(/-$/, '') || 'onderdeel';
  const n = (gezien.get(basis) ?? 0) + 1;
  gezien.set(basis, n);
  return n === 1 ? basis : `${basis}-${n}`;
}

// The report as approved with a review draft: each section the draft gives a
// corrected text for carries that text under its own heading (of sections
// with the same id, the last); the rest stays as the report has it.
function metCorrecties(report, draft) {
  const blokken = [];
  const gezien = new Map();
  let huidig = null;
  for (const regel of String(report ?? '').split('\n')) {
    const kop = /^(#{1,3})\s+(.*)$/.exec(regel.endsWith('\r') ? regel.slice(0, -1) : regel);
    if (kop) {
      // A level-1 heading before any section is the document's title, no section.
      const titel = kop[1] === '#' && !blokken.some((b) => b.id);
      blokken.push(huidig = { id: titel ? null : sectieId(kop[2].trim(), gezien), kop: regel, regels: [] });
      continue;
    }
    if (!huidig) blokken.push(huidig = { id: null, kop: null, regels: [] });
    // Text before the first section heading is the section "Samenvatting".
    if (huidig.id === null && regel.trim()) blokken.push(huidig = { id: sectieId('Samenvatting', gezien), kop: null, regels: [] });
    huidig.regels.push(regel);
  }
  const laatste = new Map();
  blokken.forEach((b, i) => { if (b.id) laatste.set(b.id, i); });
  const secties = draft?.sections && typeof draft.sections === 'object' ? draft.sections : {};
  for (const [id, i] of laatste) {
    const tekst = secties[id]?.text;
    if (typeof tekst !== 'string') continue;
    const b = blokken[i];
    let leeg = 0;
    while (leeg < b.regels.length && !b.regels[b.regels.length - 1 - leeg].trim()) leeg += 1;
    b.regels = [...tekst.split('\n'), ...b.regels.slice(b.regels.length - leeg)];
  }
  return blokken.flatMap((b) => (b.kop === null ? b.regels : [b.kop, ...b.regels])).join('\n');
}

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.webGesprek = new Map();
    state.webDrafts = new Map();
    state.webChat = { deltas: ['Er is ', 'afgesproken ', 'dat Jan belt.'], answer: 'Er is afgesproken dat **Jan** belt.', everyMs: 20, hold: false };
    state.webChatStats = { opened: 0, closed: 0, open: 0 };
    state.webChatDoor = { open: false, waiting: [] };
    state.webExport = { pdfName: 'Verslag intake – Jan & Piet.pdf', markdownName: 'verslag-intake' };
  });

  const record = (ctx) => {
    const g = ctx.dorv.state.webGesprek.get(ctx.params.id);
    if (!g) throw new HttpError(404, 'Gesprek niet gevonden', 'gesprek_onbekend');
    return g;
  };
  const draftVan = (ctx, g) => ctx.dorv.state.webDrafts.get(ctx.params.id)
    ?? { base_report_version: g.report_version, revision: 0, title: null, sections: {}, updated_at: null };

  dorv.route('GET', '/api/v1/conversations/:id', (req, res, ctx) => {
    const { sectie_ids: _verborgen, ...g } = record(ctx);
    dorv.sendJson(res, 200, g);
  });

  dorv.route('GET', '/api/v1/conversations/:id/review-draft', (req, res, ctx) => {
    const g = record(ctx);
    dorv.sendJson(res, 200, { ...draftVan(ctx, g), latest_report_version: g.report_version });
  });

  dorv.route('PUT', '/api/v1/conversations/:id/review-draft', (req, res, ctx) => {
    const g = record(ctx);
    const body = ctx.json();
    const huidig = draftVan(ctx, g);
    if (g.status !== 'te_reviewen') return dorv.sendError(res, 409, 'Dit gesprek is niet meer te bewerken.', 'status');
    if (body.base_report_version !== g.report_version) {
      return dorv.sendJson(res, 409, { detail: 'Er is een nieuwe versie.', code: 'nieuw_concept', latest_report_version: g.report_version });
    }
    if (body.expected_revision !== huidig.revision) {
      return dorv.sendJson(res, 409, { detail: 'Intussen bewerkt.', code: 'revisie', draft: huidig });
    }
    const nieuw = {
      base_report_version: g.report_version,
      revision: huidig.revision + 1,
      title: body.title ?? null,
      sections: body.sections ?? {},
      updated_at: new Date().toISOString(),
    };
    ctx.dorv.state.webDrafts.set(ctx.params.id, nieuw);
    dorv.sendJson(res, 200, { revision: nieuw.revision, updated_at: nieuw.updated_at, base_report_version: nieuw.base_report_version });
  });

  dorv.route('POST', '/api/v1/conversations/:id/approve', (req, res, ctx) => {
    const g = record(ctx);
    const body = ctx.json();
    const d = draftVan(ctx, g);
    if (g.status === 'goedgekeurd') return dorv.sendError(res, 409, 'Al goedgekeurd.', 'al_goedgekeurd');
    if (body.base_report_version !== g.report_version) return dorv.sendError(res, 409, 'Nieuwe versie.', 'nieuw_concept');
    if (body.expected_revision !== d.revision) return dorv.sendError(res, 409, 'Intussen bewerkt.', 'revisie');
    const ontbrekend = (g.sectie_ids ?? []).filter((id) => d.sections?.[id]?.checked !== true);
    if (ontbrekend.length) {
      return dorv.sendJson(res, 409, { detail: 'Niet alles nagekeken.', code: 'niet_alles_nagekeken', ontbrekend });
    }
    const nu = new Date().toISOString();
    g.status = 'goedgekeurd';
    if (d.title) g.title = d.title;
    if (g.policy?.audio_retention === 'on_approval' && !g.audio_deleted_at) g.audio_deleted_at = nu;
    // What is approved is the reviewed draft revision asked for, not the report as first drafted.
    g.approved = { reviewer_name: 'Anna de Vries', approved_at: nu, report_version: g.report_version, markdown: metCorrecties(g.report, d), audio_deleted_at: g.audio_deleted_at ?? null };
    const rij = (ctx.dorv.state.webGesprekken || []).find((r) => String(r.id) === String(ctx.params.id));
    if (rij) {
      rij.status = 'goedgekeurd';
      if (d.title) rij.title = d.title;
    }
    dorv.sendJson(res, 200, { approved: g.approved });
  });

  dorv.route('POST', '/api/v1/conversations/:id/export', (req, res, ctx) => {
    const g = record(ctx);
    const body = ctx.json();
    const e = ctx.dorv.state.webExport;
    if (body.format === 'markdown') return dorv.sendJson(res, 200, { markdown: g.approved?.markdown ?? g.report, filename: e.markdownName });
    const bytes = Buffer.from(`%PDF-1.4 stand-in ${body.format} ${g.id}\n`);
    res.writeHead(200, {
      'content-type': body.format === 'pdf' ? 'application/pdf' : 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
      'content-length': bytes.length,
      'x-morquel-bestandsnaam': encodeURIComponent(e.pdfName),
      'access-control-expose-headers': 'X-Morquel-Bestandsnaam',
      ...(req.headers.origin ? { 'access-control-allow-origin': req.headers.origin } : {}),
    });
    res.end(bytes);
  });

  dorv.route('GET', '/api/v1/conversations/:id/reports', (req, res, ctx) => {
    const g = record(ctx);
    dorv.sendJson(res, 200, [{ version: g.report_version, created_at: g.started_at, approved_at: g.approved?.approved_at ?? null, approved_snapshot: true, markdown: g.report }]);
  });

  dorv.route('POST', '/api/v1/conversations/:id/reprocess', (req, res, ctx) => {
    const g = record(ctx);
    g.status = 'verwerken';
    dorv.sendJson(res, 200, { ok: true });
  });

  dorv.route('POST', '/api/v1/conversations/:id/chat', (req, res, ctx) => {
    record(ctx);
    const chat = ctx.dorv.state.webChat;
    let vraag = null;
    try { vraag = ctx.json().question; } catch { vraag = null; }
    const stats = ctx.dorv.state.webChatStats;
    stats.opened += 1;
    stats.open += 1;
    let dicht = false;
    res.on('close', () => { if (!dicht) { dicht = true; stats.closed += 1; stats.open -= 1; } });
    res.writeHead(200, {
      'content-type': 'application/x-ndjson',
      ...(req.headers.origin ? { 'access-control-allow-origin': req.headers.origin } : {}),
    });
    let i = 0;
    const deur = ctx.dorv.state.webChatDoor;
    const volgende = () => {
      if (res.destroyed) return;
      // A test that must see part of the answer drawn holds the rest until then.
      if (i === chat.gateAfter && !deur.open) {
        deur.waiting.push(volgende);
        return;
      }
      if (i < chat.deltas.length) {
        res.write(`${JSON.stringify({ delta: chat.deltas[i] })}\n`);
        i += 1;
        setTimeout(volgende, chat.everyMs);
        return;
      }
      // `hold` keeps the answer open, as a model that is still thinking.
      if (chat.hold || (chat.holdFor && vraag === chat.holdFor)) return;
      res.end(`${JSON.stringify({ ok: true, answer: chat.answer })}\n`);
    };
    volgende();
  });

  dorv.control('PUT', '/web/gesprek/:id', (req, res, ctx) => {
    ctx.dorv.state.webGesprek.set(ctx.params.id, ctx.json());
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('GET', '/web/gesprek/:id/draft', (req, res, ctx) => dorv.sendJson(res, 200, ctx.dorv.state.webDrafts.get(ctx.params.id) ?? null));
  dorv.control('PUT', '/web/chat', (req, res, ctx) => { Object.assign(ctx.dorv.state.webChat, ctx.json()); dorv.sendJson(res, 200, ctx.dorv.state.webChat); });
  dorv.control('GET', '/web/chat', (req, res, ctx) => dorv.sendJson(res, 200, ctx.dorv.state.webChatStats));
  dorv.control('POST', '/web/chat/door', (req, res, ctx) => {
    const deur = ctx.dorv.state.webChatDoor;
    deur.open = true;
    for (const verder of deur.waiting.splice(0)) verder();
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('PUT', '/web/export', (req, res, ctx) => { Object.assign(ctx.dorv.state.webExport, ctx.json()); dorv.sendJson(res, 200, ctx.dorv.state.webExport); });
};
