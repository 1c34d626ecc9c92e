'use strict';
// The reachability probe: outside /api/v1, no token.
module.exports = function register(dorv) {
  dorv.route('GET', '/health', { auth: false }, (req, res) => {
    dorv.sendJson(res, 200, { status: 'ok' });
  });
};
