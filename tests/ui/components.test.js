// Dialogs, fields, menus, toasts, notifications, state views and downloads in jsdom.
import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { maakPagina, toets } from './support/dom-fixture.js';
import { installeerNepBrug } from '../e2e/support/fake-bridge.js';
import { bevestig, vraagTekst, openBlad, openDialoog, dialoogOpen } from '../../ui/components/dialog.js';
import { veld, zetVeldFout, schakelKnop, schakelaar } from '../../ui/components/field.js';
import { opMenu, menuOpen } from '../../ui/components/menu.js';
import { toast, zetToastGrendel, systeemMelding, meldingenAan, zetMeldingen } from '../../ui/components/toast.js';
import { isNetwerkFout, netteFout, metPunt, foutToestand, nietVerbondenToestand, leegToestand, skeletStraks } from '../../ui/components/state-view.js';
import { bewaarBestand } from '../../ui/components/download.js';
import { el } from '../../ui/components/dom.js';

let pagina;
beforeEach(() => { pagina = maakPagina(); });
afterEach(() => { zetToastGrendel(null); pagina.sluit(); });

const knop = (tekst) => {
  const b = el(`<button>${tekst}</button>`);
  document.body.append(b);
  b.focus();
  return b;
};
const klik = (e) => {
  e.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
  e.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
};

