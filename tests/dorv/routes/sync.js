'use strict';
// Synchronisation: conversations, chunked and single-body track uploads,
// completion and the notes with their revision rule.
//
//   POST /api/v1/recordings                               { ctype, title, goal, participants, consent }
//                                                          -> { conversation_id }
//   GET  /api/v1/recordings/:cid/tracks/:t/chunks          -> { received: [n, ...] }
//   PUT  /api/v1/recordings/:cid/tracks/:t/chunks/:n       raw bytes, "X-Chunk-SHA256" checked when sent
//                                                          (a browser on plain http cannot make it)
//   PUT  /api/v1/recordings/:cid/tracks/:t                 raw bytes of the whole track (older clients)
//   POST /api/v1/recordings/:cid/complete?duration_sec=x   409 while a track has a gap
//   (the chunk, whole-track and completion routes refuse a form content type: 415)
//   PUT  /api/v1/conversations/:cid/notes                  { text, expected_revision } -> { text, revision }
//   GET  /api/v1/conversations/:cid/notes                  -> { text, revision }
//
// An unknown conversation answers 404 {"code":"gesprek_onbekend"}. Track bytes
// go to files under <dir>/sync, so a long track costs the server no memory. A
// new conversation is known to the screens' routes as on the Dorv: it joins
// their list (state.webGesprekken) and gets its record (state.webGesprek) as
// "opgenomen", and both become "in_wachtrij" with the completion's duration.
//
// Settings (control PATCH /sync/settings, merged; reset restores them):
//   legacy      true: an older Dorv without chunk routes (they answer 404 Not Found)
//   trackLimit  { name: bytes }: a track that grows past it gets 413
//   refuse      a text: the creation answers 400 with it as detail; "" : 400 without a body
//   notesGate   true: a notes upload waits at the gate until POST /sync/gate/open
// Control:
//   GET    /sync/conversations                  every conversation with its tracks and notes
//   GET    /sync/conversations/:cid/tracks/:t   { size, sha256, wav } of the reassembled track; wav is
//                                                { format, channels, rate, bits, samples, sizes_ok } read
//                                                from its RIFF header (null when it is no WAV), so a test
//                                                sees that each track ("mic", "system") is 16 kHz mono 16-bit
//                                                and how long it is
//   GET    /sync/conversations/:cid/tracks/:t/bytes   the reassembled track itself
//   DELETE /sync/conversations/:cid             the Dorv forgets it
//   DELETE /sync/conversations/:cid/tracks/:t/chunks/:n   the Dorv loses one piece
//   PUT    /sync/conversations/:cid/notes       { text, revision }: notes changed on the Dorv
//   GET    /sync/gate                           { waiting }: notes uploads held at the gate
//   POST   /sync/gate/open                      lets them through and opens the gate
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { HttpError } = require('../core');

// The format and length of a WAV track from its first bytes and its whole size:
// the "fmt " chunk's fields, the samples the data chunk holds, and whether the
// header's sizes agree with the bytes received. Null for anything else.
function wavSummary(head, size) {
  if (!head || head.length < 12 || head.toString('latin1', 0, 4) !== 'RIFF' || head.toString('latin1', 8, 12) !== 'WAVE') return null;
  let at = 12;
  let fmt = null;
  while (at + 8 <= head.length) {
    const id = head.toString('latin1', at, at + 4);
    const len = head.readUInt32LE(at + 4);
    if (id === 'fmt ' && at + 24 <= head.length) {
      fmt = { format: head.readUInt16LE(at + 8), channels: head.readUInt16LE(at + 10), rate: head.readUInt32LE(at + 12), bits: head.readUInt16LE(at + 22) };
    } else if (id === 'data' && fmt) {
      const frame = (fmt.bits / 8) * fmt.channels;
      const data = size - (at + 8);
      return { ...fmt, samples: frame > 0 ? Math.floor(data / frame) : 0, sizes_ok: len === data && head.readUInt32LE(4) === size - 8 };
    }
    at += 8 + len + (len % 2);
  }
  return null;
}

