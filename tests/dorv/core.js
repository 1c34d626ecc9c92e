'use strict';
// The stand-in Dorv: one request handler served on several endpoints (the LAN
// and relay listeners, plus listeners that fail on purpose), a bearer-token
// check, the Dorv's error conventions, scripted faults and a request log.
// Endpoint behaviour lives in route modules (routes/*.js), loaded automatically.
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const net = require('node:net');
const path = require('node:path');
const { makeCertificates } = require('./certs');

const DEFAULT_TOKEN = 'stand-in-device-token';

// "/api/v1/recordings/:id/chunks/:n" -> RegExp with named groups. A trailing
// "/*" matches any rest (given as params.rest).
function compilePattern(pattern) {
  if (pattern instanceof RegExp) return pattern;
  let src = '';
  let rest = false;
  let p = pattern;
  if (p.endsWith('/*')) { rest = true; p = p.slice(0, -2); }
  for (const part of p.split('/').slice(1)) {
    if (part.startsWith(':')) src += `/(?<${part.slice(1)}>[^/]+)`;
    else src += '/' + part.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  }
  if (rest) src += '(?:/(?<rest>.*))?';
  return new RegExp(`^${src || '/'}$`);
}

// Stable: routes of one rank keep the order they were registered in.
const byRank = (a, b) => a.tier - b.tier || a.params - b.params;

function sendJson(res, status, body, headers = {}) {
  if (res.headersSent || res.destroyed) return;
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, {
    ...(body === undefined ? {} : { 'content-type': 'application/json' }),
    'content-length': Buffer.byteLength(text),
    ...headers,
  });
  res.end(text);
}

class HttpError extends Error {
  constructor(status, detail, code) {
    super(typeof detail === 'string' ? detail : 'validatiefout');
    this.status = status;
    this.detail = detail;
    this.code = code;
  }
}

function errorBody(detail, code) {
  return code === undefined ? { detail } : { detail, code };
}

class Dorv {
  constructor(options = {}) {
    this.options = options;
    this.dir = options.dir;
    this.routes = [];
    this.controlRoutes = [];
    this.resetHooks = [];
    this.endpoints = new Map();
    this.sockets = new Set();
    this.faults = [];
    this.nextFaultId = 1;
    // Answers held by a { hang: true } action, until a test releases them.
    this.hung = [];
    this.log = [];
    this.nextSeq = 1;
    this.state = {};
    this.resetState();
  }

  // --- the interface route modules use --------------------------------------

  // handler(req, res, ctx); ctx = { params, query, body (Buffer), json(),
  // endpoint, token, dorv }. auth defaults to true under /api/v1.
  route(method, pattern, optionsOrHandler, maybeHandler) {
    const options = typeof optionsOrHandler === 'function' ? {} : optionsOrHandler;
    const handler = typeof optionsOrHandler === 'function' ? optionsOrHandler : maybeHandler;
    const auth = options.auth ?? (typeof pattern === 'string' && pattern.startsWith('/api/v1/'));
    this.claim('route', method, pattern);
    this.routes.push({ method: method.toUpperCase(), regex: compilePattern(pattern), auth, handler, ...this.rank(pattern) });
    this.routes.sort(byRank);
  }

  // A test-only handler on the control listener, same handler form (no auth).
  control(method, pattern, handler) {
    this.claim('control', method, pattern);
    this.controlRoutes.push({ method: method.toUpperCase(), regex: compilePattern(pattern), handler, ...this.rank(pattern) });
    this.controlRoutes.sort(byRank);
  }

  // A test's own routes first; then, as on the Dorv, a fixed path segment
  // before a parameter ("/conversations/zoeken" before "/conversations/:id").
  rank(pattern) {
    const params = typeof pattern !== 'string' ? 50
      : (pattern.match(/\/:/g) || []).length + (pattern.endsWith('/*') ? 100 : 0);
    return { tier: this.claimed ? 1 : 0, params };
  }

