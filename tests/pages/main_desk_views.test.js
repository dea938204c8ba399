// The main page's own views in a DOM: the navigation links of each kind,
// whether the locate dialog or the recent contacts are open, editing the own
// status text, when a hover's card may show, and the add-contact dialog on a
// profile with its groups.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage, answerAtOnce, named } = require('./main_page_env');

const GROUPS = '<li class="ac_group_item" group_id="8">不加入任何组</li><li class="ac_group_item_sp"></li>' +
  '<li class="ac_group_item group_item_sel" group_id="0">同事</li><li class="ac_group_item" group_id="1">同学</li>';

function openPage(answers = {}) {
  const page = openMainPage({
    answer: (n, args) => (n in answers ? answers[n](...args) : undefined),
    libs: ['utf8.js', 'base64.js', 'xxtea.js'],
  });
  const nav = [JSON.stringify([{ name: '本地页', url: '127.0.0.1:1/a' }, ['<b>b</b>', 'http://127.0.0.1:1/b'], { name: 'no url' }]),
    '', 'not json', '', '', '', JSON.stringify([{ title: '其它页', url: ' 127.0.0.1:1/o ' }])];
  page.w.fnLoginOK('', '阿明', '旧签名', ...nav, '2026', '123456', '0', '0', '0', '', '1', '0', '', '0', '-1');
  return page;
}

test('the navigation view lists the links of the kind asked, each opening through the program', () => {
  const { w, doc, calls } = openPage();
  const items = () => [...doc.querySelectorAll('#desktop_list .nav_item')].map((e) => [e.querySelector('.nav_name').textContent, e.getAttribute('url')]);
  w.fnNavURLs('0');
  assert.strictEqual(doc.getElementById('desktop_title').textContent, '常用');
  assert.deepStrictEqual(items(), [['本地页', '127.0.0.1:1/a'], ['<b>b</b>', 'http://127.0.0.1:1/b']]);
  doc.querySelectorAll('#desktop_list .nav_item')[1].click();
  assert.deepStrictEqual(named(calls, 'fnNavUrlClick'), [['fnNavUrlClick', 'http://127.0.0.1:1/b']]);
  w.fnNavURLs('6');
  assert.strictEqual(doc.getElementById('desktop_title').textContent, '其它');
  assert.deepStrictEqual(items(), [['其它页', '127.0.0.1:1/o']]);
  // A list that is no link list shows an empty view; a kind out of range changes nothing.
  w.fnNavURLs('2');
  assert.deepStrictEqual(items(), []);
  w.fnNavURLs('7');
  assert.strictEqual(doc.getElementById('desktop_title').textContent, '购物');
});

test('the locate dialog and the recent contacts count as open only while shown', () => {
  const { w } = openPage({ fnLocateContactsInputed: () => '' });
  const open = () => w.fnIsLocateRecentDlgOpen();
  assert.strictEqual(open(), false);
  w.fnShowLocateContact();
  assert.strictEqual(open(), true);
  w.document.getElementById('locate_exit').click();
  assert.strictEqual(open(), false);
  w.fnShowRecentContacts(JSON.stringify([{ m_n64ContactID: 7, m_strNickname: 'x' }]));
  assert.strictEqual(open(), true);
  w.fnShowContacts('[]', '0', '好友');
  assert.strictEqual(open(), false);
  w.fnShowRecentContacts('');
  w.fnNavURLs('0');
  assert.strictEqual(open(), false);
});

test('the locate input reaches the program sanitised, as nicknames are kept', () => {
  const { w, doc, calls } = openPage({ fnLocateContactsInputed: () => JSON.stringify([{ m_n64ContactID: '100002', m_strNickname: '小红' }]) });
  w.fnShowLocateContact();
  const input = doc.getElementById('locate_input');
  for (const [typed, asked] of [['小 红', '小红'], ['a.b-c', 'abc'], ['<x>', 'x'], ['1000', '1000']]) {
    input.value = typed;
    input.dispatchEvent(new w.Event('input', { bubbles: true }));
    assert.deepStrictEqual(named(calls, 'fnLocateContactsInputed').pop(), ['fnLocateContactsInputed', asked]);
  }
  assert.strictEqual(doc.querySelectorAll('#locate_list .sr_item').length, 1);
});

