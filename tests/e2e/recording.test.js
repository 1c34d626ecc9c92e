// A browser recording end to end in Chromium with a fake microphone fed by
// espeak-ng speech: prepare, record, pause, finish; what reached the stand-in
// Dorv; recovery from a second tab after the first was closed.
import { test, describe, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startBrowser, schermafdruk } from './support/browser.js';
import { openApp, wachtOpRoute } from './support/app-page.js';
import { startStandIn } from '../ui/support/dorv.js';

let browser;
let sd;
let map;
before(async () => {
  map = mkdtempSync(join(tmpdir(), 'morquel-mic-'));
  const spraak = join(map, 'spraak.wav');
  const mic = join(map, 'mic.wav');
  execFileSync('espeak-ng', ['-v', 'nl', '-w', spraak, 'Goedemorgen. We bespreken vandaag de afspraken over de begeleiding van Sanne. Zij gaat twee keer per week naar school.']);
  execFileSync('sox', [spraak, '-r', '48000', '-b', '16', '-c', '1', mic]);
  sd = await startStandIn();
  browser = await startBrowser({
    args: ['--use-fake-ui-for-media-stream', '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${mic}`, '--autoplay-policy=no-user-gesture-required'],
  });
});
after(async () => { await browser?.sluit(); await sd?.stop(); rmSync(map, { recursive: true, force: true }); });
beforeEach(async () => { await sd.reset(); });

const recordings = () => sd.controle('GET', '/sync/conversations');
async function spoor(id) {
  const res = await fetch(`${sd.info.control}/sync/conversations/${id}/tracks/mic/bytes`);
  return Buffer.from(await res.arrayBuffer());
}
function soxInfo(bytes) {
  const f = join(map, `spoor-${Date.now()}-${Math.random().toString(16).slice(2)}.wav`);
  writeFileSync(f, bytes);
  const regel = (o) => execFileSync('sox', ['--i', o, f], { encoding: 'utf8' }).trim();
  return { rate: Number(regel('-r')), kanalen: Number(regel('-c')), samples: Number(regel('-s')), bits: Number(regel('-b')) };
}
// A flush happens when the page becomes hidden: make it so, then visible again.
async function verberg(page) {
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
  });
}
const chunkPuts = async () => (await sd.log()).filter((r) => r.method === 'PUT' && /\/tracks\/mic\/chunks\//.test(r.path)).map((r) => Number(r.path.split('/').at(-1)));
const wachtTot = async (fn) => { while (!(await fn())) await new Promise((r) => setTimeout(r, 50)); };

async function startGesprek(page) {
  await wachtOpRoute(page, 'voorbereiden');
  await page.waitForFunction(() => /Je microfoon hoort je\.|We horen nog niets/.test(document.querySelector('.mic-status')?.textContent ?? ''));
  await page.click('.type-keuze [data-ctype="intake"]');
  assert.equal(await page.inputValue('#titel'), 'Intake');
  await page.check('#toestemming');
  await page.click('.start-knop');
  await wachtOpRoute(page, 'opname');
}

// Starts a recording whose start the bridge holds back (window.__startLos
// lets it go): anything that draws the route meanwhile lands on the
// recording screen, which says the recording is being started.
async function startTegengehouden(page) {
  await page.click('.start-knop');
  await page.waitForFunction(() => typeof window.__startLos === 'function');
  await page.evaluate(() => { location.hash = '#/werkdag'; });
  await wachtOpRoute(page, 'opname');
  await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname wordt gestart…');
}

describe('browser recording', () => {
  test('consent first; live segments 1..n, then the header as chunk 0; a valid WAV of the right length', async () => {
    const page = await openApp(browser, sd, { hash: '#/voorbereiden' });
    await wachtOpRoute(page, 'voorbereiden');
    assert.match(await page.textContent('.voorbereiden'), /Alleen de microfoon\. Voor een online gesprek/);
    assert.equal(await page.$('input[name="geluid"]'), null, 'no system sound in a browser');
    await page.click('.start-knop');
    assert.match(await page.textContent('#toestemming-fout'), /Bevestig eerst dat je toestemming hebt gevraagd\./);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'toestemming');
    assert.equal((await recordings()).length, 0, 'nothing started without consent');
    // The title follows the type until the user typed one, and again once cleared.
    assert.equal(await page.inputValue('#titel'), 'Oudergesprek');
    await page.fill('#titel', 'Eigen titel');
    await page.click('.type-keuze [data-ctype="begeleiding"]');
    assert.equal(await page.inputValue('#titel'), 'Eigen titel');
    await page.fill('#titel', '');
    await page.selectOption('#ctype-meer', 'mdo');
    assert.equal(await page.inputValue('#titel'), 'MDO');

    const begin = Date.now();
    await startGesprek(page);
    await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Geluid komt binnen');
    await page.fill('#notities', 'Sanne: school twee keer per week');
    // Live segments while the conversation goes on.
    await wachtTot(async () => (await page.evaluate(() => Number(document.querySelector('.klok').textContent.split(':')[1]))) >= 2);
    await verberg(page);
    await wachtTot(async () => (await chunkPuts()).length === 1);
    // Presses held as long as a slow hand holds them, over several meter
    // redraws of the screen: the clicks must still arrive.
    await page.click('.pauze-knop', { delay: 400 });
    await page.waitForFunction(() => document.querySelector('.pauze-knop').getAttribute('aria-pressed') === 'true');
    const pauzeBegin = Date.now();
    await new Promise((r) => setTimeout(r, 2500));
    await page.click('.pauze-knop');
    const pauze = Date.now() - pauzeBegin;
    await page.waitForFunction(() => document.querySelector('.pauze-knop').getAttribute('aria-pressed') === 'false');
    await new Promise((r) => setTimeout(r, 1500));
    await verberg(page);
    await wachtTot(async () => (await chunkPuts()).length === 2);
    await schermafdruk(page, 'opname-browser');
    await page.click('.afrond-knop', { delay: 400 });
    await page.waitForSelector('.dialoog');
    assert.match(await page.textContent('.dialoog'), /Gesprek afronden\? De opname stopt en Morquel maakt daarna een conceptverslag\./);
    await page.click('.dialoog [data-rol="ok"]');
    await page.waitForFunction(() => location.hash.startsWith('#/gesprek/'));
    const duurWand = (Date.now() - begin) / 1000;

    const [g] = await recordings();
    assert.equal(g.completed, true);
    assert.deepEqual(g.meta, { ctype: 'intake', title: 'Intake', goal: null, participants: null, consent: true });
    const puts = await chunkPuts();
    assert.deepEqual(puts, [1, 2, 3, 0], 'segments in order, the header last');
    assert.deepEqual(g.notes?.text, 'Sanne: school twee keer per week', 'notes saved on the Dorv before leaving');
    const wav = await spoor(g.id);
    const info = soxInfo(wav);
    assert.deepEqual([info.rate, info.kanalen, info.bits], [16000, 1, 16]);
    assert.equal(info.samples, (wav.length - 44) / 2, 'the header counts exactly the joined segments');
    const seconden = info.samples / 16000;
    // The pause is not recorded and not counted; the clock never counts more
    // than passed, and never less than what was recorded.
    assert.ok(g.duration_sec >= Math.floor(seconden) - 1, `duration ${g.duration_sec} s for ${seconden} s of audio`);
    assert.ok(g.duration_sec <= Math.ceil(duurWand - pauze / 1000) + 1, `duration ${g.duration_sec} s, ${duurWand} s wall, ${pauze} ms paused`);
    assert.equal(await page.evaluate(async () => (await (await import('/recorder.js')).opnameBuffer.openstaand('u-1')).length), 0, 'the buffer is wiped after completion');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a closed tab: recovered from a second tab; a missing segment is refused first', async () => {
    const a = await openApp(browser, sd, { hash: '#/voorbereiden' });
    await startGesprek(a);
    await new Promise((r) => setTimeout(r, 1500));
    await verberg(a);
    await wachtTot(async () => (await chunkPuts()).length === 1);
    await new Promise((r) => setTimeout(r, 1500));
    // The second segment stays in the tab's buffer: the Dorv is away for it.
    await sd.fout({ method: 'PUT', pathPattern: '/api/v1/recordings/:c/tracks/mic/chunks/:n', responses: [{ status: 503, body: { detail: 'even niet' } }], repeat: true });
    await verberg(a);
    await wachtTot(async () => (await a.evaluate(async () => {
      const rij = (await (await import('/recorder.js')).opnameBuffer.openstaand('u-1'))[0];
      return rij?.segmenten.length ?? 0;
    })) === 2);
    await a.close({ runBeforeUnload: false });
    await sd.controle('DELETE', '/faults');

    const b = await openApp(browser, sd, { hash: '#/werkdag' });
    await wachtOpRoute(b, 'werkdag');
    const uitkomst = await b.evaluate(async () => {
      const R = await import('/state/recording.js');
      // The closed tab's lock on its recording goes with its page, which the
      // browser tears down after close() has returned; a lock request of this
      // page's own (its recovery bar asks too) can hold it a moment as well.
      let o = null;
      for (let poging = 0; poging < 200 && !o; poging += 1) {
        o = await R.herstelbareOpname('u-1');
        if (!o) await new Promise((r) => setTimeout(r, 50));
      }
      if (!o) {
        // What a failure must tell: whether the recording is in the buffer, and who holds which lock.
        const rijen = await (await import('/recorder.js')).opnameBuffer.openstaand('u-1');
        const sloten = await navigator.locks.query();
        return { gevonden: false, rijen: rijen.length, gehouden: sloten.held.map((h) => h.name), wachtend: sloten.pending.map((h) => h.name) };
      }
      const tweede = o.segmenten.find((s) => s.idx === 2);
      const zonder = { ...o, segmenten: o.segmenten.filter((s) => s.idx !== 2) };
      zonder.segmenten.push({ ...tweede, idx: 3 });
      let fout = null;
      try { await R.herstelVersturen(zonder); } catch (e) { fout = e.message; }
      const cid = await R.herstelVersturen(o);
      return { gevonden: true, fout, cid, daarna: await R.herstelbareOpname('u-1') };
    });
    assert.equal(uitkomst.gevonden, true, JSON.stringify(uitkomst));
    assert.equal(uitkomst.fout, 'De opname is niet compleet bewaard — een deel ontbreekt.');
    assert.equal(uitkomst.daarna, null);
    const [g] = await recordings();
    assert.equal(g.id, uitkomst.cid);
    assert.equal(g.completed, true);
    const wav = await spoor(g.id);
    const info = soxInfo(wav);
    assert.equal(info.samples, (wav.length - 44) / 2);
    assert.equal(g.duration_sec, Math.round((wav.length - 44) / 32000));
    await b.close();
  });
});

