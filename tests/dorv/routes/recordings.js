'use strict';
// Recordings and their notes, as the app's sync and the browser recorder send
// them, with the Dorv's rules: chunks are joined in index order on completion,
// a chunk's X-Chunk-SHA256 is checked, notes carry a revision.
//
//   POST /api/v1/recordings                       { ctype, title, goal, participants, consent } -> { conversation_id }
//   GET  /api/v1/recordings/:id/tracks/:t/chunks  { received: [n, ...] }
//   PUT  /api/v1/recordings/:id/tracks/:t/chunks/:n   raw bytes (checksum checked when given)
//   PUT  /api/v1/recordings/:id/tracks/:t         the whole track in one body (older clients)
//   POST /api/v1/recordings/:id/complete?duration_sec=x
//        joins every track; 409 "Er ontbreken delen ..." when an index is missing
//   GET  /api/v1/conversations/:id/notes          { text, revision }
//   PUT  /api/v1/conversations/:id/notes          { text, expected_revision } -> { text, revision };
//        409 when expected_revision is not the current revision
// An unknown conversation is 404 { detail, code: "gesprek_onbekend" }.
//
// state.opnames (PATCH /state {"opnames": {...}} replaces it whole):
//   geenChunkPad  true: the chunk routes answer a plain 404 (an older Dorv)
//   geenNotities  true: the notes routes answer a plain 404
//   volgendId     next conversation id                                    default 501
// Control:
//   GET /recordings                 every conversation (tracks as sizes and chunk indexes)
//   GET /recordings/:id/tracks/:t   the joined track's bytes (after completion)
const crypto = require('node:crypto');

