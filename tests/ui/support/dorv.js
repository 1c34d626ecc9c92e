// The stand-in Dorv for node tests of the interface, with small helpers for
// its control interface (faults, state, log, pushed events).
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { startDorv } = require('../../dorv/index.js');
export const PROXY_TOKEN = require('../../dorv/routes/web-ui.js').PROXY_TOKEN;

export async function startStandIn() {
  const dorv = await startDorv();
  const info = dorv.describe();
  const controle = async (methode, pad, body) => {
    const res = await fetch(info.control + pad, {
      method: methode,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const tekst = await res.text();
    return tekst ? JSON.parse(tekst) : null;
  };
  return {
    dorv,
    info,
    url: info.endpoints.plain.url,
    token: info.token,
    proxyBase: `${info.endpoints.plain.url}/p/${PROXY_TOKEN}`,
    controle,
    fout: (regel) => controle('POST', '/faults', regel),
    log: async () => (await controle('GET', '/log')).entries,
    reset: () => controle('POST', '/reset'),
    stop: () => dorv.stop(),
  };
}