describe('dialogs', () => {
  test('bevestig: buttons, answers and the focus', async () => {
    const gevallen = [
      // options, how it is closed, expected answer, focused button at start
      [{}, 'ok', true, 'Doorgaan'],
      [{}, 'annuleer', false, 'Doorgaan'],
      [{ gevaar: true, ok: 'Verwijderen' }, 'enter', false, 'Annuleren'],
      [{ gevaar: true, ok: 'Verwijderen' }, 'ok', true, 'Annuleren'],
      [{ titel: 'Weg?' }, 'escape', false, 'Doorgaan'],
      [{}, 'achter', false, 'Doorgaan'],
    ];
    for (const [opties, actie, verwacht, focus] of gevallen) {
      const opener = knop('open');
      const antwoord = bevestig('Zeker <b>weten</b>?', opties);
      const achter = document.querySelector('.dialoog-achter');
      const dialoog = achter.firstElementChild;
      assert.equal(dialoog.getAttribute('role'), 'dialog', JSON.stringify(opties));
      assert.equal(dialoog.getAttribute('aria-modal'), 'true', JSON.stringify(opties));
      const id = dialoog.getAttribute('aria-labelledby');
      assert.ok(document.getElementById(id), 'labelled by its title id');
      assert.equal(dialoog.querySelector('b'), null, 'the text is escaped');
      const knoppen = [...dialoog.querySelectorAll('button')];
      assert.equal(knoppen[0].className, 'knop', JSON.stringify(opties));
      assert.equal(knoppen[1].className, opties.gevaar ? 'knop gevaar' : 'knop primair', JSON.stringify(opties));
      assert.equal(document.activeElement.textContent, focus, JSON.stringify(opties));
      if (actie === 'ok') knoppen[1].click();
      if (actie === 'annuleer') knoppen[0].click();
      if (actie === 'enter') document.activeElement.click(); // what Enter does on a focused button
      if (actie === 'escape') toets(document.activeElement, 'Escape');
      if (actie === 'achter') klik(achter);
      assert.equal(await antwoord, verwacht, `${JSON.stringify(opties)} ${actie}`);
      assert.equal(dialoogOpen(), false, JSON.stringify(opties));
      assert.equal(document.activeElement, opener, 'focus back on the opener');
      opener.remove();
    }
  });

  test('stacked dialogs get their own title ids; a drag from a field to the backdrop keeps it', async () => {
    const a = bevestig('een', { titel: 'A' });
    const b = bevestig('twee', { titel: 'B' });
    const ids = [...document.querySelectorAll('.dialoog')].map((d) => d.getAttribute('aria-labelledby'));
    assert.notEqual(ids[0], ids[1]);
    const [eerste, tweede] = document.querySelectorAll('.dialoog-achter');
    const knopIn = tweede.querySelector('button');
    knopIn.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
    tweede.dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    assert.equal(tweede.isConnected, true, 'press began inside: stays open');
    toets(tweede.querySelector('button'), 'Escape');
    assert.equal(await b, false);
    assert.equal(eerste.isConnected, true, 'Escape closes only the top dialog');
    eerste.querySelector('.knop.primair').click();
    assert.equal(await a, true);
  });

  test('Tab wraps inside the dialog, skipping disabled and hidden elements', () => {
    const achter = el(`<div class="dialoog-achter"><div class="dialoog">
      <button id="a">a</button><button id="b" disabled>b</button><input id="c"><span tabindex="-1">x</span>
      <div hidden><button id="d">d</button></div><details><summary id="s">meer</summary><button id="f">f</button></details>
      <a id="e" href="#x">e</a></div></div>`);
    const close = openDialoog(achter, () => {});
    document.getElementById('e').focus();
    const tab = toets(document.activeElement, 'Tab');
    assert.equal(tab.defaultPrevented, true);
    assert.equal(document.activeElement.id, 'a');
    toets(document.activeElement, 'Tab', { shiftKey: true });
    assert.equal(document.activeElement.id, 'e');
    document.getElementById('c').focus();
    toets(document.activeElement, 'Tab');
    assert.equal(document.activeElement.id, 's', 'the summary is a stop, the closed content is not');
    close(null);
  });

  test('Shift+Tab as WebKitGTK names it, and a group of radio buttons as one stop', () => {
    const achter = el(`<div class="dialoog-achter"><div class="dialoog">
      <input id="naam"><fieldset><input type="radio" name="r" id="r1"><input type="radio" name="r" id="r2" checked></fieldset>
      <button id="ok">ok</button></div></div>`);
    const close = openDialoog(achter, () => {});
    const naam = document.getElementById('naam');
    naam.focus();
    // GTK's ISO_Left_Tab reaches the page as key "Unidentified", code "Tab".
    const terug = toets(naam, 'Unidentified', { code: 'Tab', shiftKey: true });
    assert.equal(terug.defaultPrevented, true);
    assert.equal(document.activeElement.id, 'ok');
    toets(document.activeElement, 'Tab');
    toets(document.activeElement, 'Tab');
    assert.equal(document.activeElement.id, 'r2', 'the chosen radio button is the stop');
    toets(document.activeElement, 'Tab');
    assert.equal(document.activeElement.id, 'ok');
    close(null);
  });

  test('the page behind an open dialog gets no focus and no key', () => {
    const achterKnop = knop('achter');
    let gedrukt = 0;
    achterKnop.addEventListener('keydown', () => { gedrukt += 1; });
    const achter = el('<div class="dialoog-achter"><div class="dialoog"><input id="x"><button id="y">y</button></div></div>');
    let gesloten = null;
    const close = openDialoog(achter, (v) => { gesloten = v; });
    assert.equal(document.getElementById('app').hasAttribute('inert'), true, 'the page is inert');
    assert.equal(achter.hasAttribute('inert'), false);
    // Should the focus still reach the page (an engine without inert), it comes back.
    achterKnop.dispatchEvent(new window.FocusEvent('focusin', { bubbles: true }));
    assert.equal(document.activeElement.id, 'x');
    const enter = toets(achterKnop, 'Enter');
    assert.equal(enter.defaultPrevented, true);
    assert.equal(gedrukt, 0, 'no key reaches the page behind');
    toets(achterKnop, 'Escape');
    assert.equal(gesloten, null);
    assert.equal(achter.isConnected, false, 'Escape closes it wherever the focus was');
    assert.equal(document.getElementById('app').hasAttribute('inert'), false, 'the page is back');
    toets(achterKnop, 'Enter');
    assert.equal(gedrukt, 1, 'once closed, keys reach the page again');
    close(null);
  });

  test('vraagTekst', async () => {
    const gevallen = [
      [{}, '   ', 'enter', null],
      [{ waarde: '  start ' }, null, 'enter', 'start'],
      [{}, ' nieuw ', 'ok', 'nieuw'],
      [{ waarde: 'x' }, null, 'annuleer', null],
      [{ waarde: 'x' }, null, 'escape', null],
    ];
    for (const [opties, typ, actie, verwacht] of gevallen) {
      const antwoord = vraagTekst('Naam van het <sjabloon>', { maxlength: 40, ...opties });
      const invoer = document.querySelector('.dialoog input');
      assert.equal(document.activeElement, invoer, JSON.stringify(opties));
      assert.equal(invoer.getAttribute('maxlength'), '40', JSON.stringify(opties));
      assert.equal(invoer.getAttribute('autocomplete'), 'off', JSON.stringify(opties));
      assert.equal(document.querySelector('.dialoog label.vo').textContent, 'Naam van het <sjabloon>', JSON.stringify(opties));
      if (typ !== null) invoer.value = typ;
      if (actie === 'enter') toets(invoer, 'Enter');
      if (actie === 'ok') document.querySelector('.knop.primair').click();
      if (actie === 'annuleer') document.querySelector('.dialoog .knop:not(.primair)').click();
      if (actie === 'escape') toets(invoer, 'Escape');
      assert.equal(await antwoord, verwacht, `${JSON.stringify(opties)} ${typ} ${actie}`);
    }
    vraagTekst('x', { maxlength: 0 });
    assert.equal(document.querySelector('.dialoog input').hasAttribute('maxlength'), false);
  });

  test('openBlad closes true by its button or data-sluit, false by Escape', async () => {
    const gevallen = [['knop', true], ['data-sluit', true], ['escape', false]];
    for (const [actie, verwacht] of gevallen) {
      const inhoud = el('<div><p>bron</p><a href="#" data-sluit>terug</a></div>');
      const klaar = openBlad(inhoud, { titel: 'Pincode vergeten', sluitTekst: 'Terug' });
      const blad = document.querySelector('.blad-achter .blad');
      assert.equal(blad.getAttribute('aria-label'), 'Pincode vergeten', actie);
      assert.equal(document.activeElement.textContent.trim(), 'Terug', actie);
      if (actie === 'knop') document.activeElement.click();
      if (actie === 'data-sluit') inhoud.querySelector('a').click();
      if (actie === 'escape') toets(document.activeElement, 'Escape');
      assert.equal(await klaar, verwacht, actie);
      assert.equal(document.querySelector('.blad-achter'), null, actie);
    }
  });
});

