'use strict';
// The stand-in used in-process from node tests: a route module given directly,
// the CA for clients, faults and the log.
const test = require('node:test');
const assert = require('node:assert');
const https = require('node:https');
const { startDorv } = require('./index');

function get(dorv, endpoint, path, headers = {}) {
  const { url } = dorv.describe().endpoints[endpoint];
  return new Promise((ok, fail) => {
    const req = https.request(url + path, { ca: dorv.caPem, headers, agent: false }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => ok({ status: res.statusCode, body }));
    });
    req.on('error', fail);
    req.end();
  });
}

test('stand-in Dorv in-process', async (t) => {
  const dorv = await startDorv({
    modules: [(d) => d.route('GET', '/api/v1/me', (req, res, ctx) => d.sendJson(res, 200, { token: ctx.token }))],
  });
  t.after(() => dorv.stop());

  await t.test('module route behind the bearer check', async () => {
    assert.equal((await get(dorv, 'lan', '/api/v1/me')).status, 401);
    const ok = await get(dorv, 'relay', '/api/v1/me', { authorization: `Bearer ${dorv.state.tokens[0]}` });
    assert.deepEqual(JSON.parse(ok.body), { token: dorv.state.tokens[0] });
  });

  await t.test('faults and log', async () => {
    dorv.reset();
    dorv.addFault({ path: '/health', responses: [{ status: 418, body: { detail: 'theepot' } }] });
    assert.equal((await get(dorv, 'lan', '/health')).status, 418);
    assert.equal((await get(dorv, 'lan', '/health')).status, 200);
    assert.deepEqual(dorv.log.map((e) => [e.endpoint, e.path]), [['lan', '/health'], ['lan', '/health']]);
    await dorv.setMode('lan', 'refuse');
    await assert.rejects(get(dorv, 'lan', '/health'), /ECONNREFUSED/);
    await dorv.setMode('lan', 'normal');
    assert.equal((await get(dorv, 'lan', '/health')).status, 200);
  });
});

test('the stand-in\'s own modules answer each endpoint once', () => {
  const { Dorv } = require('./core');
  const d = new Dorv({});
  d.claimed = new Set();
  d.route('GET', '/api/v1/gesprek/:id', () => {});
  assert.throws(() => d.route('GET', '/api/v1/gesprek/:cid', () => {}), /registered twice/);
  d.route('PUT', '/api/v1/gesprek/:id', () => {});
  d.control('GET', '/api/v1/gesprek/:id', () => {});
  assert.throws(() => d.control('get', '/api/v1/gesprek/:x', () => {}), /registered twice/);
});

test('a held answer ends when the test releases it', async (t) => {
  const dorv = await startDorv();
  t.after(() => dorv.stop());
  dorv.addFault({ path: '/health', responses: [{ hang: true }] });
  const wacht = get(dorv, 'lan', '/health');
  while (dorv.hung.length === 0) await new Promise((r) => setImmediate(r));
  const res = await fetch(`${dorv.describe().control}/hung/release`, { method: 'POST', body: JSON.stringify({ status: 502, body: { detail: 'weg' } }) });
  assert.deepEqual(await res.json(), { released: 1 });
  assert.deepEqual(await wacht, { status: 502, body: '{"detail":"weg"}' });
  assert.equal((await get(dorv, 'lan', '/health')).status, 200);
});
