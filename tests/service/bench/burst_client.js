'use strict';
// What the development service can push at all: the JavaScript client, signed in as a
// channel's member, asks for /control/message-burst and counts the "message.didCreate"
// events it receives, from the request until the last one, with permessage-deflate
// offered unless --deflate 0. The channel and the token are the caller's.
// Prints one JSON line:
//   {"eventsPerSecond": n, "events": count}
const http = require('http');
const { connect } = require('./connect');

function parseArgs(argv) {
  const args = {
    url: '', token: '', control: '', channel: 'c', user: 'other', count: 1000, deflate: 1,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    const text = ['url', 'token', 'control', 'channel', 'user'].includes(key);
    args[key] = text ? argv[i + 1] : Number(argv[i + 1]);
  }
  return args;
}

function post(url, body) {
  return new Promise((resolve, reject) => {
    const payload = JSON.stringify(body);
    const request = http.request(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) },
    }, (res) => {
      res.resume();
      res.on('end', resolve);
    });
    request.on('error', reject);
    request.end(payload);
  });
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const socket = await connect(args.url, args.token, args.deflate);

  let received = 0;
  let finished;
  const all = new Promise((resolve) => { finished = resolve; });
  socket.on('message.didCreate', () => {
    received += 1;
    if (received === args.count) finished();
  });
  const start = process.hrtime.bigint();
  await post(`${args.control}/control/message-burst`,
    { channelId: args.channel, userId: args.user, count: args.count });
  const timeout = setTimeout(() => {
    process.stderr.write(`burst_client: ${received} of ${args.count} events\n`);
    process.exit(1);
  }, 120000);
  await all;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  clearTimeout(timeout);

  process.stdout.write(JSON.stringify({ eventsPerSecond: args.count / seconds, events: received }) + '\n');
  socket.close();
  process.exit(0);
}

main().catch((err) => {
  process.stderr.write(`burst_client failed: ${err && err.message || err}\n`);
  process.exit(1);
});