describe('fields and switches', () => {
  test('veld links its help and error lines', () => {
    const v = veld({ label: 'E-mail <b>', waarde: '"><img src=x>', placeholder: 'naam@praktijk.nl', hulp: 'Zakelijk adres' });
    document.body.append(v);
    const id = v.input.id;
    assert.match(id, /^veld-\d+$/);
    assert.equal(v.querySelector('label').getAttribute('for'), id);
    assert.equal(v.input.value, '"><img src=x>');
    assert.equal(v.querySelector('img'), null);
    assert.equal(v.input.getAttribute('aria-describedby'), `${id}-hulp`);
    v.zetFout('Vul een <geldig> adres in.');
    assert.ok(v.classList.contains('fout'));
    assert.equal(v.input.getAttribute('aria-invalid'), 'true');
    assert.equal(v.input.getAttribute('aria-describedby'), `${id}-hulp ${id}-fout`);
    v.zetFout('Nog steeds fout.');
    assert.equal(v.input.getAttribute('aria-describedby'), `${id}-hulp ${id}-fout`, 'added once');
    const fout = v.querySelector('.veld-fout');
    assert.equal(fout.hidden, false);
    assert.ok(fout.querySelector('svg.icon'));
    assert.equal(fout.textContent, 'Nog steeds fout.');
    zetVeldFout(v, '');
    assert.equal(fout.hidden, true);
    assert.equal(fout.textContent, '');
    assert.equal(v.classList.contains('fout'), false);
    assert.equal(v.input.hasAttribute('aria-invalid'), false);
    zetVeldFout(el('<div></div>'), 'geen foutregel'); // left alone, no throw
    const t = veld({ label: 'Notitie', textarea: true, waarde: '</textarea><b>x</b>', id: 'mijn' });
    assert.equal(t.input.tagName, 'TEXTAREA');
    assert.equal(t.input.value, '</textarea><b>x</b>');
    assert.equal(t.input.id, 'mijn');
  });

  test('switches are named, described and report their state', () => {
    const los = schakelKnop({ label: 'Meldingen', aan: true });
    const invoer = los.querySelector('input');
    assert.equal(invoer.getAttribute('role'), 'switch');
    assert.match(invoer.id, /^sch-\d+$/);
    assert.equal(invoer.getAttribute('aria-label'), 'Meldingen');
    assert.equal(invoer.checked, true);
    assert.equal(invoer.hasAttribute('aria-checked'), false);
    const wissels = [];
    const rij = schakelaar({ label: 'Geluid', uitleg: 'Een zacht signaal', onWissel: (aan, i) => wissels.push([aan, i === rij.input]) });
    document.body.append(rij);
    const sid = rij.input.id;
    assert.equal(rij.input.getAttribute('aria-labelledby'), `${sid}-titel`);
    assert.equal(rij.input.getAttribute('aria-describedby'), `${sid}-uitleg`);
    assert.equal(document.getElementById(`${sid}-titel`).textContent, 'Geluid');
    rij.input.click();
    assert.deepEqual(wissels, [[true, true]]);
  });
});

