'use strict';
// Scripted answers for the HTTP paths: tests queue them through the control interface;
// each applies to the next `times` requests (1 unless told) that it matches.
const { sendJSON, sendRaw } = require('./router');

class Scripts {
  constructor() { this.list = []; }
  add(script) { this.list.push({ times: 1, ...script }); }
  clear() { this.list = []; }
  take(matches = () => true) {
    const index = this.list.findIndex(matches);
    if (index < 0) return null;
    const script = this.list[index];
    if (--script.times <= 0) this.list.splice(index, 1);
    return script;
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms || 0));

// Answers as the script says: {status, json} sends JSON, {status, text} sends text, and
// a script with neither sends an empty body.
function sendScripted(res, script, defaultStatus = 200) {
  const status = script.status || defaultStatus;
  if (script.json !== undefined) return sendJSON(res, status, script.json);
  if (script.text !== undefined) return sendRaw(res, status, script.text);
  res.writeHead(status, { 'Content-Length': 0 });
  return res.end();
}

module.exports = { Scripts, delay, sendScripted };
