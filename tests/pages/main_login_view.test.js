// The main page's login view in a DOM: what it asks the program about the
// typed id, the clipboard's id offered for pasting, and the traces of
// service calls that failed.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage, answerAtOnce, named } = require('./main_page_env');

const USERS = JSON.stringify([
  { user_id: 123456, status: 2, portraitfile: '/p/123456.jpg', md5edpassword: '0123456789abcdef0123456789abcdef' },
  { user_id: 8888888, status: 0, portraitfile: '', md5edpassword: '' }]);

function openLogin(remembered) {
  const page = openMainPage({ answer: (n, args) => (n === 'fnIsValidUser' ? remembered.indexOf(args[0]) >= 0 : undefined),
                              libs: ['utf8.js', 'md5.js'] });
  page.w.fnInitUsers(USERS);
  return page;
}

function typeId(w, id) { w.$('#login_user_id').val(id).trigger('input'); }

test('a typed id is taken for a remembered account only when the program still remembers it', () => {
  const cases = [
    // [remembered by the program, typed, password box, remember box]
    [['123456', '8888888'], '123456', '0123456789abcdef0123456789abcdef', true],
    // The page's list older than the program's: the program's answer decides.
    [['8888888'], '123456', '', false],
  ];
  for (const [remembered, id, pwd, remember] of cases) {
    const { w, calls } = openLogin(remembered);
    typeId(w, '8888888');
    typeId(w, id);
    assert.strictEqual(w.$('#login_pwd').val(), pwd, remembered.join());
    assert.strictEqual(w.$('#login_remember').prop('checked'), remember, remembered.join());
    assert.deepStrictEqual(named(calls, 'fnIsValidUser').map((c) => c[1]), ['8888888', id]);
  }
});

test('a remembered account logged in without "remember" has its remembered login forgotten', () => {
  const cases = [
    [['8888888'], '8888888', 1],   // remembered, no token in the list: the program's own is cleared
    [[], '7777777', 0],             // not remembered: nothing to forget
  ];
  for (const [remembered, id, cleared] of cases) {
    const { w, calls } = openLogin(remembered);
    typeId(w, id);
    w.$('#login_pwd').val('typed').trigger('input');
    w.$('#login_remember').prop('checked', false);
    w.fnLoginClick();
    assert.deepStrictEqual(named(calls, 'fnClearUserRememberedPwd').map((c) => c[1]), cleared ? [id] : [], id);
  }
});

test('the clipboard\'s id, once pasted from the offer, is used up: the clipboard is emptied and the offer goes', () => {
  const { w, calls } = openLogin(['123456']);
  typeId(w, '');
  w.fnValidUserIDCanPaste('123456');
  assert.notStrictEqual(w.$('#login_paste').css('display'), 'none');
  w.document.getElementById('login_paste').click();
  assert.strictEqual(w.$('#login_user_id').val(), '123456');
  assert.strictEqual(w.$('#login_pwd').val(), '0123456789abcdef0123456789abcdef');
  assert.strictEqual(named(calls, 'fnEmptyClipboard').length, 1);
  assert.strictEqual(w.$('#login_paste').css('display'), 'none');
});

test('a service call that failed leaves a trace for the program: which call and what came back', () => {
  const { w, calls } = openMainPage({ alert: () => {} });
  w.eval("g_session.logged_in = true; g_session.user_id = '123456';");
  answerAtOnce(w, { palvoqueryaccount: 'AUTH', palvoupdatememo: null });
  w.$('body').attr('url_queryaccount', 'http://s/palvoqueryaccount').attr('url_updatememo', 'http://s/palvoupdatememo');
  w.fnServiceCall('', 'url_queryaccount', {});
  w.fnServiceCall('', 'url_updatememo', {});
  assert.deepStrictEqual(named(calls, 'fnDebugLog').map((c) => c[1]),
                         ['url_queryaccount answered "AUTH"', 'url_updatememo not reached']);
});
