// The review draft: what each answer of the Dorv to a save does to the state
// and to retries, the races of typing during a save and of switching quickly
// between conversations, conflicts, approval, and unconfirmed changes that
// survive the page being ended without a question.
import { test, describe, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina } from './support/dom-fixture.js';
import * as R from '../../ui/state/review.js';

let pagina;
let dorv;

// A Dorv whose every request waits until the test answers it.
function nepDorv() {
  const open = [];
  const wachters = [];
  const alle = [];
  globalThis.fetch = (url, init = {}) => new Promise((resolve, reject) => {
    const v = {
      methode: init.method ?? 'GET',
      pad: new URL(url).pathname,
      body: init.body ? JSON.parse(init.body) : undefined,
      antwoord(status, body) {
        resolve(new Response(body === undefined ? '' : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } }));
      },
      netwerkFout() { reject(new TypeError('Failed to fetch')); },
    };
    alle.push(v);
    const w = wachters.shift();
    if (w) w(v); else open.push(v);
  });
  return {
    alle,
    volgende() {
      const v = open.shift();
      if (v) return Promise.resolve(v);
      return new Promise((r) => wachters.push(r));
    },
    aantalOpen: () => open.length,
  };
}

const stil = () => new Promise((r) => setImmediate(r));
async function rust(n = 5) { for (let i = 0; i < n; i += 1) await stil(); }

const DRAFT = { base_report_version: 3, latest_report_version: 3, revision: 2, title: null, sections: { doel: { checked: true, text: null } }, updated_at: '2026-03-02T09:05:00Z' };

async function laad(cid = '7', draft = DRAFT) {
  const p = R.startReview(cid);
  const v = await dorv.volgende();
  assert.equal(v.methode, 'GET');
  assert.equal(v.pad, `/api/v1/conversations/${cid}/review-draft`);
  v.antwoord(200, draft);
  return p;
}

// A change kept on this device, the page ended (or not) by `eindig`, and a
// load that finds `ander` saved elsewhere meanwhile.
async function conflictBijLaden(eindig, ander) {
  R._resetVoorTest();
  localStorage.clear();
  await laad('7');
  R.zetSectie('doel', { text: 'hier geschreven' });
  eindig();
  const p = R.startReview('7');
  let v = await dorv.volgende();
  // The same page first tries to save what it holds; that fails here.
  if (v.methode === 'PUT') { v.antwoord(503, { detail: 'even niet' }); v = await dorv.volgende(); }
  v.antwoord(200, ander);
  await p;
}

// One change, the debounce, and the PUT it causes.
async function wijzigEnSla(id = 'afspraken', patch = { checked: true }) {
  assert.equal(R.zetSectie(id, patch), true);
  mock.timers.tick(R.DEBOUNCE_MS);
  const v = await dorv.volgende();
  assert.equal(v.methode, 'PUT');
  return v;
}

beforeEach(() => {
  pagina = maakPagina();
  mock.timers.enable({ apis: ['setTimeout'] });
  R._resetVoorTest();
  dorv = nepDorv();
});
afterEach(() => {
  R._resetVoorTest();
  mock.timers.reset();
  pagina.sluit();
  delete globalThis.fetch;
});

