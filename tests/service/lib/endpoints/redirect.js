'use strict';
// Redirects, for the tests of what a client carries across them. Loopback only.
//
// ANY /redirect?status=<3xx>&to=<absolute URL on loopback>: answers that status with
// "Location: <to>" (302 when no status is given); 400 for a target off loopback. With
// "loop" instead of "to" the location is the request's own path.
// ANY /bounce/<3xx>/<port>/<rest>: answers that status with "Location:
// http://127.0.0.1:<port>/landing/<rest>", so that a base URL of /bounce/<3xx>/<port>
// sends a client's every request to another service's landing.
// ANY /landing[/...]: records what arrived and answers {"landed": true}.
// Control: GET /control/landings lists the arrivals: {method, path, apiKey, authorization,
// contentType, body (text)}.
const { sendJSON } = require('../router');

const METHODS = ['GET', 'POST', 'PUT', 'DELETE', 'HEAD'];
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

function register(service) {
  let landings = [];
  service.onReset(() => { landings = []; });

  for (const method of METHODS) {
    service.api.add(method, '/redirect', (req, res, ctx) => {
      const params = ctx.url.searchParams;
      let location;
      if (params.has('loop')) {
        location = ctx.url.pathname + ctx.url.search;  // back to itself, for ever
      } else {
        let target;
        try { target = new URL(params.get('to') || ''); } catch (e) { return sendJSON(res, 400, { code: 400 }); }
        if (!LOOPBACK.has(target.hostname)) return sendJSON(res, 400, { code: 400 });
        location = target.href;
      }
      const status = Number(params.get('status')) || 302;
      res.writeHead(status, { Location: location, 'Content-Type': 'text/plain',
        'Content-Length': 11 });
      res.end('redirecting');
    });
    service.api.add(method, /^\/bounce\/(3\d\d)\/(\d+)(\/.*)?$/, (req, res, ctx) => {
      const location =
          `http://127.0.0.1:${ctx.match[2]}/landing${ctx.match[3] || ''}${ctx.url.search}`;
      res.writeHead(
          Number(ctx.match[1]),
          {Location: location, 'Content-Type': 'text/plain', 'Content-Length': 11});
      res.end('redirecting');
    });
    service.api.add(method, /^\/landing(\/.*)?$/, (req, res, ctx) => {
      landings.push({
        method,
        path: ctx.url.pathname + ctx.url.search,
        apiKey: req.headers['x-api-key'] || null,
        authorization: req.headers['authorization'] || null,
        contentType: req.headers['content-type'] || null,
        body: ctx.body.toString('utf8'),
      });
      sendJSON(res, 200, { landed: true });
    });
  }
  service.control.add('GET', '/control/landings', (req, res) => sendJSON(res, 200, landings));
}

module.exports = { register };