describe('menu', () => {
  test('opens at its anchor, moves with arrows, closes five ways', async () => {
    const sluitingen = ['escape', 'tab', 'buiten', 'hash', 'anker'];
    for (const manier of sluitingen) {
      const anker = knop('menu');
      const gedaan = [];
      opMenu(anker, {
        label: 'Gebruikersmenu', kopHtml: '<strong>Anna</strong>',
        items: [{ icoon: 'instellingen', tekst: 'Instellingen', fn: () => gedaan.push('i') }, null, { icoon: 'uitloggen', tekst: 'Ontkoppelen <x>', gevaar: true, fn: () => gedaan.push('o') }],
      });
      const menu = document.querySelector('.uitklap');
      assert.equal(menu.getAttribute('role'), 'menu');
      assert.equal(menu.getAttribute('aria-label'), 'Gebruikersmenu');
      const items = [...menu.querySelectorAll('[role="menuitem"]')];
      assert.equal(items.length, 2);
      assert.equal(items[1].className, 'gevaar');
      assert.equal(items[1].textContent, 'Ontkoppelen <x>');
      assert.equal(anker.getAttribute('aria-expanded'), 'true');
      assert.equal(document.activeElement, items[0]);
      toets(items[0], 'ArrowUp');
      assert.equal(document.activeElement, items[1], 'wraps upward');
      toets(items[1], 'ArrowDown');
      assert.equal(document.activeElement, items[0], 'wraps downward');
      if (manier === 'escape') toets(items[0], 'Escape');
      if (manier === 'tab') toets(items[0], 'Tab');
      if (manier === 'buiten') document.body.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
      if (manier === 'hash') window.dispatchEvent(new window.HashChangeEvent('hashchange'));
      if (manier === 'anker') opMenu(anker, { items: [] });
      assert.equal(document.querySelector('.uitklap'), null, manier);
      assert.equal(menuOpen(), false);
      assert.equal(anker.getAttribute('aria-expanded'), 'false');
      assert.equal(document.activeElement, anker);
      anker.remove();
    }
  });

  test('an item closes the menu first, then runs', () => {
    const anker = knop('menu');
    let menuBijUitvoeren = 'onbekend';
    opMenu(anker, { items: [{ tekst: 'Doe', fn: () => { menuBijUitvoeren = !!document.querySelector('.uitklap'); } }] });
    document.querySelector('[role="menuitem"]').click();
    assert.equal(menuBijUitvoeren, false);
  });
});

