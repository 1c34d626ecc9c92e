'use strict';
// The employee's home: the Dorv's capabilities, the conversation search with
// filters and cursor paging over state.webGesprekken, and setting the PIN.
const { HttpError } = require('../core.js');

function lokaleDatum(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const twee = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${twee(d.getMonth() + 1)}-${twee(d.getDate())}`;
}

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    // The one answer of /api/v1/capabilities for every screen (null: an older
    // Dorv without the route). The review and admin tests replace it.
    state.webCapabilities = { search: true, audit: { filters: true } };
    state.webPinVerzoeken = [];
  });

  dorv.route('GET', '/api/v1/capabilities', (req, res, ctx) => {
    const cap = ctx.dorv.state.webCapabilities;
    // An older Dorv has no such route at all.
    if (cap === null) return dorv.sendJson(res, 404, { detail: 'Not Found' });
    dorv.sendJson(res, 200, cap);
  });

  dorv.route('GET', '/api/v1/conversations/zoeken', (req, res, ctx) => {
    const st = ctx.dorv.state;
    if (st.webCapabilities === null) return dorv.sendJson(res, 404, { detail: 'Not Found' });
    const q = String(ctx.query.q ?? '').toLowerCase();
    const limit = Number(ctx.query.limit);
    if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw new HttpError(422, 'limit ongeldig');
    const voor = ctx.query.before_id === undefined ? null : Number(ctx.query.before_id);
    if (voor !== null && !Number.isInteger(voor)) throw new HttpError(422, 'before_id ongeldig');
    const passend = [...(st.webGesprekken || [])]
      .filter((c) => !q || `${c.title ?? ''} ${c.snippet ?? ''}`.toLowerCase().includes(q))
      .filter((c) => !ctx.query.ctype || c.ctype === ctx.query.ctype)
      .filter((c) => !ctx.query.status || c.status === ctx.query.status)
      .filter((c) => !ctx.query.van || lokaleDatum(c.started_at) >= ctx.query.van)
      .filter((c) => !ctx.query.tot || lokaleDatum(c.started_at) <= ctx.query.tot)
      .sort((a, b) => b.id - a.id);
    const rest = voor === null ? passend : passend.filter((c) => c.id < voor);
    const items = rest.slice(0, limit);
    const meer = rest.length > limit;
    dorv.sendJson(res, 200, { items, total: passend.length, has_more: meer, next_before_id: meer ? items.at(-1).id : null });
  });

  dorv.route('POST', '/api/v1/pin', (req, res, ctx) => {
    const st = ctx.dorv.state;
    const body = ctx.json();
    st.webPinVerzoeken.push(body);
    if (typeof body?.pin !== 'string' || !/^[0-9]{4,6}$/.test(body.pin)) throw new HttpError(422, 'Een pincode bestaat uit 4 tot 6 cijfers.');
    if (st.webMe.heeft_pin && body.huidige_pin !== st.webPin.pin) throw new HttpError(403, 'Je huidige pincode klopt niet.', 'pin_onjuist');
    st.webPin.pin = body.pin;
    st.webMe.heeft_pin = true;
    dorv.sendJson(res, 200, { ok: true });
  });

  dorv.control('GET', '/web/pin-verzoeken', (req, res, ctx) => dorv.sendJson(res, 200, ctx.dorv.state.webPinVerzoeken));
  dorv.control('PUT', '/web/capabilities', (req, res, ctx) => {
    ctx.dorv.state.webCapabilities = ctx.json();
    dorv.sendJson(res, 200, ctx.dorv.state.webCapabilities);
  });
};
