'use strict';
// The update feed and its archives. Tests put a release in place through the
// control interface:
//   PUT /updates/feed           the latest.json body, or null for 204
//   PUT /updates/files/:name    {"base64": the archive's bytes}
//   PUT /updates/release        a release made and signed here: {"version",
//                               "program" (base64 of the new morquel-client)
//                               or "programPath" (a file to take it from),
//                               "notes"?, "signedVersion"? (the trusted
//                               comment's version, to offer a replayed
//                               archive), "foreignKey"? (signed with a key of
//                               its own instead of the test key)}; answers
//                               {"name", "bytes", "sha256"} of the archive
//   PUT /updates/transfer       how the next archive downloads go: {"holdAt":
//                               n} sends n bytes and waits for
//                               POST /updates/continue, {"cutAt": n} sends n
//                               bytes and drops the connection; {} as normal
// The release is packed by tar and signed by the minisign tool with the test
// key tests/data/update-test-key (the key a build made with
// -DMORQUEL_UPDATE_TEST_KEY trusts), in the form the README's "Signing a
// release" describes.
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const TEST_KEY = path.join(__dirname, '..', '..', 'data', 'update-test-key', 'test.key');
const TARGET = 'linux-x86_64';

function makeRelease(dir, spec) {
  const work = fs.mkdtempSync(path.join(dir, 'release-'));
  try {
    const stage = path.join(work, 'stage');
    fs.mkdirSync(stage);
    const program = spec.programPath ? fs.readFileSync(spec.programPath) : Buffer.from(spec.program, 'base64');
    fs.writeFileSync(path.join(stage, 'morquel-client'), program, { mode: 0o755 });
    const name = `morquel-client-${spec.version}-${TARGET}.tar.gz`;
    const archive = path.join(work, name);
    execFileSync('tar', ['-czf', archive, '-C', stage, 'morquel-client']);
    let key = TEST_KEY;
    if (spec.foreignKey) {
      key = path.join(work, 'foreign.key');
      execFileSync('minisign', ['-G', '-W', '-p', path.join(work, 'foreign.pub'), '-s', key], { stdio: 'ignore' });
    }
    const comment = `morquel-client ${spec.signedVersion || spec.version} ${TARGET}`;
    execFileSync('minisign', ['-S', '-s', key, '-m', archive, '-t', comment], { stdio: 'ignore' });
    return {
      name,
      bytes: fs.readFileSync(archive),
      signature: fs.readFileSync(archive + '.minisig').toString('base64'),
    };
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
}

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.updateFeed = null;
    state.updateFiles = {};
    state.updateTransfer = {};
    for (const go of state.updateWaiting || []) go();
    state.updateWaiting = [];
  });
  dorv.route('GET', '/api/v1/updates/:target/latest.json', (req, res, ctx) => {
    const feed = ctx.dorv.state.updateFeed;
    if (feed === null || feed === undefined) {
      res.writeHead(204);
      res.end();
      return;
    }
    dorv.sendJson(res, 200, feed);
  });
  dorv.route('GET', '/api/v1/updates/files/:name', async (req, res, ctx) => {
    const state = ctx.dorv.state;
    const file = state.updateFiles[ctx.params.name];
    if (!file) return dorv.sendError(res, 404, 'Not Found');
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': file.length });
    const { holdAt, cutAt } = state.updateTransfer;
    if (Number.isInteger(cutAt)) {
      res.write(file.subarray(0, cutAt), () => res.destroy());
      return;
    }
    if (Number.isInteger(holdAt)) {
      res.write(file.subarray(0, holdAt));
      await new Promise((go) => state.updateWaiting.push(go));
      if (res.destroyed) return;
      res.end(file.subarray(holdAt));
      return;
    }
    res.end(file);
  });
  dorv.control('PUT', '/updates/feed', (req, res, ctx) => {
    ctx.dorv.state.updateFeed = ctx.json();
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('PUT', '/updates/files/:name', (req, res, ctx) => {
    ctx.dorv.state.updateFiles[ctx.params.name] = Buffer.from(ctx.json().base64, 'base64');
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('PUT', '/updates/release', (req, res, ctx) => {
    const spec = ctx.json();
    if (typeof spec?.version !== 'string' || (typeof spec?.program !== 'string' && typeof spec?.programPath !== 'string')) {
      return dorv.sendError(res, 422, 'version en program of programPath zijn nodig');
    }
    const release = makeRelease(ctx.dorv.dir, spec);
    ctx.dorv.state.updateFiles[release.name] = release.bytes;
    ctx.dorv.state.updateFeed = {
      version: spec.version,
      notes: spec.notes ?? '',
      pub_date: new Date().toISOString(),
      url: `/api/v1/updates/files/${release.name}`,
      signature: release.signature,
    };
    dorv.sendJson(res, 200, {
      name: release.name,
      bytes: release.bytes.length,
      sha256: crypto.createHash('sha256').update(release.bytes).digest('hex'),
    });
  });
  dorv.control('PUT', '/updates/transfer', (req, res, ctx) => {
    const t = ctx.json() || {};
    ctx.dorv.state.updateTransfer = { holdAt: t.holdAt, cutAt: t.cutAt };
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('POST', '/updates/continue', (req, res, ctx) => {
    const waiting = ctx.dorv.state.updateWaiting;
    ctx.dorv.state.updateWaiting = [];
    for (const go of waiting) go();
    dorv.sendJson(res, 200, { continued: waiting.length });
  });
};