describe('toasts and notifications', () => {
  test('at most three, oldest out, gone after 5200 ms, silent behind the lock', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    toast('een'); toast('twee'); toast('drie <b>');
    toast('vier', 'fout');
    const host = document.querySelector('.toasts');
    assert.deepEqual([...host.children].map((e) => [e.textContent, e.className, e.getAttribute('role')]),
      [['twee', 'toast', 'status'], ['drie <b>', 'toast', 'status'], ['vier', 'toast fout', 'alert']]);
    t.mock.timers.tick(5199);
    assert.equal(host.children.length, 3);
    t.mock.timers.tick(1);
    assert.equal(host.children.length, 0);
    zetToastGrendel(() => true);
    toast('geheim');
    assert.equal(host.children.length, 0);
    zetToastGrendel(null);
    host.remove();
    toast('nieuwe host');
    assert.equal(document.querySelector('.toasts').textContent, 'nieuwe host');
  });

  test('systeemMelding in the app calls notify_native and ignores its failure', async () => {
    const brug = installeerNepBrug(window, { antwoorden: { notify_native: { fout: 'geen meldingen' } } });
    await systeemMelding('Klaar');
    assert.deepEqual(brug.aanroepen('notify_native').map((a) => a.args), [{ tekst: 'Klaar' }]);
    zetMeldingen(false);
    assert.equal(meldingenAan(), false);
    await systeemMelding('Niet');
    zetMeldingen(true);
    zetToastGrendel(() => true);
    await systeemMelding('Ook niet');
    assert.equal(brug.aanroepen('notify_native').length, 1);
  });

  test('systeemMelding in a browser asks once, at a calm moment', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const getoond = [];
    const maakN = (permission, antwoord) => {
      const N = function (titel, opties) { getoond.push([titel, opties.body]); };
      N.permission = permission;
      N.requestPermission = async () => { N.permission = antwoord; return antwoord; };
      return N;
    };
    // While a dialog is open nothing is asked and nothing is stored.
    globalThis.Notification = maakN('default', 'granted');
    bevestig('open');
    await systeemMelding('x', { vraagToestemming: async () => true });
    assert.equal(localStorage.getItem('morquel.notifyGevraagd'), null);
    document.querySelector('.dialoog-achter').remove();
    // The in-page question says no: notifications are switched off.
    await systeemMelding('x', { vraagToestemming: async () => false });
    assert.equal(localStorage.getItem('morquel.notifyGevraagd'), '1');
    assert.equal(localStorage.getItem('morquel.notify'), '0');
    // Asked before: nothing again.
    localStorage.clear();
    localStorage.setItem('morquel.notifyGevraagd', '1');
    await systeemMelding('x', { vraagToestemming: async () => assert.fail('asked twice') });
    // Yes, and the browser grants.
    localStorage.clear();
    await systeemMelding('Verslag klaar', { vraagToestemming: async () => true });
    assert.deepEqual(getoond, [['Morquel', 'Verslag klaar']]);
    // Yes, but the browser refuses: one toast.
    localStorage.clear();
    globalThis.Notification = maakN('default', 'denied');
    await systeemMelding('x', { vraagToestemming: async () => true });
    assert.match(document.querySelector('.toasts').textContent, /Meldingen zijn geblokkeerd in je browser/);
    // Granted earlier: shown straight away; refused: nothing; no interface: nothing.
    globalThis.Notification = maakN('granted');
    await systeemMelding('direct');
    globalThis.Notification = maakN('denied');
    await systeemMelding('nooit');
    delete globalThis.Notification;
    await systeemMelding('geen interface');
    assert.deepEqual(getoond.map((g) => g[1]), ['Verslag klaar', 'direct']);
  });
});