test('a double click edits the own status text; Enter keeps it sanitised, Escape drops the edit', () => {
  const { w, doc, calls } = openPage();
  const box = doc.getElementById('self_status_info');
  const edit = (text, key) => {
    box.dispatchEvent(new w.MouseEvent('dblclick', { bubbles: true }));
    const input = doc.getElementById('status_info_edit');
    assert.ok(input);
    input.value = text;
    w.$(input).trigger(w.$.Event('keydown', { which: key }));
  };
  assert.strictEqual(box.textContent, '旧签名');
  edit(' 今天 <很忙>! ', 13);
  assert.strictEqual(box.textContent, '今天很忙');
  assert.deepStrictEqual(named(calls, 'fnUpdateStatusInfoLocal'), [['fnUpdateStatusInfoLocal', '今天很忙']]);
  edit('不要', 27);
  assert.strictEqual(box.textContent, '今天很忙');
  // Unchanged text is not handed over again.
  edit('今天很忙', 13);
  assert.strictEqual(named(calls, 'fnUpdateStatusInfoLocal').length, 1);
});

test('a card may show only while its hover lasts over a usable list', async () => {
  const { w, calls } = openPage();
  w.fnShowContacts(JSON.stringify([{ m_n64ContactID: 8888888, m_strNickname: '小红' }]), '0', '好友');
  const item = () => w.$('#desktop_list .contact_item[contact_id="8888888"]');
  const may = () => w.fnIsInfoDlgCanShow();
  // Each case: what happens after the card was asked for, and the answer then.
  const cases = [
    ['nothing', () => {}, 1],
    ['the pointer left the item', () => item().trigger('mouseleave'), 0],
    ['the screen was locked', () => w.fnLock(), 0],
    ['a confirmation came up', () => w.fnPromptGlobalCfmDlg('删除?', '2', 'x'), 0],
  ];
  for (const [what, after, answer] of cases) {
    w.eval('g_bLocked = false;');
    item().trigger('mouseenter');
    await new Promise((r) => setTimeout(r, 500));
    after();
    assert.strictEqual(may(), answer, what);
  }
  assert.strictEqual(named(calls, 'fnPrepareInfoShow').length, cases.length);
  // Leaving the item keeps the card (the pointer may be going to it); the lock and the
  // confirmation take it away.
  assert.strictEqual(named(calls, 'fnHideInfoDlg').length, 2);
  // No hover asked for one: none may show.
  w.eval('g_bLocked = false;');
  assert.strictEqual(may(), 0);
});

test('the add-contact dialog on a profile offers the groups and adds into the one chosen', () => {
  const { w, doc, calls } = openPage({
    fnAddContactGetGroupsHTML: () => GROUPS,
    fnIsContact: () => false,
    fnGetPortraitFile: () => '',
  });
  w.$('body').attr('url_addcontacts', 'http://127.0.0.1:1/palvoaddcontacts');
  const sent = answerAtOnce(w, { palvoaddcontacts: 'reply' });
  w.fnDecipher = (r) => r;
  w.fnAddContactShowProfile(JSON.stringify({ user_id: 20240001, reg_nickname: '<i>新</i>', privacy_addascontact_type: 0 }));
  assert.ok(doc.getElementById('dlg_addcontact'));
  assert.strictEqual(doc.querySelector('#dlg_addcontact .memo_nick').textContent, '<i>新</i>');
  assert.strictEqual(doc.querySelector('#ac_groups .group_item_sel').getAttribute('group_id'), '0');
  doc.querySelector('#ac_groups .ac_group_item[group_id="1"]').click();
  assert.deepStrictEqual([...doc.querySelectorAll('#ac_groups .group_item_sel')].map((e) => e.getAttribute('group_id')), ['1']);
  doc.getElementById('ac_ok').click();
  assert.strictEqual(doc.getElementById('dlg_addcontact'), null);
  assert.strictEqual(sent.length, 1);
  assert.ok(sent[0][0].indexOf('palvoaddcontacts') >= 0);
  assert.strictEqual(sent[0][1].group_id, '1');
  assert.deepStrictEqual(named(calls, 'fnAddContactsSucceed'), [['fnAddContactsSucceed', 'reply', 1]]);

  // A user who asks first gets the application instead; one who refuses, the refusal.
  w.fnAddContactShowProfile(JSON.stringify({ user_id: 20240002, privacy_addascontact_type: 1, palvo_ip: '10.0.0.2' }));
  doc.getElementById('ac_ok').click();
  assert.strictEqual(named(calls, 'fnAddContactApply')[0][1], '20240002');
  w.fnAddContactShowProfile(JSON.stringify({ user_id: 20240003, privacy_addascontact_type: 2 }));
  doc.getElementById('ac_ok').click();
  assert.strictEqual(doc.getElementById('global_err').textContent, '对方不想被添加');
  assert.strictEqual(sent.length, 1);
  // Something that is no profile opens nothing.
  w.fnAddContactShowProfile('not json');
  assert.strictEqual(doc.getElementById('dlg_addcontact'), null);
});
