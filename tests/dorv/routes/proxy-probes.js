'use strict';
// Test endpoints for the loopback proxy: an echo that reports what arrived, a
// slow chunked body, a large download and a never-ending event stream.
//
//   ANY  /api/v1/test/echo       answers what arrived (method, path, query, headers,
//                                bodySize, bodySha256). Query: status=<n>,
//                                header=<name>:<value> (repeatable), delayMs=<n>
//                                (before the head). No token needed; the token
//                                that came is in headers.authorization;
//                                remotePort is the client's port (one per connection);
//                                tlsResumed whether its TLS session was resumed.
//   GET  /api/v1/test/slow       chunks=<n> pieces of "stuk <i>\n", waitMs=<n> apart
//   GET  /api/v1/test/download   size=<bytes> of a fixed pattern, streamed;
//                                cutAt=<bytes> ends the connection there, with
//                                cutHow=end (TLS close_notify) or destroy (none)
//   GET  /api/v1/test/events     server-sent events: one at once, then every
//                                everyMs (default 1000), forever
//   control GET /proxy-test/events  { opened, closed, open } of the event streams
//   control GET /proxy-test/download  { sent, waiting, done } of the last download:
//                                bytes handed to the socket, whether it waits for
//                                the reader (drain), whether it ended

const METHODS = ['GET', 'POST', 'PUT', 'DELETE', 'PATCH', 'OPTIONS'];

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.proxyEvents = { opened: 0, closed: 0, open: 0 };
    state.proxyDownload = { sent: 0, waiting: false, done: false };
  });

  const echo = async (req, res, ctx) => {
    const q = new URL(req.url, 'http://x').searchParams;
    const delay = Number(q.get('delayMs') || 0);
    if (delay) await new Promise((r) => setTimeout(r, delay));
    const headers = {};
    for (const h of q.getAll('header')) {
      const i = h.indexOf(':');
      if (i > 0) headers[h.slice(0, i)] = h.slice(i + 1);
    }
    // The raw header list keeps repeated headers and their order.
    const rawHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    dorv.sendJson(res, Number(q.get('status') || 200), {
      method: req.method,
      path: new URL(req.url, 'http://x').pathname,
      query: ctx.query,
      rawQuery: req.url.includes('?') ? req.url.slice(req.url.indexOf('?') + 1) : null,
      headers: req.headers,
      rawHeaders,
      bodySize: ctx.body.length,
      bodySha256: ctx.bodySha256,
      remotePort: req.socket.remotePort,  // tells kept connections apart from new ones
      tlsResumed: req.socket.isSessionReused(),
    }, headers);
  };
  for (const m of METHODS) {
    dorv.route(m, '/api/v1/test/echo', { auth: false }, echo);
    dorv.route(m, '/api/v1/test/echo/*', { auth: false }, echo);
  }

  dorv.route('GET', '/api/v1/test/slow', { auth: false }, async (req, res, ctx) => {
    const chunks = Number(ctx.query.chunks || 3);
    const wait = Number(ctx.query.waitMs || 200);
    res.writeHead(200, { 'content-type': 'text/plain' });
    for (let i = 0; i < chunks; i++) {
      if (res.destroyed) return;
      res.write(`stuk ${i}\n`);
      await new Promise((r) => setTimeout(r, wait));
    }
    res.end();
  });

  dorv.route('GET', '/api/v1/test/download', { auth: false }, (req, res, ctx) => {
    const size = Number(ctx.query.size || 1024 * 1024);
    const cutAt = ctx.query.cutAt === undefined ? Infinity : Number(ctx.query.cutAt);
    const piece = Buffer.alloc(64 * 1024, 'morquel-');
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size });
    const progress = (dorv.state.proxyDownload = { sent: 0, waiting: false, done: false });
    let left = size;
    const pump = () => {
      progress.waiting = false;
      while (left > 0) {
        if (progress.sent >= cutAt) {
          if (ctx.query.cutHow === 'end') res.socket.end();
          else res.socket.destroy();
          return;
        }
        const n = Math.min(left, piece.length, cutAt - progress.sent);
        left -= n;
        progress.sent += n;
        if (!res.write(n === piece.length ? piece : piece.subarray(0, n))) {
          progress.waiting = true;
          res.once('drain', pump);
          return;
        }
      }
      progress.done = true;
      res.end();
    };
    pump();
  });

  dorv.route('GET', '/api/v1/test/events', { auth: false }, (req, res, ctx) => {
    const every = Number(ctx.query.everyMs || 1000);
    const counts = dorv.state.proxyEvents;
    counts.opened += 1;
    counts.open += 1;
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    let n = 0;
    const send = () => res.write(`id: ${n}\ndata: {"n":${n++}}\n\n`);
    send();
    const timer = setInterval(send, every);
    res.on('close', () => {
      clearInterval(timer);
      counts.closed += 1;
      counts.open -= 1;
    });
  });

  dorv.control('GET', '/proxy-test/events', (req, res) => dorv.sendJson(res, 200, dorv.state.proxyEvents));
  dorv.control('GET', '/proxy-test/download', (req, res) => dorv.sendJson(res, 200, dorv.state.proxyDownload));
};
