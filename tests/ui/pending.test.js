// The list of recordings waiting on the device: what each kind of item shows
// and offers, what its buttons ask and call, and the sync report's toasts.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import { wachtendeOpnames, wachtrijLijst, wachtrijWeergave, meldSyncRapport, wachtrijFoutToestand } from '../../ui/components/pending.js';

let pagina;
let brug;
beforeEach(() => {
  pagina = maakPagina();
  brug = installeerNepBrug(window);
});
afterEach(() => pagina.sluit());

const item = (extra = {}) => ({
  local_id: '1765800000000', ctype: 'intake', duration_sec: 754, started_at: String(Date.now()),
  tracks_total: 1, tracks_uploaded: 0, conversation_id: null, geblokkeerd: null, afgerond: false,
  overgeslagen_sporen: [], wacht_op_bevestiging: false, ...extra,
});
const toasts = () => [...document.querySelectorAll('.toast')].map((t) => [t.className.includes('fout') ? 'fout' : 'info', t.textContent]);
const knoppen = (root) => [...root.querySelectorAll('button')].map((b) => b.textContent);
const wachtOp = async (fn) => { for (let i = 0; i < 200 && !fn(); i += 1) await new Promise((r) => setTimeout(r, 1)); };
const dialoog = () => document.querySelector('.dialoog');
const antwoord = (ja) => dialoog().querySelector(ja ? '[data-rol="ok"]' : '[data-rol="annuleer"]').click();

