'use strict';
// Channels, shared by every connected user: creation, conversations, joining, look-up,
// distinct channels, privileges, the channel list with its filters and paging, and the
// three settings. Answers that carry a channel carry the asking user's member item
// ("channelUser") when that user has one in the channel.
const crypto = require('crypto');
const { offsetPage } = require('../paging');
const { sendJSON, parseJSON } = require('../router');

const PAGE_LIMIT = 20;
const TYPES = ['standard', 'private', 'broadcast', 'conversation'];
const LISTED_TO_ALL = ['standard', 'broadcast'];

function register(service) {
  let channels = new Map();  // channelId -> channel (see make)
  let last = 0;  // the latest time handed out, in milliseconds
  service.onReset(() => { channels = new Map(); last = 0; });

  // Distinct, increasing times keep updatedAt and lastActivity orders well defined; they
  // run ahead of the clock only while calls come faster than one a millisecond, so that
  // a client's own clock, which stamps a message's arrival, is not left behind them.
  const now = () => {
    if (service.frozenAt !== null) return new Date(service.frozenAt).toISOString();
    return new Date((last = Math.max(service.clock(), last + 1))).toISOString();
  };
  const fail = (code) => { const e = new Error('rejected'); e.code = code; throw e; };
  const isString = (v) => typeof v === 'string';
  const strings = (v) => Array.isArray(v) && v.every(isString);
  const optional = (v, check) => v === undefined || check(v) || fail(400);
  const known = (channelId) => channels.get(channelId) || fail(404);

  const make = (fields) => {
    const at = now();
    const channel = {
      channelId: fields.channelId || crypto.randomBytes(8).toString('hex'),
      type: fields.type,
      displayName: fields.displayName,
      metadata: fields.metadata,
      tags: fields.tags || [],
      isDistinct: !!fields.isDistinct,
      isMuted: false,
      isRateLimited: false,
      messageCount: fields.messageCount || 0,
      lastActivity: fields.lastActivity || at,
      updatedAt: fields.updatedAt || at,
      createdBy: fields.createdBy,
      distinctKey: fields.distinctKey,
      members: new Map(),  // userId -> { membership, readToSegment, isBanned, isMuted, roles }
    };
    for (const userId of new Set(fields.members || [])) addMember(channel, userId);
    channels.set(channel.channelId, channel);
    return channel;
  };
  const addMember = (channel, userId) => {
    const member = channel.members.get(userId) ||
      { membership: 'none', readToSegment: 0, isBanned: false, isMuted: false, roles: [] };
    member.membership = 'member';
    channel.members.set(userId, member);
  };
  const isMember = (channel, userId) => {
    const member = channel.members.get(userId);
    return !!member && member.membership === 'member';
  };
  const touch = (channel) => { channel.updatedAt = now(); return channel; };

  const toJSON = (c) => {
    const json = {
      channelId: c.channelId,
      type: c.type,
      tags: c.tags,
      isDistinct: c.isDistinct,
      isMuted: c.isMuted,
      isRateLimited: c.isRateLimited,
      memberCount: [...c.members.values()].filter((m) => m.membership === 'member').length,
      messageCount: c.messageCount,
      lastActivity: c.lastActivity,
      updatedAt: c.updatedAt,
    };
    if (c.displayName !== undefined) json.displayName = c.displayName;
    if (c.metadata !== undefined) json.metadata = c.metadata;
    return json;
  };
  const memberJSON = (c, userId) => {
    const m = c.members.get(userId);
    return m && { channelId: c.channelId, userId, ...m };
  };
  const item = (c, userId) => {
    const answer = { channel: toJSON(c) };
    const member = memberJSON(c, userId);
    if (member) answer.channelUser = member;
    return answer;
  };

  // The distinct channel of a set of users and a type.
  const distinct = (type, userIds, fields) => {
    const set = [...new Set(userIds)].sort();
    const key = JSON.stringify([type, set]);
    for (const c of channels.values()) if (c.distinctKey === key) return c;
    const c = make({ ...fields, type, isDistinct: true, distinctKey: key, members: set });
    tell('channel.didCreate', { channelId: c.channelId }, set, fields.createdBy);
    return c;
  };

  // For the message endpoints: a channel by id (its messageCount counts its segments),
  // and whether a user is a member.
  service.channels = { get: (channelId) => channels.get(channelId), isMember, now };
  // For the membership endpoints (memberships.js).
  Object.assign(service.channels, {
    all: () => [...channels.values()], addMember, touch, toJSON, memberJSON, item, LISTED_TO_ALL,
  });

  // Pushes an event to every listed user but the one whose call caused it: the caller
  // learns of its own action from the answer.
  const tell = (event, payload, userIds, callerId) => {
    for (const userId of new Set(userIds)) {
      if (userId && userId !== callerId) service.push(event, [payload], userId);
    }
  };
  const memberIds = (c) => [...c.members].filter(([, m]) => m.membership === 'member').map(([id]) => id);
  const memberCount = (c) => memberIds(c).length;
  service.channels.tell = tell;
  service.channels.memberIds = memberIds;
  service.channels.memberCount = memberCount;

  service.rpc('channel.create', async (p = {}, call) => {
    if (!['standard', 'private'].includes(p.type)) fail(400);
    optional(p.channelId, (v) => isString(v) && v !== '');
    optional(p.displayName, isString);
    optional(p.metadata, (v) => v !== null && typeof v === 'object' && !Array.isArray(v));
    optional(p.tags, strings);
    optional(p.userIds, strings);
    if (p.channelId !== undefined && channels.has(p.channelId)) fail(409);
    const c = make({ ...p, createdBy: call.userId, members: [call.userId, ...(p.userIds || [])] });
    tell('channel.didCreate', { channelId: c.channelId }, memberIds(c), call.userId);
    return item(c, call.userId);
  });

  service.rpc('channel.createConversation', async (p = {}, call) => {
    if (p.type !== 'conversation' || !isString(p.userId) || p.channelId !== undefined) fail(400);
    optional(p.displayName, isString);
    optional(p.tags, strings);
    const c = distinct('conversation', [call.userId, p.userId], {
      displayName: p.displayName, metadata: p.metadata, tags: p.tags, createdBy: call.userId,
    });
    return item(c, call.userId);
  });

  service.rpc('channel.join', async (p = {}, call) => {
    const c = known(p.channelId);
    const member = c.members.get(call.userId);
    if (member && member.isBanned) fail(403);
    if (!LISTED_TO_ALL.includes(c.type) && !isMember(c, call.userId)) fail(403);
    if (!isMember(c, call.userId)) {
      addMember(c, call.userId);
      touch(c);
      tell('channel.didJoin', { channelId: c.channelId, memberCount: memberCount(c) }, memberIds(c), call.userId);
    }
    return item(c, call.userId);
  });

  service.rpc('channel.get', async (p = {}, call) => {
    if (!strings(p.channelIds)) fail(400);
    return {
      results: p.channelIds.filter((id) => channels.has(id)).map((id) => item(channels.get(id), call.userId)),
    };
  });

  service.rpc('channel.getByDistinct', async (p = {}, call) => {
    if (!strings(p.userIds) || p.userIds.length === 0 || !TYPES.includes(p.type)) fail(400);
    const c = distinct(p.type, [call.userId, ...p.userIds], { createdBy: call.userId });
    return item(c, call.userId);
  });

  service.rpc('channel.getPermissions', async (p = {}, call) => {
    const c = known(p.channelId);
    const member = c.members.get(call.userId);
    if (member && member.isBanned) return { results: [] };
    if (isMember(c, call.userId)) {
      return { results: c.createdBy === call.userId ? ['read', 'write', 'moderate'] : ['read', 'write'] };
    }
    return { results: LISTED_TO_ALL.includes(c.type) ? ['read'] : [] };
  });

  const filters = {
    all: () => true,
    member: (c, userId) => isMember(c, userId),
    notMember: (c, userId) => !isMember(c, userId),
  };

  service.rpc('channel.query', async (p = {}, call) => {
    const filter = filters[p.filter];
    if (!filter || !strings(p.types)) fail(400);
    optional(p.tags, strings);
    optional(p.excludeTags, strings);
    const tags = p.tags || [];
    const excluded = p.excludeTags || [];
    const all = [...channels.values()]
      .filter((c) => p.types.includes(c.type))
      .filter((c) => LISTED_TO_ALL.includes(c.type) || isMember(c, call.userId))
      .filter((c) => filter(c, call.userId))
      .filter((c) => tags.length === 0 || tags.some((t) => c.tags.includes(t)))
      .filter((c) => !excluded.some((t) => c.tags.includes(t)))
      .sort((a, b) => b.lastActivity.localeCompare(a.lastActivity) || a.channelId.localeCompare(b.channelId));
    const { rows, paging } = offsetPage(all, p.options || {}, PAGE_LIMIT, 'channels');
    return { results: rows.map((c) => item(c, call.userId)), paging };
  });

  // The settings answer with the changed channel; members only.
  const setting = (endpoint, check, apply) => service.rpc(endpoint, async (p = {}, call) => {
    const c = known(p.channelId);
    if (!isMember(c, call.userId)) fail(403);
    if (!check(p)) fail(400);
    apply(c, p);
    touch(c);
    tell('channel.didUpdate', { channel: toJSON(c) }, memberIds(c), call.userId);
    return toJSON(c);
  });
  setting('channel.setMetadata',
    (p) => p.metadata !== null && typeof p.metadata === 'object' && !Array.isArray(p.metadata),
    (c, p) => { c.metadata = p.metadata; });
  setting('channel.setDisplayName', (p) => isString(p.displayName), (c, p) => { c.displayName = p.displayName; });
  setting('channel.setTags', (p) => strings(p.tags), (c, p) => { c.tags = p.tags; });

  // Control: seed a channel ({channelId, type, displayName, metadata, tags, members,
  // messageCount, lastActivity, updatedAt, isDistinct}) and read them all back.
  service.control.add('POST', '/control/channels', (req, res, ctx) => {
    const body = parseJSON(ctx.body) || {};
    channels.delete(body.channelId);
    const c = make({ type: 'standard', ...body });
    sendJSON(res, 200, toJSON(c));
  });
  service.control.add('GET', '/control/channels', (req, res) => {
    sendJSON(res, 200, [...channels.values()].map((c) => ({
      ...toJSON(c),
      members: Object.fromEntries([...c.members].map(([id, m]) => [id, m])),
    })));
  });
}

module.exports = { register };
