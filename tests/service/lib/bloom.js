'use strict';
// The membership filter behind "hashFlag", bit for bit as the library tests it:
// seeded FNV-1a over sign-extended UTF-8 bytes, a final mix, double hashing, and
// bit p stored as bit p % 8 of byte p / 8.

function hash(bytes, seed) {
  let a = (seed ^ 0x811c9dc5) >>> 0;
  for (const byte of bytes) {
    const s = (byte << 24) >> 24;  // sign-extend the byte to 32 bits
    a = Math.imul((a ^ s) >>> 0, 16777619) >>> 0;
  }
  a = (a + (a << 13)) >>> 0;
  a = (a ^ (a >>> 7)) >>> 0;
  a = (a + (a << 3)) >>> 0;
  a = (a ^ (a >>> 17)) >>> 0;
  a = (a + (a << 5)) >>> 0;
  return a;
}

function locations(value, m, k) {
  const bytes = Buffer.from(value, 'utf8');
  const h1 = hash(bytes, 0) | 0;
  const h2 = hash(bytes, 1576284489) | 0;
  const out = [];
  let x = h1 % m;  // JavaScript's % truncates and keeps the dividend's sign
  for (let i = 0; i < k; i++) {
    out.push(x >= 0 ? x : x + m);
    x = ((x + h2) | 0) % m;
  }
  return out;
}

// A "hashFlag" object for the given ids.
function hashFlag(ids, m = 256, k = 4) {
  const buckets = Buffer.alloc(Math.ceil(m / 8));
  for (const id of ids) {
    for (const p of locations(id, m, k)) buckets[p >> 3] |= 1 << (p % 8);
  }
  return { bits: m, hashes: k, hash: buckets.toString('base64') };
}

module.exports = { hash, locations, hashFlag };
