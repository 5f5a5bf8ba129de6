'use strict';
// "test.echo": answers with its argument; used by the socket tests and the benchmark.
function register(service) {
  service.rpc('test.echo', async (params) => params === undefined ? null : params);
}
module.exports = { register };