  // Two of the stand-in's own modules answering one endpoint would leave the
  // second one silent (the first match wins): refuse it when they load. A
  // test's own modules may take a route over on purpose.
  claim(kind, method, pattern) {
    if (!this.claimed || typeof pattern !== 'string') return;
    const key = `${kind} ${method.toUpperCase()} ${pattern.replace(/:[A-Za-z_]\w*/g, ':')}`;
    if (this.claimed.has(key)) throw new Error(`stand-in Dorv: ${kind} ${method} ${pattern} is registered twice`);
    this.claimed.add(key);
  }

  // fn() runs on every reset (and once at start) to put module state back.
  onReset(fn) {
    this.resetHooks.push(fn);
    fn.call(this, this.state);
  }

  sendJson(res, status, body, headers) { sendJson(res, status, body, headers); }
  sendError(res, status, detail, code) { sendJson(res, status, errorBody(detail, code)); }
  // A validation failure in the Dorv's form: detail is a list.
  sendValidationError(res, items) {
    sendJson(res, 422, { detail: items.map((i) => ({ type: 'value_error', ...i })) });
  }

  get caPem() { return this.certs.ca.certPem; }

  // --- life cycle -----------------------------------------------------------

  resetState() {
    this.state = { tokens: [this.options.token || DEFAULT_TOKEN] };
    for (const fn of this.resetHooks) fn.call(this, this.state);
  }

  // Resolves once every endpoint listens again as at the start (a refused
  // endpoint reopens asynchronously; a test must not race it).
  async reset() {
    this.faults = [];
    this.log = [];
    this.resetState();
    await Promise.all([...this.endpoints.values()].map((ep) => this.setMode(ep.name, ep.defaultMode)));
  }

  loadRouteModules(dirs) {
    for (const dir of dirs) {
      if (!fs.existsSync(dir)) continue;
      for (const file of fs.readdirSync(dir).filter((f) => f.endsWith('.js')).sort()) {
        const mod = require(path.resolve(dir, file));
        const register = typeof mod === 'function' ? mod : mod.register;
        if (typeof register !== 'function') throw new Error(`${file}: exporteert geen register-functie`);
        register(this);
      }
    }
  }

  async start() {
    this.certs = makeCertificates(path.join(this.dir, 'certs'));
    // A test's own modules come first, so they win over a default route of the
    // same method and path.
    for (const register of this.options.modules || []) register(this);
    this.loadRouteModules(this.options.routeDirs || []);
    this.claimed = new Set();
    this.loadRouteModules([path.join(__dirname, 'routes')]);
    this.claimed = null;

    const handler = (name) => (req, res) => this.handle(name, req, res);
    const tls = (c) => ({ key: c.keyPem, cert: c.certPem });
    const { good, wrongHost, foreign } = this.certs;
    const specs = [
      ['lan', '127.0.0.1', https.createServer(tls(good), handler('lan'))],
      ['relay', '127.0.0.2', https.createServer(tls(good), handler('relay'))],
      ['foreign', '127.0.0.1', https.createServer(tls(foreign), handler('foreign'))],
      ['wronghost', '127.0.0.1', https.createServer(tls(wrongHost), handler('wronghost'))],
      ['plain', '127.0.0.1', http.createServer(handler('plain'))],
      ['silent', '127.0.0.1', null, 'silent'],
    ];
    for (const [name, host, server, mode] of specs) await this.addEndpoint(name, host, server, mode);

    this.controlServer = http.createServer((req, res) => this.handleControl(req, res));
    this.controlServer.on('connection', (s) => this.track(s));
    await new Promise((ok, fail) => {
      this.controlServer.once('error', fail);
      this.controlServer.listen(0, '127.0.0.1', ok);
    });
    this.closedPort = await freePort();
    return this;
  }

  track(socket) {
    this.sockets.add(socket);
    socket.on('close', () => this.sockets.delete(socket));
  }