describe('loading', () => {
  test('draft states', async () => {
    const gevallen = [
      ['never saved', { ...DRAFT, revision: 0 }, 'geladen'],
      ['saved', DRAFT, 'opgeslagen'],
      ['saved for an older version', { ...DRAFT, latest_report_version: 4 }, 'nieuw_concept'],
      ['revision 0 with a newer version is not outdated', { ...DRAFT, revision: 0, latest_report_version: 4 }, 'geladen'],
      ['absent latest version', { ...DRAFT, latest_report_version: undefined }, 'opgeslagen'],
    ];
    for (const [naam, draft, toestand] of gevallen) {
      R._resetVoorTest();
      const st = await laad('7', draft);
      assert.equal(st.toestand, toestand, naam);
      assert.equal(st.nieuwConcept, toestand === 'nieuw_concept' ? 4 : null, naam);
    }
  });

  test('failed loads', async () => {
    const gevallen = [
      ['route missing on an older Dorv', 404, { detail: 'Not Found' }, 'oude_dorv'],
      ['server error', 500, { detail: 'stuk' }, 'laadfout'],
    ];
    for (const [naam, status, body, toestand] of gevallen) {
      R._resetVoorTest();
      const p = R.startReview('7');
      (await dorv.volgende()).antwoord(status, body);
      const st = await p;
      assert.equal(st.toestand, toestand, naam);
      assert.equal(R.zetSectie('x', { checked: true }), false, `${naam}: no change accepted`);
      assert.equal(R.reviewGeblokkeerd(), true, naam);
    }
  });

  test('a slow load of an earlier conversation is dropped', async () => {
    const eerst = R.startReview('1');
    const g1 = await dorv.volgende();
    const dan = R.startReview('2');
    const g2 = await dorv.volgende();
    g2.antwoord(200, { ...DRAFT, sections: { twee: { checked: true, text: 'van 2' } } });
    await dan;
    g1.antwoord(200, { ...DRAFT, sections: { een: { checked: true, text: 'van 1' } } });
    await eerst;
    const st = R.reviewToestand();
    assert.equal(st.cid, '2');
    assert.deepEqual(Object.keys(st.secties), ['twee']);
  });
});

