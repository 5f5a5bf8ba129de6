'use strict';
// The user directory: "user.get", "user.query", "user.update", and user flags.
// Registration (POST /v1/device) adds users through service.users.register.
const { hashFlag } = require('../bloom');
const { sendJSON, parseJSON } = require('../router');

const PAGE_LIMIT = 20;

function register(service) {
  let users = new Map();  // userId -> { userId, displayName, roles, metadata, createdAt, updatedAt, flaggers }
  let clock = 0;
  service.onReset(() => { users = new Map(); clock = 0; });

  // Distinct, increasing creation times keep the creation orders well defined.
  const now = () => new Date(service.clock() + (service.frozenAt !== null ? 0 : clock++)).toISOString();

  const upsert = (userId, fields = {}) => {
    let user = users.get(userId);
    if (!user) {
      const at = now();
      user = { userId, displayName: undefined, roles: [], metadata: undefined, createdAt: at, updatedAt: at, flaggers: new Set() };
      users.set(userId, user);
    }
    for (const [key, value] of Object.entries(fields)) {
      if (value !== undefined) user[key] = value;
    }
    user.updatedAt = now();
    return user;
  };

  const toJSON = (user) => {
    const json = {
      userId: user.userId,
      displayName: user.displayName,
      roles: user.roles,
      flagCount: user.flaggers.size,
      createdAt: user.createdAt,
      updatedAt: user.updatedAt,
    };
    if (user.metadata !== undefined) json.metadata = user.metadata;
    if (user.flaggers.size > 0) json.hashFlag = hashFlag([...user.flaggers]);
    return json;
  };

  const fail = (code) => { const e = new Error('rejected'); e.code = code; throw e; };
  const known = (userId) => users.get(userId) || fail(404);

  service.users = {
    register: (userId, displayName) => upsert(userId, displayName === undefined ? {} : { displayName }),
    get: (userId) => users.get(userId),
    toJSON,
  };

  service.rpc('user.get', async (params) => {
    const ids = Array.isArray(params && params.userIds) ? params.userIds : [];
    return { results: ids.filter((id) => users.has(id)).map((id) => toJSON(users.get(id))) };
  });

  const orders = {
    displayName: (a, b) => (a.displayName || '').localeCompare(b.displayName || '') || a.createdAt.localeCompare(b.createdAt),
    firstCreated: (a, b) => a.createdAt.localeCompare(b.createdAt),
    lastCreated: (a, b) => b.createdAt.localeCompare(a.createdAt),
  };

  // Paging tokens are opaque to the client: the offset of the page they open.
  const encode = (offset) => Buffer.from(JSON.stringify({ offset })).toString('base64');
  const decode = (token) => {
    try { return JSON.parse(Buffer.from(String(token), 'base64').toString()).offset | 0; } catch (e) { return 0; }
  };

  service.rpc('user.query', async (params = {}) => {
    const order = orders[params.sortBy] || orders.displayName;
    const search = typeof params.search === 'string' ? params.search.toLowerCase() : '';
    const all = [...users.values()]
      .filter((u) => !search || (u.displayName || '').toLowerCase().includes(search))
      .sort(order);
    const options = params.options || {};
    const offset = options.token !== undefined ? decode(options.token) : 0;
    const limit = Number.isInteger(options.limit) && options.limit > 0 ? options.limit : PAGE_LIMIT;
    const page = all.slice(offset, offset + limit);
    const paging = {};
    if (offset + limit < all.length) paging.next = encode(offset + limit);
    if (offset > 0) paging.previous = encode(Math.max(0, offset - limit));
    return { results: page.map(toJSON), paging };
  });

  // A user changes only their own profile.
  service.rpc('user.update', async (params = {}, call) => {
    if (params.userId !== call.userId) fail(403);
    const fields = {};
    if ('displayName' in params) fields.displayName = params.displayName;
    if (Array.isArray(params.roles)) fields.roles = params.roles;
    if ('metadata' in params) fields.metadata = params.metadata;
    return toJSON(upsert(call.userId, fields));
  });

  service.rpc('user.flag', async (params = {}, call) => {
    const user = known(params.userId);
    user.flaggers.add(call.userId);
    user.updatedAt = now();
    return toJSON(user);
  });

  service.rpc('user.unflag', async (params = {}, call) => {
    const user = known(params.userId);
    user.flaggers.delete(call.userId);
    user.updatedAt = now();
    return toJSON(user);
  });

  service.rpc('user.isFlagByMe', async (params = {}, call) => ({
    isFlagByMe: known(params.userId).flaggers.has(call.userId),
  }));

  // Control: seed users ({userId, displayName, flaggedBy: [ids]}) and read them back.
  service.control.add('POST', '/control/users', (req, res, ctx) => {
    const body = parseJSON(ctx.body) || {};
    const user = upsert(String(body.userId), { displayName: body.displayName });
    for (const id of body.flaggedBy || []) user.flaggers.add(id);
    sendJSON(res, 200, toJSON(user));
  });
  service.control.add('GET', '/control/users', (req, res) => {
    sendJSON(res, 200, [...users.values()].map(toJSON));
  });
}

module.exports = { register };