describe('rows', () => {
  test('item shape → status, buttons', () => {
    const gevallen = [
      ['waiting', {}, 'Op dit apparaat bewaard', []],
      ['refused', { geblokkeerd: 'de Dorv weigert deze opname: te kort' }, 'Geweigerd door de Dorv', ['Opnieuw versturen', 'Exporteren', 'Verwijderen van dit apparaat']],
      ['another Dorv', { geblokkeerd: 'opname hoort bij een andere Dorv — wacht op bevestiging', wacht_op_bevestiging: true }, 'Voor een andere Dorv gemaakt', ['Naar deze Dorv versturen']],
      ['completed without a track', { geblokkeerd: 'de opname is te lang', afgerond: true, overgeslagen_sporen: ['system'] }, 'Verslag gemaakt zonder een te groot spoor', ['Exporteren', 'Verwijderen van dit apparaat']],
      ['completed, not blocked', { afgerond: true }, 'Op dit apparaat bewaard', ['Exporteren', 'Verwijderen van dit apparaat']],
    ];
    for (const [naam, extra, status, verwacht] of gevallen) {
      const lijst = wachtrijLijst([item(extra)]);
      assert.equal(lijst.className, 'lijst wachtrij', naam);
      const r = lijst.querySelector('li');
      assert.equal(r.querySelector('.wachtrij-status').textContent, status, naam);
      assert.deepEqual(knoppen(r), verwacht, naam);
      assert.equal(r.querySelector('.reden')?.textContent ?? null, extra.geblokkeerd ?? null, naam);
      assert.ok(r.querySelector('svg'), `${naam}: lock icon`);
    }
  });

  test('a damaged track: the row says so and what is kept; no resend of a file that cannot change', () => {
    const gevallen = [
      ['kept beginning, completed',
        { afgerond: true, geblokkeerd: 'het verslag is gemaakt zonder wat beschadigd was', beschadigde_sporen: [{ naam: 'mic', bewaard_sec: 286.7 }] },
        'Verslag gemaakt met wat er van de opname over was',
        ['Het spoor microfoon is beschadigd: de eerste 5 min zijn bewaard en verstuurd.', 'Het beschadigde bestand blijft op dit apparaat tot je de opname verwijdert.'],
        ['Exporteren', 'Verwijderen van dit apparaat']],
      ['kept beginning, not yet sent', { beschadigde_sporen: [{ naam: 'mic', bewaard_sec: 42 }] },
        'Beschadigd — het bruikbare begin wordt verstuurd',
        ['Het spoor microfoon is beschadigd: de eerste 42 sec zijn bewaard en worden verstuurd.'], []],
      ['nothing usable',
        { geblokkeerd: 'de opname is beschadigd', beschadigde_sporen: [{ naam: 'mic', bewaard_sec: 0 }, { naam: 'system', bewaard_sec: 0 }] },
        'Beschadigd — niet verstuurd',
        ['Het spoor microfoon is beschadigd: er is geen bruikbaar geluid van over.', 'Het spoor computergeluid is beschadigd: er is geen bruikbaar geluid van over.',
          'Het beschadigde bestand blijft op dit apparaat tot je de opname verwijdert.'],
        ['Exporteren', 'Verwijderen van dit apparaat']],
    ];
    for (const [naam, extra, status, regels, verwacht] of gevallen) {
      const r = wachtrijLijst([item(extra)]).querySelector('li');
      assert.equal(r.querySelector('.wachtrij-status').textContent, status, naam);
      assert.deepEqual([...r.querySelectorAll('.schade')].map((p) => p.textContent), regels, naam);
      assert.deepEqual(knoppen(r), verwacht, naam);
      assert.equal(r.querySelectorAll('.reden:not(.schade)').length, 0, `${naam}: the reason is not said twice`);
    }
    const beide = wachtrijLijst([item({ afgerond: true, geblokkeerd: 'te groot; beschadigd', overgeslagen_sporen: ['system'], beschadigde_sporen: [{ naam: 'mic', bewaard_sec: 60 }] })]).querySelector('li');
    assert.equal(beide.querySelector('.reden:not(.schade)').textContent, 'te groot; beschadigd');
    const vreemd = wachtrijLijst([item({ beschadigde_sporen: [{ naam: '<b>x</b>', bewaard_sec: 3 }] })]).querySelector('li');
    assert.equal(vreemd.querySelector('b'), null);
  });

  test('title and meta line', () => {
    const vandaag = new Date();
    vandaag.setHours(9, 5, 0, 0);
    const gevallen = [
      ['known type', { ctype: 'mdo' }, 'MDO', 'Vandaag · 09:05 · 13 min'],
      ['unknown type', { ctype: 'eigen' }, 'eigen', 'Vandaag · 09:05 · 13 min'],
      ['no type', { ctype: null }, 'Opname', 'Vandaag · 09:05 · 13 min'],
      ['no duration', { duration_sec: null }, 'Intake', 'Vandaag · 09:05'],
      ['zero duration', { duration_sec: 0 }, 'Intake', 'Vandaag · 09:05'],
      ['no start', { started_at: null, duration_sec: 30 }, 'Intake', '30 sec'],
      ['bad start', { started_at: 'gisteren', duration_sec: null }, 'Intake', ''],
    ];
    for (const [naam, extra, titel, meta] of gevallen) {
      const w = wachtrijWeergave(item({ started_at: String(vandaag.getTime()), ...extra }));
      assert.equal(w.titel, titel, naam);
      assert.equal(w.meta, meta, naam);
      const r = wachtrijLijst([item({ started_at: String(vandaag.getTime()), ...extra })]).querySelector('li');
      assert.equal(r.querySelector('.meta')?.textContent ?? '', meta, naam);
    }
  });

  test('markup in an item stays text', () => {
    const r = wachtrijLijst([item({ ctype: '<img src=x onerror=alert(1)>', geblokkeerd: '<b>nee</b>' })]).querySelector('li');
    assert.equal(r.querySelector('img, b'), null);
    assert.equal(r.querySelector('.titel').textContent, '<img src=x onerror=alert(1)>');
  });
});

