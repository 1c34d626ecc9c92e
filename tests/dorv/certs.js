'use strict';
// Test certificates, made fresh with the openssl command-line tool each time a
// stand-in starts, so no key ever lives in the repository.
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const GOOD_SANS = 'IP:127.0.0.1,IP:127.0.0.2,DNS:localhost';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

function makeCa(dir, name, cn) {
  const key = path.join(dir, `${name}.key`);
  const pem = path.join(dir, `${name}.pem`);
  openssl(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', pem, '-days', '30', '-subj', `/CN=${cn}`,
    '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  return { key, pem };
}

function makeLeaf(dir, name, ca, sans, cn) {
  const key = path.join(dir, `${name}.key`);
  const csr = path.join(dir, `${name}.csr`);
  const pem = path.join(dir, `${name}.pem`);
  const ext = path.join(dir, `${name}.ext`);
  fs.writeFileSync(ext, [
    `subjectAltName=${sans}`,
    'basicConstraints=CA:FALSE',
    'keyUsage=critical,digitalSignature',
    'extendedKeyUsage=serverAuth',
    '',
  ].join('\n'));
  openssl(['req', '-new', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
    '-keyout', key, '-out', csr, '-subj', `/CN=${cn}`], dir);
  openssl(['x509', '-req', '-in', csr, '-CA', ca.pem, '-CAkey', ca.key,
    '-set_serial', '0x' + crypto.randomBytes(8).toString('hex'),
    '-days', '30', '-out', pem, '-extfile', ext], dir);
  return { key, pem };
}

// Everything a stand-in serves with:
//   ca        the Dorv's own CA (what pairing hands out and the app pins)
//   good      leaf for 127.0.0.1, 127.0.0.2 and localhost, signed by ca
//   wrongHost leaf signed by ca but only for "wrong-host.invalid"
//   foreignCa another CA; foreign is a leaf with the good names signed by it
function makeCertificates(dir) {
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const ca = makeCa(dir, 'ca', 'Stand-in Dorv CA');
  const foreignCa = makeCa(dir, 'foreign-ca', 'Foreign Test CA');
  const good = makeLeaf(dir, 'leaf', ca, GOOD_SANS, 'dorv.test');
  const wrongHost = makeLeaf(dir, 'wrong-host', ca, 'DNS:wrong-host.invalid', 'wrong-host.invalid');
  const foreign = makeLeaf(dir, 'foreign-leaf', foreignCa, GOOD_SANS, 'dorv.test');
  const read = (c) => ({ ...c, keyPem: fs.readFileSync(c.key, 'utf8'), certPem: fs.readFileSync(c.pem, 'utf8') });
  return { ca: read(ca), foreignCa: read(foreignCa), good: read(good), wrongHost: read(wrongHost), foreign: read(foreign) };
}

module.exports = { makeCertificates, GOOD_SANS };