  // Each endpoint is a raw TCP listener that hands connections to its HTTP(S)
  // server, so the listener itself can refuse, reset or stay silent.
  async addEndpoint(name, host, appServer, defaultMode = 'normal') {
    const ep = { name, host, port: 0, appServer, mode: defaultMode, defaultMode, raw: null, held: new Set(), open: new Set() };
    if (appServer) {
      appServer.keepAliveTimeout = 5000;
      appServer.requestTimeout = 0;
      appServer.headersTimeout = 0;
    }
    this.endpoints.set(name, ep);
    await this.listenEndpoint(ep);
    return ep;
  }

  listenEndpoint(ep) {
    const raw = net.createServer({ pauseOnConnect: true }, (socket) => {
      this.track(socket);
      ep.open.add(socket);
      socket.on('close', () => ep.open.delete(socket));
      if (ep.mode === 'reset') { resetSocket(socket); return; }
      if (ep.mode === 'silent' || !ep.appServer) {
        ep.held.add(socket);
        socket.on('close', () => ep.held.delete(socket));
        return;
      }
      ep.appServer.emit('connection', socket);
      socket.resume();
    });
    ep.raw = raw;
    return new Promise((ok, fail) => {
      raw.once('error', fail);
      raw.listen(ep.port, ep.host, () => {
        ep.port = raw.address().port;
        ok();
      });
    });
  }

  async setMode(name, mode) {
    const ep = this.endpoints.get(name);
    if (!ep) throw new HttpError(404, `onbekend eindpunt ${name}`);
    if (!['normal', 'refuse', 'reset', 'silent'].includes(mode)) throw new HttpError(400, `onbekende modus ${mode}`);
    const was = ep.mode;
    ep.mode = mode;
    if (mode === 'refuse' && was !== 'refuse' && ep.raw) {
      // Like a server that went away: no new connections, open ones dropped.
      const raw = ep.raw;
      ep.raw = null;
      raw.close();
      for (const s of ep.open) s.destroy();
    } else if (mode !== 'refuse' && was === 'refuse' && !ep.raw) {
      await this.listenEndpoint(ep);
    }
    if (mode !== 'silent') for (const s of ep.held) s.destroy();
  }

  async stop() {
    for (const ep of this.endpoints.values()) {
      if (ep.raw) ep.raw.close();
      if (ep.appServer) ep.appServer.close();
    }
    if (this.controlServer) this.controlServer.close();
    for (const s of this.sockets) s.destroy();
  }

  describe() {
    const endpoints = {};
    for (const ep of this.endpoints.values()) {
      const scheme = ep.name === 'plain' ? 'http' : 'https';
      endpoints[ep.name] = { host: ep.host, port: ep.port, url: `${scheme}://${ep.host}:${ep.port}` };
    }
    return {
      pid: process.pid,
      dir: this.dir,
      ca: this.certs.ca.pem,
      foreignCa: this.certs.foreignCa.pem,
      token: this.state.tokens[0],
      control: `http://127.0.0.1:${this.controlServer.address().port}`,
      closedPort: this.closedPort,
      endpoints,
    };
  }

  // --- faults and log ---------------------------------------------------------

  // rule: { endpoint?, method?, path? | pathPrefix? | pathPattern?,
  //         responses: [action, ...], repeat? }
  // action: "pass" | { pass:true } | { status, body?, headers?, rawBody? } |
  //         { hang:true } | { reset:true } | { delayMs, ...any of the above }
  // Each matching request takes the next action; when the list runs out the
  // rule is gone, unless repeat is set: then the last action stays.
  addFault(rule) {
    if (!rule || !Array.isArray(rule.responses) || rule.responses.length === 0) {
      throw new HttpError(400, 'fault zonder responses');
    }
    const f = { id: this.nextFaultId++, ...rule, used: 0 };
    if (rule.pathPattern) f.regex = compilePattern(rule.pathPattern);
    this.faults.push(f);
    return f.id;
  }