describe('actions', () => {
  test('resend a refused recording: unblock, sync, report, redraw', async () => {
    brug.zet('opnieuw_versturen', { waarde: null });
    brug.zet('sync_now', { waarde: { geblokkeerd: 1, uploaded: 0, remaining: 1, errors: ['x'], reauth_required: false } });
    let acties = 0;
    const lijst = wachtrijLijst([item({ geblokkeerd: 'geweigerd' })], { naActie: () => { acties += 1; } });
    document.body.append(lijst);
    const knop = lijst.querySelector('[data-actie="opnieuw"]');
    knop.click();
    assert.equal(knop.disabled, true);
    await wachtOp(() => acties > 0);
    assert.deepEqual(brug.aanroepen('opnieuw_versturen').map((a) => a.args), [{ localId: '1765800000000', local_id: '1765800000000' }]);
    assert.equal(brug.aanroepen('sync_now').length, 1);
    assert.deepEqual(toasts(), [['fout', '1 opname is door de Dorv geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.']]);
  });

  test('another Dorv asks first; no sends nothing', async () => {
    brug.zet('opnieuw_versturen', { waarde: null });
    brug.zet('sync_now', { waarde: { geblokkeerd: 0, uploaded: 1, remaining: 0, errors: [], reauth_required: false } });
    let acties = 0;
    const lijst = wachtrijLijst([item({ geblokkeerd: 'andere Dorv', wacht_op_bevestiging: true })], { naActie: () => { acties += 1; } });
    document.body.append(lijst);
    lijst.querySelector('[data-actie="opnieuw"]').click();
    assert.match(dialoog().textContent, /Deze opname is gemaakt toen dit apparaat aan een andere Dorv gekoppeld was\. Verstuur hem alleen als hij bij déze organisatie hoort\./);
    assert.equal(dialoog().querySelector('[data-rol="ok"]').textContent, 'Naar deze Dorv versturen');
    antwoord(false);
    await new Promise((r) => setTimeout(r, 5));
    assert.equal(brug.aanroepen('opnieuw_versturen').length, 0);
    assert.equal(acties, 0);
    lijst.querySelector('[data-actie="opnieuw"]').click();
    antwoord(true);
    await wachtOp(() => acties > 0);
    assert.equal(brug.aanroepen('opnieuw_versturen').length, 1);
  });

  test('a failing resend shows the command text and still redraws', async () => {
    brug.zet('opnieuw_versturen', { fout: 'deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee' });
    let acties = 0;
    const lijst = wachtrijLijst([item({ geblokkeerd: 'geweigerd' })], { naActie: () => { acties += 1; } });
    document.body.append(lijst);
    lijst.querySelector('[data-actie="opnieuw"]').click();
    await wachtOp(() => acties > 0);
    assert.deepEqual(toasts(), [['fout', 'Versturen lukte niet: deze opname is al afgerond; het overgeslagen spoor kan niet alsnog mee']]);
    assert.equal(brug.aanroepen('sync_now').length, 0);
  });

  test('export: folder toast or error, the button comes back', async () => {
    for (const [spec, verwacht] of [
      [{ waarde: '/home/anna/Downloads/morquel-opname-1765800000000' }, ['info', 'De opname staat ontsleuteld in je Downloads-map: /home/anna/Downloads/morquel-opname-1765800000000']],
      [{ fout: 'Downloads-map niet gevonden: geen map' }, ['fout', 'Exporteren lukte niet: Downloads-map niet gevonden: geen map']],
    ]) {
      document.querySelector('.toasts')?.remove();
      brug.zet('exporteer_opname', spec);
      const lijst = wachtrijLijst([item({ afgerond: true })]);
      document.body.append(lijst);
      const knop = lijst.querySelector('[data-actie="exporteer"]');
      knop.click();
      assert.equal(knop.disabled, true, JSON.stringify(spec));
      await wachtOp(() => !knop.disabled);
      assert.deepEqual(toasts(), [verwacht], JSON.stringify(spec));
    }
  });

  test('remove: the confirmation text by kind, destructive, then the command', async () => {
    const gevallen = [
      ['completed', { afgerond: true }, /alleen het spoor dat te groot was voor de Dorv gaat weg/],
      ['refused', { geblokkeerd: 'geweigerd' }, /Ze is niet naar de Dorv verstuurd en is daarna nergens meer terug te vinden\./],
      ['completed with a damaged track', { afgerond: true, geblokkeerd: 'beschadigd', beschadigde_sporen: [{ naam: 'mic', bewaard_sec: 30 }] },
        /alleen het beschadigde bestand gaat weg\. Exporteer eerst wat ervan bewaard is/],
    ];
    for (const [naam, extra, tekst] of gevallen) {
      brug.zet('verwijder_opname', { waarde: null });
      let acties = 0;
      const lijst = wachtrijLijst([item(extra)], { naActie: () => { acties += 1; } });
      document.body.append(lijst);
      lijst.querySelector('[data-actie="verwijder"]').click();
      assert.match(dialoog().textContent, tekst, naam);
      assert.equal(dialoog().querySelector('h2').textContent, 'Verwijderen van dit apparaat', naam);
      assert.equal(document.activeElement.textContent, 'Annuleren', `${naam}: focus on cancel`);
      assert.equal(dialoog().querySelector('[data-rol="ok"]').textContent, 'Verwijderen', naam);
      antwoord(true);
      await wachtOp(() => acties > 0);
      assert.equal(acties, 1, naam);
    }
    assert.equal(brug.aanroepen('verwijder_opname').length, 3);
  });

  test('a refused removal shows the text and re-enables the button', async () => {
    brug.zet('verwijder_opname', { fout: 'deze opname wacht nog op verzending en wordt niet verwijderd' });
    let acties = 0;
    const lijst = wachtrijLijst([item({ afgerond: true })], { naActie: () => { acties += 1; } });
    document.body.append(lijst);
    const knop = lijst.querySelector('[data-actie="verwijder"]');
    knop.click();
    antwoord(true);
    await wachtOp(() => toasts().length > 0);
    await wachtOp(() => !knop.disabled);
    assert.deepEqual(toasts(), [['fout', 'Verwijderen lukte niet: deze opname wacht nog op verzending en wordt niet verwijderd']]);
    assert.equal(acties, 0);
  });
});

