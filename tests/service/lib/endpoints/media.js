'use strict';
// Message media over HTTP, each request checked against the bearer token.
//
// Uploads: POST /api/v1/messages/images and /api/v1/messages/files, multipart form data
// with the message's fields and one file part. The message is made as messages.js makes
// every message (its channel's next segment, "message.didCreate" to the other members)
// and its file is kept to be downloaded again; the answer holds the message and its
// sender: {"messages": [...], "users": [...]}.
// Control: POST /control/upload {status, json, text, delayMs, times} scripts the next
// answers; GET /control/uploads lists what arrived: {path, userId, contentType,
// contentLength, fields: [[name, value]], files: [{name, filename, mimeType, size,
// base64}], partHeaders: [the header block of each part as sent], error}.
//
// Downloads: GET /api/v1/messages/<id>/images?size=<size> and /api/v1/messages/<id>/files.
// Control: POST /control/media {messageId, kind: "images"|"files", size, base64} stores
// bytes to serve; with {code, status} instead the path answers {"code": code} with that
// status (200 unless told); with {status, text} an error page of that text and status;
// {delayMs} holds the answer back; {chunked: true} sends the bytes in chunks of no
// announced length; {contentLength: n} announces n bytes, sends those it has and drops
// the connection. GET /control/downloads lists what arrived:
// {path, messageId, kind, size, userId}.
const busboy = require('busboy');
const { sendJSON, sendRaw, parseJSON } = require('../router');
const { Scripts, delay, sendScripted } = require('../scripted');

const DOWNLOAD = /^\/api\/v1\/messages\/([^/]+)\/(images|files)$/;

// The header blocks of the parts as sent, which the parser does not keep verbatim (it
// replaces a content type that is no media type, for one).
function partHeaders(body, contentType) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/.exec(contentType || '');
  if (!m) return [];
  const delimiter = Buffer.from(`--${m[1] || m[2]}\r\n`);
  const headers = [];
  for (let at = body.indexOf(delimiter); at >= 0; at = body.indexOf(delimiter, at + 1)) {
    const start = at + delimiter.length;
    const end = body.indexOf('\r\n\r\n', start);
    if (end < 0) break;
    headers.push(body.subarray(start, end).toString('utf8'));
  }
  return headers;
}

function parseMultipart(req) {
  return new Promise((resolve) => {
    const arrived = { fields: [], files: [], error: null };
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    const done = () => {
      arrived.partHeaders = partHeaders(Buffer.concat(chunks), req.headers['content-type']);
      resolve(arrived);
    };
    let parser;
    try {
      parser = busboy({ headers: req.headers, defParamCharset: 'utf8' });
    } catch (err) {
      arrived.error = String(err.message || err);
      req.resume();
      req.on('end', done);
      return;
    }
    parser.on('field', (name, value) => arrived.fields.push([name, value]));
    parser.on('file', (name, stream, info) => {
      const chunks = [];
      stream.on('data', (c) => chunks.push(c));
      stream.on('end', () => {
        const bytes = Buffer.concat(chunks);
        arrived.files.push({ name, filename: info.filename, mimeType: info.mimeType,
          size: bytes.length, base64: bytes.toString('base64') });
      });
    });
    parser.on('error', (err) => { arrived.error = String(err.message || err); done(); });
    parser.on('close', done);
    req.pipe(parser);
  });
}

// The new message's fields, from the form's.
function messageFromForm(fields, file) {
  const values = {};
  const tags = [];
  for (const [name, value] of fields) {
    if (name === 'tags[]') tags.push(value); else values[name] = value;
  }
  const message = {
    messageId: values.messageId, channelId: values.channelId, type: values.type,
    data: values.type === 'image' ? { caption: values.caption || '' } : { filename: file.filename },
    tags,
  };
  if (values.parentId) message.parentId = values.parentId;
  return message;
}

