'use strict';
// Local development service: a stand-in for the hosted chat service on loopback.
// The API port speaks the service's HTTPS paths (plain HTTP unless --tls-cert/--tls-key
// are given) and its Socket.IO 2 socket; the control port lets tests and the demo steer
// it. It prints one JSON line {"apiPort": n, "controlPort": m} when ready and exits when
// its standard input closes, so it never outlives the process that started it.
const fs = require('fs');
const http = require('http');
const https = require('https');
const path = require('path');
const { Router } = require('./lib/router');
const { Service } = require('./lib/service');

function parseArgs(argv) {
  const args = { port: 0, controlPort: 0, pingInterval: 25000, pingTimeout: 5000, deflateThreshold: 0 };
  for (let i = 0; i < argv.length; i++) {
    const next = () => argv[++i];
    switch (argv[i]) {
      case '--port': args.port = Number(next()); break;
      case '--control-port': args.controlPort = Number(next()); break;
      case '--tls-cert': args.tlsCert = next(); break;
      case '--tls-key': args.tlsKey = next(); break;
      case '--ping-interval': args.pingInterval = Number(next()); break;
      case '--ping-timeout': args.pingTimeout = Number(next()); break;
      // Frames smaller than this go uncompressed (engine.io's own default is 1024);
      // 0, the default here, compresses every frame, so that tests inflate them all.
      case '--deflate-threshold': args.deflateThreshold = Number(next()); break;
      case '--quiet': args.quiet = true; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const apiRouter = new Router();
  const controlRouter = new Router();
  const apiServer = args.tlsCert
    ? https.createServer({ cert: fs.readFileSync(args.tlsCert), key: fs.readFileSync(args.tlsKey) },
        (req, res) => apiRouter.handle(req, res))
    : http.createServer((req, res) => apiRouter.handle(req, res));
  const controlServer = http.createServer((req, res) => controlRouter.handle(req, res));

  const service = new Service({ apiServer, apiRouter, controlRouter, args });
  for (const file of fs.readdirSync(path.join(__dirname, 'lib', 'endpoints')).sort()) {
    if (file.endsWith('.js')) require(`./lib/endpoints/${file}`).register(service);
  }

  const apiPort = await service.listen(args.port);
  await new Promise((resolve) => controlServer.listen(args.controlPort, '127.0.0.1', resolve));
  process.stdout.write(JSON.stringify({ apiPort, controlPort: controlServer.address().port }) + '\n');

  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
}

main().catch((err) => {
  process.stderr.write(`service failed: ${err.stack || err}\n`);
  process.exit(1);
});
