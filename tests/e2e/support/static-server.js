// A tiny file server for ui/ used by the design tests, plus extra in-memory
// pages the tests add (proof pages that show components side by side).
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { join, normalize, extname } from 'node:path';
import { ROOT } from './browser.js';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.svg': 'image/svg+xml', '.woff2': 'font/woff2',
  '.txt': 'text/plain; charset=utf-8', '.json': 'application/json',
};

export async function startStatisch(extra = {}) {
  const ui = join(ROOT, 'ui');
  const server = createServer(async (req, res) => {
    const pad = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (extra[pad]) {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(extra[pad]);
      return;
    }
    const bestand = normalize(join(ui, pad === '/' ? 'index.html' : pad));
    if (!bestand.startsWith(ui)) { res.writeHead(403); res.end(); return; }
    try {
      const data = await readFile(bestand);
      res.writeHead(200, { 'content-type': TYPES[extname(bestand)] || 'application/octet-stream' });
      res.end(data);
    } catch {
      res.writeHead(404); res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    sluit: () => new Promise((r) => server.close(r)),
  };
}
