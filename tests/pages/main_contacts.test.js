// The main page's contact views in a DOM: search result rows from hostile
// service texts, the conditions handed back to the program, group reports
// and messages for the web service that wait for each other instead of being
// dropped, group settings, and fresh portrait copies.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage } = require('./main_page_env');

function openPage() {
  const { w, doc, calls } = openMainPage({
    answer: (n, args) => {
      if (n === 'fnIsContact') return args[0] === '100003';
      if (n === 'fnGetPortraitFile') return '';
      if (n === 'fnTranslateCity') return args[0] == 2 && args[1] == 4 ? '普陀' : '';
      return undefined;
    },
    libs: ['utf8.js', 'base64.js', 'xxtea.js'],
  });
  w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456'; g_session.prefix = 'p';" +
         "g_session.digest = '0123456789abcdef0123456789abcdef'; g_session.number = 1;" +
         "$('body').attr('url_groupschanged', 'http://127.0.0.1:1/palvogroupschanged');");
  // The web service: requests are kept and answered by the test.
  const posts = [];
  w.$.ajax = (o) => { posts.push(o); };
  return { w, doc, calls, posts };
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

test('a result row rested on asks for its card with the row as the profile', async () => {
  const { w, doc, calls } = openPage();
  w.fnDlgSearchContactInit(DIALOG);
  w.eval('fnSearchSubmit();');
  const rows = [
    { user_id: '100002', reg_nickname: 'Dave', reg_area: 2, reg_city: 4, palvo_status_info: '在路上' },
    { user_id: '100004', reg_nickname: 'Eve', reg_area: 0, reg_city: 0 },
  ];
  w.fnAppendSearchResult(JSON.stringify({ rows, serial_id: String(w.eval('g_search.serial')) }));
  const $row = w.$(doc.querySelectorAll('.sr_item')[1]);
  $row.trigger('mouseenter');
  await new Promise((r) => setTimeout(r, 600));
  const card = calls.filter((c) => c[0] === 'fnPrepareInfoShow');
  assert.strictEqual(card.length, 1);
  // A user's card (not a crowd's), opened for this row, with the row's own data.
  assert.deepStrictEqual([card[0][6], card[0][7], card[0][8]], ['100004', 0, 1]);
  assert.deepStrictEqual(JSON.parse(card[0][1]), rows[1]);
  assert.strictEqual(w.fnIsInfoDlgCanShow(), 1);
  $row.trigger('mouseleave');
  assert.strictEqual(w.fnIsInfoDlgCanShow(), 0);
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

test('group settings open with the flags as they are and hand back the choice', () => {
  const { w, doc, calls } = openPage();
  w.fnConfigGroup('3', '<b>同学</b>', '1', '0');
  assert.strictEqual(doc.querySelector('#dlg_group_config .inline_dlg_title').textContent, '组设置 - <b>同学</b>');
  assert.deepStrictEqual([doc.getElementById('group_hideto').checked, doc.getElementById('group_screento').checked], [true, false]);
  doc.getElementById('group_hideto').checked = false;
  doc.getElementById('group_screento').checked = true;
  doc.getElementById('group_config_ok').click();
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnConfigGroupSubmit'), [['fnConfigGroupSubmit', 0, 1, 3]]);
  assert.strictEqual(doc.getElementById('dlg_group_config'), null);
  w.fnConfigGroup('3', 'x', '0', '0');
  doc.getElementById('group_config_cancel').click();
  assert.strictEqual(calls.filter((c) => c[0] === 'fnConfigGroupSubmit').length, 1);
});

test('mobile texts and messages for unreachable users wait for each other, none dropped', () => {
  const { w, posts } = openPage();
  w.eval("$('body').attr('url_sendmobmsg', 'http://127.0.0.1:1/palvomobsendmsg');" +
         "$('body').attr('url_sendstrangerofflinemessage', 'http://127.0.0.1:1/palvosendstrangerofflinemessage');");
  w.fnSendMobMsgToServer('8888888', '一');
  w.fnSendMobMsgToServer('8888888', '二');
  w.fnSendStrangerOfflineMessage('7000001', '0', '', '', '14', '');
  w.fnSendStrangerOfflineMessage('7000002', '55', '<读书会>', '3', '33', '让我进');
  // One of each road is on its way.
  assert.deepStrictEqual(posts.map((p) => [p.url.replace(/.*palvo/, ''), p.data.contact_id]),
                         [['mobsendmsg', '8888888'], ['sendstrangerofflinemessage', '7000001']]);
  assert.deepStrictEqual([posts[0].data.message, posts[1].data.msg_type], ['一', '14']);
  posts[0].error();  // a failure does not stop the next
  posts[1].success('OK');
  assert.strictEqual(posts.length, 4);
  assert.deepStrictEqual([posts[2].data.message, posts[3].data.crowd_id, posts[3].data.crowd_name, posts[3].data.crowd_portrait,
                          posts[3].data.msg_type, posts[3].data.message], ['二', '55', '<读书会>', '3', '33', '让我进']);
  posts[2].success('OK');
  posts[3].success('OK');
  assert.strictEqual(posts.length, 4);
});

test('mobile messages are fetched once per notice burst and handed over deciphered', () => {
  const { w, calls, posts } = openPage();
  w.eval("$('body').attr('url_getmobmsgs', 'http://127.0.0.1:1/palvomobgetmsgs');");
  const reply = (text) => w.xxtea_encryptbase64(text, '0123456789abcdef0123456789abcdef');
  w.fnGetMobMsgsFromServer();
  w.fnGetMobMsgsFromServer();  // a notice while the fetch runs
  w.fnGetMobMsgsFromServer();
  assert.strictEqual(posts.length, 1);
  posts[0].success(reply('[{"sender_id":8888888,"content":"在吗"}]'));
  // The messages the running fetch may have missed: one more fetch, not two.
  assert.strictEqual(posts.length, 2);
  posts[1].success(reply('[]'));
  assert.strictEqual(posts.length, 2);
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnMobMsgsGottenFromServer').map((c) => c[1]),
                         ['[{"sender_id":8888888,"content":"在吗"}]', '[]']);
  // A refused fetch frees the road for the next notice.
  w.fnGetMobMsgsFromServer();
  posts[2].success('E');
  w.fnGetMobMsgsFromServer();
  assert.strictEqual(posts.length, 4);
});

test('a new portrait copy shows on every image of its contact or crowd and is deleted once read', async () => {
  const { w, doc, calls } = openPage();
  w.fnShowContacts(JSON.stringify([{ m_n64ContactID: 77, m_strNickname: 'Ann', online_status_class: 'online_status_online' },
    { m_n64ContactID: 78, m_strNickname: 'Bob', online_status_class: 'online_status_online' }]), '0', '好友');
  const deleted = () => calls.filter((c) => c[0] === 'fnDelTempImgFile').map((c) => c[1]);
  w.fnUpdateContactPortraitWithTempFile('77', '/tmp/~p_1.tmp');
  w.fnUpdateCrowdPortraitWithTempFile('4242', '/tmp/~p_2.tmp');  // no such crowd shown
  const img = doc.querySelector('.contact_item[contact_id="77"] img.contact_portrait');
  const other = doc.querySelector('.contact_item[contact_id="78"] img.contact_portrait').getAttribute('src');
  assert.ok(!img.getAttribute('src').includes('~p_1'));  // a second later, not at once
  await new Promise((r) => setTimeout(r, 1200));
  assert.ok(img.getAttribute('src').includes('~p_1'), img.getAttribute('src'));
  assert.strictEqual(doc.querySelector('.contact_item[contact_id="78"] img.contact_portrait').getAttribute('src'), other);
  assert.deepStrictEqual(deleted(), ['/tmp/~p_2.tmp']);
  img.dispatchEvent(new w.Event('load'));
  assert.deepStrictEqual(deleted(), ['/tmp/~p_2.tmp', '/tmp/~p_1.tmp']);
});

test('the group members dialog lists every contact the program hands it, the members ticked', () => {
  const { w, doc, calls } = openPage();
  // As the program writes it: styled, ids as JSON numbers (one beyond a double's exact range).
  const members = '[\n\t{\n\t\t"b_ismember" : 1,\n\t\t"m_n64ContactID" : 9007199254740993,\n' +
    '\t\t"m_strNickname" : "<b>甲</b>"\n\t},\n\t{\n\t\t"b_ismember" : 0,\n\t\t"m_n64ContactID" : 100003,\n' +
    '\t\t"m_strNickname" : "Carol"\n\t}\n]';
  w.fnConfigGroupMembers('2', '同学', members);
  const rows = [...doc.querySelectorAll('#group_members li')];
  assert.deepStrictEqual(rows.map((r) => [r.querySelector('input').value, r.querySelector('input').checked,
    r.querySelector('span').textContent]), [['9007199254740993', true, '<b>甲</b>'], ['100003', false, 'Carol']]);
  // The dialog asks the program for nothing more.
  assert.strictEqual(calls.filter((c) => c[0] === 'fnGetAllContactsJSON').length, 0);
  doc.querySelector('#group_members input[value="100003"]').checked = true;
  doc.querySelector('#members_ok').click();
  assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnGroupMembersChanged').map((c) => [JSON.parse(c[1]), c[2]]),
    [[['9007199254740993', '100003'], 2]]);
  // No contact: an empty text, an empty list.
  w.fnConfigGroupMembers('2', '同学', '');
  assert.strictEqual(doc.querySelectorAll('#group_members li').length, 0);
});
