'use strict';
// The service's core: issued tokens, the Socket.IO server with its token check, the
// table of socket calls, pushed events, and the control interface's common routes.
const crypto = require('crypto');
const socketio = require('socket.io');
const { sendJSON, parseJSON } = require('./router');

const SESSION_REJECTED = 400312;

class Service {
  constructor({ apiServer, apiRouter, controlRouter, args }) {
    this.apiServer = apiServer;
    this.api = apiRouter;
    this.control = controlRouter;
    this.args = args;
    this.rpcHandlers = new Map();  // endpoint -> async (params, call) => data
    this.resetHooks = [];
    this.openSockets = new Set();  // raw TCP sockets of the API server, for stop()
    this.port = 0;
    this.reset();

    apiServer.on('connection', (s) => {
      this.openSockets.add(s);
      s.on('close', () => this.openSockets.delete(s));
    });

    this.io = socketio(apiServer, {
      path: '/socket.io',
      transports: ['websocket'],
      serveClient: false,
      perMessageDeflate: { threshold: args.deflateThreshold || 0 },
      pingInterval: args.pingInterval,
      pingTimeout: args.pingTimeout,
    });
    this.io.use((socket, next) => {
      const token = socket.handshake.query && socket.handshake.query.token;
      const userId = token && this.tokens.get(token);
      if (!userId) {
        const err = new Error('session rejected');
        err.data = { code: SESSION_REJECTED };
        return next(err);
      }
      socket.userId = userId;
      next();
    });
    this.io.on('connection', (socket) => this.onConnection(socket));
    this.registerControlRoutes();
  }

  // Module hooks ----------------------------------------------------------------

  // Registers a socket call. The handler returns the reply's "data", or throws
  // { code } to answer {"status": "error", "code": code}.
  rpc(endpoint, handler) { this.rpcHandlers.set(endpoint, handler); }
  onReset(hook) { this.resetHooks.push(hook); }

  issueToken(userId) {
    const accessToken = crypto.randomBytes(18).toString('hex');
    const refreshToken = crypto.randomBytes(18).toString('hex');
    this.tokens.set(accessToken, userId);
    return { accessToken, refreshToken };
  }

  userIdForBearer(req) {
    const header = req.headers['authorization'] || '';
    const m = /^Bearer (.+)$/.exec(header);
    return m ? this.tokens.get(m[1]) : undefined;
  }

  // Emits a server event to one user's sockets, or to everyone.
  push(event, items, userId) {
    const target = userId ? this.io.to(`user:${userId}`) : this.io;
    target.emit(event, ...items);
  }

  // State -----------------------------------------------------------------------

  reset() {
    this.tokens = new Map();     // access token -> user id
    this.scripts = [];           // scripted answers, consumed in order
    this.received = [];          // every socket event received: { endpoint, items, userId }
    this.connections = [];       // every socket connection: { userId, deflate, extensions }
    this.clockOffsetMs = 0;      // the service's clock ahead of (or behind) the machine's
    this.frozenAt = null;        // a fixed time every stamp takes, in milliseconds, or null
    for (const hook of this.resetHooks) hook();
    if (this.io) this.disconnectAll(true);
  }

  // The service's own clock, in milliseconds: what it stamps records with.
  clock() { return this.frozenAt !== null ? this.frozenAt : Date.now() + this.clockOffsetMs; }

  disconnectAll(hard) {
    for (const socket of Object.values(this.io.sockets.connected)) {
      if (hard)
        this.dropSocket(socket);
      else
        socket.conn.close();
    }
  }

  // Destroys one socket's TCP connection, as a network failure would.
  dropSocket(socket) {
    const ws = socket.conn.transport && socket.conn.transport.socket;
    if (ws && ws._socket)
      ws._socket.destroy();
    else
      socket.conn.close();
  }

  // The raw WebSocket of every live connection (ws library objects).
  liveWebSockets() {
    return Object.values(this.io.sockets.connected)
      .map((socket) => socket.conn.transport && socket.conn.transport.socket)
      .filter((ws) => ws);
  }

  listen(port) {
    return new Promise((resolve, reject) => {
      this.apiServer.once('error', reject);
      this.apiServer.listen(port, '127.0.0.1', () => {
        this.apiServer.removeListener('error', reject);
        this.port = this.apiServer.address().port;
        resolve(this.port);
      });
    });
  }

  stop() {
    return new Promise((resolve) => {
      this.disconnectAll(true);
      for (const s of this.openSockets) s.destroy();
      this.apiServer.close(() => resolve());
    });
  }

  // Sockets ---------------------------------------------------------------------

  onConnection(socket) {
    const ws = socket.conn.transport && socket.conn.transport.socket;
    const deflate = !!(ws && ws._extensions && ws._extensions['permessage-deflate']);
    const request = socket.conn.request;
    const record = {
      userId: socket.userId,
      deflate,
      extensions: (request && request.headers['sec-websocket-extensions']) || '',
      query: Object.keys(socket.handshake.query || {}).sort(),
      pings: 0,
    };
    this.connections.push(record);
    socket.conn.on('heartbeat', () => { record.pings += 1; });
    socket.join(`user:${socket.userId}`);
    socket.use((packet, next) => {
      const [endpoint, ...rest] = packet;
      const ack = typeof rest[rest.length - 1] === 'function' ? rest.pop() : null;
      this.received.push({ endpoint, items: rest, userId: socket.userId });
      this.answer(socket, endpoint, rest, ack);
      next();
    });
  }