const ONBEKEND = 'Dit gesprek bestaat niet (meer).';
const NIET_GEVONDEN = { detail: 'Not Found' };

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.opnames = { geenChunkPad: false, geenNotities: false, volgendId: 501 };
    state.gesprekkenOpname = new Map();
  });

  const gesprek = (ctx) => ctx.dorv.state.gesprekkenOpname.get(String(ctx.params.id)) ?? null;
  const onbekend = (res) => dorv.sendError(res, 404, ONBEKEND, 'gesprek_onbekend');
  const spoor = (g, naam) => {
    if (!g.sporen[naam]) g.sporen[naam] = { chunks: new Map(), geheel: null, samengevoegd: null };
    return g.sporen[naam];
  };

  dorv.route('POST', '/api/v1/recordings', (req, res, ctx) => {
    const body = ctx.json();
    if (!body || typeof body !== 'object' || typeof body.ctype !== 'string') {
      return dorv.sendError(res, 400, 'ctype ontbreekt');
    }
    const st = ctx.dorv.state;
    const id = st.opnames.volgendId;
    st.opnames.volgendId += 1;
    const nu = new Date().toISOString();
    const g = {
      id,
      meta: { ctype: body.ctype, title: body.title ?? null, goal: body.goal ?? null, participants: body.participants ?? null, consent: body.consent === true },
      sporen: {},
      voltooid: false,
      duration_sec: null,
      started_at: nu,
      notities: { text: '', revision: 0 },
    };
    st.gesprekkenOpname.set(String(id), g);
    // The conversation list of the screens shows it at once, as the Dorv does.
    if (Array.isArray(st.webGesprekken)) {
      st.webGesprekken.push({ id, ctype: g.meta.ctype, title: g.meta.title, status: 'opgenomen', started_at: nu });
    }
    dorv.sendJson(res, 200, { conversation_id: id });
  });

  dorv.route('GET', '/api/v1/recordings/:id/tracks/:t/chunks', (req, res, ctx) => {
    if (ctx.dorv.state.opnames.geenChunkPad) return dorv.sendJson(res, 404, NIET_GEVONDEN);
    const g = gesprek(ctx);
    if (!g) return onbekend(res);
    const s = g.sporen[ctx.params.t];
    dorv.sendJson(res, 200, { received: s ? [...s.chunks.keys()].sort((a, b) => a - b) : [] });
  });

  dorv.route('PUT', '/api/v1/recordings/:id/tracks/:t/chunks/:n', (req, res, ctx) => {
    if (ctx.dorv.state.opnames.geenChunkPad) return dorv.sendJson(res, 404, NIET_GEVONDEN);
    const g = gesprek(ctx);
    if (!g) return onbekend(res);
    if (!/^[0-9]+$/.test(ctx.params.n)) return dorv.sendError(res, 400, 'ongeldige chunk-index');
    const som = req.headers['x-chunk-sha256'];
    if (som !== undefined) {
      const echt = crypto.createHash('sha256').update(ctx.body).digest('hex');
      if (String(som).toLowerCase() !== echt) return dorv.sendError(res, 400, 'checksum klopt niet', 'checksum');
    }
    if (g.voltooid) return dorv.sendError(res, 409, 'opname is al afgerond');
    spoor(g, ctx.params.t).chunks.set(Number(ctx.params.n), Buffer.from(ctx.body));
    dorv.sendJson(res, 200, { ok: true });
  });

  dorv.route('PUT', '/api/v1/recordings/:id/tracks/:t', (req, res, ctx) => {
    const g = gesprek(ctx);
    if (!g) return onbekend(res);
    if (g.voltooid) return dorv.sendError(res, 409, 'opname is al afgerond');
    spoor(g, ctx.params.t).geheel = Buffer.from(ctx.body);
    dorv.sendJson(res, 200, { ok: true });
  });

  dorv.route('POST', '/api/v1/recordings/:id/complete', (req, res, ctx) => {
    const g = gesprek(ctx);
    if (!g) return onbekend(res);
    const duur = Number(ctx.query.duration_sec);
    if (ctx.query.duration_sec === undefined || !Number.isFinite(duur) || duur < 0) {
      return dorv.sendValidationError(res, [{ loc: ['query', 'duration_sec'], msg: 'ongeldige duur' }]);
    }
    const namen = Object.keys(g.sporen);
    if (!namen.length) return dorv.sendError(res, 409, 'Er ontbreken delen: geen spoor ontvangen');
    const samengevoegd = {};
    for (const naam of namen) {
      const s = g.sporen[naam];
      if (s.geheel && !s.chunks.size) { samengevoegd[naam] = s.geheel; continue; }
      const idx = [...s.chunks.keys()].sort((a, b) => a - b);
      const mist = [];
      for (let n = 0; n <= (idx.at(-1) ?? 0); n += 1) if (!s.chunks.has(n)) mist.push(n);
      if (mist.length) return dorv.sendError(res, 409, `Er ontbreken delen van spoor ${naam}: ${mist.join(', ')}`);
      samengevoegd[naam] = Buffer.concat(idx.map((n) => s.chunks.get(n)));
    }
    for (const naam of namen) g.sporen[naam].samengevoegd = samengevoegd[naam];
    g.voltooid = true;
    g.duration_sec = duur;
    const rij = (ctx.dorv.state.webGesprekken || []).find((r) => r.id === g.id);
    if (rij) rij.status = 'in_wachtrij';
    dorv.sendJson(res, 200, { ok: true });
  });

  const notitiesUit = (ctx, res) => {
    if (ctx.dorv.state.opnames.geenNotities) { dorv.sendJson(res, 404, NIET_GEVONDEN); return null; }
    const g = gesprek(ctx);
    if (!g) { onbekend(res); return null; }
    return g;
  };
  dorv.route('GET', '/api/v1/conversations/:id/notes', (req, res, ctx) => {
    const g = notitiesUit(ctx, res);
    if (g) dorv.sendJson(res, 200, g.notities);
  });
  dorv.route('PUT', '/api/v1/conversations/:id/notes', (req, res, ctx) => {
    const g = notitiesUit(ctx, res);
    if (!g) return;
    const body = ctx.json();
    if (!body || typeof body.text !== 'string' || !Number.isInteger(body.expected_revision) || body.expected_revision < 0) {
      return dorv.sendValidationError(res, [{ loc: ['body'], msg: 'text en expected_revision verwacht' }]);
    }
    if (body.expected_revision !== g.notities.revision) {
      return dorv.sendJson(res, 409, { detail: 'De notities zijn intussen gewijzigd.', revision: g.notities.revision });
    }
    g.notities = { text: body.text, revision: g.notities.revision + 1 };
    dorv.sendJson(res, 200, g.notities);
  });

  dorv.control('GET', '/recordings', (req, res, ctx) => {
    const lijst = [...ctx.dorv.state.gesprekkenOpname.values()].map((g) => ({
      id: g.id,
      meta: g.meta,
      voltooid: g.voltooid,
      duration_sec: g.duration_sec,
      notities: g.notities,
      sporen: Object.fromEntries(Object.entries(g.sporen).map(([naam, s]) => [naam, {
        chunks: [...s.chunks.keys()].sort((a, b) => a - b),
        geheel: s.geheel ? s.geheel.length : null,
        grootte: s.samengevoegd ? s.samengevoegd.length : null,
      }])),
    }));
    dorv.sendJson(res, 200, lijst);
  });
  dorv.control('GET', '/recordings/:id/tracks/:t', (req, res, ctx) => {
    const s = gesprek(ctx)?.sporen[ctx.params.t];
    if (!s?.samengevoegd) return dorv.sendJson(res, 404, NIET_GEVONDEN);
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': s.samengevoegd.length });
    res.end(s.samengevoegd);
  });
};
