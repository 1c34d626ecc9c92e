'use strict';
// The administrator's endpoints: status, connection, users and devices,
// pairing codes, policies, dictionary, templates with versions, and the
// activity log with filters, paging, export and the break-glass routes.
// PATCH /web/admin on the control port replaces parts of the state.
const { HttpError } = require('../core.js');

const dec = (s) => { try { return decodeURIComponent(s); } catch { return s; } };

function beginStaat() {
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
      { id: 1, name: 'Anna de Vries', role: 'beheerder', active: true, conversations: 0, devices: [{ id: 11, name: 'Testlaptop', platform: 'macos', last_seen: null, revoked_at: null }] },
    ],
    volgendeId: 100,
    pair: { code: '042', controlegetal: 'A1B2C-3D4E5-F6A7B-8C9D0', expires_min: 10 },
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

module.exports = function register(dorv) {
  dorv.onReset((state) => { state.admin = beginStaat(); });
  const A = () => dorv.state.admin;
  const r = (m, p, h) => dorv.route(m, p, (req, res, ctx) => h(req, res, ctx));
  const ok = (res, body = { ok: true }) => dorv.sendJson(res, 200, body);

  r('GET', '/api/v1/admin/status', (req, res) => ok(res, A().status));
  r('GET', '/api/v1/admin/verbinding', (req, res) => {
    if (A().verbindingStatus !== 200) return dorv.sendJson(res, A().verbindingStatus, { detail: A().verbindingStatus === 404 ? 'Not Found' : 'Storing' });
    return ok(res, A().verbinding);
  });
  r('POST', '/api/v1/admin/update/nu', (req, res) => ok(res, A().updateNu));
  r('POST', '/api/v1/admin/jobs/:id/prioritize', (req, res, ctx) => {
    const id = dec(ctx.params.id);
    const q = A().status.queue || [];
    const i = q.findIndex((j) => String(j.id) === id);
    if (i < 0) throw new HttpError(404, 'Deze verwerking bestaat niet meer.');
    const [job] = q.splice(i, 1);
    const na = q.findIndex((j) => j.state !== 'verwerken');
    q.splice(na < 0 ? q.length : na, 0, job);
    ok(res);
  });

  // ---- users, devices, pairing
  r('GET', '/api/v1/admin/users', (req, res) => ok(res, A().users));
  r('POST', '/api/v1/admin/users', (req, res, ctx) => {
    const { name, role } = ctx.json();
    if (typeof name !== 'string' || !name.trim()) throw new HttpError(400, 'Vul een naam in.');
    const id = A().volgendeId++;
    A().users.push({ id, name: name.trim(), role: role === 'beheerder' ? 'beheerder' : 'medewerker', active: true, conversations: 0, devices: [] });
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
    A().users = A().users.filter((x) => x !== u);
    ok(res);
  });
  r('POST', '/api/v1/admin/users/:id/deactivate', (req, res, ctx) => {
    const u = gebruiker(ctx);
    u.active = false;
    for (const d of u.devices) d.revoked_at = d.revoked_at || new Date().toISOString();
    ok(res);
  });
  r('POST', '/api/v1/admin/users/:id/reactivate', (req, res, ctx) => { gebruiker(ctx).active = true; ok(res); });
  r('POST', '/api/v1/admin/users/pin', (req, res, ctx) => {
    const { user_id: id, pin } = ctx.json();
    const u = A().users.find((x) => String(x.id) === String(id));
    if (!u) throw new HttpError(404, 'Onbekende medewerker.');
    if (pin !== null && !/^[0-9]{4,6}$/.test(String(pin))) throw new HttpError(400, 'Een pincode bestaat uit 4 tot 6 cijfers.');
    u.heeft_pin = pin !== null;
    ok(res);
  });
  r('POST', '/api/v1/admin/devices/:id/revoke', (req, res, ctx) => {
    const id = dec(ctx.params.id);
    const d = A().users.flatMap((u) => u.devices).find((x) => String(x.id) === id);
    if (!d) throw new HttpError(404, 'Onbekend apparaat.');
    d.revoked_at = new Date().toISOString();
    ok(res);
  });
  r('POST', '/api/v1/pair/start', (req, res, ctx) => {
    const { user_id: id } = ctx.json();
    if (!A().users.some((u) => String(u.id) === String(id))) throw new HttpError(404, 'Onbekende medewerker.');
    A().pairStarts = (A().pairStarts || 0) + 1;
    ok(res, A().pair);
  });

  // ---- policies
  r('GET', '/api/v1/admin/policies', (req, res) => ok(res, A().policies));
  r('POST', '/api/v1/admin/policies', (req, res, ctx) => {
    const { key, value } = ctx.json();
    if (typeof key !== 'string' || !key) throw new HttpError(400, 'Onbekende instelling.');
    A().policies[key] = value;
    ok(res);
  });
  r('GET', '/api/v1/admin/bewaarblokkades', (req, res) => ok(res, A().blokkades));
  r('GET', '/api/v1/admin/flywheel', (req, res) => ok(res, A().flywheel));
  r('POST', '/api/v1/admin/flywheel/delete_all', (req, res) => {
    const n = A().flywheel.paren.length;
    A().flywheel = { paren: [], totaal: 0 };
    ok(res, { verwijderd: n });
  });
  r('POST', '/api/v1/admin/flywheel/:id/delete', (req, res, ctx) => {
    const f = A().flywheel;
    f.paren = f.paren.filter((p) => String(p.id) !== dec(ctx.params.id));
    f.totaal = f.paren.length;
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
    ok(res);
  });
  const verwijder = (term) => {
    const voor = A().dictionary.length;
    A().dictionary = A().dictionary.filter((w) => sleutel(w.spoken) !== sleutel(term));
    return { verwijderd: A().dictionary.length < voor };
  };
  r('POST', '/api/v1/dictionary/verwijderen', (req, res, ctx) => {
    if (A().dictionaryOud) return dorv.sendJson(res, 405, { detail: 'Method Not Allowed' });
    return ok(res, verwijder(ctx.json().spoken));
  });
  r('DELETE', '/api/v1/dictionary/:term', (req, res, ctx) => ok(res, verwijder(dec(ctx.params.term))));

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
    t.versions.push({ version, updated_at: new Date().toISOString(), updated_by: 1, sections });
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
    res.writeHead(200, { 'content-type': 'text/csv; charset=utf-8', 'x-morquel-bestandsnaam': encodeURIComponent('activiteiten.csv') });
    res.end(csv);
  });
  const gesprek = (ctx) => {
    const g = A().conversations[dec(ctx.params.id)];
    if (!g) throw new HttpError(404, 'Onbekend gesprek.');
    return g;
  };
  r('GET', '/api/v1/admin/conversations/:id/meta', (req, res, ctx) => ok(res, gesprek(ctx)));
  r('POST', '/api/v1/conversations/:id/bewaarblokkade/opheffen', (req, res, ctx) => { gesprek(ctx).bewaarblokkade_at = null; ok(res); });
  r('POST', '/api/v1/conversations/:id/delete', (req, res, ctx) => {
    const id = dec(ctx.params.id);
    gesprek(ctx);
    const { reden } = ctx.json();
    if (!['verzoek_betrokkene', 'ten_onrechte_opgenomen', 'toestemming_ingetrokken', 'dubbele_opname'].includes(reden)) throw new HttpError(422, [{ loc: ['body', 'reden'], msg: 'onbekende reden' }]);
    delete A().conversations[id];
    ok(res);
  });

  dorv.control('GET', '/web/admin', (req, res) => dorv.sendJson(res, 200, A()));
  dorv.control('PATCH', '/web/admin', (req, res, ctx) => {
    // The capabilities are the one answer all screens share.
    const { capabilities, ...rest } = ctx.json();
    if (capabilities !== undefined) dorv.state.webCapabilities = capabilities;
    Object.assign(A(), rest);
    dorv.sendJson(res, 200, A());
  });
};
