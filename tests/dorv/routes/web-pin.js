'use strict';
// The screen lock's PIN check. A wrong PIN is a 403 with a text for the user,
// never a 401: only the fifth wrong try revokes the device, as the Dorv does.
module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.webPin = { pin: '1234', fouten: 0, max: 5 };
  });
  dorv.route('POST', '/api/v1/pin/verify', (req, res, ctx) => {
    const st = ctx.dorv.state;
    const { pin } = ctx.json();
    if (typeof pin === 'string' && pin === st.webPin.pin) {
      st.webPin.fouten = 0;
      dorv.sendJson(res, 200, { ok: true });
      return;
    }
    st.webPin.fouten += 1;
    const over = st.webPin.max - st.webPin.fouten;
    if (over <= 0) {
      st.tokens = st.tokens.filter((t) => t !== ctx.token);
      dorv.sendError(res, 403, 'Onjuiste pincode. Dit apparaat is nu ontkoppeld.', 'pin_geblokkeerd');
      return;
    }
    dorv.sendError(res, 403, `Onjuiste pincode. Je kunt het nog ${over} keer proberen.`, 'pin_onjuist');
  });
  dorv.control('PUT', '/web/pin', (req, res, ctx) => {
    Object.assign(ctx.dorv.state.webPin, ctx.json());
    dorv.sendJson(res, 200, ctx.dorv.state.webPin);
  });
};