describe('state views', () => {
  test('isNetwerkFout and netteFout', () => {
    const fout = (message, status) => Object.assign(new Error(message), status ? { status } : {});
    const gevallen = [
      [null, true],
      [undefined, true],
      [fout(''), true],
      [{}, true],
      [fout('Fout 503', 503), true],
      [fout('Bad gateway', 502), true],
      [fout('x', 504), true],
      [new TypeError('Failed to fetch'), true],
      [new TypeError('NetworkError when attempting to fetch resource.'), true],
      [new TypeError('Load failed'), true],
      [new Error('Network request failed'), true],
      [new Error('The operation was aborted.'), true],
      [new Error('De Dorv is niet bereikbaar'), true],
      [new Error('De verbinding met de Dorv start nog op — probeer het zo opnieuw.'), true],
      [fout('Fout 500', 500), false],
      [fout('Not Found', 404), false],
      [fout('Onjuiste pincode. Je kunt het nog 3 keer proberen.', 403), false],
      ['state vergrendeld', false],
    ];
    for (const [e, verwacht] of gevallen) {
      assert.equal(isNetwerkFout(e), verwacht, String(e?.message ?? e));
      assert.equal(netteFout(e), verwacht ? 'De Dorv is op dit moment niet bereikbaar.' : (e.message ?? e), JSON.stringify(e));
    }
  });

  test('an error view ends the error text before the kept-data sentence', () => {
    const behouden = 'Je gegevens op de Dorv zijn niet aangeraakt.';
    const gevallen = [
      ['Gesprek niet gevonden', 'Gesprek niet gevonden. Je gegevens op de Dorv zijn niet aangeraakt.'],
      ['Gesprek niet gevonden.', 'Gesprek niet gevonden. Je gegevens op de Dorv zijn niet aangeraakt.'],
      ['Mag dat?', 'Mag dat? Je gegevens op de Dorv zijn niet aangeraakt.'],
      ['Niet toegestaan!', 'Niet toegestaan! Je gegevens op de Dorv zijn niet aangeraakt.'],
      ['Te laat (verlopen.)', 'Te laat (verlopen.) Je gegevens op de Dorv zijn niet aangeraakt.'],
      ['Even wachten…', 'Even wachten… Je gegevens op de Dorv zijn niet aangeraakt.'],
      ['Fout 422 ', 'Fout 422. Je gegevens op de Dorv zijn niet aangeraakt.'],
    ];
    for (const [bericht, verwacht] of gevallen) {
      assert.equal(foutToestand({ fout: new Error(bericht), behouden }).querySelector('p').textContent, verwacht, bericht);
    }
    assert.equal(foutToestand({ fout: new Error('Gesprek niet gevonden') }).querySelector('p').textContent, 'Gesprek niet gevonden', 'nothing follows: the text as it came');
    assert.equal(metPunt(''), '');
  });

  test('views: error, not connected and empty', () => {
    let hersteld = 0;
    const f = foutToestand({ fout: new TypeError('Failed to fetch'), behouden: 'Je notities staan veilig op dit apparaat.', herstel: () => { hersteld += 1; } });
    assert.equal(f.getAttribute('role'), 'alert');
    assert.equal(f.querySelector('h2').textContent, 'Dat lukte niet');
    assert.equal(f.querySelector('p').textContent, 'De Dorv is op dit moment niet bereikbaar. Je notities staan veilig op dit apparaat.');
    f.querySelector('button').click();
    assert.equal(hersteld, 1);
    assert.equal(f.querySelector('button').textContent, 'Opnieuw proberen');
    assert.equal(foutToestand({ fout: new Error('x') }).querySelector('button'), null);
    const n = nietVerbondenToestand({ herstel: () => {} });
    assert.equal(n.getAttribute('role'), 'status');
    assert.equal(n.querySelector('h2').textContent, 'Geen verbinding met de Dorv');
    assert.equal(n.querySelector('p').textContent, 'Geen verbinding met de Dorv. Wat je hier ziet is de laatst bekende stand.');
    assert.equal(n.querySelector('button').textContent, 'Opnieuw verbinden');
    const l = leegToestand({ titel: 'Nog niets', uitnodiging: true, actie: el('<button>Nieuw</button>') });
    assert.equal(l.className, 'toestand uitnodiging');
    assert.equal(l.querySelector('p'), null);
    assert.equal(l.lastElementChild.textContent, 'Nieuw');
  });

  test('skeletStraks fills only a host that is still empty, current and in the page', (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const gevallen = [
      ['empty and current', () => {}, () => true, true],
      ['filled by a fast screen', (h) => h.append(el('<p>klaar</p>')), () => true, false],
      ['a newer render', () => {}, () => false, false],
      ['left the page', (h) => h.remove(), undefined, false],
    ];
    for (const [naam, tussendoor, actueel, verwacht] of gevallen) {
      const host = el('<main></main>');
      document.body.append(host);
      skeletStraks(host, actueel);
      t.mock.timers.tick(199);
      assert.equal(host.querySelector('.skelet-groep'), null, `${naam}: not before 200 ms`);
      tussendoor(host);
      t.mock.timers.tick(1);
      const groep = host.querySelector('.skelet-groep');
      assert.equal(!!groep, verwacht, naam);
      if (groep) {
        assert.equal(groep.getAttribute('aria-label'), 'Laden', naam);
        assert.deepEqual([...groep.children].map((b) => b.className), ['skelet titel', 'skelet', 'skelet kort', 'skelet', 'skelet kort'], naam);
      }
      host.remove();
    }
  });
});