// The desktop setting: the fake bridge plays the native recorder and sync.
describe('desktop recording screens', () => {
  let statisch;
  before(async () => {
    const { startStatisch } = await import('./support/static-server.js');
    statisch = await startStatisch();
  });
  after(async () => { await statisch?.sluit(); });

  const uitkomst = (extra = {}) => ({
    local_id: '1765800000000', ctype: 'intake', duration_sec: 61.5, started_at: '1765800000000', tracks_total: 1, tracks_uploaded: 0,
    conversation_id: null, geblokkeerd: null, afgerond: false, overgeslagen_sporen: [], wacht_op_bevestiging: false,
    afgekapt: false, mislukte_sporen: [], ...extra,
  });
  const rapport = (uploaded) => ({ geblokkeerd: 0, uploaded, remaining: 1 - uploaded, errors: [], reauth_required: false });

  async function neemOp(antwoorden) {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, hash: '#/voorbereiden',
      antwoorden: {
        start_recording: { waarde: { local_id: '1765800000000', capture_system: true } },
        pause_recording: { waarde: true }, resume_recording: { waarde: true },
        // Nothing runs at boot; then the recording started here.
        recording_status: { reeks: [
          { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 } },
          { waarde: { recording: true, paused: false, local_id: '1765800000000', elapsed_sec: 3, pending: 0 } },
        ] },
        notitie_lezen: { waarde: null }, notitie_bewaren: { waarde: { local_id: '1765800000000', revisie: 1 } },
        ...antwoorden,
      },
    });
    await wachtOpRoute(page, 'voorbereiden');
    await page.click('input[name="geluid"][value="systeem"]');
    await page.check('#toestemming');
    await page.click('.start-knop');
    await wachtOpRoute(page, 'opname');
    await page.waitForFunction(() => document.querySelector('.bron-regel span')?.textContent === 'Microfoon en computergeluid');
    return page;
  }
  const rondAf = async (page, via = 'knop') => {
    if (via === 'afgekapt') {
      await page.evaluate(() => window.__nepBrug.emit('morquel://opname-afgekapt', '1765800000000'));
      return;
    }
    if (via === 'knop') await page.click('.afrond-knop');
    else await page.evaluate(() => window.__nepBrug.emit('morquel://toggle-recording', null));
    await page.waitForSelector('.dialoog');
    assert.match(await page.textContent('.dialoog'), /Gesprek afronden\?/);
    await page.click('.dialoog [data-rol="ok"]');
  };
  const toasts = (page) => page.$$eval('.toast', (l) => l.map((t) => t.textContent));

  test('outcome → toasts and where the screen goes', async () => {
    const VEILIG = 'Je gesprek is veilig op dit apparaat opgeslagen en wordt naar de Dorv verstuurd.';
    const AFGEKAPT = 'Deze opname heeft de maximale duur bereikt en is automatisch afgerond. Wat is opgenomen, is opgeslagen en wordt verstuurd.';
    const gevallen = [
      ['cut off by the cap', uitkomst({ afgekapt: true }), rapport(0), null, [AFGEKAPT], '#/werkdag', 'knop'],
      ['two lost tracks', uitkomst({ mislukte_sporen: ['mic', 'system'] }), rapport(0), null,
        ['Let op: de microfoon en het systeemgeluid is tijdens dit gesprek weggevallen. Wat wél is opgenomen is opgeslagen en wordt verstuurd, maar het verslag mist dat deel.'], '#/werkdag', 'knop'],
      ['no notes, no upload', uitkomst(), rapport(0), null, [VEILIG], '#/werkdag', 'sneltoets'],
      ['the notes know the conversation', uitkomst(), rapport(1), { text: 'x', revisie: 1, bevestigd: 1, conversation_id: 812, conflict: false }, [VEILIG], '#/gesprek/812', 'knop'],
      // The cap's own stop, told by its event: no click, the same outcome.
      ['cut off, told by the event', uitkomst({ afgekapt: true }), rapport(1), { text: 'x', revisie: 1, bevestigd: 1, conversation_id: 815, conflict: false }, [AFGEKAPT], '#/gesprek/815', 'afgekapt'],
    ];
    for (const [naam, uit, rap, notities, verwacht, hash, via] of gevallen) {
      await sd.reset();
      const page = await neemOp({ stop_recording: { waarde: uit }, sync_now: { waarde: rap }, notitie_lezen: { waarde: notities } });
      await rondAf(page, via);
      await page.waitForFunction((h) => location.hash === h, hash);
      const t = await toasts(page);
      assert.deepEqual(t, verwacht, naam);
      if (uit.afgekapt || uit.mislukte_sporen.length) assert.ok(!t.includes(VEILIG), `${naam}: never claims a safe save`);
      assert.equal(await page.evaluate(() => window.__nepBrug.aanroepen('sync_now').length), 1, `${naam}: sent at once`);
      const start = await page.evaluate(() => window.__nepBrug.aanroepen('start_recording')[0].args);
      assert.deepEqual(start, { meta: { ctype: 'oudergesprek', goal: null, participants: null, consent: true, title: 'Oudergesprek', capture_system: true }, mic: null }, naam);
      await page.close();
    }
  });

  test('the cap\'s stop while the finish question is open or a pause is being sent is handled once that ends', async () => {
    const AFGEKAPT = 'Deze opname heeft de maximale duur bereikt en is automatisch afgerond. Wat is opgenomen, is opgeslagen en wordt verstuurd.';
    const gevallen = [
      ['the finish question open, the user stays', async (page) => {
        await page.click('.afrond-knop');
        await page.waitForSelector('.dialoog');
        return () => page.click('.dialoog [data-rol="annuleer"]');
      }],
      ['a pause being sent', async (page) => {
        await page.evaluate(() => window.__nepBrug.zet('pause_recording', () => new Promise((r) => { window.__pauzeLos = () => r(true); })));
        await page.click('.pauze-knop');
        await page.waitForFunction(() => typeof window.__pauzeLos === 'function');
        return () => page.evaluate(() => window.__pauzeLos());
      }],
    ];
    for (const [naam, begin] of gevallen) {
      await sd.reset();
      const page = await neemOp({ stop_recording: { waarde: uitkomst({ afgekapt: true }) }, sync_now: { waarde: rapport(0) } });
      const eind = await begin(page);
      await page.evaluate(() => window.__nepBrug.emit('morquel://opname-afgekapt', '1765800000000'));
      await page.waitForFunction(() => window.__nepBrug.aanroepen('stop_recording').length === 1);
      await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname gestopt');
      await eind();
      await page.waitForFunction(() => location.hash === '#/werkdag');
      assert.deepEqual(await toasts(page), [AFGEKAPT], naam);
      assert.equal(await page.evaluate(() => window.__nepBrug.aanroepen('sync_now').length), 1, `${naam}: sent at once`);
      assert.deepEqual(page.fouten, [], naam);
      await page.close();
    }
  });

  test('after a sync the new conversation is the one created by it, not a newer-looking one', async () => {
    // A conversation of a browser tab, newer than anything this sync creates.
    const later = new Date(Date.now() + 60000).toISOString();
    await sd.controle('PUT', '/web/gesprekken', [{ id: 40, ctype: 'intake', title: 'Ander', status: 'opgenomen', started_at: later }]);
    const page = await neemOp({ stop_recording: { waarde: uitkomst() } });
    await page.evaluate((base) => {
      window.__nepBrug.zet('sync_now', async () => {
        await fetch(`${base}/api/v1/recordings`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ ctype: 'intake', consent: true }) });
        return { geblokkeerd: 0, uploaded: 1, remaining: 0, errors: [], reauth_required: false };
      });
    }, sd.proxyBase);
    await rondAf(page);
    await page.waitForFunction(() => location.hash.startsWith('#/gesprek/'));
    const [g] = await recordings();
    assert.equal(await page.evaluate(() => location.hash), `#/gesprek/${g.id}`);
    await page.close();
  });

  test('a start still under way shows as starting, never as a recording; its notes wait for it', async () => {
    const gevallen = [
      ['the start succeeds', { waarde: { local_id: '1765800000000', capture_system: true } }, 'opname'],
      ['the start fails', { fout: 'Geen microfoon gevonden.' }, 'voorbereiden'],
    ];
    for (const [naam, antwoord, route] of gevallen) {
      await sd.reset();
      const page = await openApp(browser, sd, {
        setting: 'desktop', statisch, hash: '#/voorbereiden',
        antwoorden: {
          recording_status: { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 } },
          notitie_lezen: { waarde: null },
        },
      });
      await wachtOpRoute(page, 'voorbereiden');
      await page.evaluate(() => window.__nepBrug.zet('start_recording', () => new Promise((r) => { window.__startLos = r; })));
      await page.click('.type-keuze [data-ctype="intake"]');
      await page.fill('#titel', 'Intake Jan');
      await page.click('summary');
      await page.fill('#doel', 'afspraken over school');
      await page.fill('#deelnemers', 'moeder, Jan');
      await page.click('input[name="geluid"][value="systeem"]');
      await page.check('#toestemming');
      await startTegengehouden(page);
      assert.equal(await page.isDisabled('.afrond-knop'), true, naam);
      assert.equal(await page.textContent('.afrond-knop'), 'Opname starten…', naam);
      assert.equal(await page.isVisible('.pauze-knop'), false, naam);
      assert.equal(await page.evaluate(() => window.__nepBrug.aanroepen('notitie_lezen').length), 0, `${naam}: no notes before the recording exists`);
      await page.evaluate(([a]) => {
        window.__startLos(a.fout ? Promise.reject(a.fout) : a.waarde);
      }, [antwoord]);
      await wachtOpRoute(page, route);
      if (route === 'opname') {
        await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname loopt');
        assert.equal(await page.isEnabled('.afrond-knop'), true, naam);
        await page.waitForFunction(() => window.__nepBrug.aanroepen('notitie_lezen').length > 0);
        const [{ args }] = await page.evaluate(() => window.__nepBrug.aanroepen('notitie_lezen'));
        assert.equal(args.localId ?? args.local_id, '1765800000000', `${naam}: the notes of the recording it became`);
      } else {
        await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.includes('Geen microfoon gevonden.')));
        // The prepare screen drawn anew still holds what was typed for the start.
        const vorm = await page.evaluate(() => ({
          type: document.querySelector('.type-keuze [aria-checked="true"]')?.dataset.ctype,
          titel: document.querySelector('#titel').value,
          doel: document.querySelector('#doel').value,
          deelnemers: document.querySelector('#deelnemers').value,
          geluid: document.querySelector('input[name="geluid"]:checked')?.value,
          toestemming: document.querySelector('#toestemming').checked,
        }));
        assert.deepEqual(vorm, {
          type: 'intake', titel: 'Intake Jan', doel: 'afspraken over school', deelnemers: 'moeder, Jan', geluid: 'systeem', toestemming: true,
        }, naam);
      }
      assert.deepEqual(page.fouten, [], naam);
      await page.close();
    }
  });

  test('the header says "Opname loopt" only while the recording runs or is paused, not while it starts or stops', async () => {
    const page = await openApp(browser, sd, {
      setting: 'desktop', statisch, hash: '#/voorbereiden',
      antwoorden: {
        recording_status: { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 } },
        pause_recording: { waarde: true }, resume_recording: { waarde: true },
        notitie_lezen: { waarde: null }, sync_now: { waarde: rapport(0) },
      },
    });
    await wachtOpRoute(page, 'voorbereiden');
    await page.evaluate(() => {
      window.__nepBrug.zet('start_recording', () => new Promise((r) => { window.__startLos = r; }));
      window.__nepBrug.zet('stop_recording', () => new Promise((r) => { window.__stopLos = r; }));
    });
    // What the header and the screen say, and whether the shell is quiet.
    const kop = () => page.evaluate(() => {
      const ind = document.querySelector('.opname-indicator');
      return {
        kop: ind && ind.getClientRects().length && !ind.hidden ? ind.textContent.trim() : null,
        scherm: document.querySelector('.geluid-tekst')?.textContent ?? null,
        stil: document.querySelector('.app').classList.contains('opname-loopt'),
      };
    });
    await page.check('#toestemming');
    await startTegengehouden(page);
    assert.deepEqual(await kop(), { kop: null, scherm: 'Opname wordt gestart…', stil: true }, 'starting');

    await page.evaluate(() => window.__startLos({ local_id: '1765800000000', capture_system: false }));
    await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname loopt');
    assert.deepEqual(await kop(), { kop: 'Opname loopt', scherm: 'Opname loopt', stil: true }, 'recording');
    await page.click('.pauze-knop');
    await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent.startsWith('Opname gepauzeerd'));
    assert.equal((await kop()).kop, 'Opname gepauzeerd', 'paused');
    await page.click('.pauze-knop');
    await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname loopt');

    await rondAf(page);
    await page.waitForFunction(() => typeof window.__stopLos === 'function');
    await page.waitForFunction(() => document.querySelector('.geluid-tekst')?.textContent === 'Opname gestopt');
    assert.deepEqual(await kop(), { kop: null, scherm: 'Opname gestopt', stil: true }, 'stopping');
    await page.evaluate((u) => window.__stopLos(u), uitkomst());
    await page.waitForFunction(() => location.hash === '#/werkdag');
    assert.equal((await kop()).kop, null, 'finished');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('the meter shows the native level while the screen is shown, and nothing paused', async () => {
    const page = await neemOp({});
    const lit = () => page.$$eval('.geluid-regel .balkjes > span.aan', (l) => l.length);
    const niveau = (level, paused = false) => page.evaluate(([l, p]) => window.__nepBrug.zet('recording_status', () => ({
      recording: true, paused: p, local_id: '1765800000000', elapsed_sec: 3, pending: 0, level: l,
    })), [level, paused]);
    await niveau(0.2);
    await page.waitForFunction(() => document.querySelectorAll('.geluid-regel .balkjes > span.aan').length === 8);
    await niveau(0.9);
    await page.waitForFunction(() => document.querySelectorAll('.geluid-regel .balkjes > span.aan').length === 14);
    await niveau(0);
    await page.waitForFunction(() => document.querySelectorAll('.geluid-regel .balkjes > span.aan').length === 0);
    await niveau(0.5, true);
    await page.click('.pauze-knop');
    await page.waitForFunction(() => document.querySelector('.pauze-knop').getAttribute('aria-pressed') === 'true');
    assert.equal(await lit(), 0, 'paused: no bars');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('the notices\' live region stays as it is while the meter moves', async () => {
    const page = await neemOp({});
    const niveau = (level) => page.evaluate((l) => window.__nepBrug.zet('recording_status', () => ({
      recording: true, paused: false, local_id: '1765800000000', elapsed_sec: 3, pending: 0, level: l,
    })), level);
    await page.evaluate(() => window.__nepBrug.emit('morquel://opname-spoor-stil', 'mic'));
    await page.waitForSelector('.meldingen .melding[data-melding="stil-mic"]');
    await page.evaluate(() => {
      window.wijzigingen = 0;
      new MutationObserver((l) => { window.wijzigingen += l.length; })
        .observe(document.querySelector('.meldingen'), { childList: true, subtree: true, characterData: true, attributes: true });
    });
    for (const [level, lit] of [[0.2, 8], [0.9, 14], [0, 0], [0.5, 14]]) {
      await niveau(level);
      await page.waitForFunction((n) => document.querySelectorAll('.geluid-regel .balkjes > span.aan').length === n, lit);
    }
    assert.equal(await page.evaluate(() => window.wijzigingen), 0, 'not rewritten by the meter');
    // A real change of the notices is still written.
    await page.evaluate(() => window.__nepBrug.emit('morquel://opname-spoor-geluid', 'mic'));
    await page.waitForFunction(() => !document.querySelector('.meldingen .melding[data-melding="stil-mic"]'));
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a refused stop while the recorder runs: the screen stays and offers the stop again', async () => {
    const page = await neemOp({ stop_recording: { fout: 'vault-map maken: /data/vault/1765800000000: Permission denied (os error 13)' }, sync_now: { waarde: rapport(0) } });
    await rondAf(page);
    await page.waitForSelector('.melding[data-melding="stop-mislukt"]');
    assert.equal(await page.textContent('.melding[data-melding="stop-mislukt"]'), 'Afronden lukte niet: vault-map maken: /data/vault/1765800000000: Permission denied (os error 13). De opname loopt nog; probeer het zo opnieuw.');
    assert.equal(await page.textContent('.afrond-knop'), 'Afronden');
    assert.equal(await page.isEnabled('.afrond-knop'), true);
    assert.equal(await page.isVisible('.pauze-knop'), true);
    // Still under way: the router keeps the recording screen.
    await page.evaluate(() => { location.hash = '#/werkdag'; });
    await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent.startsWith('Rond eerst de opname af')));
    assert.equal(await page.evaluate(() => document.querySelector('#main').dataset.route), 'opname');
    await page.evaluate((u) => window.__nepBrug.zet('stop_recording', { waarde: u }), uitkomst());
    await rondAf(page);
    await page.waitForFunction(() => location.hash === '#/werkdag');
    assert.equal(await page.evaluate(() => window.__nepBrug.aanroepen('stop_recording').length), 2);
    await page.close();
  });

  test('a refused stop that ended the recording: where the audio is, and the screen lets go', async () => {
    const page = await neemOp({ stop_recording: { fout: 'geen enkel audiospoor kon worden opgenomen' } });
    assert.equal(await page.isVisible('.opname-indicator'), true, 'the header says a recording runs');
    await page.evaluate(() => window.__nepBrug.zet('recording_status', { waarde: { recording: false, paused: false, local_id: null, elapsed_sec: 0, pending: 0 } }));
    await rondAf(page);
    await page.waitForSelector('.mislukt-blok:not([hidden])');
    assert.equal(await page.textContent('.mislukt-blok'), 'De opname is gestopt, maar afronden lukte niet: geen enkel audiospoor kon worden opgenomen. Wat is opgenomen, blijft op dit apparaat staan; Morquel probeert het bij de volgende start van de app af te ronden.');
    assert.doesNotMatch(await page.textContent('.opname-scherm'), /staat nog in dit venster/);
    assert.equal(await page.textContent('.afrond-knop'), 'Naar mijn werkdag');
    assert.equal(await page.textContent('.geluid-tekst'), 'Opname gestopt', 'nothing runs any more');
    assert.equal(await page.isVisible('.opname-indicator'), false, 'the header no longer says "Opname loopt"');
    await page.click('.afrond-knop');
    await page.waitForFunction(() => location.hash === '#/werkdag');
    // Let go: a new recording can be prepared and started.
    await page.evaluate(() => { location.hash = '#/voorbereiden'; });
    await wachtOpRoute(page, 'voorbereiden');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a hanging Dorv: once the recording is safe the screen moves on, with every note typed until then', async () => {
    const page = await neemOp({
      stop_recording: { waarde: uitkomst() },
      notitie_bewaren: (args) => ({ local_id: '1765800000000', revisie: 1, tekst: args.text }),
      list_pending: { waarde: [uitkomst()] },
    });
    await page.evaluate(() => {
      window.__nepBrug.zet('stop_recording', () => new Promise((r) => { window.__stopLos = r; }));
      // The send never ends; what the screen shows the moment it begins is kept.
      window.__nepBrug.zet('sync_now', () => {
        const klok = document.querySelector('.opname-scherm .klok');
        const pauze = document.querySelector('.opname-scherm .pauze-knop');
        window.__bijVersturen = { hash: location.hash, klok: klok?.textContent ?? null, pauze: !!pauze && !pauze.hidden };
        return new Promise(() => {});
      });
    });
    await page.waitForFunction(() => document.querySelector('.klok')?.textContent === '0:03');
    await rondAf(page);
    await page.waitForFunction(() => typeof window.__stopLos === 'function');
    // Typed after the confirm, while the stop saves the audio.
    await page.type('#notities', 'Sanne belt morgen terug');
    await page.evaluate((u) => window.__stopLos(u), uitkomst());
    await page.waitForFunction(() => window.__bijVersturen);
    const bij = await page.evaluate(() => window.__bijVersturen);
    assert.equal(bij.hash, '#/werkdag', 'the screen moved on before the send');
    assert.notEqual(bij.klok, '0:00', 'never a clock back at 0:00');
    assert.equal(bij.pauze, false, 'never a pause button after the stop');
    await wachtOpRoute(page, 'werkdag');
    await page.waitForSelector('.wacht-sectie');
    const journaal = await page.evaluate(() => window.__nepBrug.journaal.map((j) => ({ cmd: j.cmd, tekst: j.args?.text })));
    const bewaard = journaal.filter((j) => j.cmd === 'notitie_bewaren');
    assert.equal(bewaard.at(-1)?.tekst, 'Sanne belt morgen terug', 'what was typed until the screen moved on is saved');
    assert.ok(journaal.findIndex((j) => j.cmd === 'sync_now') > journaal.lastIndexOf(bewaard.at(-1)), 'the notes saved before the send');
    assert.deepEqual(page.fouten, []);
    await page.close();
  });

  test('a failing sync keeps the recording and says so', async () => {
    const page = await neemOp({ stop_recording: { waarde: uitkomst() }, sync_now: { fout: 'nog niet gekoppeld aan een Dorv' } });
    await rondAf(page);
    await page.waitForFunction(() => location.hash === '#/werkdag');
    assert.ok((await toasts(page)).includes('Versturen naar de Dorv lukte nog niet: nog niet gekoppeld aan een Dorv De opname blijft op dit apparaat bewaard.'));
    await page.close();
  });
});