describe('saving', () => {
  test('outcome of a save, and whether it is retried', async () => {
    const gevallen = [
      // name, answer (status, body) or 'netwerk', state, retried after 10 s
      ['confirmed', [200, { revision: 3, updated_at: '2026-03-02T10:15:00Z', base_report_version: 3 }], 'opgeslagen', false],
      ['conflict with the other draft', [409, { code: 'revisie', draft: { revision: 5, sections: {} } }], 'conflict', false],
      ['newer report version', [409, { code: 'nieuw_concept', latest_report_version: 4 }], 'nieuw_concept', false],
      ['other conflict code', [409, { code: 'iets_anders' }], 'status', false],
      ['conflict without code', [409, { detail: 'x' }], 'status', false],
      ['conversation gone', [404, { detail: 'weg' }], 'weg', false],
      ['validation refused', [422, { detail: [{ msg: 'te lang' }] }], 'geweigerd', false],
      ['too large', [413, { detail: 'te groot' }], 'geweigerd', false],
      ['timeout', [408, { detail: 'traag' }], 'mislukt', true],
      ['rate limited', [429, { detail: 'rustig' }], 'mislukt', true],
      ['unavailable', [503, { detail: 'even niet' }], 'mislukt', true],
      ['network failure', 'netwerk', 'mislukt', true],
    ];
    for (const [naam, antwoord, toestand, herhaald] of gevallen) {
      R._resetVoorTest();
      await laad();
      const put = await wijzigEnSla();
      assert.deepEqual(put.body, {
        base_report_version: 3, expected_revision: 2, title: null,
        sections: { doel: { checked: true, text: null }, afspraken: { checked: true, text: null } },
      }, naam);
      if (antwoord === 'netwerk') put.netwerkFout(); else put.antwoord(...antwoord);
      await rust();
      const st = R.reviewToestand();
      assert.equal(st.toestand, toestand, naam);
      if (toestand === 'opgeslagen') {
        assert.equal(st.revisie, 3, naam);
        assert.equal(R.reviewVuil(), false, naam);
      } else {
        assert.equal(R.reviewVuil(), true, `${naam}: the change stays unconfirmed`);
      }
      if (toestand === 'conflict') assert.equal(st.conflict.revision, 5, naam);
      if (toestand === 'nieuw_concept') assert.equal(st.nieuwConcept, 4, naam);
      const voor = dorv.alle.length;
      mock.timers.tick(R.HERPROBEER_MS);
      await rust();
      assert.equal(dorv.alle.length - voor, herhaald ? 1 : 0, `${naam}: retried`);
      if (herhaald) {
        const again = await dorv.volgende();
        assert.equal(again.methode, 'PUT', naam);
        again.antwoord(200, { revision: 3, updated_at: null });
        await rust();
        assert.equal(R.reviewToestand().toestand, 'opgeslagen', naam);
      }
    }
  });

  test('a retry belongs to its own generation', async () => {
    await laad('7');
    (await wijzigEnSla()).antwoord(503, { detail: 'even niet' });
    await rust();
    assert.equal(R.reviewToestand().toestand, 'mislukt');
    // Opening another conversation first tries to save once more (best effort).
    const p = R.startReview('8');
    (await dorv.volgende()).antwoord(503, { detail: 'nog steeds niet' });
    (await dorv.volgende()).antwoord(200, { ...DRAFT, revision: 0 });
    await p;
    const voor = dorv.alle.length;
    mock.timers.tick(R.HERPROBEER_MS * 2);
    await rust();
    assert.equal(dorv.alle.length, voor, 'no retry for the conversation left behind');
  });

  test('typing during a save: the next save starts right after the first is confirmed', async () => {
    await laad();
    const eerste = await wijzigEnSla('a', { checked: true });
    assert.equal(R.reviewToestand().toestand, 'bezig');
    R.zetSectie('b', { text: 'nieuw' });
    eerste.antwoord(200, { revision: 3, updated_at: null });
    // No debounce wait: the second save follows at once.
    const tweede = await dorv.volgende();
    assert.equal(tweede.methode, 'PUT');
    assert.equal(tweede.body.expected_revision, 3);
    assert.deepEqual(tweede.body.sections.b, { checked: false, text: 'nieuw' });
    assert.equal(R.reviewToestand().toestand, 'bezig');
    assert.equal(R.reviewVuil(), true);
    tweede.antwoord(200, { revision: 4, updated_at: null });
    await rust();
    assert.equal(R.reviewToestand().toestand, 'opgeslagen');
    assert.equal(R.reviewToestand().revisie, 4);
    assert.equal(dorv.aantalOpen(), 0);
  });

  test('text and check rules of a change', async () => {
    await laad('7', { ...DRAFT, sections: { doel: { checked: true, text: 'oud' } } });
    R.zetSectie('doel', { text: null });
    assert.deepEqual(R.reviewToestand().secties.doel, { checked: false, text: null }, 'back to the unedited text unchecks');
    R.zetSectie('doel', { checked: true });
    assert.deepEqual(R.reviewToestand().secties.doel, { checked: true, text: null }, 'a check leaves the text');
    R.zetSectie('doel', { text: 'anders', checked: true });
    assert.deepEqual(R.reviewToestand().secties.doel, { checked: true, text: 'anders' });
    // The same text again (the editor closed without a change) keeps the check.
    const gevallen = [
      [{ checked: true, text: null }, { text: null }, { checked: true, text: null }],
      [{ checked: true, text: 'mijn' }, { text: 'mijn' }, { checked: true, text: 'mijn' }],
      [{ checked: true, text: 'mijn' }, { text: 'andere' }, { checked: false, text: 'andere' }],
      [{ checked: true, text: null }, { text: 'nieuw' }, { checked: false, text: 'nieuw' }],
      [{ checked: true, text: 'mijn' }, { text: null }, { checked: false, text: null }],
    ];
    for (const [voor, patch, na] of gevallen) {
      R.zetSectie('verloop', voor);
      R.zetSectie('verloop', patch);
      assert.deepEqual(R.reviewToestand().secties.verloop, na, JSON.stringify([voor, patch]));
    }
    assert.equal(R.zetTitel('   '), true);
    assert.equal(R.reviewToestand().titel, null);
    assert.equal(R.reviewToestand().toestand, 'wijzigt');
    assert.equal(R.reviewStatusTekst(), 'Nog niet opgeslagen');
  });
});

