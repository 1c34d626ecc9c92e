'use strict';
// A request to the stand-in as the node tests make it: over HTTPS to the
// `lan` endpoint with the stand-in's CA and its first device token, or to the
// control port with `control`. `token: null` sends no token. A Buffer body goes
// as it is; any other body as JSON. The answer is always given back, also one
// the stand-in cut short (`cut`), so a test can check how much arrived.
const http = require('node:http');
const https = require('node:https');

function call(dorv, method, path, { body, token = dorv.state.tokens[0], headers = {}, control = false } = {}) {
  const info = dorv.describe();
  const raw = Buffer.isBuffer(body);
  const data = body === undefined ? null : raw ? body : Buffer.from(JSON.stringify(body));
  return new Promise((ok, fail) => {
    const req = (control ? http : https).request((control ? info.control : info.endpoints.lan.url) + path, {
      method,
      ca: dorv.caPem,
      agent: false,
      headers: {
        ...(token ? { authorization: `Bearer ${token}` } : {}),
        ...(data && !raw ? { 'content-type': 'application/json' } : {}),
        ...headers,
        ...(data ? { 'content-length': data.length } : {}),
      },
    }, (res) => {
      const parts = [];
      const done = (cut) => {
        const bytes = Buffer.concat(parts);
        const text = bytes.toString();
        let json = null;
        try { json = JSON.parse(text); } catch { /* not JSON */ }
        ok({ status: res.statusCode, headers: res.headers, body: bytes, text, json, cut });
      };
      res.on('data', (c) => parts.push(c));
      res.on('end', () => done(false));
      res.on('aborted', () => done(true));
      res.on('error', () => done(true));
    });
    req.on('error', fail);
    if (data) req.write(data);
    req.end();
  });
}

module.exports = { call };
