'use strict';
// POST /v1/device: device registration. Issues an access and a refresh token for the
// body's "userId" and adds the user, with its "displayName", to the user directory;
// the API key comes in the header "x-api-key".
// Control: POST /control/device {mode, delayMs, times} scripts the next answers:
//   ok (the default), unauthorized (401, empty body), unauthorizedText (401, text body),
//   notJSON (200, text body), noToken (200, {}), noRefreshToken (200, access token only),
//   drop (the connection is closed without an answer).
// GET /control/device lists what arrived: {apiKey, contentType, body, text}.
const { sendJSON, sendRaw, parseJSON } = require('../router');
const { Scripts, delay } = require('../scripted');

function register(service) {
  const scripts = new Scripts();
  let received = [];
  service.onReset(() => { scripts.clear(); received = []; });

  service.api.add('POST', '/v1/device', async (req, res, ctx) => {
    const body = parseJSON(ctx.body);
    received.push({
      apiKey: req.headers['x-api-key'] || null,
      contentType: req.headers['content-type'] || null,
      body: body === undefined ? null : body,
      text: ctx.body.toString('utf8'),
    });
    const script = scripts.take();
    if (script && script.delayMs) await delay(script.delayMs);
    switch (script ? script.mode : 'ok') {
      case 'unauthorized': res.writeHead(401, { 'Content-Length': 0 }); return res.end();
      case 'unauthorizedText': return sendRaw(res, 401, 'Unauthorized');
      case 'notJSON': return sendRaw(res, 200, '<html>not json</html>', 'text/html');
      case 'noToken': return sendJSON(res, 200, {});
      case 'noRefreshToken':
        return sendJSON(res, 200, { accessToken: service.issueToken(String((body && body.userId) || "user")).accessToken });
      case 'drop': return req.socket.destroy();
      default: break;
    }
    if (!req.headers['x-api-key']) return sendJSON(res, 401, { code: 401 });
    if (!body || typeof body.userId !== 'string' || !body.userId) {
      return sendJSON(res, 400, { code: 400 });
    }
    // The registered user joins the user directory under the display name sent.
    if (service.users) service.users.register(body.userId, body.displayName);
    return sendJSON(res, 200, service.issueToken(body.userId));
  });

  service.control.add('POST', '/control/device', (req, res, ctx) => {
    scripts.add(parseJSON(ctx.body) || {});
    sendJSON(res, 200, {});
  });
  service.control.add('GET', '/control/device', (req, res) => sendJSON(res, 200, received));
}

module.exports = { register };
