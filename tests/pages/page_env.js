// Loads page scripts into a node vm context the way a page's <script> tags do.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGES = path.join(ROOT, 'pages');
const LIBS = ['common/utf8.js', 'common/base64.js', 'common/xxtea.js', 'common/md5.js', 'common/json.js'];

// jsdom, from node's own path or from Debian's /usr/share/nodejs.
function requireJsdom() {
  try { return require('jsdom'); } catch (e) {
    process.env.NODE_PATH = [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(path.delimiter);
    require('node:module').Module._initPaths();
    return require('jsdom');
  }
}

function loadVectors(name) {
  return JSON.parse(fs.readFileSync(path.join(ROOT, 'tests', 'vectors', name), 'utf8'));
}

// A context with `window` = the global, an optional jQuery stand-in and external object.
function makeContext(globals) {
  const ctx = Object.assign({ console, setTimeout, clearTimeout, setInterval, clearInterval }, globals || {});
  ctx.window = ctx;
  vm.createContext(ctx);
  return ctx;
}

function loadScripts(ctx, files) {
  for (const f of files) {
    const file = path.join(PAGES, f);
    vm.runInContext(fs.readFileSync(file, 'utf8'), ctx, { filename: file });
  }
  return ctx;
}

// Byte text <-> hex.
function bytesToHex(s) {
  return Array.from(s, (c) => c.charCodeAt(0).toString(16).padStart(2, '0')).join('');
}
function hexToBytes(h) {
  let s = '';
  for (let i = 0; i < h.length; i += 2) s += String.fromCharCode(parseInt(h.substr(i, 2), 16));
  return s;
}

module.exports = { ROOT, PAGES, LIBS, requireJsdom, loadVectors, makeContext, loadScripts, bytesToHex, hexToBytes };
