'use strict';
// The benchmark clients' socket: socket.io-client 2 signed in with `token`, WebSocket
// only, no reconnection, permessage-deflate offered (compressing every message it
// sends, as the library does) unless `deflate` is false. Resolves once connected.
const io = require('socket.io-client');

function connect(url, token, deflate) {
  const socket = io(url, {
    query: { token },
    transports: ['websocket'],
    reconnection: false,
    perMessageDeflate: deflate ? { threshold: 0 } : false,
  });
  return new Promise((resolve, reject) => {
    socket.on('connect', () => resolve(socket));
    socket.on('connect_error', reject);
    socket.on('error', reject);
  });
}

module.exports = { connect };