function register(service) {
  const uploadScripts = new Scripts();
  let uploads = [];
  let downloads = [];
  let media = new Map();  // "<kind>/<id>/<size>" -> {bytes} | {code, status} (+ delayMs)
  service.onReset(() => { uploadScripts.clear(); uploads = []; downloads = []; media = new Map(); });

  const upload = async (req, res, ctx) => {
    const userId = service.userIdForBearer(req);
    const arrived = await parseMultipart(req);
    uploads.push({ path: ctx.url.pathname, userId: userId || null,
      contentType: req.headers['content-type'] || null,
      contentLength: req.headers['content-length'] || null, ...arrived });
    const script = uploadScripts.take();
    if (script && script.delayMs) await delay(script.delayMs);
    if (script) return sendScripted(res, script);
    if (!userId) return sendJSON(res, 401, { code: 401 });
    if (arrived.error || arrived.files.length !== 1) return sendJSON(res, 400, { code: 400 });
    const kind = ctx.url.pathname.endsWith('/images') ? 'images' : 'files';
    let message;
    try {
      message = service.messages.create(messageFromForm(arrived.fields, arrived.files[0]), userId);
    } catch (err) {
      const code = err.code || 500;
      return sendJSON(res, code, { code });
    }
    // The stored file is what a download of the message serves back, in every size.
    const bytes = Buffer.from(arrived.files[0].base64, 'base64');
    for (const size of kind === 'images' ? ['small', 'medium', 'large', 'full'] : ['']) {
      media.set(`${kind}/${message.messageId}/${size}`, { bytes });
    }
    return sendJSON(res, 200, service.messages.reply([message]));
  };
  service.api.add('POST', '/api/v1/messages/images', upload, { stream: true });
  service.api.add('POST', '/api/v1/messages/files', upload, { stream: true });

  service.api.add('GET', DOWNLOAD, async (req, res, ctx) => {
    const userId = service.userIdForBearer(req);
    const messageId = decodeURIComponent(ctx.match[1]);
    const kind = ctx.match[2];
    const size = kind === 'images' ? ctx.url.searchParams.get('size') : null;
    downloads.push({ path: ctx.url.pathname + ctx.url.search, messageId, kind, size,
      userId: userId || null });
    if (!userId) return sendJSON(res, 401, { code: 401 });
    const item = media.get(`${kind}/${messageId}/${size || ''}`);
    if (item && item.delayMs) await delay(item.delayMs);
    if (!item) return sendJSON(res, 404, { code: 404 });
    if (item.code !== undefined) return sendJSON(res, item.status || 200, { code: item.code });
    if (item.text !== undefined) return sendRaw(res, item.status || 500, item.text, 'text/html');
    if (item.chunked) {
      res.writeHead(200, {'Content-Type': 'application/octet-stream'});
      const chunk = 64 * 1024;
      for (let at = 0; at < item.bytes.length; at += chunk)
        res.write(item.bytes.subarray(at, at + chunk));
      return res.end();
    }
    if (item.contentLength !== undefined) {
      res.writeHead(
          200, {'Content-Type': 'application/octet-stream', 'Content-Length': item.contentLength});
      return res.write(item.bytes, () => res.socket.destroy());
    }
    return sendRaw(res, 200, item.bytes, 'application/octet-stream');
  });

  service.control.add('POST', '/control/upload', (req, res, ctx) => {
    uploadScripts.add(parseJSON(ctx.body) || {});
    sendJSON(res, 200, {});
  });
  service.control.add('GET', '/control/uploads', (req, res) => sendJSON(res, 200, uploads));
  service.control.add('POST', '/control/media', (req, res, ctx) => {
    const m = parseJSON(ctx.body) || {};
    const kind = m.kind === 'files' ? 'files' : 'images';
    const item = {delayMs: m.delayMs, chunked: !!m.chunked, contentLength: m.contentLength};
    if (m.code !== undefined) Object.assign(item, { code: m.code, status: m.status });
    else if (m.text !== undefined) Object.assign(item, { text: String(m.text), status: m.status });
    else item.bytes = Buffer.from(m.base64 || '', 'base64');
    media.set(`${kind}/${m.messageId}/${kind === 'images' ? (m.size || '') : ''}`, item);
    sendJSON(res, 200, {});
  });
  service.control.add('GET', '/control/downloads', (req, res) => sendJSON(res, 200, downloads));
}

module.exports = { register };