describe('conflicts', () => {
  const ANDER = {
    base_report_version: 3, revision: 6, title: 'Andere titel', updated_at: '2026-03-02T11:00:00Z',
    sections: { doel: { checked: true, text: 'daar' }, afspraken: { checked: false, text: null }, verloop: { checked: true, text: null } },
  };

  test('keeping my changes merges them over the other draft', async () => {
    await laad('7', { ...DRAFT, sections: {} });
    R.zetSectie('afspraken', { checked: true });
    mock.timers.tick(R.DEBOUNCE_MS);
    (await dorv.volgende()).antwoord(409, { code: 'revisie', draft: ANDER });
    await rust();
    assert.equal(R.reviewToestand().toestand, 'conflict');
    const p = R.behoudMijn();
    const put = await dorv.volgende();
    assert.equal(put.body.expected_revision, 6);
    assert.equal(put.body.title, 'Andere titel', 'the title was not changed here');
    assert.deepEqual(put.body.sections, {
      doel: { checked: true, text: 'daar' },
      afspraken: { checked: true, text: null },
      verloop: { checked: true, text: null },
    });
    put.antwoord(200, { revision: 7, updated_at: null });
    await p;
    assert.equal(R.reviewToestand().toestand, 'opgeslagen');
  });

  test('an answer without the other draft fetches it; taking it drops the local changes', async () => {
    await laad('7', { ...DRAFT, sections: {} });
    R.zetSectie('afspraken', { text: 'hier' });
    mock.timers.tick(R.DEBOUNCE_MS);
    (await dorv.volgende()).antwoord(409, { code: 'revisie' });
    const get = await dorv.volgende();
    assert.equal(get.methode, 'GET');
    get.antwoord(200, ANDER);
    await rust();
    assert.equal(R.reviewToestand().conflict.revision, 6);
    assert.equal(R.neemServerOver(), true);
    const st = R.reviewToestand();
    assert.equal(st.toestand, 'opgeslagen');
    assert.equal(st.revisie, 6);
    assert.equal(st.secties.afspraken.text, null);
    assert.equal(R.reviewVuil(), false);
    assert.equal(localStorage.getItem(`${R.BEWAAR_PREFIX}7`), null);
  });

  test('carrying corrections to a new version keeps texts only, unchecked', async () => {
    await laad('7', { ...DRAFT, latest_report_version: 4, sections: { a: { checked: true, text: 'tekst a' }, b: { checked: true, text: null }, weg: { checked: false, text: 'x' } } });
    assert.equal(R.reviewToestand().toestand, 'nieuw_concept');
    const p = R.neemMeeNaarVersie(4, ['a', 'b']);
    const put = await dorv.volgende();
    assert.equal(put.body.base_report_version, 4);
    assert.deepEqual(put.body.sections, { a: { checked: false, text: 'tekst a' } });
    put.antwoord(200, { revision: 3, base_report_version: 4 });
    await p;
    assert.equal(R.reviewToestand().toestand, 'opgeslagen');
  });
});

