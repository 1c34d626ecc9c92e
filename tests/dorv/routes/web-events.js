'use strict';
// The event stream: a short-lived, single-use ticket, then /api/v1/events as
// server-sent events. Tests push events through the control interface.
const crypto = require('node:crypto');

module.exports = function register(dorv) {
  const streams = new Set();
  dorv.onReset((state) => {
    state.webTickets = [];
    for (const s of streams) s.end();
    streams.clear();
  });

  dorv.route('POST', '/api/v1/events/ticket', (req, res, ctx) => {
    const ticket = crypto.randomBytes(16).toString('hex');
    ctx.dorv.state.webTickets.push(ticket);
    dorv.sendJson(res, 200, { ticket, expires_in: 30 });
  });

  dorv.route('GET', '/api/v1/events', { auth: false }, (req, res, ctx) => {
    const state = ctx.dorv.state;
    const i = ctx.query.ticket ? state.webTickets.indexOf(ctx.query.ticket) : -1;
    const viaTicket = i >= 0;
    if (viaTicket) state.webTickets.splice(i, 1);
    const viaToken = [ctx.query.token, ctx.token].some((t) => t && state.tokens.includes(t));
    if (!viaTicket && !viaToken) {
      dorv.sendJson(res, 401, { detail: 'Ongeldig of ingetrokken apparaattoken' });
      return;
    }
    const origin = req.headers.origin;
    res.writeHead(200, {
      'content-type': 'text/event-stream',
      'cache-control': 'no-store',
      connection: 'keep-alive',
      ...(origin ? { 'access-control-allow-origin': origin } : {}),
    });
    res.write(`event: hello\ndata: ${JSON.stringify({ dorv_versie: state.webMe?.dorv_versie ?? null })}\n\n`);
    streams.add(res);
    res.on('close', () => streams.delete(res));
  });

  dorv.control('POST', '/web/events', (req, res, ctx) => {
    const { event, data } = ctx.json();
    for (const s of streams) s.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    dorv.sendJson(res, 200, { sent: streams.size });
  });
  dorv.control('POST', '/web/events/close', (req, res) => {
    const n = streams.size;
    for (const s of streams) s.destroy();
    streams.clear();
    dorv.sendJson(res, 200, { closed: n });
  });
  dorv.control('GET', '/web/events', (req, res) => dorv.sendJson(res, 200, { open: streams.size }));
};
