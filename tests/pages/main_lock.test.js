// The main page's lock cover, and the digest form the program's unlock check
// must match (the login page's own MD5 of MD5).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage } = require('./main_page_env');

// The program's clock stands at 09:05.
const NINE_FIVE = JSON.stringify({ hour_0: '0', hour_1: '9', minute_0: '0', minute_1: '5' });

function openPage(accept) {
  const answers = { fnLockPwdVerify: (pwd) => pwd === accept, fnGetCurTime: () => NINE_FIVE };
  return openMainPage({ answer: (n, args) => (answers[n] ? answers[n](...args) : undefined), libs: ['utf8.js', 'md5.js'] });
}

test('lock cover: shown by fnLock, a wrong password keeps it, the right one removes it', () => {
  const { w, doc, calls } = openPage('密码123');
  const PageDate = w.Date;
  w.Date = class extends PageDate { constructor(...a) { super(...(a.length ? a : [2026, 0, 1, 23, 58])); } };
  assert.strictEqual(w.fnIsLocked(), false);
  w.fnLock();
  w.fnLock();  // a second lock changes nothing
  assert.strictEqual(w.fnIsLocked(), true);
  assert.strictEqual(doc.getElementById('lock_pwd').getAttribute('placeholder'), '请输入密码');
  // The cover's clock is the program's time, whatever the page's own clock says.
  assert.strictEqual(doc.getElementById('lock_clock').textContent, '09:05');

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