describe('unconfirmed changes outlive the page', () => {
  test('reloading the same conversation keeps them over the loaded draft', async () => {
    await laad('7');
    R.zetSectie('afspraken', { text: 'mijn tekst' });
    const p = R.startReview('7');
    // The reload first tries to save; that fails, so the changes are kept.
    (await dorv.volgende()).antwoord(503, { detail: 'even niet' });
    (await dorv.volgende()).antwoord(200, DRAFT);
    await p;
    assert.equal(R.reviewToestand().secties.afspraken.text, 'mijn tekst');
    mock.timers.tick(R.DEBOUNCE_MS);
    const put = await dorv.volgende();
    assert.equal(put.body.sections.afspraken.text, 'mijn tekst');
  });

  test('after the page was ended, the next load puts them back and saves them', async () => {
    await laad('7');
    R.zetSectie('afspraken', { text: 'na het afsluiten' });
    R.zetTitel('Mijn titel');
    // Quitting from the tray ends the page: memory is gone, storage stays.
    R._resetVoorTest();
    const p = R.startReview('7');
    (await dorv.volgende()).antwoord(200, DRAFT);
    await p;
    const st = R.reviewToestand();
    assert.equal(st.secties.afspraken.text, 'na het afsluiten');
    assert.equal(st.titel, 'Mijn titel');
    assert.equal(st.secties.doel.checked, true, 'the loaded draft stays beneath');
    mock.timers.tick(R.DEBOUNCE_MS);
    const put = await dorv.volgende();
    assert.equal(put.body.title, 'Mijn titel');
    put.antwoord(200, { revision: 3, updated_at: null });
    await rust();
    assert.equal(localStorage.getItem(`${R.BEWAAR_PREFIX}7`), null, 'confirmed changes leave the storage');
  });

  test('a draft saved elsewhere meanwhile is a conflict, never overwritten in silence', async () => {
    const ANDER = { ...DRAFT, revision: 5, title: 'Daar', sections: { doel: { checked: true, text: 'daar geschreven' } }, updated_at: '2026-03-02T10:00:00Z' };
    const gevallen = [
      ['after the page was ended', () => R._resetVoorTest()],
      ['reloaded in the same page', () => {}],
    ];
    for (const [naam, eindig] of gevallen) {
      await conflictBijLaden(eindig, ANDER);
      const st = R.reviewToestand();
      assert.equal(st.toestand, 'conflict', naam);
      assert.equal(st.conflict.revision, 5, naam);
      assert.equal(st.conflict.sections.doel.text, 'daar geschreven', naam);
      assert.equal(st.secties.doel.text, 'hier geschreven', `${naam}: mine is kept to choose from`);
      mock.timers.tick(R.DEBOUNCE_MS * 4);
      await rust();
      assert.equal(dorv.aantalOpen(), 0, `${naam}: nothing is saved before the choice`);
      const keuze = R.behoudMijn();
      const put = await dorv.volgende();
      assert.equal(put.body.expected_revision, 5, naam);
      assert.equal(put.body.sections.doel.text, 'hier geschreven', naam);
      put.antwoord(200, { revision: 6, updated_at: null });
      await keuze;
      assert.equal(R.reviewToestand().toestand, 'opgeslagen', naam);
    }
  });

  test('a conflict found at load: every save before the choice meets the refusal', async () => {
    const ANDER = { ...DRAFT, revision: 5, sections: { doel: { checked: false, text: 'daar geschreven' } }, updated_at: '2026-03-02T10:00:00Z' };
    const gevallen = [
      ['a check box', () => R.zetSectie('verloop', { checked: true })],
      ['leaving the screen', () => R.opslaanNu()],
      ['a new report announced', () => R.controleerVersie()],
    ];
    const eindes = [
      ['after the page was ended', () => R._resetVoorTest()],
      ['reloaded in the same page', () => {}],
    ];
    for (const [einde, eindig] of eindes) for (const [soort, sla] of gevallen) {
      const naam = `${einde}, ${soort}`;
      await conflictBijLaden(eindig, ANDER);
      assert.equal(R.reviewToestand().toestand, 'conflict', naam);
      const klaar = sla();
      mock.timers.tick(R.DEBOUNCE_MS);
      const put = await dorv.volgende();
      assert.equal(put.body.expected_revision, 2, `${naam}: on the revision the kept changes were made on`);
      put.antwoord(409, { code: 'revisie', draft: ANDER });
      await klaar;
      await rust();
      assert.equal(R.reviewToestand().toestand, 'conflict', naam);
      assert.equal(R.reviewToestand().conflict.sections.doel.text, 'daar geschreven', naam);
      assert.equal(R.reviewToestand().secties.doel.text, 'hier geschreven', naam);
    }
  });

  test('the device\'s own save whose answer never came is no conflict', async () => {
    await laad('7');
    R.zetSectie('doel', { text: 'hier geschreven' });
    R.zetTitel('Mijn titel');
    const put = await (mock.timers.tick(R.DEBOUNCE_MS), dorv.volgende());
    assert.equal(put.methode, 'PUT');
    // The Dorv stores it; the app quits before the answer arrives.
    R._resetVoorTest();
    const p = R.startReview('7');
    (await dorv.volgende()).antwoord(200, { ...DRAFT, revision: 3, title: 'Mijn titel', sections: put.body.sections });
    await p;
    const st = R.reviewToestand();
    assert.equal(st.toestand, 'opgeslagen');
    assert.equal(st.conflict, null);
    assert.equal(st.secties.doel.text, 'hier geschreven');
    assert.equal(R.reviewVuil(), false);
    assert.equal(localStorage.getItem(`${R.BEWAAR_PREFIX}7`), null);
    mock.timers.tick(R.DEBOUNCE_MS * 4);
    await rust();
    assert.equal(dorv.aantalOpen(), 0, 'nothing to save again');
  });

  test('a retried save whose answer was lost meets its own text: a save that succeeded', async () => {
    const gevallen = [
      ['the refusal carries the draft', true],
      ['an older Dorv: the draft is fetched', false],
    ];
    for (const [naam, metDraft] of gevallen) {
      R._resetVoorTest();
      localStorage.clear();
      await laad('7');
      R.zetSectie('doel', { text: 'hier geschreven' });
      R.zetTitel('Intake Jan');
      const eerste = await (mock.timers.tick(R.DEBOUNCE_MS), dorv.volgende());
      // The Dorv stores it; its answer never arrives.
      eerste.netwerkFout();
      await rust();
      assert.equal(R.reviewToestand().toestand, 'mislukt', naam);
      const tweede = await (mock.timers.tick(R.HERPROBEER_MS), dorv.volgende());
      assert.equal(tweede.body.expected_revision, 2, naam);
      const opgeslagen = { ...DRAFT, revision: 3, title: 'Intake Jan', sections: eerste.body.sections, updated_at: '2026-03-02T09:10:00Z' };
      tweede.antwoord(409, metDraft ? { code: 'revisie', draft: opgeslagen } : { code: 'revisie' });
      if (!metDraft) {
        const get = await dorv.volgende();
        assert.equal(get.methode, 'GET', naam);
        get.antwoord(200, opgeslagen);
      }
      await rust();
      const st = R.reviewToestand();
      assert.equal(st.toestand, 'opgeslagen', naam);
      assert.equal(st.conflict, null, naam);
      assert.equal(st.revisie, 3, naam);
      assert.equal(R.reviewGeblokkeerd(), false, `${naam}: approval is not blocked`);
      assert.equal(R.reviewVuil(), false, naam);
      assert.equal(localStorage.getItem(`${R.BEWAAR_PREFIX}7`), null, naam);
    }
    // Another device's text is still a conflict.
    R._resetVoorTest();
    await laad('7');
    R.zetSectie('doel', { text: 'hier geschreven' });
    const put = await (mock.timers.tick(R.DEBOUNCE_MS), dorv.volgende());
    put.antwoord(409, { code: 'revisie', draft: { ...DRAFT, revision: 3, sections: { doel: { checked: false, text: 'daar geschreven' } } } });
    await rust();
    assert.equal(R.reviewToestand().toestand, 'conflict');
  });

  test('a save whose answer was lost with more typed after it: the later change goes on top, no conflict', async () => {
    await laad('7');
    R.zetSectie('doel', { text: 'eerst geschreven' });
    const put = await (mock.timers.tick(R.DEBOUNCE_MS), dorv.volgende());
    // Typed while the save is under way; then the page ends before its answer.
    R.zetSectie('verloop', { text: 'daarna geschreven' });
    R._resetVoorTest();
    const p = R.startReview('7');
    (await dorv.volgende()).antwoord(200, { ...DRAFT, revision: 3, sections: put.body.sections, updated_at: '2026-03-02T09:10:00Z' });
    await p;
    const st = R.reviewToestand();
    assert.notEqual(st.toestand, 'conflict');
    assert.equal(st.conflict, null);
    assert.equal(st.secties.doel.text, 'eerst geschreven');
    assert.equal(st.secties.verloop.text, 'daarna geschreven');
    const tweede = await (mock.timers.tick(R.DEBOUNCE_MS), dorv.volgende());
    assert.equal(tweede.methode, 'PUT');
    assert.equal(tweede.body.expected_revision, 3, 'on top of its own save');
    assert.equal(tweede.body.sections.doel.text, 'eerst geschreven');
    assert.equal(tweede.body.sections.verloop.text, 'daarna geschreven');
    tweede.antwoord(200, { revision: 4, updated_at: null });
    await rust();
    assert.equal(R.reviewToestand().toestand, 'opgeslagen');
    assert.equal(localStorage.getItem(`${R.BEWAAR_PREFIX}7`), null);
  });

  test('a kept copy without its revision is put back only on a draft never saved', async () => {
    const gevallen = [[0, 'wijzigt'], [2, 'conflict']];
    for (const [revisie, toestand] of gevallen) {
      R._resetVoorTest();
      localStorage.setItem(`${R.BEWAAR_PREFIX}7`, JSON.stringify({ base: 3, titel: null, titelGewijzigd: false, secties: { doel: { checked: false, text: 'oud bewaard' } } }));
      const p = R.startReview('7');
      (await dorv.volgende()).antwoord(200, { ...DRAFT, revision: revisie });
      await p;
      assert.equal(R.reviewToestand().toestand, toestand, `revision ${revisie}`);
      assert.equal(R.reviewToestand().secties.doel.text, 'oud bewaard', `revision ${revisie}`);
    }
  });

  test('changes for another report version are not put back', async () => {
    await laad('7');
    R.zetSectie('afspraken', { text: 'bij versie 3' });
    R._resetVoorTest();
    const gevallen = [
      ['outdated draft', { ...DRAFT, latest_report_version: 4 }],
      ['draft of another version', { ...DRAFT, base_report_version: 5, latest_report_version: 5 }],
    ];
    for (const [naam, draft] of gevallen) {
      R._resetVoorTest();
      const p = R.startReview('7');
      (await dorv.volgende()).antwoord(200, draft);
      await p;
      assert.equal(R.reviewToestand().secties.afspraken, undefined, naam);
      assert.equal(R.reviewVuil(), false, naam);
    }
  });
});

