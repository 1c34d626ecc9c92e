'use strict';
// The update feed and its archives. Tests put a release in place through the
// control interface: PUT /updates/feed (the latest.json body, or null for 204)
// and PUT /updates/files/:name ({"base64": the archive's bytes}).
module.exports = function register(dorv) {
  dorv.onReset((state) => {
    state.updateFeed = null;
    state.updateFiles = {};
  });
  dorv.route('GET', '/api/v1/updates/:target/latest.json', (req, res, ctx) => {
    const feed = ctx.dorv.state.updateFeed;
    if (feed === null || feed === undefined) {
      res.writeHead(204);
      res.end();
      return;
    }
    dorv.sendJson(res, 200, feed);
  });
  dorv.route('GET', '/api/v1/updates/files/:name', (req, res, ctx) => {
    const file = ctx.dorv.state.updateFiles[ctx.params.name];
    if (!file) return dorv.sendError(res, 404, 'Not Found');
    res.writeHead(200, { 'content-type': 'application/gzip', 'content-length': file.length });
    res.end(file);
  });
  dorv.control('PUT', '/updates/feed', (req, res, ctx) => {
    ctx.dorv.state.updateFeed = ctx.json();
    dorv.sendJson(res, 200, { ok: true });
  });
  dorv.control('PUT', '/updates/files/:name', (req, res, ctx) => {
    ctx.dorv.state.updateFiles[ctx.params.name] = Buffer.from(ctx.json().base64, 'base64');
    dorv.sendJson(res, 200, { ok: true });
  });
};
