'use strict';
// The feed service: posts ("post.create", "post.update", "post.delete"), users' feeds
// ("user-feed.query") and reactions on posts ("reaction.add", "reaction.remove",
// "reaction.query"). A post belongs to the feed of its target user, or to its author's
// when it was posted without a target. Users in answers come from the user directory.
//
// Reactions are kept per target kind in service.reactionTargets (kind -> { find(id),
// changed(owner, reaction, eventName, call) }), so that other kinds of reaction can
// share the three reaction calls: find answers the target (with its list "reactions")
// and the optional changed hears of every reaction added ("add") or removed
// ("remove"). This file adds "post".
//
// Control: POST /control/posts {postedUserId, targetId, text, count} adds `count` (1)
// posts as if their author had posted them, answered as a list; GET /control/posts
// lists every post.
const crypto = require('crypto');
const { sendJSON, parseJSON } = require('../router');

const PAGE_LIMIT = 20;

function register(service) {
  let posts = new Map();  // postId -> { postId, postedUserId, targetType, targetId, data, createdAt, updatedAt, reactions }
  let clock = 0;
  service.onReset(() => { posts = new Map(); clock = 0; });

  // Distinct, increasing times keep the creation orders well defined.
  const now = () => new Date(service.clock() + (service.frozenAt !== null ? 0 : clock++)).toISOString();
  const newId = () => crypto.randomBytes(12).toString('hex');
  const fail = (code) => { const e = new Error('rejected'); e.code = code; throw e; };
  const isText = (v) => typeof v === 'string' && v.length > 0;
  const knownUser = (userId) => !service.users || !!service.users.get(userId);
  const feedOf = (post) => post.targetId || post.postedUserId;

  // Paging tokens are opaque to the client: the offset of the page they open.
  const encode = (offset) => Buffer.from(JSON.stringify({ offset })).toString('base64');
  const decode = (token) => {
    try { return JSON.parse(Buffer.from(String(token), 'base64').toString()).offset | 0; } catch (e) { return 0; }
  };
  const page = (all, options = {}) => {
    const offset = options.token !== undefined ? decode(options.token)
      : Number.isInteger(options.skip) && options.skip > 0 ? options.skip : 0;
    const limit = Number.isInteger(options.limit) && options.limit > 0 ? options.limit : PAGE_LIMIT;
    const paging = {};
    if (offset + limit < all.length) paging.next = encode(offset + limit);
    if (offset > 0) paging.previous = encode(Math.max(0, offset - limit));
    return { items: all.slice(offset, offset + limit), paging };
  };
  const usersJSON = (ids) => (service.users
    ? [...new Set(ids)].map((id) => service.users.get(id)).filter((u) => u).map(service.users.toJSON)
    : []);

  // A post as its viewer sees it: the counts per name and the viewer's own names.
  const toJSON = (post, viewerId) => {
    const counts = {};
    for (const r of post.reactions) counts[r.reactionName] = (counts[r.reactionName] || 0) + 1;
    const json = {
      postId: post.postId,
      postedUserId: post.postedUserId,
      dataType: 'text',
      data: post.data,
      sharedCount: 0,
      createdAt: post.createdAt,
      updatedAt: post.updatedAt,
      reactionsCount: post.reactions.length,
      reactions: counts,
      myReactions: [...new Set(post.reactions.filter((r) => r.userId === viewerId).map((r) => r.reactionName))].sort(),
    };
    // A post made without a target names none; the client takes its author as target.
    if (post.targetId) { json.targetType = post.targetType; json.targetId = post.targetId; }
    return json;
  };

  const add = (postedUserId, data, targetId) => {
    const at = now();
    const post = {
      postId: newId(), postedUserId, targetType: targetId ? 'user' : undefined, targetId,
      data, createdAt: at, updatedAt: at, reactions: [],
    };
    posts.set(post.postId, post);
    return post;
  };
  const known = (postId) => posts.get(postId) || fail(404);
  const own = (params, call) => {
    const post = known(params && params.postId);
    if (post.postedUserId !== call.userId) fail(403);
    return post;
  };
  const dataOf = (params) => {
    const data = params && params.data;
    if (!data || typeof data !== 'object' || Array.isArray(data)) fail(400);
    return data;
  };

  service.rpc('post.create', async (params = {}, call) => {
    const data = dataOf(params);
    let targetId;
    if (params.targetType !== undefined || params.targetId !== undefined) {
      if (params.targetType !== 'user' || !isText(params.targetId)) fail(400);
      if (!knownUser(params.targetId)) fail(404);
      targetId = params.targetId;
    }
    return toJSON(add(call.userId, data, targetId), call.userId);
  });

  service.rpc('post.update', async (params = {}, call) => {
    const post = own(params, call);
    post.data = dataOf(params);
    post.updatedAt = now();
    return toJSON(post, call.userId);
  });

  service.rpc('post.delete', async (params = {}, call) => {
    const post = own(params, call);
    posts.delete(post.postId);
    return { postId: post.postId };
  });

  service.rpc('user-feed.query', async (params = {}, call) => {
    if (!isText(params.userId)) fail(400);
    const oldestFirst = params.sortBy === 'firstCreated';
    const all = [...posts.values()]
      .filter((p) => feedOf(p) === params.userId)
      .sort((a, b) => (oldestFirst ? 1 : -1) * a.createdAt.localeCompare(b.createdAt));
    const { items, paging } = page(all, params.options);
    return {
      posts: items.map((p) => toJSON(p, call.userId)),
      users: usersJSON(items.map((p) => p.postedUserId)),
      paging,
    };
  });

  // Reactions -------------------------------------------------------------------

  const targets = service.reactionTargets || (service.reactionTargets = new Map());
  targets.set('post', { find: (id) => posts.get(id) });

  const targetOf = (params) => {
    const target = targets.get(params && params.referenceType) || fail(400);
    const owner = target.find(params.referenceId) || fail(404);
    const changed = (reaction, eventName, call) => target.changed && target.changed(owner, reaction, eventName, call);
    return { reactions: owner.reactions, changed };
  };
  const reactionsOf = (params) => targetOf(params).reactions;
  const nameOf = (params) => (isText(params.reactionName) ? params.reactionName : fail(400));

  // One reaction of a name per user: adding it again answers the one already there.
  service.rpc('reaction.add', async (params = {}, call) => {
    const { reactions, changed } = targetOf(params);
    const reactionName = nameOf(params);
    let reaction = reactions.find((r) => r.userId === call.userId && r.reactionName === reactionName);
    if (!reaction) {
      reaction = { reactionId: newId(), reactionName, userId: call.userId, createdAt: now() };
      reactions.push(reaction);
      changed(reaction, 'add', call);
    }
    return { addedId: reaction.reactionId };
  });

  service.rpc('reaction.remove', async (params = {}, call) => {
    const { reactions, changed } = targetOf(params);
    const reactionName = nameOf(params);
    const index = reactions.findIndex((r) => r.userId === call.userId && r.reactionName === reactionName);
    if (index < 0) fail(404);
    const [removed] = reactions.splice(index, 1);
    changed(removed, 'remove', call);
    return { removedId: removed.reactionId };
  });

  service.rpc('reaction.query', async (params = {}) => {
    const options = params.options || {};
    const all = reactionsOf(params)
      .filter((r) => options.reactionName === undefined || r.reactionName === options.reactionName);
    const { items, paging } = page(all, options);
    return {
      results: {
        reactions: [{ referenceId: params.referenceId, referenceType: params.referenceType, reactors: items }],
        users: usersJSON(items.map((r) => r.userId)),
      },
      paging,
    };
  });

  // Control ---------------------------------------------------------------------

  service.control.add('POST', '/control/posts', (req, res, ctx) => {
    const body = parseJSON(ctx.body) || {};
    const made = [];
    for (let i = 0; i < (Number.isInteger(body.count) ? body.count : 1); i++) {
      const text = body.count ? `${body.text || 'post'} ${i}` : (body.text || 'post');
      made.push(add(String(body.postedUserId || 'user'), { text }, body.targetId || undefined));
    }
    sendJSON(res, 200, made.map((p) => toJSON(p)));
  });
  service.control.add('GET', '/control/posts', (req, res) => {
    sendJSON(res, 200, [...posts.values()].map((p) => toJSON(p)));
  });
}

module.exports = { register };