describe('approval', () => {
  test('refusals of the module itself', async () => {
    await assert.rejects(R.keurGoed(), /Geen review geladen/);
    const p = R.startReview('7');
    (await dorv.volgende()).antwoord(404, { detail: 'Not Found' });
    await p;
    await assert.rejects(R.keurGoed(), (e) => e.code === 'oude_dorv');
    R._resetVoorTest();
    const q = R.startReview('7');
    (await dorv.volgende()).antwoord(500, { detail: 'stuk' });
    await q;
    await assert.rejects(R.keurGoed(), (e) => e.code === 'niet_geladen');
  });

  test('saves first, refuses while unconfirmed, then approves this version and revision', async () => {
    await laad();
    R.zetSectie('afspraken', { checked: true });
    const p = R.keurGoed();
    (await dorv.volgende()).antwoord(503, { detail: 'even niet' });
    await assert.rejects(p, (e) => e.code === 'niet_opgeslagen');

    R.zetSectie('afspraken', { checked: true });
    const q = R.keurGoed();
    (await dorv.volgende()).antwoord(200, { revision: 9, updated_at: null });
    const post = await dorv.volgende();
    assert.equal(post.methode, 'POST');
    assert.equal(post.pad, '/api/v1/conversations/7/approve');
    assert.deepEqual(post.body, { base_report_version: 3, expected_revision: 9 });
    post.antwoord(200, { approved: { audio_deleted_at: null } });
    assert.deepEqual(await q, { approved: { audio_deleted_at: null } });
  });

  test('a frozen review takes no change; zetOpen always applies', async () => {
    await laad('7', { ...DRAFT, sections: { a: { checked: true, text: null }, b: { checked: true, text: null } } });
    R.bevries();
    assert.equal(R.zetSectie('a', { checked: false }), false);
    R.ontdooi();
    R.zetOpen(['b']);
    assert.equal(R.reviewToestand().secties.b.checked, false);
    assert.equal(R.reviewToestand().toestand, 'wijzigt');
  });
});

test('status lines and pure helpers', () => {
  assert.equal(R.reviewStatusTekst({ toestand: 'opgeslagen', updatedAt: null }), 'Opgeslagen');
  assert.match(R.reviewStatusTekst({ toestand: 'opgeslagen', updatedAt: '2026-03-02T09:05:00' }), /^Opgeslagen · 09:05$/);
  assert.equal(R.reviewStatusTekst({ toestand: 'geladen' }), '');
  const secties = { a: { checked: true, text: 'x' }, b: { checked: false, text: null }, c: { checked: true, text: null } };
  assert.deepEqual([...R.nagekekenSet(secties)], ['a', 'c']);
  assert.deepEqual(R.bewerkteTeksten(secties), { a: 'x' });
  assert.equal(R.allesNagekeken(['a', 'c'], secties), true);
  assert.equal(R.allesNagekeken(['a', 'b'], secties), false);
  assert.equal(R.allesNagekeken([], secties), false, 'an empty list is never all checked');
});
