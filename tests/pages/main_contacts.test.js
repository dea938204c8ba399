// The main page's contact views in a DOM: search result rows from hostile
// service texts, the conditions handed back to the program, and group
// reports that wait for each other instead of being dropped.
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

const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

function openPage() {
  const html = fs.readFileSync(path.join(ROOT, 'pages/main/main.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      if (n === 'fnIsContact') return args[0] === '100003';
      if (n === 'fnGetPortraitFile') return '';
      if (n === 'fnTranslateCity') return args[0] == 2 && args[1] == 4 ? '普陀' : '';
      return undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  for (const lib of ['utf8.js', 'base64.js', 'xxtea.js']) w.eval(fs.readFileSync(path.join(ROOT, 'pages/common', lib), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/main/login.js'), 'utf8').replace(/\$\(function \(\) \{[\s\S]*\}\);\s*$/, ''));
  w.eval('fnBindPage();');
  const texts = JSON.parse(fs.readFileSync(path.join(__dirname, 'fninit_texts.json'), 'utf8'));
  const args = ['0', '', 'http://127.0.0.1:1/palvoquery', '127.0.0.1'];
  for (let i = 5; i <= 279; i++) args.push(texts[String(i)]);
  w.fnInit(...args);
  w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456'; g_session.prefix = 'p';" +
         "g_session.digest = '0123456789abcdef0123456789abcdef'; g_session.number = 1;" +
         "$('body').attr('url_groupschanged', 'http://127.0.0.1:1/palvogroupschanged');");
  // The web service: requests are kept and answered by the test.
  const posts = [];
  w.$.ajax = (o) => { posts.push(o); };
  opened.push(w);
  return { w, doc: w.document, calls, posts };
}

const DIALOG = '<div id="dlg_search" class="inline_dlg"><div id="sc_conditions"><div id="sc_base">' +
  '<select id="sc_item_gender"><option value="0">不限</option><option value="2" selected="selected">男</option></select>' +
  '<select id="sc_item_agemin"><option value="0">不限</option><option value="30" selected="selected">30</option></select>' +
  '<select id="sc_item_area"><option value="2" selected="selected">上海</option></select></div>' +
  '<div id="cond_others" class="option_unsel"></div><input id="number"></div>' +
  '<div id="sr_result" style="display:none;"><div id="sr_slideInner"></div></div>' +
  '<div id="inline_dlg_page_num"></div><div id="sr_leftpage_panel"></div><div id="sr_rightpage_panel"></div></div>';

test('result rows show the service texts as text and hand the conditions back', () => {
  const { w, doc } = openPage();
  w.fnDlgSearchContactInit(DIALOG);
  w.eval('fnSearchSubmit();');
  const serial = w.eval('g_search.serial');
  const rows = [
    { user_id: '100002', reg_nickname: '<img src=x onerror=alert(1)>', reg_area: 2, reg_city: 4 },
    { user_id: '100003', reg_nickname: 'Carol', reg_area: 0, reg_city: 0 },
    { user_id: '123456', reg_nickname: '我', reg_area: 0, reg_city: 0 },
  ];
  const cond = JSON.parse(w.fnAppendSearchResult(JSON.stringify({ rows, serial_id: String(serial) })));
  assert.strictEqual(cond.gender, 2);
  assert.strictEqual(cond.agemin, 30);
  assert.strictEqual(cond.area, 2);
  assert.strictEqual(Object.keys(cond).length, 28);  // every condition but the portrait
  const items = [...doc.querySelectorAll('.sr_item')];
  assert.strictEqual(items.length, 3);
  assert.strictEqual(doc.querySelectorAll('.sr_item img[src="x"]').length, 0);
  assert.strictEqual(items[0].querySelector('.sr_nick').textContent, '<img src=x onerror=alert(1)>');
  assert.match(items[0].querySelector('.sr_line').textContent, /上海 普陀/);
  // A contact is marked as added, oneself gets no button, a stranger one.
  assert.deepStrictEqual(items.map((i) => [!!i.querySelector('.sr_add'), !!i.querySelector('.sr_added')]),
    [[true, false], [false, true], [false, false]]);

  // A page of an older search changes nothing.
  w.fnAppendSearchResult(JSON.stringify({ rows: [rows[1]], serial_id: String(serial - 1) }));
  assert.strictEqual(doc.querySelectorAll('.sr_item').length, 3);
});

test('an empty result and a broken reply each say so', () => {
  const { w, doc } = openPage();
  w.fnDlgSearchContactInit(DIALOG);
  w.eval('fnSearchSubmit();');
  w.fnAppendSearchResult(JSON.stringify({ rows: [], serial_id: String(w.eval('g_search.serial')) }));
  assert.strictEqual(doc.getElementById('global_err').textContent, '没有找到符合条件的用户');
  w.fnAppendSearchResult('not json');
  assert.strictEqual(doc.getElementById('global_err').textContent, '暂时不能搜索，请稍后再试');
});

test('group reports go one after another, none dropped', () => {
  const { w, posts } = openPage();
  w.fnUpdateGroupsChangedToServer('', '1', '{"a":[1,0,0]}', '0');
  w.fnUpdateGroupsChangedToServer('555', '1', '{"a":[1,0,0]}', '3');
  w.fnUpdateGroupsChangedToServer('', '1', '', '1');
  assert.strictEqual(posts.length, 1);
  assert.strictEqual(posts[0].data.type, '0');
  posts[0].success('OK');
  assert.strictEqual(posts.length, 2);
  assert.deepStrictEqual([posts[1].data.contact_ids, posts[1].data.type], ['555', '3']);
  posts[1].error();  // a network failure does not stop the rest
  assert.strictEqual(posts.length, 3);
  assert.strictEqual(posts[2].data.type, '1');
});

test('contact flags show on the item and reach the service; the memo is kept once accepted', () => {
  const { w, doc, calls, posts } = openPage();
  for (const op of ['updatehidetopeer', 'updateshowtopeer', 'updatescreentopeer', 'updatecareonline', 'updatememo']) {
    w.eval(`$('body').attr('url_${op}', 'http://127.0.0.1:1/palvo${op}');`);
  }
  w.fnShowContacts(JSON.stringify([{ m_n64ContactID: 77, m_strNickname: 'Ann', online_status_class: 'online_status_online',
    m_bShowToPeer: 1 }]), '0', '好友');
  const marks = () => [...doc.querySelectorAll('.contact_item[contact_id="77"] .mark')].map((m) => m.className).join(' ');
  const last = () => posts[posts.length - 1];
  // [call, args, marks after, operation, flag posted]
  const cases = [
    ['fnUpdateContactHideToPeerFlag', ['1', '77'], 'mark mark_hide', 'updatehidetopeer', 1],
    ['fnUpdateContactScreenToPeerFlag', ['1', '77'], 'mark mark_hide mark mark_screen', 'updatescreentopeer', 1],
    ['fnUpdateContactShowToPeerFlag', ['1', '77'], 'mark mark_show mark mark_screen', 'updateshowtopeer', 1],
    ['fnUpdateContactShowToPeerFlag', ['0', '77'], 'mark mark_screen', 'updateshowtopeer', 0],
    ['fnUpdateContactScreenToPeerFlag', ['0', '77'], '', 'updatescreentopeer', 0],
  ];
  for (const [fn, args, after, op, flag] of cases) {
    w[fn](...args);
    assert.strictEqual(marks(), after, fn + args);
    assert.ok(last().url.endsWith(op), fn);
    assert.deepStrictEqual([last().data.contact_id, last().data.flag], ['77', flag]);
  }
  // Care-online: a second call while the first is on its way is dropped.
  const before = posts.length;
  w.fnUpdateCareOnlineToServer('77', '1');
  w.fnUpdateCareOnlineToServer('77', '0');
  assert.strictEqual(posts.length, before + 1);
  assert.strictEqual(last().data.flag, 1);

  // The memo: unchanged text sends nothing; a refused one is not kept.
  w.fnMemoEdit('77', 'Ann', '', '旧');
  doc.getElementById('memo_ok').click();
  assert.strictEqual(posts.length, before + 1);
  w.fnMemoEdit('77', 'Ann', '', '旧');
  doc.getElementById('memo_text').value = '<b>新</b>';
  doc.getElementById('memo_ok').click();
  assert.deepStrictEqual([last().url.endsWith('updatememo'), last().data.memo], [true, '<b>新</b>']);
  last().success('E');
  assert.ok(!calls.some((c) => c[0] === 'fnUpdateContactMemo'));
  w.fnMemoEdit('77', '<i>Ann</i>', '', '');
  assert.strictEqual(doc.querySelector('#dlg_memo .memo_nick').textContent, '<i>Ann</i>');
  doc.getElementById('memo_text').value = '新';
  doc.getElementById('memo_ok').click();
  last().success('OK');
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnUpdateContactMemo'), [['fnUpdateContactMemo', '新', '77']]);
});

test('recent contacts show latest first with their last chat time; nothing recent is an empty list', () => {
  const { w, doc } = openPage();
  w.fnShowRecentContacts(JSON.stringify([
    { m_n64ContactID: 1, m_strNickname: '<b>A</b>', m_strPortraitFile: '', last_chattime: '上次时间 2026-01-02 10:00' },
    { m_n64ContactID: 2, m_strNickname: 'B', m_strPortraitFile: '', m_bScreenToPeer: 1, last_chattime: '上次时间 2026-03-04 11:30' }]));
  const items = [...doc.querySelectorAll('#desktop_list .contact_item')];
  assert.deepStrictEqual(items.map((i) => i.getAttribute('contact_id')), ['2', '1']);
  assert.strictEqual(items[1].querySelector('.contact_nick').textContent, '<b>A</b>');
  assert.strictEqual(items[0].querySelector('.contact_status').textContent, '上次时间 2026-03-04 11:30');
  assert.strictEqual(items[0].querySelectorAll('.mark_screen').length, 1);
  assert.strictEqual(doc.getElementById('desktop_title').textContent, '最近联系');
  assert.strictEqual(doc.getElementById('desktop_count').textContent, '0/2');
  w.fnShowRecentContacts('');
  assert.strictEqual(doc.querySelectorAll('#desktop_list .contact_item').length, 0);
});
