'use strict';
// The signed-in user and the conversation list the shells read.
module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.webMe = {
      user_id: 'u-1',
      role: 'medewerker',
      name: 'Anna de Vries',
      device: 'Testlaptop',
      organisatie: 'Praktijk De Linde',
      pin_required: false,
      heeft_pin: false,
      dorv_versie: '2.3.0',
      relay_url: null,
    };
    state.webGesprekken = [];
  });
  dorv.route('GET', '/api/v1/me', (req, res, ctx) => dorv.sendJson(res, 200, ctx.dorv.state.webMe));
  dorv.route('GET', '/api/v1/conversations', (req, res, ctx) => dorv.sendJson(res, 200, ctx.dorv.state.webGesprekken));
  dorv.control('PUT', '/web/me', (req, res, ctx) => {
    Object.assign(ctx.dorv.state.webMe, ctx.json());
    dorv.sendJson(res, 200, ctx.dorv.state.webMe);
  });
  dorv.control('PUT', '/web/gesprekken', (req, res, ctx) => {
    ctx.dorv.state.webGesprekken = ctx.json();
    dorv.sendJson(res, 200, ctx.dorv.state.webGesprekken);
  });
};
