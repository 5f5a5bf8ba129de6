'use strict';
// POST /v1/notification registers a device for push notifications, DELETE unregisters
// it; both carry the API key in "x-api-key" and a JSON body.
// Control: POST /control/notification {method, status, json, text, delayMs, times}
// scripts the next answers (of that method, or of both without one); without json and
// text the body is empty. GET /control/notification lists what arrived:
// {method, apiKey, contentType, body}.
const { sendJSON, parseJSON } = require('../router');
const { Scripts, delay, sendScripted } = require('../scripted');

function register(service) {
  const scripts = new Scripts();
  let received = [];
  service.onReset(() => { scripts.clear(); received = []; });

  const handle = async (req, res, ctx) => {
    const body = parseJSON(ctx.body);
    received.push({
      method: req.method,
      apiKey: req.headers['x-api-key'] || null,
      contentType: req.headers['content-type'] || null,
      body: body === undefined ? null : body,
    });
    const script = scripts.take((s) => !s.method || s.method === req.method);
    if (script && script.delayMs) await delay(script.delayMs);
    if (script) return sendScripted(res, script);
    if (!req.headers['x-api-key']) return sendJSON(res, 401, { code: 401 });
    return sendJSON(res, 200, {});
  };
  service.api.add('POST', '/v1/notification', handle);
  service.api.add('DELETE', '/v1/notification', handle);

  service.control.add('POST', '/control/notification', (req, res, ctx) => {
    scripts.add(parseJSON(ctx.body) || {});
    sendJSON(res, 200, {});
  });
  service.control.add('GET', '/control/notification', (req, res) => sendJSON(res, 200, received));
}

module.exports = { register };
