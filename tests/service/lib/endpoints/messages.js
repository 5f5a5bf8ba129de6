'use strict';
// Messages in channels: "message.create" (text and custom; image and file messages come
// through the uploads of media.js, which use service.messages.create), "message.query"
// with paging both ways, "message.get" and "message.updateTag". A new message takes its
// channel's next segment and moves the channel's lastActivity, and its sender's other
// members get "message.didCreate". Answers carry {"messages": [...], "users": [...]}.
//
// Editing: "message.updateData" ({"text"} of a text message) and "message.update"
// (custom data) by the sender, then "message.didUpdate" to every member, the sender
// included (their other devices, and the sender's own store, which the editor leaves
// alone); "message.delete" by the sender marks the message deleted, then
// "message.didDelete" likewise.
// Flags: "message.flag", "message.unflag" (answered with the message and its sender,
// with "flagCount" and the flaggers' "hashFlag"), "message.isFlagByMe". Reactions on
// messages go through feed.js's "reaction.add", "reaction.remove" and "reaction.query"
// (reference type "message"); each change updates the message's
// "reactions" and "reactionsCount" and sends "message.didUpdate" with its
// "latestReaction" to every member, the reactor included (their other devices).
//
// Control: POST /control/messages {messages: [{channelId, userId, type, data, tags,
// parentId, messageId}]} stores messages as if their senders had sent them (no event);
// GET /control/messages lists every stored message in segment order. POST
// /control/message-burst {channelId, userId, count} sends `count` text messages of the
// user at once, each announced as usual, as fast as the service can: the benchmark's
// stream of "message.didCreate".
const crypto = require('crypto');
const { hashFlag } = require('../bloom');
const { sendJSON, parseJSON } = require('../router');

const PAGE_LIMIT = 20;

function register(service) {
  let messages = new Map();  // messageId -> the message as it goes on the wire
  let extras = new Map();    // messageId -> { reactions: [...], flaggers: Set }
  service.onReset(() => { messages = new Map(); extras = new Map(); });
  const extraOf = (messageId) => {
    if (!extras.has(messageId)) extras.set(messageId, { reactions: [], flaggers: new Set() });
    return extras.get(messageId);
  };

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
    if (announce) announceTo(channel, 'message.didCreate', [message], userId);
    return message;
  };
  service.messages = { create, reply };

  // Pushes the event with `list` to the channel's members, but for `exceptUserId`.
  const announceTo = (channel, event, list, exceptUserId) => {
    for (const memberId of channel.members.keys()) {
      if (memberId !== exceptUserId && service.channels.isMember(channel, memberId)) {
        service.push(event, [reply(list)], memberId);
      }
    }
  };
  const channelOf = (message) => service.channels.get(message.channelId);
  const known = (p) => (isString(p.messageId) && messages.get(p.messageId)) || fail(404);
  const ownMessage = (p, call) => {
    const message = known(p);
    if (message.userId !== call.userId) fail(403);
    return message;
  };
  const edited = (message, event) => {
    message.editedAt = service.channels.now();
    const channel = channelOf(message);
    if (channel) announceTo(channel, event, [message]);
    return reply([message]);
  };

  service.rpc('message.updateData', async (p = {}, call) => {
    const message = ownMessage(p, call);
    if (!isObject(p.data) || !isString(p.data.text)) fail(400);
    message.data = { ...message.data, text: p.data.text };
    return edited(message, 'message.didUpdate');
  });
  service.rpc('message.update', async (p = {}, call) => {
    const message = ownMessage(p, call);
    if (!isObject(p.data)) fail(400);
    message.data = p.data;
    return edited(message, 'message.didUpdate');
  });
  service.rpc('message.delete', async (p = {}, call) => {
    const message = ownMessage(p, call);
    message.isDeleted = true;
    return edited(message, 'message.didDelete');
  });

  const flagged = (message) => {
    const { flaggers } = extraOf(message.messageId);
    message.flagCount = flaggers.size;
    if (flaggers.size > 0) message.hashFlag = hashFlag([...flaggers]); else delete message.hashFlag;
    return reply([message]);
  };
  service.rpc('message.flag', async (p = {}, call) => {
    const message = known(p);
    extraOf(message.messageId).flaggers.add(call.userId);
    return flagged(message);
  });
  service.rpc('message.unflag', async (p = {}, call) => {
    const message = known(p);
    extraOf(message.messageId).flaggers.delete(call.userId);
    return flagged(message);
  });
  service.rpc('message.isFlagByMe', async (p = {}, call) => ({
    isFlagByMe: extraOf(known(p).messageId).flaggers.has(call.userId),
  }));

  const targets = service.reactionTargets || (service.reactionTargets = new Map());
  targets.set('message', {
    find: (messageId) => {
      const message = isString(messageId) && messages.get(messageId);
      return message ? { message, reactions: extraOf(messageId).reactions } : undefined;
    },
    changed: ({ message, reactions }, reaction, eventName, call) => {
      const counts = {};
      for (const r of reactions) counts[r.reactionName] = (counts[r.reactionName] || 0) + 1;
      // A name whose last reaction went keeps its entry at 0.
      for (const name of Object.keys(message.reactions)) if (!(name in counts)) counts[name] = 0;
      message.reactions = counts;
      message.reactionsCount = reactions.length;
      const channel = channelOf(message);
      if (!channel) return;
      const user = service.users && service.users.get(call.userId);
      const latestReaction = {
        userId: call.userId,
        reactionName: reaction.reactionName,
        reactionId: reaction.reactionId,
        eventName,
        userDisplayName: (user && user.displayName) || '',
        referenceId: message.messageId,
        referenceType: 'message',
        createdAt: reaction.createdAt,
      };
      announceTo(channel, 'message.didUpdate', [{ ...message, latestReaction }]);
    },
  });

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
  service.control.add('POST', '/control/message-burst', (req, res, ctx) => {
    const body = parseJSON(ctx.body) || {};
    const count = Number.isInteger(body.count) ? body.count : 1;
    // A few messages per turn of the event loop, so that the socket writes what is made
    // while the rest is still being made (one loop over all of them would hold every
    // frame back until the last one is made).
    const CHUNK = 50;
    let i = 0;
    const step = () => {
      try {
        for (const end = Math.min(count, i + CHUNK); i < end; i++) {
          create({ type: 'text', channelId: body.channelId, data: { text: `burst ${i}` } }, body.userId);
        }
      } catch (err) {
        sendJSON(res, 400, { code: err.code || 400 });
        return;
      }
      if (i < count) setImmediate(step);
      else sendJSON(res, 200, { count });
    };
    step();
  });
  service.control.add('GET', '/control/messages', (req, res) => {
    sendJSON(res, 200, [...messages.values()].sort((a, b) => a.channelSegment - b.channelSegment));
  });
}

module.exports = { register };