  takeFault(endpoint, method, pathname) {
    for (const f of this.faults) {
      if (f.endpoint && f.endpoint !== endpoint) continue;
      if (f.method && f.method.toUpperCase() !== method) continue;
      if (f.path !== undefined && f.path !== pathname) continue;
      if (f.pathPrefix !== undefined && !pathname.startsWith(f.pathPrefix)) continue;
      if (f.regex && !f.regex.test(pathname)) continue;
      const i = f.used++;
      if (i >= f.responses.length - 1 && !f.repeat) {
        this.faults = this.faults.filter((x) => x !== f);
      }
      const action = f.responses[Math.min(i, f.responses.length - 1)];
      return action === 'pass' ? { pass: true } : action;
    }
    return null;
  }

  record(entry) {
    const e = { seq: this.nextSeq++, time: Date.now(), ...entry };
    this.log.push(e);
    return e;
  }

  // --- request handling -------------------------------------------------------

  async handle(endpoint, req, res) {
    const url = new URL(req.url, 'http://stand-in');
    const method = req.method.toUpperCase();
    const entry = {
      endpoint,
      method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: { ...req.headers },
    };
    const fault = this.takeFault(endpoint, method, url.pathname);
    if (fault) entry.fault = fault;
    if (fault && fault.delayMs) await new Promise((r) => setTimeout(r, fault.delayMs));
    if (fault && fault.reset) {
      this.record({ ...entry, bodySize: null, bodySha256: null });
      resetSocket(req.socket);
      return;
    }
    if (fault && fault.hang) {
      this.record({ ...entry, bodySize: null, bodySha256: null });
      this.hung.push(res);
      res.on('close', () => { this.hung = this.hung.filter((r) => r !== res); });
      return;
    }

    let body;
    let bodySha256;
    try {
      ({ body, sha256: bodySha256 } = await readBody(req));
    } catch {
      return;
    }
    entry.bodySize = body.length;
    entry.bodySha256 = bodySha256;
    this.record(entry);

    if (fault && fault.status) {
      if (fault.rawBody !== undefined) {
        res.writeHead(fault.status, fault.headers || {});
        res.end(fault.rawBody);
      } else {
        sendJson(res, fault.status, fault.body, fault.headers);
      }
      return;
    }

    const auth = req.headers.authorization || '';
    const token = auth.startsWith('Bearer ') ? auth.slice(7) : null;
    await this.dispatch(this.routes, req, res, { url, method, body, bodySha256, endpoint, token }, true);
  }

  async dispatch(table, req, res, { url, method, body, bodySha256, endpoint, token }, checkAuth) {
    let pathKnown = false;
    for (const r of table) {
      const m = r.regex.exec(url.pathname);
      if (!m) continue;
      pathKnown = true;
      if (r.method !== method && !(r.method === 'GET' && method === 'HEAD')) continue;
      if (checkAuth && r.auth && !(token && this.state.tokens.includes(token))) {
        sendJson(res, 401, errorBody('Ongeldig of ingetrokken apparaattoken'));
        return;
      }
      const ctx = {
        params: { ...(m.groups || {}) },
        query: Object.fromEntries(url.searchParams),
        body,
        // Known when the body was hashed as it came; else worked out once.
        get bodySha256() {
          bodySha256 ??= crypto.createHash('sha256').update(body).digest('hex');
          return bodySha256;
        },
        endpoint,
        token,
        dorv: this,
        json() {
          try {
            return JSON.parse(body.toString('utf8'));
          } catch {
            throw new HttpError(422, [{ type: 'json_invalid', loc: ['body'], msg: 'JSON decode error' }]);
          }
        },
      };
      try {
        await r.handler(req, res, ctx);
      } catch (err) {
        if (err instanceof HttpError) sendJson(res, err.status, errorBody(err.detail, err.code));
        else sendJson(res, 500, errorBody(`interne fout in de stand-in: ${err && err.message}`));
      }
      return;
    }
    if (pathKnown) sendJson(res, 405, errorBody('Method Not Allowed'));
    else sendJson(res, 404, errorBody('Not Found'));
  }

  async handleControl(req, res) {
    const url = new URL(req.url, 'http://control');
    let body;
    try {
      ({ body } = await readBody(req));
    } catch {
      return;
    }
    await this.dispatch(this.controlRoutes, req, res,
      { url, method: req.method.toUpperCase(), body, endpoint: 'control', token: null }, false);
  }
}

