// The pairing message: what the parser reads out of real-world pastes, and the
// text the administrator's screen writes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  parseKoppelbericht, koppelberichtTekst, formatteerControlegetal, controlegetalGeldig, adressenUitVerbinding, CONTROLEGETAL_HEX,
} from '../../ui/koppelbericht.js';

const CG = 'A1B2C3D4E5F6A7B8C9D0';
const CG_GROEP = 'A1B2C-3D4E5-F6A7B-8C9D0';
const LAN = 'https://morquel-dorv.local:8443';
const RELAY = 'https://relay.example.org/linde';

// Fields not named in a row are expected empty; `ontbreekt` follows from them.
function verwacht(deel) {
  const v = { naam: '', adres: '', adresOpAfstand: '', code: '', controlegetal: '', herkend: true, ...deel };
  v.ontbreekt = [];
  if (!v.adres && !v.adresOpAfstand) v.ontbreekt.push('adres');
  if (!v.code) v.ontbreekt.push('code');
  if (!v.controlegetal) v.ontbreekt.push('controlegetal');
  return v;
}

describe('parseKoppelbericht', () => {
  test('round trips through koppelberichtTekst', () => {
    const gevallen = [
      ['with remote and check code', { naam: 'Praktijk De Linde', adres: LAN, adresOpAfstand: RELAY, code: '482913', controlegetal: CG_GROEP }],
      ['without remote', { naam: 'De Linde', adres: LAN, code: '482913', controlegetal: CG_GROEP }],
      ['without check code', { naam: 'De Linde', adres: 'http://192.168.1.20:8000', code: '000042' }],
      ['a name with brackets', { naam: 'Zorg (Noord) B.V.', adres: LAN, adresOpAfstand: RELAY, code: '111222', controlegetal: CG }],
    ];
    for (const [naam, velden] of gevallen) {
      const tekst = koppelberichtTekst(velden);
      const r = parseKoppelbericht(tekst);
      assert.deepEqual(r, verwacht({ ...velden, controlegetal: velden.controlegetal ? CG : '' }), naam);
      // CRLF from a Windows clipboard reads the same.
      assert.deepEqual(parseKoppelbericht(tekst.replace(/\n/g, '\r\n')), r, `${naam} (CRLF)`);
    }
  });

  test('pastes as they arrive', () => {
    const gevallen = [
      ['empty', '   \n ', { herkend: false }],
      ['chat text', 'Hoi Anna, tot morgen!', { herkend: false }],
      ['six digits alone are not a pairing message', 'je code is 123 456', { code: '123456', herkend: false }],
      ['lines broken by a mail program, labels gone', `Koppel je apparaat aan Morquel (De\nLinde):\n${LAN}\n${RELAY}\nKoppelcode: 482 913`,
        { adres: LAN, adresOpAfstand: RELAY, code: '482913' }],
      ['"thuis" in a chat line before the first address', `Werk je thuis? Dan eerst dit:\n${LAN}\nen anders ${RELAY}\nKoppelcode 482-913`,
        { adres: LAN, adresOpAfstand: RELAY, code: '482913' }],
      ['remote label before the practice label is ignored', `Op afstand: ${RELAY}\nAdres van de Dorv: ${LAN}`, { adres: LAN, adresOpAfstand: RELAY }],
      ['URL followed by a full stop', `Adres van de Dorv: ${LAN}.`, { adres: LAN }],
      ['URL in brackets', `De Dorv (${LAN}) in de gang`, { adres: LAN }],
      ['URL followed by "/)," and more', `zie (${LAN}/),!`, { adres: LAN }],
      ['the download page is never an address', `Haal de app via https://Morquel.nl/Download/mac en ga naar ${LAN}`, { adres: LAN }],
      ['duplicates once', `${LAN} en nog eens ${LAN}/`, { adres: LAN }],
      ['digits inside a URL are not the code', 'Adres van de Dorv: http://10.0.0.123:456/x', { adres: 'http://10.0.0.123:456/x' }],
      ['digits inside a URL, code elsewhere', 'https://dorv.example/123-456 en je code 654 321', { adres: 'https://dorv.example/123-456', code: '654321' }],
      ['digits inside the check code are not the code', `Controlegetal: 12345-67890-12345-67890`, { controlegetal: '12345678901234567890' }],
      ['a longer number is not the code', 'bel 0201234567 of 123-4567', { herkend: false }],
      ['code label without colon, dash', 'Koppelcode 123-456', { code: '123456' }],
      ['check code in dashed groups, lower case', `controlegetal: a1b2c-3d4e5-f6a7b-8c9d0`, { controlegetal: CG }],
      ['check code in blank-separated groups behind the label', 'Controlegetal (vraagt de desktop-app om): A1B2C 3D4E5 F6A7B 8C9D0', { controlegetal: CG }],
      ['check code groups of four behind the label', 'Controlegetal: A1B2 C3D4 E5F6 A7B8 C9D0', { controlegetal: CG }],
      ['last group of six: no check code rather than a cut one', 'Controlegetal: A1B2C 3D4E5 F6A7B 8C9D01', { herkend: false }],
      ['twelve characters (an old Dorv): no check code', 'Controlegetal: A1B2C3D4E5F6', { herkend: false }],
      ['twenty in a row as a word', `code ${CG} klopt`, { controlegetal: CG }],
      ['twenty in a row inside a URL is not a check code', `https://x.example/${CG}`, { adres: `https://x.example/${CG}` }],
      ['name only', 'Koppel je apparaat aan Morquel (Huisartsen Oost):', { naam: 'Huisartsen Oost' }],
      // Found by the property test: String() of these throws.
      ['a value without toString', { toString: false }, { herkend: false }],
      ['an object without a prototype', Object.create(null), { herkend: false }],
    ];
    for (const [naam, tekst, deel] of gevallen) {
      const r = parseKoppelbericht(tekst);
      assert.deepEqual(r, verwacht(deel), naam);
    }
  });

  test('the message text for the same data stays the same to the byte', () => {
    assert.equal(koppelberichtTekst({ naam: 'De Linde', adres: LAN, code: 1234 }), [
      'Koppel je apparaat aan Morquel (De Linde):',
      `1. Open de Morquel-app, of ga naar ${LAN} in je browser`,
      `2. Adres van de Dorv: ${LAN}`,
      '3. Koppelcode: 001 234 (nog 10 minuten geldig)',
      '',
      'Plak dit hele bericht in de Morquel-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.',
    ].join('\n'));
    assert.equal(koppelberichtTekst({ naam: 'De Linde', adres: LAN, adresOpAfstand: RELAY, code: '482913', controlegetal: CG_GROEP, geldigMin: 7 }), [
      'Koppel je apparaat aan Morquel (De Linde):',
      `1. Haal de Morquel-app: in het pand via ${LAN}, ergens anders via https://morquel.nl/download`,
      `2. Adres van de Dorv — in het pand: ${LAN}`,
      `   Op een andere locatie of thuis: ${RELAY} (alleen in de desktop-app)`,
      '3. Koppelcode: 482 913 (nog 7 minuten geldig)',
      `4. Controlegetal (vraagt de desktop-app om): ${CG_GROEP}`,
      '',
      'Plak dit hele bericht in de Morquel-app op je nieuwe apparaat. Alleen de zes cijfers zijn niet genoeg.',
    ].join('\n'));
  });
});

