'use strict';
// The membership side of channels: leaving, adding and removing members, moderation
// (mute, rate limit, ban, unban, roles), the paged member list, the channels in which
// a user stopped being a member ("channel.getInactiveChannelIds"), and the channel-level
// push setting. Every change that another user's action causes reaches the affected
// connected users as the channel events; moderation's events reach its caller too,
// since its calls answer with nothing to store.
const crypto = require('crypto');
const { sendJSON, parseJSON } = require('../router');

const PAGE_LIMIT = 20;
const MODERATOR_ROLES = ['moderator', 'admin'];

function register(service) {
  // userId -> [{ seq, channelId }]: every loss of membership, in order.
  let losses = new Map();
  let seq = 0;
  // Markers of one run of the service: a marker of another run cannot be answered.
  let epoch = crypto.randomBytes(4).toString('hex');
  let channelSettings = new Map();  // `${userId}\n${channelId}` -> isPushNotifiable
  let channelStatuses = new Map();  // `${userId}\n${channelId}` -> status
  service.onReset(() => {
    losses = new Map();
    seq = 0;
    epoch = crypto.randomBytes(4).toString('hex');
    channelSettings = new Map();
    channelStatuses = new Map();
  });

  const fail = (code) => { const e = new Error('rejected'); e.code = code; throw e; };
  const isString = (v) => typeof v === 'string';
  const strings = (v) => Array.isArray(v) && v.every(isString);
  const ch = () => service.channels;
  const known = (channelId) => (isString(channelId) && ch().get(channelId)) || fail(404);
  const member = (c, userId) => c.members.get(userId);
  const isMember = (c, userId) => ch().isMember(c, userId);
  const mustBeMember = (c, userId) => isMember(c, userId) || fail(403);
  const mustModerate = (c, userId) => {
    mustBeMember(c, userId);
    const m = member(c, userId);
    if (c.createdBy !== userId && !m.roles.some((r) => MODERATOR_ROLES.includes(r))) fail(403);
  };
  const userIdsOf = (p) => (strings(p.userIds) ? [...new Set(p.userIds)] : fail(400));

  // A member stops being one; the loss is what the inactive-channel query reports.
  const lose = (c, userId, membership) => {
    const m = member(c, userId);
    if (!m) return false;
    const was = m.membership === 'member';
    m.membership = membership;
    if (was) {
      if (!losses.has(userId)) losses.set(userId, []);
      losses.get(userId).push({ seq: ++seq, channelId: c.channelId });
    }
    return was;
  };
  const count = (c) => ch().memberCount(c);
  const tell = (...args) => ch().tell(...args);

  service.rpc('channel.leave', async (p = {}, call) => {
    const c = known(p.channelId);
    if (!lose(c, call.userId, 'none')) return {};
    ch().touch(c);
    tell('channel.didLeave', { channelId: c.channelId, memberCount: count(c), userIds: [call.userId] },
      ch().memberIds(c), call.userId);
    return {};
  });

  service.rpc('channel.addUsers', async (p = {}, call) => {
    const c = known(p.channelId);
    mustBeMember(c, call.userId);
    const added = userIdsOf(p).filter((id) => !isMember(c, id));
    for (const id of added) {
      const m = member(c, id);
      if (m && m.isBanned) fail(403);
    }
    if (added.length === 0) return {};
    for (const id of added) ch().addMember(c, id);
    ch().touch(c);
    tell('channel.didJoin', { channelId: c.channelId, memberCount: count(c) }, ch().memberIds(c), call.userId);
    return {};
  });

  service.rpc('channel.removeUsers', async (p = {}, call) => {
    const c = known(p.channelId);
    mustModerate(c, call.userId);
    const removed = userIdsOf(p).filter((id) => lose(c, id, 'none'));
    if (removed.length === 0) return {};
    ch().touch(c);
    tell('channel.didLeave', { channelId: c.channelId, memberCount: count(c), userIds: removed },
      [...ch().memberIds(c), ...removed], call.userId);
    return {};
  });

  service.rpc('channel.banUsers', async (p = {}, call) => {
    const c = known(p.channelId);
    mustModerate(c, call.userId);
    const ids = userIdsOf(p);
    if (ids.includes(call.userId)) fail(400);
    const audience = ch().memberIds(c);
    for (const id of ids) {
      if (!member(c, id)) c.members.set(id, { membership: 'none', readToSegment: 0, isBanned: false, isMuted: false, roles: [] });
      lose(c, id, 'banned');
      member(c, id).isBanned = true;
    }
    ch().touch(c);
    tell('channel.didBan', { channelId: c.channelId, userIds: ids }, [...audience, ...ids]);
    return {};
  });

  service.rpc('channel.unbanUsers', async (p = {}, call) => {
    const c = known(p.channelId);
    mustModerate(c, call.userId);
    for (const id of userIdsOf(p)) {
      const m = member(c, id);
      if (m && m.isBanned) {
        m.isBanned = false;
        m.membership = 'none';
      }
    }
    return {};
  });

  service.rpc('channel.setMutedUsers', async (p = {}, call) => {
    const c = known(p.channelId);
    mustModerate(c, call.userId);
    if (!Number.isInteger(p.mutePeriod) || p.mutePeriod < 0) fail(400);
    for (const id of userIdsOf(p)) {
      const m = member(c, id);
      if (m) m.isMuted = p.mutePeriod > 0;
    }
    return {};
  });

  service.rpc('channel.setRateLimit', async (p = {}, call) => {
    const c = known(p.channelId);
    mustModerate(c, call.userId);
    const counts = [p.rateLimitPeriod, p.rateLimit, p.rateLimitWindow];
    if (!counts.every((v) => Number.isInteger(v) && v >= 0)) fail(400);
    c.isRateLimited = p.rateLimit > 0;
    ch().touch(c);
    tell('channel.didUpdate', { channel: ch().toJSON(c) }, ch().memberIds(c));
    return {};
  });

  const roleCall = (endpoint, edit) => service.rpc(endpoint, async (p = {}, call) => {
    const c = known(p.channelId);
    mustModerate(c, call.userId);
    if (!isString(p.role)) fail(400);
    for (const id of userIdsOf(p)) {
      const m = member(c, id);
      if (m) m.roles = edit(m.roles, p.role);
    }
    return {};
  });
  roleCall('channel.addRole', (roles, role) => (roles.includes(role) ? roles : [...roles, role]));
  roleCall('channel.removeRole', (roles, role) => roles.filter((r) => r !== role));

  // The member list: its tokens are the offsets of the pages they open.
  const encode = (offset) => Buffer.from(JSON.stringify({ members: offset })).toString('base64');
  const decode = (token) => {
    try { return Math.max(0, JSON.parse(Buffer.from(String(token), 'base64').toString()).members | 0); } catch (e) { return 0; }
  };
  const filters = {
    all: (m) => m.membership === 'member',
    muted: (m) => m.isMuted,
    banned: (m) => m.isBanned,
  };
  service.rpc('channel.queryUsers', async (p = {}, call) => {
    const c = known(p.channelId);
    const filter = filters[p.filter] || fail(400);
    if (!ch().LISTED_TO_ALL.includes(c.type)) mustBeMember(c, call.userId);
    const all = [...c.members].filter(([, m]) => filter(m)).map(([id]) => id).sort();
    const options = p.options || {};
    const offset = options.token !== undefined ? decode(options.token) : 0;
    const limit = Number.isInteger(options.last) && options.last > 0 ? options.last : PAGE_LIMIT;
    const paging = {};
    if (offset + limit < all.length) paging.next = encode(offset + limit);
    if (offset > 0) paging.previous = encode(Math.max(0, offset - limit));
    return { results: all.slice(offset, offset + limit).map((id) => ch().memberJSON(c, id)), paging };
  });

  // The channels in which the caller is no longer a member: since a marker of this run,
  // those lost after it; without one, every channel with the caller's row that is not
  // "member". A marker this run cannot read is "exceeded": the client must assume all.
  service.rpc('channel.getInactiveChannelIds', async (p = {}, call) => {
    const marker = `${epoch}.${seq}`;
    if (p.since === undefined) {
      const channelIds = ch().all()
        .filter((c) => member(c, call.userId) && !isMember(c, call.userId))
        .map((c) => c.channelId);
      return { channelIds, since: marker };
    }
    const m = isString(p.since) && /^([0-9a-f]+)\.(\d+)$/.exec(p.since);
    if (!m || m[1] !== epoch || Number(m[2]) > seq) return { exceeded: true, since: marker };
    const after = Number(m[2]);
    const ids = new Set((losses.get(call.userId) || []).filter((l) => l.seq > after).map((l) => l.channelId));
    const channelIds = [...ids].filter((id) => { const c = ch().get(id); return !c || !isMember(c, call.userId); });
    return { channelIds, since: marker };
  });

  // The channel-level push setting, beside the user-level one of reading.js.
  const key = (userId, channelId) => `${userId}\n${channelId}`;
  service.notificationLevels = service.notificationLevels || {};
  service.notificationLevels.channel = {
    save: (p, call) => { known(p.channelId); channelSettings.set(key(call.userId, p.channelId), p.isPushNotifiable); },
    get: (p, call) => {
      known(p.channelId);
      const k = key(call.userId, p.channelId);
      return channelSettings.has(k) ? channelSettings.get(k) : true;
    },
  };
  service.rpc('channel.setNotifications', async (p = {}, call) => {
    known(p.channelId);
    if (p.status === undefined) fail(400);
    channelStatuses.set(key(call.userId, p.channelId), p.status);
    return {};
  });

  // Control: a member's fields ({channelId, userId, membership, readToSegment, isBanned,
  // isMuted, roles}); a member the channel lacks is added first.
  service.control.add('POST', '/control/channels/member', (req, res, ctx) => {
    const body = parseJSON(ctx.body) || {};
    const c = ch().get(body.channelId);
    if (!c || !isString(body.userId)) return sendJSON(res, 404, {});
    if (!member(c, body.userId)) ch().addMember(c, body.userId);
    const m = member(c, body.userId);
    for (const field of ['membership', 'readToSegment', 'isBanned', 'isMuted', 'roles']) {
      if (body[field] !== undefined) m[field] = body[field];
    }
    return sendJSON(res, 200, ch().memberJSON(c, body.userId));
  });
  service.control.add('GET', '/control/channel-notifications', (req, res) => {
    sendJSON(res, 200, {
      settings: Object.fromEntries(channelSettings),
      statuses: Object.fromEntries(channelStatuses),
    });
  });
}

module.exports = { register };
