'use strict';
// Channels being read, and the user-level push notification setting.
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

  service.rpc('channel.startReading', async (p = {}, call) => { setOf(call.userId).add(p.channelId); return {}; });
  service.rpc('channel.stopReading', async (p = {}, call) => { setOf(call.userId).delete(p.channelId); return {}; });
  service.rpc('channel.startReadings', async (p = {}, call) => {
    for (const id of ids(p.channelIds)) setOf(call.userId).add(id);
    return {};
  });
  service.rpc('channel.stopReadings', async (p = {}, call) => {
    for (const id of ids(p.channelIds)) setOf(call.userId).delete(id);
    return {};
  });

  service.rpc('notification.saveSetting', async (p = {}, call) => {
    if (p.level !== 'user' || typeof p.isPushNotifiable !== 'boolean') fail(400);
    settings.set(call.userId, p.isPushNotifiable);
    return {};
  });
  service.rpc('notification.getSetting', async (p = {}, call) => {
    if (p.level !== 'user') fail(400);
    return { isPushNotifiable: settings.has(call.userId) ? settings.get(call.userId) : true };
  });

  service.control.add('GET', '/control/reading', (req, res, ctx) => {
    sendJSON(res, 200, [...setOf(ctx.url.searchParams.get('userId') || '')].sort());
  });
}

module.exports = { register };
