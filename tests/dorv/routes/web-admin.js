'use strict';
// The administrator's endpoints: status, connection, users and devices,
// pairing codes, policies, dictionary, templates with versions, and the
// activity log with filters, paging, export and the break-glass routes.
// PATCH /web/admin on the control port replaces parts of the state.
//
// As the Dorv does: every administrator action writes its row in the activity
// log (never a word, a code or content: ids, keys and names only); a revoked
// device's token is refused from then on (the start's device "Testlaptop"
// holds the stand-in's token); each pairing code is new and can be claimed
// once, making a device of its own with a token of its own (a test that sets
// `pair.code` gets that code every time); the remote-command switch, the
// organisation name and the count of retention blocks follow their changes.
const crypto = require('node:crypto');
const { HttpError } = require('../core.js');

const dec = (s) => { try { return decodeURIComponent(s); } catch { return s; } };

function beginStaat(token) {
  return {
    status: {
      storage_warn: false,
      storage_free: '412 GB',
      version: '2.3.0',
      queue: [],
    },
    verbinding: {
      lan: { host: 'morquel-dorv.local', poort: 8443, ip: '192.168.1.20', tls: true },
      tunnel: { actief: false },
      certificaat: { verloopt_bijna: false, dagen_resterend: 300, geldig_tot: '2027-10-01', sans: ['morquel-dorv.local'] },
      clients: [],
      opdracht_op_afstand: { toegestaan: true },
    },
    verbindingStatus: 200,
    policies: { audio_retention: 'on_approval', consent_required: true, language: 'nl' },
    blokkades: { aantal: 0 },
    flywheel: { paren: [], totaal: 0 },
    users: [
      { id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, conversations: 0, devices: [{ id: 11, name: 'Testlaptop', platform: 'macos', last_seen: null, revoked_at: null, token }] },
    ],
    volgendeId: 100,
    pair: { controlegetal: 'A1B2C-3D4E5-F6A7B-8C9D0', expires_min: 10 },
    koppelcodes: {},
    dictionary: [],
    dictionaryOud: false,
    templates: {},
    audit: [],
    conversations: {},
    updateNu: { uitkomst: 'gestart' },
  };
}

const sleutel = (t) => String(t ?? '').trim().toLowerCase();

function auditFilter(rijen, q) {
  return rijen.filter((r) => {
    const dag = String(r.ts ?? '').slice(0, 10);
    if (q.van && dag < q.van) return false;
    if (q.tot && dag > q.tot) return false;
    if (q.actor && String(r.actor) !== q.actor) return false;
    if (q.event && r.event !== q.event) return false;
    return true;
  });
}

function templateAntwoord(t) {
  const laatste = t.versions[t.versions.length - 1];
  return {
    sections: laatste.sections,
    version: laatste.version,
    versions: t.versions.slice().reverse().map(({ version, updated_at, updated_by }) => ({ version, updated_at, updated_by })),
  };
}

// A device's token stays on the Dorv: the answers leave it out.
const zonderToken = (u) => (Array.isArray(u?.devices) ? { ...u, devices: u.devices.map(({ token: _token, ...d }) => d) } : u);

