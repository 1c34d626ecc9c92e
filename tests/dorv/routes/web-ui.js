'use strict';
// The web interface as the Dorv serves it to browsers, and a "proxy mode" that
// plays the app's loopback proxy: /p/<token>/... is forwarded to the same
// server with the device token added, and /p/<token>/__morquel/verbinding
// answers the route probe. CORS like the real proxy, for a page on another origin.
const fs = require('node:fs');
const path = require('node:path');

const UI = path.resolve(__dirname, '../../../ui');
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8',
};
const PROXY_TOKEN = '0123456789abcdef0123456789abcdef';

function uiFiles(dir, prefix = '') {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    if (e.name.startsWith('.')) return [];
    const rel = `${prefix}/${e.name}`;
    return e.isDirectory() ? uiFiles(path.join(dir, e.name), rel) : [rel];
  });
}

function serveFile(res, rel) {
  const file = path.join(UI, rel);
  fs.readFile(file, (err, data) => {
    if (err) {
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"detail":"Not Found"}');
      return;
    }
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
    res.end(data);
  });
}

function cors(req, res) {
  const origin = req.headers.origin;
  if (!origin) return;
  res.setHeader('Access-Control-Allow-Origin', origin);
  res.setHeader('Vary', 'Origin');
  res.setHeader('Access-Control-Expose-Headers', 'Content-Type, X-Morquel-Bestandsnaam');
}

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    // The device token the app keeps in its keychain: revoking it (taking it out
    // of state.tokens) makes the proxied calls fail with 401, as in the app.
    state.webProxy = { token: PROXY_TOKEN, deviceToken: (state.tokens || [])[0], verbinding: { verbonden: true, route: 'LAN' }, probeStatus: 200 };
  });

  // Only the files that exist are routes, so unknown paths keep their plain 404.
  dorv.route('GET', '/', { auth: false }, (req, res) => serveFile(res, '/index.html'));
  for (const rel of new Set([...uiFiles(UI), '/fonts/hanken.woff2'])) {
    dorv.route('GET', rel, { auth: false }, (req, res) => serveFile(res, rel));
  }

  const proxied = async (req, res, ctx) => {
    const proxy = ctx.dorv.state.webProxy;
    cors(req, res);
    if (ctx.params.token !== proxy.token) {
      dorv.sendJson(res, 404, { detail: 'Not Found' });
      return;
    }
    if (req.method === 'OPTIONS') {
      res.writeHead(204, {
        'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
        'Access-Control-Allow-Headers': 'Authorization, Content-Type, X-Morquel-Versie, X-Chunk-SHA256',
        'Access-Control-Max-Age': '60',
      });
      res.end();
      return;
    }
    const rest = ctx.params.rest || '';
    if (rest === '__morquel/verbinding') {
      if (proxy.probeStatus !== 200) dorv.sendJson(res, proxy.probeStatus, { detail: 'proxy zegt nee' });
      else dorv.sendJson(res, 200, proxy.verbinding);
      return;
    }
    // The proxy adds the device token and its own version header.
    const token = proxy.deviceToken;
    req.headers.authorization = `Bearer ${token}`;
    req.headers['x-morquel-versie'] = 'app-1.2.4';
    const inner = new URL(`/${rest}`, 'http://stand-in');
    for (const [k, v] of Object.entries(ctx.query)) inner.searchParams.set(k, v);
    await ctx.dorv.dispatch(ctx.dorv.routes, req, res,
      { url: inner, method: req.method.toUpperCase(), body: ctx.body, endpoint: ctx.endpoint, token }, true);
  };
  for (const m of ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'OPTIONS']) {
    dorv.route(m, '/p/:token/*', { auth: false }, proxied);
  }

  dorv.control('PUT', '/web/proxy', (req, res, ctx) => {
    Object.assign(ctx.dorv.state.webProxy, ctx.json());
    dorv.sendJson(res, 200, ctx.dorv.state.webProxy);
  });
};
module.exports.PROXY_TOKEN = PROXY_TOKEN;