describe('check code helpers', () => {
  test('formatteerControlegetal and controlegetalGeldig', () => {
    const gevallen = [
      // input, formatted, valid
      [CG, CG_GROEP, true],
      [CG_GROEP.toLowerCase(), CG_GROEP, true],
      [' A1B2C 3D4E5\tF6A7B-8C9D0 ', CG_GROEP, true],
      ['A1B2C3', 'A1B2C-3', false],
      [`${CG}FF`, CG_GROEP, false],
      ['A1B2C-3D4E5-F6A7B-8C9DZ', 'A1B2C-3D4E5-F6A7B-8C9D', false],
      ['', '', false],
    ];
    for (const [invoer, opmaak, geldig] of gevallen) {
      assert.equal(formatteerControlegetal(invoer), opmaak, invoer);
      assert.equal(controlegetalGeldig(invoer), geldig, invoer);
    }
    assert.equal(CONTROLEGETAL_HEX, 20);
  });

  test('adressenUitVerbinding', () => {
    const gevallen = [
      ['ip wins over host', { lan: { ip: '192.168.1.20', host: 'dorv.local', poort: 8443 }, relay_url: RELAY }, { adres: 'https://192.168.1.20:8443', adresOpAfstand: RELAY }],
      ['host, port 443 left out', { lan: { host: 'dorv.local', poort: 443 } }, { adres: 'https://dorv.local', adresOpAfstand: '' }],
      ['plain http', { lan: { ip: '10.0.0.5', tls: false, poort: 8000 } }, { adres: 'http://10.0.0.5:8000', adresOpAfstand: '' }],
      ['IPv6 literal', { lan: { ip: 'fd00::5', poort: 8443 } }, { adres: 'https://[fd00::5]:8443', adresOpAfstand: '' }],
      ['no lan part: the fallback', { relay_url: RELAY }, { adres: 'https://terug.example', adresOpAfstand: RELAY }],
      ['no answer', null, { adres: 'https://terug.example', adresOpAfstand: '' }],
    ];
    for (const [naam, antwoord, uit] of gevallen) assert.deepEqual(adressenUitVerbinding(antwoord, 'https://terug.example'), uit, naam);
  });
});
