'use strict';
// A minimal HTTP router: exact paths or regular expressions, JSON helpers.

class Router {
  constructor() { this.routes = []; }

  // pattern: a string (exact path) or a RegExp tested against the path; the handler gets
  // (req, res, ctx) with ctx = { url, match, body (Buffer, read unless stream: true) }.
  add(method, pattern, handler, options = {}) {
    this.routes.push({ method, pattern, handler, stream: !!options.stream });
  }

  async handle(req, res) {
    const url = new URL(req.url, 'http://localhost');
    for (const route of this.routes) {
      if (route.method !== req.method) continue;
      const match = typeof route.pattern === 'string'
        ? (route.pattern === url.pathname ? [url.pathname] : null)
        : route.pattern.exec(url.pathname);
      if (!match) continue;
      try {
        const body = route.stream ? null : await readBody(req);
        await route.handler(req, res, { url, match, body });
      } catch (err) {
        if (!res.headersSent) sendJSON(res, 500, { error: String(err && err.message || err) });
      }
      return;
    }
    sendJSON(res, 404, { error: 'not found' });
  }
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function sendJSON(res, status, value) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': body.length });
  res.end(body);
}

function sendRaw(res, status, body, contentType = 'text/plain') {
  const buf = Buffer.isBuffer(body) ? body : Buffer.from(String(body));
  res.writeHead(status, { 'Content-Type': contentType, 'Content-Length': buf.length });
  res.end(buf);
}

function parseJSON(buffer) {
  try { return JSON.parse(buffer.toString('utf8') || 'null'); } catch (e) { return undefined; }
}

module.exports = { Router, sendJSON, sendRaw, parseJSON };
