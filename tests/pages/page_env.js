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

// The chat page of a one-to-one window in a DOM, wired and started with
// fnInit. `answer(name, args)` answers the page's calls of window.external
// (undefined: the default, classic layout and time on), each kept in
// `calls`; `texts(args)` may change the 144 common start arguments. The
// caller closes the window.
function openChatPage({ answer = () => undefined, texts = () => {} } = {}) {
  const { JSDOM } = requireJsdom();
  const html = fs.readFileSync(path.join(PAGES, 'chat/chat.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const w = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true }).window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      const v = answer(n, args);
      if (v !== undefined) return v;
      return n === 'fnIsClassicChatUI' || n === 'fnIsClassicChatTimeFormat' ? true : undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(PAGES, 'common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(PAGES, 'chat/chat.js'), 'utf8'));
  w.eval('fnWireChatPage(); fnCancelDefault(); fnStatusAndDrag();');
  const args = [];
  for (let i = 1; i <= 144; i++) args.push('t' + i);
  texts(args);
  args.push('100002', '', 'Bob', '', '有空', '0', '0', '', 'a', 'b', 'c');
  w.fnInit(...args);
  return { w, doc: w.document, calls };
}

module.exports = { ROOT, PAGES, LIBS, requireJsdom, loadVectors, makeContext, loadScripts, bytesToHex, hexToBytes,
  openChatPage };
