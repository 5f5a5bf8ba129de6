'use strict';
// Reference figures for bench/socket_bench: acknowledged round trips of "test.echo"
// with the JavaScript client against the development service, one at a time and in
// batches of --inflight calls, with permessage-deflate offered unless --deflate 0.
// Back to back, each call waits for the client's write timer (Node runs one no sooner
// than 1 ms): the --paused calls are timed one by one, each after a pause of --pause ms,
// so that they measure the round trip.
// Prints one JSON line:
//   {"sequentialPerSecond": n, "inflightPerSecond": m,
//    "pausedMedianMicros": a, "pausedP90Micros": b}
const { connect } = require('./connect');

function parseArgs(argv) {
  const args = {
    url: '',
    token: '',
    sequential: 2000,
    batches: 100,
    inflight: 100,
    warmup: 200,
    deflate: 1,
    paused: 500,
    pause: 3,
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    args[key] = key === 'url' || key === 'token' ? argv[i + 1] : Number(argv[i + 1]);
  }
  return args;
}

function call(socket, n) {
  return new Promise((resolve) => socket.emit('test.echo', { text: 'hello', n }, resolve));
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const socket = await connect(args.url, args.token, args.deflate);

  for (let i = 0; i < args.warmup; i++) await call(socket, i);

  let start = process.hrtime.bigint();
  for (let i = 0; i < args.sequential; i++) await call(socket, i);
  const sequentialSeconds = Number(process.hrtime.bigint() - start) / 1e9;

  start = process.hrtime.bigint();
  for (let b = 0; b < args.batches; b++) {
    const batch = [];
    for (let i = 0; i < args.inflight; i++) batch.push(call(socket, i));
    await Promise.all(batch);
  }
  const inflightSeconds = Number(process.hrtime.bigint() - start) / 1e9;

  const paused = [];
  for (let i = 0; i < args.paused; i++) {
    await sleep(args.pause);
    start = process.hrtime.bigint();
    await call(socket, i);
    paused.push(Number(process.hrtime.bigint() - start) / 1e3);
  }
  paused.sort((a, b) => a - b);

  process.stdout.write(JSON.stringify({
    sequentialPerSecond: args.sequential / sequentialSeconds,
    inflightPerSecond: (args.batches * args.inflight) / inflightSeconds,
    pausedMedianMicros: percentile(paused, 0.5),
    pausedP90Micros: percentile(paused, 0.9),
  }) + '\n');
  socket.close();
  process.exit(0);
}

main().catch((err) => {
  process.stderr.write(`ref_client failed: ${err && err.message || err}\n`);
  process.exit(1);
});
