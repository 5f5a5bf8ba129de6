'use strict';
// Channels being read, and the push notification setting (the user level here; other
// levels are registered in service.notificationLevels by their own modules). Reading a
// channel marks it seen up to its last message, and the user's other connections hear
// of it ("channel.didMarkSeen").
const { sendJSON } = require('../router');

function register(service) {
  let reading = new Map();   // userId -> Set of channel ids
  let settings = new Map();  // userId -> isPushNotifiable
  service.onReset(() => { reading = new Map(); settings = new Map(); });

  const setOf = (userId) => {
    if (!reading.has(userId)) reading.set(userId, new Set());
    return reading.get(userId);
  };
  const ids = (value) => (Array.isArray(value) ? value.filter((id) => typeof id === 'string') : []);
  const fail = (code) => { const e = new Error('rejected'); e.code = code; throw e; };

  const markSeen = (call, channelId) => {
    const channel = service.channels && service.channels.get(channelId);
    const member = channel && channel.members.get(call.userId);
    if (!member || member.membership !== 'member' || member.readToSegment >= channel.messageCount) return;
    member.readToSegment = channel.messageCount;
    call.socket.to(`user:${call.userId}`).emit('channel.didMarkSeen', { channelId, readToSegment: member.readToSegment });
  };

  service.rpc('channel.startReading', async (p = {}, call) => {
    setOf(call.userId).add(p.channelId);
    markSeen(call, p.channelId);
    return {};
  });
  service.rpc('channel.stopReading', async (p = {}, call) => { setOf(call.userId).delete(p.channelId); return {}; });
  service.rpc('channel.startReadings', async (p = {}, call) => {
    for (const id of ids(p.channelIds)) {
      setOf(call.userId).add(id);
      markSeen(call, id);
    }
    return {};
  });
  service.rpc('channel.stopReadings', async (p = {}, call) => {
    for (const id of ids(p.channelIds)) setOf(call.userId).delete(id);
    return {};
  });

  const levels = service.notificationLevels = service.notificationLevels || {};
  levels.user = {
    save: (p, call) => { settings.set(call.userId, p.isPushNotifiable); },
    get: (p, call) => (settings.has(call.userId) ? settings.get(call.userId) : true),
  };
  const levelOf = (p) => (typeof p.level === 'string' && Object.prototype.hasOwnProperty.call(levels, p.level)
    ? levels[p.level] : fail(400));
  service.rpc('notification.saveSetting', async (p = {}, call) => {
    const level = levelOf(p);
    if (typeof p.isPushNotifiable !== 'boolean') fail(400);
    level.save(p, call);
    return {};
  });
  service.rpc('notification.getSetting', async (p = {}, call) => ({ isPushNotifiable: levelOf(p).get(p, call) }));

  service.control.add('GET', '/control/reading', (req, res, ctx) => {
    sendJSON(res, 200, [...setOf(ctx.url.searchParams.get('userId') || '')].sort());
  });
}

module.exports = { register };
