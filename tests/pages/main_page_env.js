// The main page in a DOM for its script tests: main.html without its script
// tags, jQuery, the shared scripts and login.js (its ready handler left out:
// the page is bound by hand, or it would run after the test), more scripts,
// then fnInit with the program's texts. Windows close after each test.
'use strict';
const test = require('node:test');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();

const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

const read = (file) => fs.readFileSync(file, 'utf8');

// `answer(name, args)` answers the page's calls of window.external, each kept
// in `calls`; `libs` come from pages/common before login.js, `scripts` from
// pages/main after it; `alert`, when given, stands in for window.alert.
function openMainPage({ answer = () => undefined, libs = [], scripts = [], alert } = {}) {
  const html = read(path.join(ROOT, 'pages/main/main.html')).replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, { get: (t, n) => (...args) => { calls.push([n, ...args]); return answer(n, args); } });
  Object.defineProperty(w, 'external', { value: ext });
  if (alert) w.alert = alert;
  w.eval(read('/usr/share/javascript/jquery/jquery.js'));
  w.eval(read(path.join(ROOT, 'pages/common/shared.js')));
  for (const lib of libs) w.eval(read(path.join(ROOT, 'pages/common', lib)));
  w.eval(read(path.join(ROOT, 'pages/main/login.js')).replace(/\$\(function \(\) \{[\s\S]*\}\);\s*$/, ''));
  for (const s of scripts) w.eval(read(path.join(ROOT, 'pages/main', s)));
  w.eval('fnBindPage();');
  const texts = JSON.parse(read(path.join(__dirname, 'fninit_texts.json')));
  const args = ['0', '', 'http://127.0.0.1:1/palvoquery', '127.0.0.1'];
  for (let i = 5; i <= 279; i++) args.push(texts[String(i)]);
  w.fnInit(...args);
  opened.push(w);
  return { w, doc: w.document, calls };
}

// A web service that answers every call at once with the reply of the first
// key of `replies` found in its address (none or null: a network failure);
// returns the requests, as [url, data], in the order sent.
function answerAtOnce(w, replies) {
  const sent = [];
  w.fnPost = (url, data, ok, fail) => {
    sent.push([url, data]);
    const r = replies[Object.keys(replies).find((k) => url.indexOf(k) >= 0)];
    if (r === null || r === undefined) fail(); else ok(r);
  };
  w.fnNextWebKey = () => 'key';
  w.fnAjaxError = () => {};
  return sent;
}

const named = (calls, n) => calls.filter((c) => c[0] === n);

module.exports = { ROOT, openMainPage, answerAtOnce, named };