module.exports = function register(dorv) {
  dorv.onReset((state) => { state.admin = beginStaat(state.tokens[0]); });
  const A = () => dorv.state.admin;
  const r = (m, p, h) => dorv.route(m, p, (req, res, ctx) => h(req, res, ctx));
  const ok = (res, body = { ok: true }) => dorv.sendJson(res, 200, body);
  const apparaten = () => A().users.flatMap((u) => (Array.isArray(u.devices) ? u.devices.map((d) => ({ u, d })) : []));
  // The actor: the owner of the device whose token asked, else the signed-in user.
  const actor = (ctx) => {
    const eigen = ctx?.token ? apparaten().find(({ d }) => d.token === ctx.token) : null;
    const id = eigen ? eigen.u.id : dorv.state.webMe?.user_id;
    return id === undefined || id === '' ? null : id;
  };
  const log = (ctx, event, subject = null, detail = null) => {
    const id = A().audit.reduce((m, x) => Math.max(m, Number(x.id) || 0), 0) + 1;
    A().audit.unshift({ id, ts: new Date().toISOString(), actor: actor(ctx), event, subject, detail_json: detail });
  };
  const trekIn = (d) => {
    d.revoked_at = d.revoked_at || new Date().toISOString();
    if (d.token) dorv.state.tokens = dorv.state.tokens.filter((t) => t !== d.token);
  };
  const blokkadeWeg = () => { if (A().blokkades && Number(A().blokkades.aantal) > 0) A().blokkades.aantal -= 1; };

  // A claim of a code that pair/start made (routes/pairing.js asks): a device of
  // the code's user, with a token of its own.
  dorv.koppelClaim = (body) => {
    const k = A().koppelcodes?.[body?.code];
    const u = k && A().users.find((x) => String(x.id) === String(k.user_id));
    if (!u) return null;
    delete A().koppelcodes[body.code];
    const token = crypto.randomBytes(18).toString('base64url');
    const d = { id: A().volgendeId++, name: typeof body.device_name === 'string' ? body.device_name : 'Apparaat', platform: typeof body.platform === 'string' ? body.platform : '', last_seen: new Date().toISOString(), revoked_at: null, token };
    u.devices = [...(Array.isArray(u.devices) ? u.devices : []), d];
    dorv.state.tokens = [...dorv.state.tokens, token];
    log({ token }, 'device_paired', d.id, { naam: d.name });
    return { token, user_id: u.id, role: u.role === 'beheerder' ? 'beheerder' : 'medewerker' };
  };

  r('GET', '/api/v1/admin/status', (req, res) => ok(res, A().status));
  r('GET', '/api/v1/admin/verbinding', (req, res) => {
    if (A().verbindingStatus !== 200) return dorv.sendJson(res, A().verbindingStatus, { detail: A().verbindingStatus === 404 ? 'Not Found' : 'Storing' });
    return ok(res, A().verbinding);
  });
  r('POST', '/api/v1/admin/update/nu', (req, res, ctx) => {
    if (A().updateNu?.uitkomst === 'gestart') log(ctx, 'update_handmatig_gestart');
    ok(res, A().updateNu);
  });
  r('POST', '/api/v1/admin/jobs/:id/prioritize', (req, res, ctx) => {
    const id = dec(ctx.params.id);
    const q = A().status.queue || [];
    const i = q.findIndex((j) => String(j.id) === id);
    if (i < 0) throw new HttpError(404, 'Deze verwerking bestaat niet meer.');
    const [job] = q.splice(i, 1);
    const na = q.findIndex((j) => j.state !== 'verwerken');
    q.splice(na < 0 ? q.length : na, 0, job);
    log(ctx, 'job_prioritized', job.id);
    ok(res);
  });

  // ---- users, devices, pairing
  r('GET', '/api/v1/admin/users', (req, res) => ok(res, A().users.map(zonderToken)));
  r('POST', '/api/v1/admin/users', (req, res, ctx) => {
    const { name, role } = ctx.json();
    if (typeof name !== 'string' || !name.trim()) throw new HttpError(400, 'Vul een naam in.');
    const id = A().volgendeId++;
    A().users.push({ id, name: name.trim(), role: role === 'beheerder' ? 'beheerder' : 'medewerker', active: true, conversations: 0, devices: [] });
    log(ctx, 'user_added', id);
    ok(res, { user_id: id });
  });
  const gebruiker = (ctx) => {
    const u = A().users.find((x) => String(x.id) === dec(ctx.params.id));
    if (!u) throw new HttpError(404, 'Onbekende medewerker.');
    return u;
  };
  r('POST', '/api/v1/admin/users/:id/delete', (req, res, ctx) => {
    const u = gebruiker(ctx);
    if (u.conversations > 0) throw new HttpError(409, 'Deze medewerker heeft gesprekken; archiveer hem.');
    for (const d of u.devices || []) trekIn(d);
    A().users = A().users.filter((x) => x !== u);
    log(ctx, 'user_deleted', u.id);
    ok(res);
  });
  r('POST', '/api/v1/admin/users/:id/deactivate', (req, res, ctx) => {
    const u = gebruiker(ctx);
    u.active = false;
    for (const d of u.devices || []) trekIn(d);
    log(ctx, 'user_archived', u.id);
    ok(res);
  });
  r('POST', '/api/v1/admin/users/:id/reactivate', (req, res, ctx) => {
    const u = gebruiker(ctx);
    u.active = true;
    log(ctx, 'user_reactivated', u.id);
    ok(res);
  });
  r('POST', '/api/v1/admin/users/pin', (req, res, ctx) => {
    const { user_id: id, pin } = ctx.json();
    const u = A().users.find((x) => String(x.id) === String(id));
    if (!u) throw new HttpError(404, 'Onbekende medewerker.');
    if (pin !== null && !/^[0-9]{4,6}$/.test(String(pin))) throw new HttpError(400, 'Een pincode bestaat uit 4 tot 6 cijfers.');
    u.heeft_pin = pin !== null;
    log(ctx, pin === null ? 'pin_changed' : 'pin_set', u.id, pin === null ? { pincode: 'gewist' } : null);
    ok(res);
  });
  r('POST', '/api/v1/admin/devices/:id/revoke', (req, res, ctx) => {
    const id = dec(ctx.params.id);
    const gevonden = apparaten().find(({ d: x }) => String(x.id) === id);
    if (!gevonden) throw new HttpError(404, 'Onbekend apparaat.');
    const { d } = gevonden;
    // Its token stops working at once: the device's next request gets 401.
    trekIn(d);
    log(ctx, 'device_revoked', d.id, { naam: d.name });
    ok(res);
  });
  r('POST', '/api/v1/pair/start', (req, res, ctx) => {
    const { user_id: id } = ctx.json();
    const u = A().users.find((x) => String(x.id) === String(id));
    if (!u) throw new HttpError(404, 'Onbekende medewerker.');
    A().pairStarts = (A().pairStarts || 0) + 1;
    const vast = A().pair?.code;
    let code = vast === undefined || vast === null ? '' : String(vast);
    while (!code || A().koppelcodes[code]) code = String(crypto.randomInt(0, 1000000)).padStart(6, '0');
    A().koppelcodes = { ...A().koppelcodes, [code]: { user_id: u.id } };
    // The pairing route knows it too, to be claimed once.
    const p = dorv.state.pair;
    if (p && !(p.codes || []).includes(code)) p.codes = [...(p.codes || []), code];
    log(ctx, 'pair_code_created', u.id);
    ok(res, { ...A().pair, code });
  });

  // ---- policies
  r('GET', '/api/v1/admin/policies', (req, res) => ok(res, A().policies));
  r('POST', '/api/v1/admin/policies', (req, res, ctx) => {
    const { key, value } = ctx.json();
    if (typeof key !== 'string' || !key) throw new HttpError(400, 'Onbekende instelling.');
    A().policies[key] = value;
    // What shows this setting elsewhere follows it.
    if (key === 'organisatie_naam' && dorv.state.webMe) dorv.state.webMe.organisatie = typeof value === 'string' ? value : '';
    if (key === 'opdrachten_op_afstand') {
      for (const plek of [A().status, A().verbinding]) {
        if (plek && typeof plek === 'object') plek.opdracht_op_afstand = { ...(plek.opdracht_op_afstand || {}), toegestaan: value !== false };
      }
    }
    log(ctx, 'policy_changed', key, { key, value });
    ok(res);
  });
  r('GET', '/api/v1/admin/bewaarblokkades', (req, res) => ok(res, A().blokkades));
  r('GET', '/api/v1/admin/flywheel', (req, res) => ok(res, A().flywheel));
  r('POST', '/api/v1/admin/flywheel/delete_all', (req, res, ctx) => {
    const n = A().flywheel.paren.length;
    A().flywheel = { paren: [], totaal: 0 };
    log(ctx, 'flywheel_cleared', null, { aantal: n });
    ok(res, { verwijderd: n });
  });
  r('POST', '/api/v1/admin/flywheel/:id/delete', (req, res, ctx) => {
    const f = A().flywheel;
    f.paren = f.paren.filter((p) => String(p.id) !== dec(ctx.params.id));
    f.totaal = f.paren.length;
    log(ctx, 'flywheel_pair_deleted', dec(ctx.params.id));
    ok(res);
  });

  // ---- dictionary
  r('GET', '/api/v1/dictionary', (req, res) => ok(res, A().dictionary));
  r('POST', '/api/v1/dictionary', (req, res, ctx) => {
    const { spoken, written } = ctx.json();
    if (typeof spoken !== 'string' || typeof written !== 'string' || !spoken.trim() || !written.trim()) throw new HttpError(400, 'Vul beide kanten in.');
    const bestaand = A().dictionary.find((w) => sleutel(w.spoken) === sleutel(spoken));
    if (bestaand) bestaand.written = written;
    else A().dictionary.push({ spoken, written });
    log(ctx, 'dictionary_changed', null, { actie: bestaand ? 'gewijzigd' : 'toegevoegd' });
    ok(res);
  });
  const verwijder = (ctx, term) => {
    const voor = A().dictionary.length;
    A().dictionary = A().dictionary.filter((w) => sleutel(w.spoken) !== sleutel(term));
    const verwijderd = A().dictionary.length < voor;
    if (verwijderd) log(ctx, 'dictionary_changed', null, { actie: 'verwijderd' });
    return { verwijderd };
  };
  r('POST', '/api/v1/dictionary/verwijderen', (req, res, ctx) => {
    if (A().dictionaryOud) return dorv.sendJson(res, 405, { detail: 'Method Not Allowed' });
    return ok(res, verwijder(ctx, ctx.json().spoken));
  });
  r('DELETE', '/api/v1/dictionary/:term', (req, res, ctx) => ok(res, verwijder(ctx, dec(ctx.params.term))));

  // ---- templates
  r('GET', '/api/v1/templates/:type', (req, res, ctx) => {
    const t = A().templates[dec(ctx.params.type)];
    if (!t || !t.versions.length) throw new HttpError(404, 'Nog geen sjabloon voor dit type.');
    ok(res, templateAntwoord(t));
  });
  r('GET', '/api/v1/templates/:type/versions/:n', (req, res, ctx) => {
    const t = A().templates[dec(ctx.params.type)];
    const v = t?.versions.find((x) => String(x.version) === dec(ctx.params.n));
    if (!v) throw new HttpError(404, 'Onbekende versie.');
    ok(res, v);
  });
  r('POST', '/api/v1/templates', (req, res, ctx) => {
    const { ctype, sections } = ctx.json();
    if (!Array.isArray(sections) || sections.length > 40) throw new HttpError(400, 'Een sjabloon heeft hooguit 40 onderdelen.');
    const t = A().templates[ctype] || (A().templates[ctype] = { versions: [] });
    const version = (t.versions.length ? t.versions[t.versions.length - 1].version : 0) + 1;
    t.versions.push({ version, updated_at: new Date().toISOString(), updated_by: actor(ctx) ?? 1, sections });
    log(ctx, 'template_saved', ctype, { ctype, version });
    ok(res, { version });
  });

  // ---- activity log
  r('GET', '/api/v1/admin/audit/overzicht', (req, res, ctx) => {
    const q = ctx.query;
    const alle = auditFilter(A().audit, q);
    const limit = Math.max(1, Number(q.limit) || 50);
    const vanaf = q.before_id ? alle.filter((x) => Number(x.id) < Number(q.before_id)) : alle;
    const items = vanaf.slice(0, limit);
    ok(res, { items, total: alle.length, has_more: vanaf.length > limit, next_before_id: items.length ? items[items.length - 1].id : null });
  });
  r('GET', '/api/v1/admin/audit', (req, res, ctx) => {
    const q = ctx.query;
    const alle = auditFilter(A().audit, { van: q.van, tot: q.tot });
    const vanaf = q.before_id ? alle.filter((x) => Number(x.id) < Number(q.before_id)) : alle;
    ok(res, vanaf.slice(0, Math.max(1, Number(q.limit) || 500)));
  });
  r('POST', '/api/v1/admin/audit/export', (req, res, ctx) => {
    const body = ctx.json();
    A().laatsteExport = body;
    const rijen = auditFilter(A().audit, { van: body.van, tot: body.tot, actor: body.actor === null || body.actor === undefined ? '' : String(body.actor), event: body.event || '' });
    const csv = ['id,ts,actor,event,subject', ...rijen.map((x) => [x.id, x.ts, x.actor ?? '', x.event, x.subject ?? ''].join(','))].join('\n');
    const filters = Object.fromEntries(['van', 'tot', 'actor', 'event'].filter((k) => body[k] !== undefined && body[k] !== null && body[k] !== '').map((k) => [k, body[k]]));
    log(ctx, 'audit_exported', null, { aantal: rijen.length, filters });
    res.writeHead(200, { 'content-type': 'text/csv; charset=utf-8', 'x-morquel-bestandsnaam': encodeURIComponent('activiteiten.csv') });
    res.end(csv);
  });
  const gesprek = (ctx) => {
    const g = A().conversations[dec(ctx.params.id)];
    if (!g) throw new HttpError(404, 'Onbekend gesprek.');
    return g;
  };
  r('GET', '/api/v1/admin/conversations/:id/meta', (req, res, ctx) => ok(res, gesprek(ctx)));
  r('POST', '/api/v1/conversations/:id/bewaarblokkade/opheffen', (req, res, ctx) => {
    const g = gesprek(ctx);
    if (g.bewaarblokkade_at) blokkadeWeg();
    g.bewaarblokkade_at = null;
    log(ctx, 'bewaarblokkade_opgeheven', Number(dec(ctx.params.id)) || dec(ctx.params.id));
    ok(res);
  });
  r('POST', '/api/v1/conversations/:id/delete', (req, res, ctx) => {
    const id = dec(ctx.params.id);
    gesprek(ctx);
    const { reden } = ctx.json();
    if (!['verzoek_betrokkene', 'ten_onrechte_opgenomen', 'toestemming_ingetrokken', 'dubbele_opname'].includes(reden)) throw new HttpError(422, [{ loc: ['body', 'reden'], msg: 'onbekende reden' }]);
    if (A().conversations[id].bewaarblokkade_at) blokkadeWeg();
    delete A().conversations[id];
    log(ctx, 'conversation_deleted', Number(id) || id, { reden, handmatig: true });
    ok(res);
  });

  dorv.control('GET', '/web/admin', (req, res) => dorv.sendJson(res, 200, { ...A(), users: A().users.map(zonderToken) }));
  dorv.control('PATCH', '/web/admin', (req, res, ctx) => {
    // The capabilities are the one answer all screens share.
    const { capabilities, ...rest } = ctx.json();
    if (capabilities !== undefined) dorv.state.webCapabilities = capabilities;
    Object.assign(A(), rest);
    dorv.sendJson(res, 200, { ...A(), users: A().users.map(zonderToken) });
  });
};
