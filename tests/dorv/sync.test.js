'use strict';
// The stand-in's synchronisation routes hold the Dorv's rules: checksums on
// every chunk, completion only without gaps, the notes' revision rule, the
// unknown-conversation answer and an older Dorv without chunk routes.
const test = require('node:test');
const assert = require('node:assert');
const crypto = require('node:crypto');
const { startDorv } = require('./index');
const { call } = require('./client');
const sha = (b) => crypto.createHash('sha256').update(b).digest('hex');
const meta = { ctype: 'intake', title: null, goal: null, participants: null, consent: true };

test('stand-in Dorv: synchronisation routes', async (t) => {
  const dorv = await startDorv();
  t.after(() => dorv.stop());
  const put = (cid, track, n, bytes, hash = sha(bytes)) =>
    call(dorv, 'PUT', `/api/v1/recordings/${cid}/tracks/${track}/chunks/${n}`, { body: bytes, headers: { 'x-chunk-sha256': hash } });

  await t.test('raw uploads and the completion refuse a form content type', async () => {
    dorv.reset();
    const cid = (await call(dorv, 'POST', '/api/v1/recordings', { body: meta })).json.conversation_id;
    const bytes = Buffer.from('pcm');
    const routes = [
      ['PUT', `/api/v1/recordings/${cid}/tracks/mic/chunks/0`, bytes],
      ['PUT', `/api/v1/recordings/${cid}/tracks/system`, bytes],
      ['POST', `/api/v1/recordings/${cid}/complete?duration_sec=1.0`, undefined],
    ];
    for (const [method, path, body] of routes) {
      for (const type of ['application/x-www-form-urlencoded', 'multipart/form-data; boundary=x']) {
        const res = await call(dorv, method, path, { body, headers: { 'content-type': type } });
        assert.equal(res.status, 415, `${method} ${path} with ${type}`);
      }
    }
    // Without a type, or with the octet type, the same requests go through.
    assert.equal((await call(dorv, 'PUT', routes[0][1], { body: bytes })).status, 200);
    assert.equal((await call(dorv, 'PUT', routes[1][1], { body: bytes, headers: { 'content-type': 'application/octet-stream' } })).status, 200);
    assert.equal((await call(dorv, 'POST', routes[2][1])).status, 200);
  });

  await t.test('chunks are checked, listed, completed only without gaps and reassembled', async () => {
    dorv.reset();
    const cid = (await call(dorv, 'POST', '/api/v1/recordings', { body: meta })).json.conversation_id;
    const a = Buffer.from('eerste stuk'), b = Buffer.from('tweede'), c = Buffer.from('derde');
    assert.equal((await put(cid, 'mic', 0, a, sha(b))).json.code, 'checksum', 'a wrong checksum is refused');
    // Without the header (a browser on plain http) the piece is taken unchecked.
    assert.equal((await call(dorv, 'PUT', `/api/v1/recordings/${cid}/tracks/mic/chunks/0`, { body: c })).status, 200);
    assert.equal((await put(cid, 'mic', 0, a)).status, 200, 'a piece sent again replaces the first');
    assert.equal((await put(cid, 'mic', 2, c)).status, 200);
    const status = await call(dorv, 'GET', `/api/v1/recordings/${cid}/tracks/mic/chunks`);
    assert.deepEqual(status.json, { received: [0, 2] });
    const gap = await call(dorv, 'POST', `/api/v1/recordings/${cid}/complete?duration_sec=1.5`);
    assert.equal(gap.status, 409);
    assert.match(gap.json.detail, /ontbreken/);
    await put(cid, 'mic', 1, b);
    assert.equal((await call(dorv, 'POST', `/api/v1/recordings/${cid}/complete?duration_sec=1.5`)).status, 200);
    const track = await call(dorv, 'GET', `/sync/conversations/${cid}/tracks/mic`, { control: true });
    assert.deepEqual(track.json, { size: a.length + b.length + c.length, sha256: sha(Buffer.concat([a, b, c])), wav: null });
    const [conv] = (await call(dorv, 'GET', '/sync/conversations', { control: true })).json;
    assert.equal(conv.durationRaw, '1.5');
    assert.equal(conv.completed, true);
  });

  await t.test('both tracks of a recording are received and read as WAV files', async () => {
    dorv.reset();
    const wav = (samples, { rate = 16000, channels = 1, declared = samples * 2 } = {}) => {
      const h = Buffer.alloc(44);
      h.write('RIFF', 0, 'latin1'); h.writeUInt32LE(36 + declared, 4); h.write('WAVEfmt ', 8, 'latin1');
      h.writeUInt32LE(16, 16); h.writeUInt16LE(1, 20); h.writeUInt16LE(channels, 22); h.writeUInt32LE(rate, 24);
      h.writeUInt32LE(rate * 2 * channels, 28); h.writeUInt16LE(2 * channels, 32); h.writeUInt16LE(16, 34);
      h.write('data', 36, 'latin1'); h.writeUInt32LE(declared, 40);
      return Buffer.concat([h, Buffer.alloc(samples * 2 * channels, 7)]);
    };
    const cid = (await call(dorv, 'POST', '/api/v1/recordings', { body: meta })).json.conversation_id;
    const mic = wav(24000), system = wav(23840), stale = wav(16000, { declared: 0 });
    // The microphone in two chunks, the header in the first; the system track in one.
    await put(cid, 'mic', 0, mic.subarray(0, 30000));
    await put(cid, 'mic', 1, mic.subarray(30000));
    await put(cid, 'system', 0, system);
    assert.equal((await call(dorv, 'POST', `/api/v1/recordings/${cid}/complete?duration_sec=1.5`)).status, 200);
    const [conv] = (await call(dorv, 'GET', '/sync/conversations', { control: true })).json;
    assert.deepEqual(Object.keys(conv.tracks).sort(), ['mic', 'system']);
    const read = async (name) => (await call(dorv, 'GET', `/sync/conversations/${cid}/tracks/${name}`, { control: true })).json.wav;
    assert.deepEqual(await read('mic'), { format: 1, channels: 1, rate: 16000, bits: 16, samples: 24000, sizes_ok: true });
    assert.deepEqual(await read('system'), { format: 1, channels: 1, rate: 16000, bits: 16, samples: 23840, sizes_ok: true });
    // A header written before the last samples (a recording rebuilt after a crash) is told apart.
    await put(cid, 'system', 0, stale);
    assert.deepEqual(await read('system'), { format: 1, channels: 1, rate: 16000, bits: 16, samples: 16000, sizes_ok: false });
  });

  await t.test('a synchronised conversation is known to the screens as on the Dorv', async () => {
    dorv.reset();
    const cid = (await call(dorv, 'POST', '/api/v1/recordings', { body: { ...meta, title: 'Intake Jan' } })).json.conversation_id;
    const detail = async () => (await call(dorv, 'GET', `/api/v1/conversations/${cid}`));
    const row = async () => (await call(dorv, 'GET', '/api/v1/conversations')).json.find((r) => r.id === cid);
    const before = await detail();
    assert.equal(before.status, 200, before.text);
    assert.equal(before.json.id, cid);
    assert.equal(before.json.title, 'Intake Jan');
    assert.equal(before.json.ctype, 'intake');
    assert.equal(before.json.status, 'opgenomen');
    assert.equal(before.json.duration_sec, null);
    assert.equal(before.json.started_at, (await row()).started_at);
    await put(cid, 'mic', 0, Buffer.from('pcm'));
    assert.equal((await call(dorv, 'POST', `/api/v1/recordings/${cid}/complete?duration_sec=94.6`)).status, 200);
    const after = (await detail()).json;
    assert.equal(after.status, 'in_wachtrij');
    assert.equal(after.duration_sec, 95, 'whole seconds of the completion');
    const listed = await row();
    assert.equal(listed.status, 'in_wachtrij');
    assert.equal(listed.duration_sec, 95);
    // Its notes answer as any synchronised conversation's.
    assert.equal((await call(dorv, 'GET', `/api/v1/conversations/${cid}/notes`)).status, 200);
    // The Dorv forgets one conversation, not another's record.
    assert.equal((await call(dorv, 'GET', `/api/v1/conversations/${cid + 1}`)).status, 404);
  });

  await t.test('the device of the signed-in user is the one named at pairing', async () => {
    dorv.reset();
    dorv.state.pair.codes = ['482913'];
    const me = async () => (await call(dorv, 'GET', '/api/v1/me')).json.device;
    const before = await me();
    const claim = await call(dorv, 'POST', '/api/v1/pair/claim', { body: { code: '482913', device_name: 'Werkplek Anna', platform: 'linux' } });
    assert.equal(claim.status, 200, claim.text);
    assert.notEqual(before, 'Werkplek Anna');
    assert.equal(await me(), 'Werkplek Anna');
    // A refused claim names nothing.
    await call(dorv, 'POST', '/api/v1/pair/claim', { body: { code: '000000', device_name: 'Indringer', platform: 'linux' } });
    assert.equal(await me(), 'Werkplek Anna');
  });

  await t.test('unknown conversations, refusals, size limits and an older Dorv', async () => {
    dorv.reset();
    for (const [method, path] of [['GET', '/api/v1/recordings/1/tracks/mic/chunks'],
      ['POST', '/api/v1/recordings/1/complete?duration_sec=0.0'], ['GET', '/api/v1/conversations/1/notes']]) {
      const r = await call(dorv, method, path);
      assert.deepEqual([r.status, r.json.code], [404, 'gesprek_onbekend'], path);
    }
    await call(dorv, 'PATCH', '/sync/settings', { control: true, body: { refuse: 'te kort' } });
    assert.deepEqual((await call(dorv, 'POST', '/api/v1/recordings', { body: meta })).json, { detail: 'te kort' });
    await call(dorv, 'PATCH', '/sync/settings', { control: true, body: { refuse: null, legacy: true, trackLimit: { system: 4 } } });
    const cid = (await call(dorv, 'POST', '/api/v1/recordings', { body: meta })).json.conversation_id;
    const old = await call(dorv, 'GET', `/api/v1/recordings/${cid}/tracks/mic/chunks`);
    assert.deepEqual([old.status, old.json], [404, { detail: 'Not Found' }], 'an older Dorv has no chunk routes');
    const whole = (track, bytes) => call(dorv, 'PUT', `/api/v1/recordings/${cid}/tracks/${track}`, { body: bytes });
    assert.equal((await whole('system', Buffer.from('vijf!'))).status, 413);
    assert.equal((await whole('mic', Buffer.from('vijf!'))).status, 200);
    assert.equal((await call(dorv, 'POST', `/api/v1/recordings/${cid}/complete?duration_sec=60.0`)).status, 200);
  });

  await t.test('notes follow the revision rule', async () => {
    dorv.reset();
    const cid = (await call(dorv, 'POST', '/api/v1/recordings', { body: meta })).json.conversation_id;
    const putNotes = (text, expected) => call(dorv, 'PUT', `/api/v1/conversations/${cid}/notes`, { body: { text, expected_revision: expected } });
    assert.deepEqual((await putNotes('een', 0)).json, { text: 'een', revision: 1 });
    assert.equal((await putNotes('twee', 0)).status, 409, 'an outdated revision conflicts');
    await call(dorv, 'PUT', `/sync/conversations/${cid}/notes`, { control: true, body: { text: 'web', revision: 5 } });
    assert.deepEqual((await call(dorv, 'GET', `/api/v1/conversations/${cid}/notes`)).json, { text: 'web', revision: 5 });
    assert.deepEqual((await putNotes('drie', 5)).json, { text: 'drie', revision: 6 });
  });
});