  answer(socket, endpoint, items, ack) {
    const index = this.scripts.findIndex((s) => s.endpoint === endpoint);
    const script = index >= 0 ? this.scripts[index] : null;
    if (script && --script.times <= 0) this.scripts.splice(index, 1);
    const run = async () => {
      if (script) {
        if (script.delayMs) await new Promise((r) => setTimeout(r, script.delayMs));
        switch (script.mode) {
          case 'none': return undefined;
          case 'noack': return ['NO ACK'];
          case 'error': return [{ status: 'error', code: script.code }];
          case 'success': return [{ status: 'success', data: script.data }];
          case 'raw': return script.items;
          default:
            break;  // 'delay' and 'lose': fall through to the real handler
        }
      }
      const handler = this.rpcHandlers.get(endpoint);
      if (!handler) return [{ status: 'error', code: 404 }];
      try {
        const data = await handler(items[0], { socket, userId: socket.userId, items, service: this });
        // 'lose': the call is carried out, and its acknowledgement lost with the connection.
        if (script && script.mode === 'lose') return this.dropSocket(socket);
        // A handler that answers nothing sends no "data": the client takes a "data" that
        // is not an object (null among them) as an unusable answer.
        return [data === undefined ? {status: 'success'} : {status: 'success', data}];
      } catch (err) {
        if (err && typeof err.code === 'number') return [{ status: 'error', code: err.code }];
        return [{ status: 'error', code: 500 }];
      }
    };
    run().then((reply) => { if (reply && ack) ack(...reply); });
  }

  // Control ---------------------------------------------------------------------

  registerControlRoutes() {
    const c = this.control;
    const body = (ctx) => parseJSON(ctx.body) || {};
    c.add('POST', '/control/reset', (req, res) => { this.reset(); sendJSON(res, 200, {}); });
    c.add('POST', '/control/token', (req, res, ctx) => {
      const { userId } = body(ctx);
      sendJSON(res, 200, this.issueToken(String(userId || 'user')));
    });
    // {endpoint, mode: success|error|noack|none|raw|delay|lose, data, code, items, delayMs,
    // times}; 'lose' runs the real handler and then drops the connection instead of acking.
    c.add('POST', '/control/script', (req, res, ctx) => {
      const s = body(ctx);
      this.scripts.push({ times: 1, ...s });
      sendJSON(res, 200, {});
    });
    // {event, items: [...], userId}
    c.add('POST', '/control/push', (req, res, ctx) => {
      const { event, items, userId } = body(ctx);
      this.push(event, Array.isArray(items) ? items : [], userId);
      sendJSON(res, 200, {});
    });
    // {hard: bool}: hard destroys the TCP connection, otherwise a clean close.
    c.add('POST', '/control/drop', (req, res, ctx) => {
      this.disconnectAll(!!body(ctx).hard);
      sendJSON(res, 200, {});
    });
    // {frames: [text, ...], binary: bool}: sends the frames as they stand, bypassing the
    // protocol, to test how clients take malformed input.
    c.add('POST', '/control/raw', (req, res, ctx) => {
      const { frames, binary } = body(ctx);
      for (const ws of this.liveWebSockets()) {
        for (const frame of Array.isArray(frames) ? frames : []) {
          ws.send(binary ? Buffer.from(String(frame)) : String(frame), { binary: !!binary });
        }
      }
      sendJSON(res, 200, {});
    });
    // Every live connection stops answering pings (and stops timing out the client),
    // so a client must notice the missing pongs by itself.
    c.add('POST', '/control/mute-pongs', (req, res) => {
      for (const socket of Object.values(this.io.sockets.connected)) {
        const conn = socket.conn;
        const send = conn.sendPacket.bind(conn);
        conn.sendPacket = (type, ...rest) => (type === 'pong' ? undefined : send(type, ...rest));
        clearTimeout(conn.pingTimeoutTimer);
        conn.setPingTimeout = () => {};
      }
      sendJSON(res, 200, {});
    });
    // {offsetMs, frozenAt}: the service's clock runs offsetMs ahead of the machine's; with
    // frozenAt (an ISO time, or null to let it run) every stamp is that one time.
    c.add('POST', '/control/clock', (req, res, ctx) => {
      const { offsetMs, frozenAt } = body(ctx);
      this.clockOffsetMs = Number(offsetMs) || 0;
      const frozen = frozenAt ? Date.parse(frozenAt) : NaN;
      this.frozenAt = Number.isFinite(frozen) ? frozen : null;
      sendJSON(res, 200, {});
    });
    c.add('POST', '/control/stop', async (req, res) => { await this.stop(); sendJSON(res, 200, {}); });
    c.add('POST', '/control/start', async (req, res) => {
      await this.listen(this.port);
      sendJSON(res, 200, { apiPort: this.port });
    });
    c.add('GET', '/control/received', (req, res, ctx) => {
      const endpoint = ctx.url.searchParams.get('endpoint');
      sendJSON(res, 200, this.received.filter((r) => !endpoint || r.endpoint === endpoint));
    });
    c.add('GET', '/control/connections', (req, res) => {
      const live = Object.values(this.io.sockets.connected).length;
      sendJSON(res, 200, { live, history: this.connections });
    });
  }
}

module.exports = { Service };
