// The main page's lock cover, and the digest form the program's unlock check
// must match (the login page's own MD5 of MD5).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

function requireJsdom() {
  try { return require('jsdom'); } catch (e) {
    process.env.NODE_PATH = [process.env.NODE_PATH, '/usr/share/nodejs'].filter(Boolean).join(path.delimiter);
    require('node:module').Module._initPaths();
    return require('jsdom');
  }
}
const { JSDOM } = requireJsdom();
const ROOT = path.join(__dirname, '../..');

function openPage(accept) {
  const html = fs.readFileSync(path.join(ROOT, 'pages/main/main.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      if (n === 'fnLockPwdVerify') return args[0] === accept;
      return undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/utf8.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/md5.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/main/login.js'), 'utf8').replace(/\$\(function \(\) \{[\s\S]*\}\);\s*$/, ''));
  w.eval('fnBindPage();');
  const texts = JSON.parse(fs.readFileSync(path.join(__dirname, 'fninit_texts.json'), 'utf8'));
  const args = ['0', '', 'http://127.0.0.1:1/palvoquery', '127.0.0.1'];
  for (let i = 5; i <= 279; i++) args.push(texts[String(i)]);
  w.fnInit(...args);
  return { w, doc: w.document, calls };
}

test('lock cover: shown by fnLock, a wrong password keeps it, the right one removes it', () => {
  const { w, doc, calls } = openPage('密码123');
  assert.strictEqual(w.fnIsLocked(), false);
  w.fnLock();
  w.fnLock();  // a second lock changes nothing
  assert.strictEqual(w.fnIsLocked(), true);
  assert.strictEqual(doc.getElementById('lock_pwd').getAttribute('placeholder'), '请输入密码');
  assert.match(doc.getElementById('lock_clock').textContent, /^\d\d:\d\d$/);

  w.$('#lock_pwd').val('wrong');
  w.fnUnlockSubmit();
  assert.strictEqual(w.fnIsLocked(), true);
  assert.strictEqual(w.$('#lock_pwd').val(), '');
  assert.strictEqual(doc.getElementById('lock_err').textContent, '请输入密码');

  w.fnUnlockSubmit();  // an empty box asks nothing
  // The button as the user presses it.
  w.$('#lock_pwd').val('密码123');
  doc.getElementById('lock_btn').click();
  assert.strictEqual(w.fnIsLocked(), false);
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnLockPwdVerify').map((c) => c[1]), ['wrong', '密码123']);
  w.close();
});

test('the login digest is MD5 of MD5 of the UTF-8 bytes in lower-case hex', () => {
  const { w } = openPage('');
  assert.strictEqual(w.$.md5(w.$.md5('test123')), 'e08a7c49d96c2b475656cc8fe18cee8e');
  assert.strictEqual(w.$.md5(w.$.md5('密码123')), '8e4224a9a7960c3f7327395e942bd484');
  w.close();
});
