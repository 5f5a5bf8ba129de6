'use strict';
// Messages in channels: "message.create" (text and custom; image and file messages come
// through the uploads of media.js, which use service.messages.create), "message.query"
// with paging both ways, "message.get" and "message.updateTag". A new message takes its
// channel's next segment and moves the channel's lastActivity, and its sender's other
// members get "message.didCreate". Answers carry {"messages": [...], "users": [...]}.
//
// Control: POST /control/messages {messages: [{channelId, userId, type, data, tags,
// parentId, messageId}]} stores messages as if their senders had sent them (no event);
// GET /control/messages lists every stored message in segment order.
const crypto = require('crypto');
const { sendJSON, parseJSON } = require('../router');

const PAGE_LIMIT = 20;

function register(service) {
  let messages = new Map();  // messageId -> the message as it goes on the wire
  service.onReset(() => { messages = new Map(); });

  const fail = (code) => { const e = new Error('rejected'); e.code = code; throw e; };
  const isString = (v) => typeof v === 'string';
  const strings = (v) => Array.isArray(v) && v.every(isString);
  const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const optional = (v, check) => v === undefined || check(v) || fail(400);

  const userJSON = (userId) => {
    const user = service.users.get(userId);
    return user ? service.users.toJSON(user) : { userId };
  };
  const reply = (list) => ({
    messages: list,
    users: [...new Set(list.map((m) => m.userId))].map(userJSON),
  });

  // Stores a new message of `userId` ({messageId, channelId, type, data, tags,
  // parentId}). A message id that is stored already answers that message, so a resent
  // create makes no second message.
  const create = (fields, userId, { announce = true } = {}) => {
    const channel = service.channels.get(fields.channelId) || fail(404);
    if (!service.channels.isMember(channel, userId)) fail(403);
    const stored = fields.messageId !== undefined && messages.get(fields.messageId);
    if (stored) return stored.userId === userId ? stored : fail(409);
    channel.messageCount += 1;
    const at = service.channels.now();
    channel.lastActivity = at;
    const message = {
      messageId: fields.messageId || crypto.randomBytes(8).toString('hex'),
      channelId: channel.channelId,
      userId,
      type: fields.type,
      data: fields.data || {},
      tags: fields.tags || [],
      channelSegment: channel.messageCount,
      childrenNumber: 0,
      isDeleted: false,
      flagCount: 0,
      reactionsCount: 0,
      readByCount: 0,
      reactions: {},
      createdAt: at,
      editedAt: at,
    };
    if (fields.parentId !== undefined) {
      message.parentId = fields.parentId;
      const parent = messages.get(fields.parentId);
      if (parent) parent.childrenNumber += 1;
    }
    messages.set(message.messageId, message);
    if (announce) {
      for (const memberId of channel.members.keys()) {
        if (memberId !== userId && service.channels.isMember(channel, memberId)) {
          service.push('message.didCreate', [reply([message])], memberId);
        }
      }
    }
    return message;
  };
  service.messages = { create, reply };

  service.rpc('message.create', async (p = {}, call) => {
    if (!['text', 'custom'].includes(p.type)) fail(400);
    if (!isString(p.messageId) || p.messageId === '' || !isString(p.channelId)) fail(400);
    if (!isObject(p.data)) fail(400);
    optional(p.tags, strings);
    optional(p.parentId, isString);
    return reply([create(p, call.userId)]);
  });

  // Paging tokens are opaque to the client: the segment a page starts after or ends
  // before, the page size and the list's direction.
  const encode = (t) => Buffer.from(JSON.stringify(t)).toString('base64');
  const decode = (token) => {
    try {
      const t = JSON.parse(Buffer.from(String(token), 'base64').toString());
      return Number.isInteger(t.after) || Number.isInteger(t.before) ? t : null;
    } catch (e) {
      return null;
    }
  };

  service.rpc('message.query', async (p = {}) => {
    const channel = service.channels.get(p.channelId) || fail(404);
    optional(p.tags, strings);
    optional(p.excludeTags, strings);
    optional(p.parentId, isString);
    const tags = p.tags || [];
    const excluded = p.excludeTags || [];
    const all = [...messages.values()]
      .filter((m) => m.channelId === channel.channelId)
      .filter((m) => tags.length === 0 || tags.some((t) => m.tags.includes(t)))
      .filter((m) => !excluded.some((t) => m.tags.includes(t)))
      .filter((m) => !p.filterByParentId || m.parentId === p.parentId)
      .sort((a, b) => a.channelSegment - b.channelSegment);

    // Oldest first: "first" pages forward, "next" is newer. Newest first ("last"):
    // "next" is older.
    const options = p.options || {};
    let page;
    let reverse;
    let limit;
    if (options.token !== undefined) {
      const t = decode(options.token) || fail(400);
      ({ reverse, limit } = t);
      page = Number.isInteger(t.before)
        ? all.filter((m) => m.channelSegment < t.before).slice(-limit)
        : all.filter((m) => m.channelSegment > t.after).slice(0, limit);
    } else {
      reverse = options.last !== undefined;
      limit = Number(reverse ? options.last : options.first);
      if (!Number.isInteger(limit) || limit <= 0) limit = PAGE_LIMIT;
      page = reverse ? all.slice(-limit) : all.slice(0, limit);
    }
    const paging = {};
    if (page.length > 0) {
      const first = page[0].channelSegment;
      const last = page[page.length - 1].channelSegment;
      const older = all.some((m) => m.channelSegment < first) && encode({ before: first, limit, reverse });
      const newer = all.some((m) => m.channelSegment > last) && encode({ after: last, limit, reverse });
      const [next, previous] = reverse ? [older, newer] : [newer, older];
      if (next) paging.next = next;
      if (previous) paging.previous = previous;
    }
    return { ...reply(page), paging };
  });

  service.rpc('message.get', async (p = {}) => {
    if (!strings(p.messageIds)) fail(400);
    return reply(p.messageIds.map((id) => messages.get(id)).filter((m) => m));
  });

  service.rpc('message.updateTag', async (p = {}) => {
    const message = (isString(p.messageId) && messages.get(p.messageId)) || fail(404);
    if (!strings(p.tags)) fail(400);
    message.tags = p.tags;
    return reply([message]);
  });

  service.control.add('POST', '/control/messages', (req, res, ctx) => {
    const body = parseJSON(ctx.body) || {};
    try {
      const made = (body.messages || []).map((m) => create({ type: 'text', ...m }, m.userId, { announce: false }));
      sendJSON(res, 200, made);
    } catch (err) {
      sendJSON(res, 400, { code: err.code || 400 });
    }
  });
  service.control.add('GET', '/control/messages', (req, res) => {
    sendJSON(res, 200, [...messages.values()].sort((a, b) => a.channelSegment - b.channelSegment));
  });
}

module.exports = { register };