describe('download', () => {
  test('desktop: bytes as numbers to bewaar_export, the answered path back', async () => {
    const brug = installeerNepBrug(window, { antwoorden: { bewaar_export: { waarde: '/home/anna/Downloads/verslag.pdf' } } });
    const pad = await bewaarBestand(new Blob([new Uint8Array([0, 127, 255])]), 'verslag.pdf');
    assert.equal(pad, '/home/anna/Downloads/verslag.pdf');
    assert.deepEqual(brug.aanroepen('bewaar_export')[0].args, { naam: 'verslag.pdf', data: [0, 127, 255] });
    brug.zet('bewaar_export', { fout: 'Downloads is vol' });
    await assert.rejects(bewaarBestand(new Blob(['x']), 'a.txt'), { message: 'Downloads is vol' });
  });

  test('browser: a temporary link, the address released after 2000 ms, null back', async (t) => {
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const vrijgegeven = [];
    const geklikt = [];
    t.mock.method(URL, 'createObjectURL', () => 'blob:http://dorv.test/1');
    t.mock.method(URL, 'revokeObjectURL', (u) => vrijgegeven.push(u));
    window.HTMLAnchorElement.prototype.click = function () { geklikt.push([this.download, this.href, this.isConnected]); };
    assert.equal(await bewaarBestand(new Blob(['x']), 'activiteiten.csv'), null);
    assert.deepEqual(geklikt, [['activiteiten.csv', 'blob:http://dorv.test/1', true]]);
    assert.equal(document.querySelector('a'), null);
    t.mock.timers.tick(1999);
    assert.deepEqual(vrijgegeven, []);
    t.mock.timers.tick(1);
    assert.deepEqual(vrijgegeven, ['blob:http://dorv.test/1']);
  });
});