const DEFAULT_SETTINGS = () => ({ legacy: false, trackLimit: {}, refuse: null, notesGate: false });
const TRACK = /^[a-z]+$/;

module.exports = function register(dorv) {
  let conversations = new Map();
  let nextId = 7001;
  let settings = DEFAULT_SETTINGS();
  let gate = [];
  const root = () => path.join(dorv.dir, 'sync');

  dorv.onReset(() => {
    conversations = new Map();
    nextId = 7001;
    settings = DEFAULT_SETTINGS();
    for (const open of gate) open();
    gate = [];
    fs.rmSync(root(), { recursive: true, force: true });
  });

  const conversation = (ctx) => {
    const c = conversations.get(ctx.params.cid);
    if (!c) throw new HttpError(404, 'Gesprek onbekend', 'gesprek_onbekend');
    return c;
  };
  const trackOf = (c, ctx) => {
    const name = ctx.params.t;
    if (!TRACK.test(name)) throw new HttpError(422, [{ type: 'value_error', loc: ['path', 'track'], msg: 'ongeldig spoor' }]);
    if (!c.tracks[name]) c.tracks[name] = { chunks: new Map(), whole: null };
    return { name, track: c.tracks[name], dir: path.join(root(), String(c.id), name) };
  };
  const noChunkRoutes = () => { if (settings.legacy) throw new HttpError(404, 'Not Found'); };
  const write = (dir, name, body) => {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), body);
  };
  const stored = (track) => {
    if (track.whole !== null) return track.whole;
    let n = 0;
    for (const size of track.chunks.values()) n += size;
    return n;
  };
  const limitOf = (name) => settings.trackLimit[name];
  // Track bytes and the empty completion are no form: a client that labels
  // them as one (libcurl's default for a POST body) is refused, as a Dorv or
  // proxy that honours the type would.
  const noFormBody = (req) => {
    const type = String(req.headers['content-type'] || '').toLowerCase();
    if (type.startsWith('application/x-www-form-urlencoded') || type.startsWith('multipart/form-data')) {
      throw new HttpError(415, 'een formulier hoort niet op deze route');
    }
  };

  dorv.route('POST', '/api/v1/recordings', (req, res, ctx) => {
    const b = ctx.json();
    // Left out is null, as the Dorv's optional fields are.
    const optText = (v) => v === undefined || v === null || typeof v === 'string';
    if (!b || typeof b.ctype !== 'string' || typeof b.consent !== 'boolean' ||
        !optText(b.title) || !optText(b.goal) || !optText(b.participants)) {
      return dorv.sendValidationError(res, [{ loc: ['body'], msg: 'ongeldige opname' }]);
    }
    if (settings.refuse === '') return dorv.sendJson(res, 400);
    if (typeof settings.refuse === 'string') return dorv.sendError(res, 400, settings.refuse);
    const id = nextId++;
    const meta = { ctype: b.ctype, title: b.title ?? null, goal: b.goal ?? null, participants: b.participants ?? null, consent: b.consent };
    conversations.set(String(id), { id, meta, tracks: {}, completed: false, duration_sec: null, durationRaw: null, notes: null });
    const started = new Date().toISOString();
    const list = ctx.dorv.state.webGesprekken;
    if (Array.isArray(list)) list.push({ id, ctype: meta.ctype, title: meta.title, status: 'opgenomen', started_at: started, duration_sec: null });
    const records = ctx.dorv.state.webGesprek;
    if (records instanceof Map) {
      records.set(String(id), {
        id, ctype: meta.ctype, title: meta.title, goal: meta.goal, participants: meta.participants,
        status: 'opgenomen', started_at: started, duration_sec: null, transcript: false, report: null, report_version: null,
      });
    }
    dorv.sendJson(res, 200, { conversation_id: id });
  });

  dorv.route('GET', '/api/v1/recordings/:cid/tracks/:t/chunks', (req, res, ctx) => {
    noChunkRoutes();
    const { track } = trackOf(conversation(ctx), ctx);
    dorv.sendJson(res, 200, { received: [...track.chunks.keys()].sort((a, b) => a - b) });
  });

  dorv.route('PUT', '/api/v1/recordings/:cid/tracks/:t/chunks/:n', (req, res, ctx) => {
    noChunkRoutes();
    noFormBody(req);
    const c = conversation(ctx);
    const { name, track, dir } = trackOf(c, ctx);
    const n = Number(ctx.params.n);
    if (!Number.isInteger(n) || n < 0 || String(n) !== ctx.params.n) {
      return dorv.sendValidationError(res, [{ loc: ['path', 'n'], msg: 'ongeldig chunknummer' }]);
    }
    const claimed = req.headers['x-chunk-sha256'];
    if (claimed !== undefined && claimed !== ctx.bodySha256) throw new HttpError(400, 'checksum van de chunk klopt niet', 'checksum');
    const others = stored(track) - (track.chunks.get(n) || 0);
    if (limitOf(name) !== undefined && others + ctx.body.length > limitOf(name)) {
      throw new HttpError(413, 'spoor te groot');
    }
    write(dir, String(n), ctx.body);
    track.chunks.set(n, ctx.body.length);
    dorv.sendJson(res, 200, { ok: true });
  });

  dorv.route('PUT', '/api/v1/recordings/:cid/tracks/:t', (req, res, ctx) => {
    noFormBody(req);
    const c = conversation(ctx);
    const { name, track, dir } = trackOf(c, ctx);
    if (limitOf(name) !== undefined && ctx.body.length > limitOf(name)) throw new HttpError(413, 'spoor te groot');
    write(dir, 'whole', ctx.body);
    track.whole = ctx.body.length;
    dorv.sendJson(res, 200, { ok: true });
  });

  dorv.route('POST', '/api/v1/recordings/:cid/complete', (req, res, ctx) => {
    noFormBody(req);
    const c = conversation(ctx);
    const raw = ctx.query.duration_sec;
    if (raw === undefined || !Number.isFinite(Number(raw)) || raw.trim() === '') {
      return dorv.sendValidationError(res, [{ loc: ['query', 'duration_sec'], msg: 'ongeldige duur' }]);
    }
    const names = Object.keys(c.tracks).filter((t) => c.tracks[t].whole !== null || c.tracks[t].chunks.size > 0);
    if (names.length === 0) throw new HttpError(409, 'chunks ontbreken: geen enkel spoor ontvangen', 'chunks_ontbreken');
    for (const t of names) {
      const track = c.tracks[t];
      if (track.whole !== null) continue;
      const max = Math.max(...track.chunks.keys());
      const gaps = [];
      for (let i = 0; i <= max; i++) if (!track.chunks.has(i)) gaps.push(i);
      if (gaps.length) throw new HttpError(409, `chunks ontbreken: spoor ${t} mist ${gaps.join(', ')}`, 'chunks_ontbreken');
    }
    c.completed = true;
    c.duration_sec = Number(raw);
    c.durationRaw = raw;
    // The Dorv keeps whole seconds.
    const seconds = Math.round(Number(raw));
    const row = (ctx.dorv.state.webGesprekken || []).find((r) => r.id === c.id);
    const record = ctx.dorv.state.webGesprek?.get?.(String(c.id));
    for (const r of [row, record]) {
      if (!r) continue;
      r.status = 'in_wachtrij';
      r.duration_sec = seconds;
    }
    dorv.sendJson(res, 200, { status: 'verwerken' });
  });

  const notesOf = (c) => c.notes || { text: '', revision: 0 };
  dorv.route('PUT', '/api/v1/conversations/:cid/notes', async (req, res, ctx) => {
    if (settings.notesGate) await new Promise((open) => gate.push(open));
    const c = conversation(ctx);
    const b = ctx.json();
    if (!b || typeof b.text !== 'string' || !Number.isInteger(b.expected_revision) || b.expected_revision < 0) {
      return dorv.sendValidationError(res, [{ loc: ['body'], msg: 'ongeldige notities' }]);
    }
    const now = notesOf(c);
    if (b.expected_revision !== now.revision) {
      throw new HttpError(409, 'de notities zijn intussen gewijzigd', 'revisie_conflict');
    }
    c.notes = { text: b.text, revision: now.revision + 1 };
    dorv.sendJson(res, 200, c.notes);
  });
  dorv.route('GET', '/api/v1/conversations/:cid/notes', (req, res, ctx) => {
    // A conversation the review tests put in place has no notes yet.
    const review = ctx.dorv.state.webGesprek;
    if (!conversations.has(ctx.params.cid) && review?.has?.(ctx.params.cid)) return dorv.sendJson(res, 200, notesOf({}));
    dorv.sendJson(res, 200, notesOf(conversation(ctx)));
  });

  // --- control ----------------------------------------------------------------

  const summary = (c) => {
    const tracks = {};
    for (const [name, t] of Object.entries(c.tracks)) {
      tracks[name] = { chunks: [...t.chunks.keys()].sort((a, b) => a - b), whole: t.whole !== null, size: stored(t) };
    }
    return { id: c.id, meta: c.meta, completed: c.completed, duration_sec: c.duration_sec, durationRaw: c.durationRaw, tracks, notes: c.notes };
  };
  const controlConversation = (ctx) => {
    const c = conversations.get(ctx.params.cid);
    if (!c) throw new HttpError(404, 'onbekend gesprek');
    return c;
  };

  dorv.control('GET', '/sync/conversations', (req, res) => {
    dorv.sendJson(res, 200, [...conversations.values()].map(summary));
  });
  // The reassembled track's files, in order.
  const trackFiles = (ctx) => {
    const c = controlConversation(ctx);
    const t = c.tracks[ctx.params.t];
    if (!t) throw new HttpError(404, 'onbekend spoor');
    const dir = path.join(root(), String(c.id), ctx.params.t);
    const files = t.whole !== null ? ['whole'] : [...t.chunks.keys()].sort((a, b) => a - b).map(String);
    return files.map((f) => path.join(dir, f));
  };
  dorv.control('GET', '/sync/conversations/:cid/tracks/:t', (req, res, ctx) => {
    const hash = crypto.createHash('sha256');
    let size = 0;
    let head = null;
    for (const f of trackFiles(ctx)) {
      const buf = fs.readFileSync(f);
      if (head === null) head = buf;
      size += buf.length;
      hash.update(buf);
    }
    dorv.sendJson(res, 200, { size, sha256: hash.digest('hex'), wav: wavSummary(head, size) });
  });
  dorv.control('GET', '/sync/conversations/:cid/tracks/:t/bytes', (req, res, ctx) => {
    const body = Buffer.concat(trackFiles(ctx).map((f) => fs.readFileSync(f)));
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': body.length });
    res.end(body);
  });
  dorv.control('DELETE', '/sync/conversations/:cid', (req, res, ctx) => {
    controlConversation(ctx);
    conversations.delete(ctx.params.cid);
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('DELETE', '/sync/conversations/:cid/tracks/:t/chunks/:n', (req, res, ctx) => {
    const t = controlConversation(ctx).tracks[ctx.params.t];
    if (!t || !t.chunks.delete(Number(ctx.params.n))) throw new HttpError(404, 'onbekende chunk');
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('PUT', '/sync/conversations/:cid/notes', (req, res, ctx) => {
    const c = controlConversation(ctx);
    const b = ctx.json();
    c.notes = { text: String(b.text), revision: Number(b.revision) };
    dorv.sendJson(res, 200, c.notes);
  });
  dorv.control('GET', '/sync/gate', (req, res) => dorv.sendJson(res, 200, { waiting: gate.length }));
  dorv.control('POST', '/sync/gate/open', (req, res) => {
    settings.notesGate = false;
    for (const open of gate) open();
    gate = [];
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('PATCH', '/sync/settings', (req, res, ctx) => {
    settings = { ...settings, ...ctx.json() };
    dorv.sendJson(res, 200, settings);
  });
};