describe('sync report', () => {
  test('counts and plurals', () => {
    const WEIGER = (n, w) => `${n} ${w} door de Dorv geweigerd en wordt niet vanzelf opnieuw verstuurd. De opname staat nog veilig op dit apparaat.`;
    const WACHT = (n, w) => `${n} ${w} nog op de Dorv; Morquel probeert het vanzelf opnieuw.`;
    const gevallen = [
      ['no report', null, []],
      ['revoked', { geblokkeerd: 2, remaining: 5, errors: ['x'], reauth_required: true }, []],
      ['refused 1, waiting 2', { geblokkeerd: 1, remaining: 3, errors: ['x'], reauth_required: false }, [['fout', WEIGER(1, 'opname is')], ['info', WACHT(2, 'opnames wachten')]]],
      ['waiting without errors', { geblokkeerd: 0, remaining: 2, errors: [], reauth_required: false }, []],
      ['one waits', { geblokkeerd: 0, remaining: 1, errors: ['y'] }, [['info', WACHT(1, 'opname wacht')]]],
      ['refused 3', { geblokkeerd: 3, remaining: 3, errors: ['a'] }, [['fout', WEIGER(3, 'opnames zijn')]]],
      ['absent counts', { errors: ['a'] }, []],
      ['all sent', { geblokkeerd: 0, uploaded: 2, remaining: 0, errors: [], reauth_required: false }, []],
    ];
    for (const [naam, rapport, verwacht] of gevallen) {
      document.querySelector('.toasts')?.remove();
      meldSyncRapport(rapport);
      assert.deepEqual(toasts(), verwacht, naam);
    }
  });
});

test('a report with a recording sent tells those who wait for a send', async () => {
  const { opVerzonden } = await import('../../ui/state/connection.js');
  const gehoord = [];
  const los = opVerzonden(() => gehoord.push('verzonden'));
  for (const [rapport, verwacht] of [
    [{ geblokkeerd: 0, uploaded: 0, remaining: 1, errors: ['x'], reauth_required: false }, []],
    [{ geblokkeerd: 0, uploaded: 2, remaining: 0, errors: [], reauth_required: false }, ['verzonden']],
    [null, []],
  ]) {
    gehoord.length = 0;
    meldSyncRapport(rapport);
    assert.deepEqual(gehoord, verwacht, JSON.stringify(rapport));
  }
  los();
});

describe('loading the list', () => {
  test('a failing list_pending is an error, not an empty list', async () => {
    brug.zet('list_pending', { waarde: [item()] });
    assert.equal((await wachtendeOpnames()).length, 1);
    brug.zet('list_pending', { fout: 'vault-map lezen: toegang geweigerd' });
    await assert.rejects(wachtendeOpnames(), /vault-map lezen: toegang geweigerd/);
    brug.zet('list_pending', { waarde: { niet: 'een lijst' } });
    await assert.rejects(wachtendeOpnames(), /Onverwacht antwoord/);
    const blok = wachtrijFoutToestand(new Error('vault-map lezen: toegang geweigerd'), { herstel: () => {} });
    assert.equal(blok.getAttribute('role'), 'alert');
    assert.match(blok.textContent, /De wachtende opnames konden niet worden gelezen/);
    assert.match(blok.textContent, /vault-map lezen: toegang geweigerd/);
  });

  test('the browser has no vault: always empty, no command', async () => {
    delete window.__MORQUEL__;
    assert.deepEqual(await wachtendeOpnames(), []);
  });
});
