'use strict';
// The stand-in's administrator routes behave as the Dorv does: a revoked
// device's token is refused from then on, every administrator action writes
// its row in the activity log (without words, codes or content), each pairing
// code is new and pairs a device of its own, and what shows a setting
// elsewhere follows its change.
const test = require('node:test');
const assert = require('node:assert');
const { startDorv } = require('./index');
const { call } = require('./client');

test('stand-in Dorv: administrator routes', async (t) => {
  const dorv = await startDorv();
  t.after(() => dorv.stop());
  // Through the control port: a step may revoke the very token the test uses.
  const audit = async () => (await call(dorv, 'GET', '/web/admin', { control: true })).json.audit;
  const asAdmin = () => call(dorv, 'PUT', '/web/me', { control: true, body: { role: 'beheerder', user_id: 1 } });

  await t.test('a revoked device\'s token is refused from then on', async () => {
    await dorv.reset();
    const token = dorv.state.tokens[0];
    assert.equal((await call(dorv, 'GET', '/api/v1/me')).status, 200);
    const users = (await call(dorv, 'GET', '/api/v1/admin/users')).json;
    assert.equal(JSON.stringify(users).includes(token), false, 'the answer never holds a token');
    assert.equal((await call(dorv, 'POST', '/api/v1/admin/devices/11/revoke', { body: {} })).status, 200);
    for (const path of ['/api/v1/me', '/api/v1/conversations', '/api/v1/admin/users']) {
      const r = await call(dorv, 'GET', path, { token });
      assert.equal(r.status, 401, path);
      assert.equal(r.json.detail, 'Ongeldig of ingetrokken apparaattoken');
    }
  });

  await t.test('each pairing code is new, is claimed once and pairs a device of its own', async () => {
    await dorv.reset();
    await asAdmin();
    const codes = [];
    for (let i = 0; i < 3; i += 1) codes.push((await call(dorv, 'POST', '/api/v1/pair/start', { body: { user_id: 1 } })).json.code);
    assert.equal(new Set(codes).size, 3, `three codes: ${codes}`);
    for (const c of codes) assert.match(c, /^[0-9]{6}$/);

    const claim = await call(dorv, 'POST', '/api/v1/pair/claim', { token: null, body: { code: codes[1], device_name: 'Werkplek Anna', platform: 'linux' } });
    assert.equal(claim.status, 200);
    assert.equal(claim.json.user_id, 1);
    assert.equal(claim.json.role, 'beheerder');
    assert.notEqual(claim.json.token, dorv.state.tokens[0], 'a token of its own');
    assert.equal((await call(dorv, 'GET', '/api/v1/me', { token: claim.json.token })).status, 200);
    const again = await call(dorv, 'POST', '/api/v1/pair/claim', { token: null, body: { code: codes[1], device_name: 'x' } });
    assert.equal(again.status, 410);

    const anna = (await call(dorv, 'GET', '/api/v1/admin/users')).json.find((u) => u.id === 1);
    const nieuw = anna.devices.find((d) => d.name === 'Werkplek Anna');
    assert.ok(nieuw && nieuw.platform === 'linux' && nieuw.revoked_at === null);
    // Revoking the new device leaves the first one working.
    await call(dorv, 'POST', `/api/v1/admin/devices/${nieuw.id}/revoke`, { body: {} });
    assert.equal((await call(dorv, 'GET', '/api/v1/me', { token: claim.json.token })).status, 401);
    assert.equal((await call(dorv, 'GET', '/api/v1/me')).status, 200);
  });

  await t.test('administrator actions write their rows, without words, codes or content', async () => {
    await dorv.reset();
    await asAdmin();
    await call(dorv, 'PATCH', '/web/admin', { control: true, body: {
      status: { storage_warn: false, storage_free: '1 TB', version: '2.3.0', queue: [{ id: 7, owner: 'Bram', state: 'wachten' }], opdracht_op_afstand: { toegestaan: true } },
      conversations: { 40: { id: 40, bewaarblokkade_at: '2026-01-01T00:00:00Z' }, 41: { id: 41, bewaarblokkade_at: '2026-01-01T00:00:00Z' } },
      blokkades: { aantal: 2 },
    } });
    const stappen = [
      ['POST', '/api/v1/admin/users', { name: 'Cas Jansen', role: 'medewerker' }, 'user_added', 100],
      ['POST', '/api/v1/admin/users/pin', { user_id: 100, pin: '1234' }, 'pin_set', 100],
      ['POST', '/api/v1/admin/users/pin', { user_id: 100, pin: null }, 'pin_changed', 100],
      ['POST', '/api/v1/pair/start', { user_id: 100 }, 'pair_code_created', 100],
      ['POST', '/api/v1/admin/users/100/deactivate', {}, 'user_archived', 100],
      ['POST', '/api/v1/admin/users/100/reactivate', {}, 'user_reactivated', 100],
      ['POST', '/api/v1/admin/users/100/delete', {}, 'user_deleted', 100],
      ['POST', '/api/v1/admin/policies', { key: 'audio_retention', value: 'never' }, 'policy_changed', 'audio_retention'],
      ['POST', '/api/v1/dictionary', { spoken: 'geheime term', written: 'Geheime Term' }, 'dictionary_changed', null],
      ['POST', '/api/v1/dictionary/verwijderen', { spoken: 'geheime term' }, 'dictionary_changed', null],
      ['POST', '/api/v1/templates', { ctype: 'mdo', sections: [] }, 'template_saved', 'mdo'],
      ['POST', '/api/v1/admin/jobs/7/prioritize', {}, 'job_prioritized', 7],
      ['POST', '/api/v1/conversations/40/bewaarblokkade/opheffen', {}, 'bewaarblokkade_opgeheven', 40],
      ['POST', '/api/v1/conversations/41/delete', { reden: 'dubbele_opname' }, 'conversation_deleted', 41],
      ['POST', '/api/v1/admin/update/nu', {}, 'update_handmatig_gestart', null],
      ['POST', '/api/v1/admin/audit/export', { format: 'csv' }, 'audit_exported', null],
      ['POST', '/api/v1/admin/devices/11/revoke', {}, 'device_revoked', 11],
    ];
    const koppel = [];
    for (const [method, path, body, event, subject] of stappen) {
      const voor = (await audit()).length;
      const r = await call(dorv, method, path, { body });
      assert.equal(r.status, 200, `${path}: ${r.text}`);
      if (path === '/api/v1/pair/start') koppel.push(r.json.code);
      const rijen = await audit();
      assert.equal(rijen.length, voor + 1, `${path} writes one row`);
      assert.equal(rijen[0].event, event, path);
      assert.deepEqual(rijen[0].subject, subject, path);
      assert.equal(rijen[0].actor, 1, `${path}: by the signed-in administrator`);
      assert.ok(!Number.isNaN(Date.parse(rijen[0].ts)), path);
    }
    const alles = JSON.stringify(await audit());
    for (const geheim of ['geheime term', 'Geheime Term', '1234', koppel[0]]) assert.equal(alles.includes(`"${geheim}"`), false, `the log never holds ${geheim}`);
    const ids = (await audit()).map((x) => x.id);
    assert.deepEqual(ids, [...ids].sort((a, b) => b - a), 'newest first, each its own id');
    assert.equal(new Set(ids).size, ids.length);
  });

  await t.test('status, block counts and the organisation name follow their changes', async () => {
    await dorv.reset();
    await asAdmin();
    await call(dorv, 'PATCH', '/web/admin', { control: true, body: {
      status: { storage_free: '1 TB', version: '2.3.0', queue: [], opdracht_op_afstand: { toegestaan: true } },
      conversations: { 40: { id: 40, bewaarblokkade_at: '2026-01-01T00:00:00Z' }, 41: { id: 41, bewaarblokkade_at: null } },
      blokkades: { aantal: 1 },
    } });
    await call(dorv, 'POST', '/api/v1/admin/policies', { body: { key: 'opdrachten_op_afstand', value: false } });
    assert.equal((await call(dorv, 'GET', '/api/v1/admin/status')).json.opdracht_op_afstand.toegestaan, false);
    assert.equal((await call(dorv, 'GET', '/api/v1/admin/verbinding')).json.opdracht_op_afstand.toegestaan, false);
    await call(dorv, 'POST', '/api/v1/admin/policies', { body: { key: 'organisatie_naam', value: 'Zorggroep De Brug' } });
    assert.equal((await call(dorv, 'GET', '/api/v1/me')).json.organisatie, 'Zorggroep De Brug');
    assert.equal((await call(dorv, 'GET', '/api/v1/admin/policies')).json.organisatie_naam, 'Zorggroep De Brug');
    // Only a conversation that had a block lowers the count.
    await call(dorv, 'POST', '/api/v1/conversations/41/bewaarblokkade/opheffen', { body: {} });
    assert.equal((await call(dorv, 'GET', '/api/v1/admin/bewaarblokkades')).json.aantal, 1);
    await call(dorv, 'POST', '/api/v1/conversations/40/bewaarblokkade/opheffen', { body: {} });
    assert.equal((await call(dorv, 'GET', '/api/v1/admin/bewaarblokkades')).json.aantal, 0);
  });
});
