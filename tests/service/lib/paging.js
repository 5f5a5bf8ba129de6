'use strict';
// Offset paging as the lists answer it: a page of `all` from the options' "token" (an
// opaque text that names the offset it opens; unreadable ones open the first page) or
// from the start, `options.last` rows long when that is a positive integer, else
// `limit`. Answers the page's rows and its "paging" with "next" and "previous" tokens
// where such pages exist. `kind` names the list inside its tokens.
function offsetPage(all, options = {}, limit, kind) {
  const encode = (offset) => Buffer.from(JSON.stringify({ [kind]: offset })).toString('base64');
  const decode = (token) => {
    try { return Math.max(0, JSON.parse(Buffer.from(String(token), 'base64').toString())[kind] | 0); } catch (e) { return 0; }
  };
  const offset = options.token !== undefined ? decode(options.token) : 0;
  const size = Number.isInteger(options.last) && options.last > 0 ? options.last : limit;
  const paging = {};
  if (offset + size < all.length) paging.next = encode(offset + size);
  if (offset > 0) paging.previous = encode(Math.max(0, offset - size));
  return { rows: all.slice(offset, offset + size), paging };
}

module.exports = { offsetPage };
