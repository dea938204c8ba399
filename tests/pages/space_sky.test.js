// The space window's star sky in a DOM: the list is handed in whole, so an
// empty list is an empty sky and never a wait that does not end.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();
const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

// `answer(name, args)` answers the page's calls of window.external.
function openSpace(answer = () => undefined) {
  const text = fs.readFileSync(path.join(ROOT, 'pages/space/space.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const w = new JSDOM(text, { runScripts: 'outside-only', pretendToBeVisual: true }).window;
  Object.defineProperty(w, 'external', { value: new Proxy({}, { get: (t, n) => (...args) => answer(n, args) }) });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/json.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/space/space.js'), 'utf8'));
  const args = ['/album', '正在获取...'];
  for (let i = 2; i < 62; i++) args.push('label' + i);
  w.fnInit(...args);
  opened.push(w);
  return w;
}

test('the star sky shows each star of the list, and nothing for an empty list', () => {
  const cases = [
    { list: [], stars: [] },
    { list: [{ user_id: '100002', reg_nickname: '红红' }, { user_id: '100003' }], stars: ['红红', '100003'] },
  ];
  for (const c of cases) {
    const w = openSpace();
    w.fnShowSpace('0', JSON.stringify(c.list), '0', '1024', '768');
    const sky = w.document.getElementById('sky');
    assert.deepStrictEqual(Array.from(sky.querySelectorAll('.sky_user .star_nick'), (e) => e.textContent), c.stars);
    assert.strictEqual(sky.textContent, c.stars.join(''));
  }
});

// Me as the program knows me: id 100001, my nickname now, my star period.
function asMe(starValid, more = () => undefined) {
  return (n, args) => {
    if (n === 'fnIsSelf') return args[0] === '100001';
    if (n === 'fnIsSelfStarValid') return starValid;
    if (n === 'fnGetSelfNickname') return '新名字';
    return more(n, args);
  };
}

// The page's own bindings are made once jQuery's ready has run.
const ready = (w) => new Promise((resolve) => w.$(resolve));

test('my own star shines only while my star period runs, under my name of now', async () => {
  const list = JSON.stringify([{ user_id: '100002', reg_nickname: '红红' }, { user_id: '100001', reg_nickname: '旧名字' }]);
  for (const c of [{ valid: false, stars: ['红红'], self: 0 }, { valid: true, stars: ['红红', '新名字'], self: 1 }]) {
    const w = openSpace(asMe(c.valid));
    await ready(w);
    w.fnShowSpace('0', list, '0', '1024', '768');
    const sky = w.document.getElementById('sky');
    assert.deepStrictEqual(Array.from(sky.querySelectorAll('.sky_user .star_nick'), (e) => e.textContent), c.stars);
    assert.strictEqual(sky.querySelectorAll('.sky_self').length, c.self);
    if (!c.valid) continue;
    // My box names me as I am now, and offers neither a chat nor an add.
    w.$('.sky_self').click();
    assert.strictEqual(w.$('#pb_nickname').text(), '新名字');
    assert.strictEqual(w.$('#pb_note').text(), 'label56');
    assert.strictEqual(w.$('#pb_chat').css('display'), 'none');
  }
});

test('every star twinkles through the star pictures 1530 to 1540, out of step with the others', () => {
  const w = openSpace();
  const ticks = [];
  w.setInterval = (fn, ms) => { ticks.push([fn, ms]); return ticks.length; };
  w.clearInterval = () => {};
  const list = JSON.stringify([{ user_id: '100002' }, { user_id: '100003' }, { user_id: '100004' }]);
  w.fnShowSpace('0', list, '0', '1024', '768');
  const srcs = () => Array.from(w.document.querySelectorAll('.sky_user img.star'), (e) => e.getAttribute('src'));
  assert.deepStrictEqual(srcs(), ['palvo://app/png/1530', 'palvo://app/png/1534', 'palvo://app/png/1538']);
  assert.strictEqual(ticks.length, 1);
  assert.strictEqual(ticks[0][1], 150);
  for (let i = 0; i < 3; i++) ticks[0][0]();
  assert.deepStrictEqual(srcs(), ['palvo://app/png/1533', 'palvo://app/png/1537', 'palvo://app/png/1530']);
  // The pictures are the program's resources.
  const resources = fs.readFileSync(path.join(ROOT, 'pages/CMakeLists.txt'), 'utf8');
  for (let n = 1530; n <= 1540; n++) assert.match(resources, new RegExp('"png/' + n + '=img/stars/' + n + '\\.png"'));
});

test('a gift\'s sender is named as the contact list names it, a stranger by the profile once it came', async () => {
  const gifts = JSON.stringify([{ id: '1', contact_id: '12345678901', gifts: '[2]', ts_received: '1700000000' },
                                { id: '2', contact_id: '20240001', gifts: '[4]', ts_received: '1700000100' }]);
  const w = openSpace((n, args) => {
    if (n === 'fnGetContactNickname') return args[0] === '12345678901' ? 'Bob' : args[0];
    if (n === 'fnGetUserProfile') return args[0] === '20240001' ? JSON.stringify({ user_id: '20240001', reg_nickname: 'Carol' }) : '';
    return undefined;
  });
  await ready(w);
  w.fnShowSpace('1', gifts, '0', '1024', '768');
  assert.strictEqual(w.$('#gift_sender').text(), 'Bob');
  w.$('#gift_next').click();
  assert.strictEqual(w.$('#gift_sender').text(), 'Carol');
});
