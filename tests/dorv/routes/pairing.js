'use strict';
// Pairing: the CA fetch and the claim, with the variants pairing must cope with.
//
//   GET  /api/v1/pair/ca     { ca_cert, controlegetal_lengte }      (no token)
//   POST /api/v1/pair/claim  { code, device_name, platform } ->
//                            { token, user_id, ca_cert, relay_url, role } (no token)
//
// state.pair (PATCH /state {"pair": {...}} replaces it whole; reset restores it):
//   checkLength   controlegetal_lengte to send (null: leave the key out)   default 20
//   caMode        "normal" | "missing" (404, an old Dorv) | "garbage" (200, not JSON)
//                 | "endless" (200, a JSON text that streams on until the client leaves)
//   caText        the ca_cert text to hand out instead of ca.pem (null: ca.pem)
//   claimCa       "same" | "crlf" (same certificate, CRLF and indented lines)
//                 | "foreign" (another CA's certificate) | "text" (claimCaText)  default "same"
//   claimRelay    relay_url in the claim (null or a text)                   default null
//   codes         pairing codes accepted once each                          default ["KOPPEL-1234"]
//   used          codes already claimed (a second claim gets 410 Gone)
//   userId        user_id in the claim                                      default 42
//   claims        every claim body received, in order
// A successful claim names the device in the screens' user (GET /api/v1/me).
const DEFAULTS = () => ({
  checkLength: 20,
  caMode: 'normal',
  caText: null,
  claimCaText: null,
  claimCa: 'same',
  claimRelay: null,
  codes: ['KOPPEL-1234'],
  used: [],
  userId: 42,
  claims: [],
});

function crlfIndented(pem) {
  return pem.trim().split('\n').map((l, i) => (i === 0 ? l : '  ' + l)).join('\r\n') + '\r\n';
}

module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.pair = DEFAULTS();
  });
  const pairState = () => ({ ...DEFAULTS(), ...dorv.state.pair });

  dorv.route('GET', '/api/v1/pair/ca', { auth: false }, (req, res) => {
    const p = pairState();
    if (p.caMode === 'missing') return dorv.sendError(res, 404, 'Not Found');
    if (p.caMode === 'garbage') {
      res.writeHead(200, { 'content-type': 'text/html' });
      return res.end('<html>router</html>');
    }
    if (p.caMode === 'endless') {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.write('{"ca_cert":"');
      const chunk = 'A'.repeat(64 * 1024);
      const pump = () => {
        while (!res.destroyed && res.write(chunk));
        if (!res.destroyed) res.once('drain', pump);
      };
      pump();
      return undefined;
    }
    const body = { ca_cert: p.caText ?? dorv.caPem };
    if (p.checkLength !== null) body.controlegetal_lengte = p.checkLength;
    dorv.sendJson(res, 200, body);
  });

  dorv.route('POST', '/api/v1/pair/claim', { auth: false }, (req, res, ctx) => {
    const p = pairState();
    const body = ctx.json();
    dorv.state.pair = { ...p, claims: [...p.claims, body] };
    if (p.used.includes(body.code)) return dorv.sendError(res, 410, 'Koppelcode al gebruikt of verlopen');
    if (!p.codes.includes(body.code)) return dorv.sendError(res, 404, 'Onbekende koppelcode');
    dorv.state.pair.used = [...p.used, body.code];
    // A code an administrator made (routes/web-admin.js) pairs a device of its own.
    const eigen = dorv.koppelClaim?.(body) ?? null;
    // The token now belongs to this device: the screens' user names it.
    if (dorv.state.webMe && typeof body.device_name === 'string') dorv.state.webMe.device = body.device_name;
    const ca = p.claimCa === 'foreign' ? dorv.certs.foreignCa.certPem
      : p.claimCa === 'crlf' ? crlfIndented(dorv.caPem)
        : p.claimCa === 'text' ? p.claimCaText : dorv.caPem;
    dorv.sendJson(res, 200, {
      token: eigen ? eigen.token : dorv.state.tokens[0],
      user_id: eigen ? eigen.user_id : p.userId,
      ca_cert: ca,
      relay_url: p.claimRelay,
      role: eigen ? eigen.role : 'medewerker',
    });
  });
};