// Sends a TCP reset; a TLS socket is reset through the raw socket it wraps.
function resetSocket(socket) {
  const raw = socket._parent || socket;
  try {
    raw.resetAndDestroy();
  } catch {
    raw.destroy();
  }
  socket.destroy();
}

// The body and its SHA-256, hashed as it arrives rather than after.
function readBody(req) {
  return new Promise((ok, fail) => {
    const parts = [];
    const hash = crypto.createHash('sha256');
    req.on('data', (c) => {
      parts.push(c);
      hash.update(c);
    });
    req.on('end', () => ok({ body: Buffer.concat(parts), sha256: hash.digest('hex') }));
    req.on('error', fail);
    req.on('aborted', () => fail(new Error('aborted')));
  });
}

function freePort() {
  return new Promise((ok, fail) => {
    const s = net.createServer();
    s.once('error', fail);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });
}

// The control interface: tests script faults, read the log, change modes and
// the shared state over plain HTTP on loopback.
function registerControl(dorv) {
  dorv.control('GET', '/health', (req, res) => sendJson(res, 200, { status: 'ok' }));
  dorv.control('GET', '/info', (req, res) => sendJson(res, 200, dorv.describe()));
  dorv.control('GET', '/log', (req, res, ctx) => {
    const since = Number(ctx.query.since || 0);
    sendJson(res, 200, { entries: dorv.log.filter((e) => e.seq > since), next: dorv.nextSeq - 1 });
  });
  dorv.control('DELETE', '/log', (req, res) => { dorv.log = []; sendJson(res, 204); });
  dorv.control('POST', '/faults', (req, res, ctx) => sendJson(res, 200, { id: dorv.addFault(ctx.json()) }));
  dorv.control('GET', '/faults', (req, res) => sendJson(res, 200, dorv.faults));
  dorv.control('DELETE', '/faults', (req, res) => { dorv.faults = []; sendJson(res, 204); });
  // Ends every held answer with { status, body } (default 503), so a test
  // decides when a hanging Dorv answers after all.
  dorv.control('POST', '/hung/release', (req, res, ctx) => {
    let vraag = {};
    try { vraag = ctx.json() ?? {}; } catch { vraag = {}; }
    const { status = 503, body = { detail: 'Dorv even niet beschikbaar' } } = vraag;
    const held = dorv.hung.splice(0);
    for (const r of held) if (!r.writableEnded && !r.destroyed) sendJson(r, status, body);
    sendJson(res, 200, { released: held.length });
  });
  dorv.control('DELETE', '/faults/:id', (req, res, ctx) => {
    dorv.faults = dorv.faults.filter((f) => String(f.id) !== ctx.params.id);
    sendJson(res, 204);
  });
  dorv.control('PUT', '/endpoints/:name', async (req, res, ctx) => {
    await dorv.setMode(ctx.params.name, ctx.json().mode);
    sendJson(res, 204);
  });
  dorv.control('GET', '/state', (req, res) => sendJson(res, 200, dorv.state));
  // Shallow merge into the shared state (route modules keep theirs here too).
  dorv.control('PATCH', '/state', (req, res, ctx) => {
    Object.assign(dorv.state, ctx.json());
    sendJson(res, 200, dorv.state);
  });
  dorv.control('POST', '/reset', async (req, res) => { await dorv.reset(); sendJson(res, 204); });
}

async function startDorv(options = {}) {
  const own = !options.dir;
  const dir = options.dir || fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'stand-in-dorv-'));
  const dorv = new Dorv({ ...options, dir });
  registerControl(dorv);
  await dorv.start();
  const stop = dorv.stop.bind(dorv);
  dorv.stop = async () => {
    await stop();
    if (own) fs.rmSync(dir, { recursive: true, force: true });
  };
  return dorv;
}

module.exports = { startDorv, Dorv, HttpError, sendJson, errorBody, compilePattern, DEFAULT_TOKEN };
