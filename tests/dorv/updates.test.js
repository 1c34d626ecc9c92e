'use strict';
// The stand-in's update feed: a release it makes and signs with the test key
// is one the minisign tool accepts with the test key's public half, bound to
// its version; the transfer can be held back or cut short.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const { startDorv } = require('./index');
const { call } = require('./client');

const TEST_PUB = path.join(__dirname, '..', 'data', 'update-test-key', 'test.pub');

test('the stand-in\'s update feed', async (t) => {
  const dorv = await startDorv({});
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'stand-in-updates-'));
  t.after(async () => {
    await dorv.stop();
    fs.rmSync(work, { recursive: true, force: true });
  });
  const program = crypto.randomBytes(300_000);

  // The archive as the app fetches it, and the check the README's release
  // signing is read back with.
  async function fetchAndVerify() {
    const feed = JSON.parse((await call(dorv, 'GET', '/api/v1/updates/linux-x86_64/latest.json')).body);
    const archive = (await call(dorv, 'GET', feed.url)).body;
    fs.writeFileSync(path.join(work, 'u.tar.gz'), archive);
    fs.writeFileSync(path.join(work, 'u.tar.gz.minisig'), Buffer.from(feed.signature, 'base64'));
    const check = spawnSync('minisign', ['-V', '-p', TEST_PUB, '-m', path.join(work, 'u.tar.gz')], { encoding: 'utf8' });
    return { feed, archive, check };
  }

  await t.test('a release signed with the test key, its trusted comment naming its version', async () => {
    const made = await call(dorv, 'PUT', '/updates/release', {
      control: true, body: { version: '1.3.0', notes: 'Sneller versturen', program: program.toString('base64') },
    });
    assert.equal(made.status, 200);
    const { feed, archive, check } = await fetchAndVerify();
    assert.equal(feed.version, '1.3.0');
    assert.equal(feed.notes, 'Sneller versturen');
    assert.equal(feed.url, '/api/v1/updates/files/morquel-client-1.3.0-linux-x86_64.tar.gz');
    assert.equal(check.status, 0, check.stderr);
    assert.match(check.stdout, /^Trusted comment: morquel-client 1\.3\.0 linux-x86_64$/m);
    assert.equal(JSON.parse(made.body).sha256, crypto.createHash('sha256').update(archive).digest('hex'));
    const listed = execFileSync('tar', ['-tvzf', path.join(work, 'u.tar.gz')], { encoding: 'utf8' }).trim().split('\n');
    assert.equal(listed.length, 1);
    assert.match(listed[0], /^-rwxr-xr-x .* morquel-client$/);
    execFileSync('tar', ['-xzf', path.join(work, 'u.tar.gz'), '-C', work]);
    assert.ok(fs.readFileSync(path.join(work, 'morquel-client')).equals(program));
  });

  await t.test('a replayed or foreign release is refused by the same check', async () => {
    await call(dorv, 'PUT', '/updates/release', {
      control: true, body: { version: '1.3.1', signedVersion: '1.2.9', program: program.toString('base64') },
    });
    const replay = await fetchAndVerify();
    assert.equal(replay.check.status, 0, 'a good signature…');
    assert.match(replay.check.stdout, /^Trusted comment: morquel-client 1\.2\.9 linux-x86_64$/m, '…for another version');

    await call(dorv, 'PUT', '/updates/release', {
      control: true, body: { version: '1.3.2', foreignKey: true, program: program.toString('base64') },
    });
    const foreign = await fetchAndVerify();
    assert.notEqual(foreign.check.status, 0, 'signed with a key the test build does not trust');
  });

  await t.test('a download held back and one cut short', async () => {
    const { name } = JSON.parse((await call(dorv, 'PUT', '/updates/release', {
      control: true, body: { version: '1.3.0', program: program.toString('base64') },
    })).body);
    const size = dorv.state.updateFiles[name].length;

    await call(dorv, 'PUT', '/updates/transfer', { control: true, body: { cutAt: 1000 } });
    const cut = await call(dorv, 'GET', `/api/v1/updates/files/${name}`);
    assert.equal(cut.status, 200);
    assert.equal(Number(cut.headers['content-length']), size);
    assert.equal(cut.cut, true);
    assert.equal(cut.body.length, 1000);

    await call(dorv, 'PUT', '/updates/transfer', { control: true, body: { holdAt: 5000 } });
    const held = call(dorv, 'GET', `/api/v1/updates/files/${name}`);
    while (dorv.state.updateWaiting.length === 0) await new Promise((r) => setTimeout(r, 10));
    const { body } = await call(dorv, 'POST', '/updates/continue', { control: true, body: {} });
    assert.deepEqual(JSON.parse(body), { continued: 1 });
    const whole = await held;
    assert.equal(whole.cut, false);
    assert.ok(whole.body.equals(dorv.state.updateFiles[name]));
  });
});
