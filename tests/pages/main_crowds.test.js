// The main page's crowd lists and crowd calls in a DOM: names shown as text,
// paging, the program told of a fetched, refused or dismissed crowd.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage, answerAtOnce, named } = require('./main_page_env');

// The logged-in page with an external object that records calls and a
// service whose replies the test gives per operation.
function openPage(replies) {
  const { w, doc, calls } = openMainPage({ answer: (n) => n === 'fnIsCrowdAdmin', scripts: ['crowds.js'], alert: () => {} });
  w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456';");
  const sent = answerAtOnce(w, replies);
  w.fnDecipher = (s) => 'plain:' + s;
  w.$('body').attr('url_getcrowddata', 'http://s/palvogetcrowddata').attr('url_crowddismiss', 'http://s/palvocrowddismiss')
    .attr('url_createcrowd', 'http://s/palvocreatecrowd');
  return { w, doc, calls, sent };
}


test('crowd lists show names as text and page through', () => {
  const { w, doc } = openPage({});
  const crowds = [];
  for (let i = 0; i < 8; i++) crowds.push({ crowd_id: 900000 + i, crowd_name: i ? '群' + i : '<img src=x onerror="window.pwned=1">', portrait_file: String(i % 6) });
  w.fnShowCrowds('我创建的群', '0', JSON.stringify(crowds));
  const items = [...doc.querySelectorAll('#desktop_list .crowd_item')];
  assert.strictEqual(items.length, 6);
  assert.strictEqual(items[0].getAttribute('crowd_id'), '900000');
  assert.strictEqual(items[0].querySelector('.crowd_name').textContent, '<img src=x onerror="window.pwned=1">');
  assert.strictEqual(doc.querySelectorAll('#desktop_list img:not(.crowd_portrait)').length, 0);
  assert.strictEqual(items[2].querySelector('img').getAttribute('src'), 'palvo://app/jpeg/657');
  assert.strictEqual(doc.querySelector('#desktop_title').textContent, '我创建的群');
  w.fnDesktopTurn(1);
  assert.deepStrictEqual([...doc.querySelectorAll('#desktop_list .crowd_item')].map((e) => e.getAttribute('crowd_id')), ['900006', '900007']);
  w.fnShowCrowds('我加入的群', '0', '');
  assert.strictEqual(doc.querySelectorAll('#desktop_list .crowd_item').length, 0);
  assert.strictEqual(w.pwned, undefined);
});

test('crowd data: fetched, dismissed and failed fetches all answer the program', () => {
  const table = [
    [{ getcrowddata: 'x' }, [['fnCrowdDataFetched', 'plain:x', '900001']]],
    [{ getcrowddata: 'D' }, [['fnMarkCrowdDismissed', '900001'], ['fnCrowdDataFetched', '', '900001']]],
    [{ getcrowddata: 'E' }, [['fnCrowdDataFetched', '', '900001']]],
    [{ getcrowddata: null }, [['fnCrowdDataFetched', '', '900001']]],
  ];
  for (const [replies, want] of table) {
    const { w, calls } = openPage(replies);
    w.fnGetCrowdDataFromServer('900001');
    assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnCrowdDataFetched' || c[0] === 'fnMarkCrowdDismissed'), want,
      JSON.stringify(replies));
  }
});

test('a member deletion answers the program without the data, also when the owner\'s removal failed', () => {
  // [service reply, member id, data received flag, what the program hears]
  const table = [
    ['r', '5', '0', [['fnCrowdDataFetched', 'plain:r', '900001']]],
    ['r', '5', '1', []],
    ['E', '5', '0', [['fnCrowdDataFetched', '', '900001']]],
    [null, '5', '0', [['fnCrowdDataFetched', '', '900001']]],
    [null, '5', '1', []],
    ['r', '123456', '0', [['fnCrowdDataFetched', 'plain:r', '900001']]],
    [null, '123456', '0', []],
  ];
  for (const [reply, member, flag, want] of table) {
    const { w, calls, sent } = openPage({ crowddelmember: reply });
    w.$('body').attr('url_crowddelmember', 'http://s/palvocrowddelmember');
    const owner = member === '123456' ? '9' : '123456';  // else the user quits
    assert.strictEqual(w.fnCrowdDelMemberSubmitToServer('900001', owner, member, flag), true);
    assert.deepStrictEqual(sent.map((s) => [s[1].crowd_id, s[1].admin_id, s[1].member_id, s[1].b_datafetched]),
      [['900001', owner, member, flag]]);
    assert.deepStrictEqual(named(calls, 'fnCrowdDataFetched'), want, JSON.stringify([reply, member, flag]));
  }
});

test('creating and dismissing go through the service first', () => {
  const { w, calls, sent } = openPage({ createcrowd: '900009', crowddismiss: 'r' });
  assert.strictEqual(w.fnCreateCrowdSubmit('  ', '1', '1', '', '2'), false);
  w.fnCreateCrowdSubmit(' 新群 ', '1', '2', 'readme', '3');
  assert.deepStrictEqual(named(calls, 'fnCrowdCreated')[0], ['fnCrowdCreated', 'plain:900009', '新群', 1, 2, 'readme', 3, '', '0']);
  assert.strictEqual(sent[0][1].name, '新群');
  w.fnCrowdDismissSubmitToServer('900009', '1');
  assert.deepStrictEqual(named(calls, 'fnCrowdDataFetched'), [['fnCrowdDataFetched', 'plain:r', '900009']]);
});

test('joining follows the crowd\'s mode: at once, or an application through the owner\'s comm data', () => {
  const { w, calls, sent } = openPage({ crowdaddmember: 'c', getusercommdata: 'comm' });
  w.$('body').attr('url_crowdaddmember', 'http://s/palvocrowdaddmember').attr('url_getusercommdata', 'http://s/palvogetusercommdata');
  w.g_crowds.search_rows = [
    { crowd_id: '900001', user_id: '9', name: '开放', portrait_file: '1', fs_domain: 'fs', privacy_attend_type: 0 },
    { crowd_id: '900002', user_id: '9', name: '审核<b>', portrait_file: '2', fs_domain: 'fs', privacy_attend_type: 2 },
  ];
  assert.strictEqual(w.fnAttendCrowdFromSearch('900003', 'hi'), false);
  w.fnAttendCrowdFromSearch('900001', 'hi');
  assert.deepStrictEqual(sent.map((s) => [s[0], s[1].crowd_id, s[1].target_id]), [['http://s/palvocrowdaddmember', '900001', '123456']]);
  assert.strictEqual(named(calls, 'fnAttendCrowdApply').length, 0);
  w.fnAttendCrowdFromSearch('900002', '请<i>进</i>');
  assert.deepStrictEqual(named(calls, 'fnAttendCrowdApply'), [['fnAttendCrowdApply', '900002', '审核<b>', '2', 'fs', '9', '请<i>进</i>']]);
  assert.strictEqual(sent.length, 1);
  // The program asks for the owner's comm data; the page hands them back with the application.
  w.fnGetCrowdAdminCommData('900002', '审核<b>', '2', 'fs', '9', '请<i>进</i>');
  assert.strictEqual(sent[1][1].target_userid, '9');
  assert.deepStrictEqual(named(calls, 'fnAttendCrowdSendMsg'), [['fnAttendCrowdSendMsg', 'plain:comm', '请<i>进</i>', 'fs', '2', '审核<b>', '900002']]);
});

test('the owner answers an application in its dialog: accept adds the member, refuse only drops it', () => {
  for (const accept of [true, false]) {
    const { w, doc, calls, sent } = openPage({ crowdaddmember: 'applicant-comm', getuserprofile: null });
    w.$('body').attr('url_crowdaddmember', 'http://s/palvocrowdaddmember').attr('url_getuserprofile', 'http://s/palvogetuserprofile');
    w.fnNewMsgNotifier('', '900002', '审核群', '8888888', '<b>小红</b>', '', '33', '<img src=x onerror="window.pwned=1">', '0');
    w.$('#msg_notifiers .msg_notifier[msg_type=33]').click();
    const dlg = doc.querySelector('#dlg_crowd_apply');
    assert.ok(dlg);
    assert.strictEqual(dlg.querySelector('.crowd_apply_nick').textContent, '<b>小红</b>');
    assert.strictEqual(dlg.querySelector('.crowd_apply_crowd').textContent, '审核群 (900002)');
    assert.strictEqual(dlg.querySelectorAll('img, b').length, 0);
    assert.strictEqual(sent[0][1].target_userid, '8888888');
    w.$(accept ? '#crowd_apply_accept' : '#crowd_apply_refuse').click();
    assert.strictEqual(doc.querySelector('#dlg_crowd_apply'), null);
    assert.strictEqual(doc.querySelectorAll('#msg_notifiers .msg_notifier').length, 0);
    const adds = sent.filter((s) => s[0].indexOf('crowdaddmember') >= 0).map((s) => [s[1].crowd_id, s[1].target_id]);
    assert.deepStrictEqual(adds, accept ? [['900002', '8888888']] : []);
    assert.deepStrictEqual(named(calls, 'fnNotifyApplierCrowdAttended'),
      accept ? [['fnNotifyApplierCrowdAttended', 'plain:applicant-comm', '900002']] : []);
    assert.strictEqual(w.pwned, undefined);
  }
});

test('messages no link reached go to the service one after the other, none dropped', () => {
  const { w } = openPage({});
  w.$('body').attr('url_sendstrangerofflinemessage', 'http://s/palvosendstrangerofflinemessage');
  const pending = [];
  w.fnPost = (url, data, ok, fail) => pending.push({ data, ok, fail });
  w.fnSendStrangerOfflineMessage('9', '900002', '', '', '33', '请让我加入');
  w.fnSendStrangerOfflineMessage('8', '0', '', '', '13', 'hi');
  w.fnSendStrangerOfflineMessage('7', '900003', '群', '4', '34', '');
  assert.strictEqual(pending.length, 1);
  assert.deepStrictEqual(Object.assign({}, pending[0].data, { key: undefined, user_id: undefined }),
    { contact_id: '9', crowd_id: '900002', crowd_name: '', crowd_portrait: '', msg_type: '33', message: '请让我加入', key: undefined, user_id: undefined });
  pending[0].ok('OK');
  assert.strictEqual(pending.length, 2);
  pending[1].fail();  // a failed one does not hold up the rest
  assert.strictEqual(pending.length, 3);
  assert.strictEqual(pending[2].data.crowd_name, '群');
  pending[2].ok('OK');
  assert.strictEqual(pending.length, 3);
});

// ---- the crowd dialogs ----

function openDialogPage(replies, answers) {
  const { w, doc, calls } = openMainPage({ answer: (n) => answers[n], scripts: ['crowds.js'], alert: () => {} });
  w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456';");
  const sent = answerAtOnce(w, replies);
  w.fnDecipher = (s) => 'plain:' + s;
  for (const op of ['createcrowd', 'searchcrowd', 'crowdaddmember', 'getusercommdata', 'crowdsetupconfirm'])
    w.$('body').attr('url_' + op, 'http://s/palvo' + op);
  return { w, doc, calls, sent };
}

const CATEGORIES = '<option value="0" >不限</option><option value="3" selected>同学</option>';

test('the create dialog sends a built-in icon or the chosen picture with the crowd', () => {
  for (const own of [false, true]) {
    const { w, doc, calls, sent } = openDialogPage({ createcrowd: '900009' },
      { fnCrowdTranslateSubclassHTML: '', fnCreatePortraitBrowseImg: '/tmp/~c.jpg' });
    w.fnCreateCrowd(CATEGORIES);
    assert.strictEqual(doc.querySelector('#dlg_create_crowd .inline_dlg_title').textContent, '创建新群');
    assert.strictEqual(doc.querySelectorAll('#create_crowd_icons .crowd_icon').length, 6);
    w.$('#create_crowd_ok').click();  // no name: nothing goes
    assert.strictEqual(sent.length, 0);
    w.$('#create_crowd_name').val(' 同学<b>会</b> ');
    w.$('#create_crowd_readme').val('毕业十年');
    w.$('#create_crowd_icons .crowd_icon[icon=4]').click();
    if (own) w.$('#create_crowd_browse').click();
    w.$('#create_crowd_ok').click();
    assert.deepStrictEqual([sent[0][1].name, sent[0][1].category, sent[0][1].sysicon_index], ['同学<b>会</b>', 3, own ? 99 : 4]);
    assert.deepStrictEqual(named(calls, 'fnCrowdCreated')[0].slice(2),
      ['同学<b>会</b>', 3, 0, '毕业十年', own ? 99 : 4, own ? '/tmp/~c.jpg' : '', '0']);
    assert.strictEqual(doc.querySelector('#dlg_create_crowd'), null);
  }
});

test('the row of a found crowd names its category and its subclass', () => {
  const { w, doc, calls } = openDialogPage({ searchcrowd: 'r' },
    { fnCrowdTranslateSubclassHTML: '', fnTranslateCrowdCategory: '交友', fnTranslateCrowdSubclass: '同城' });
  w.fnDlgSearchCrowdInit(CATEGORIES);
  w.$('#scr_by_number').click();
  w.$('#scr_number').val('9000');
  w.$('#scr_action').click();
  w.fnAppendCrowdSearchResult(JSON.stringify({ rows: [{ crowd_id: '900001', user_id: '9', name: '同城群', portrait_file: '1',
    category: 3, subclass: 2, members_cnt: 3 }], serial_id: '1' }));
  const line = doc.querySelectorAll('#scr_list .sr_item .sr_line')[1].textContent;
  assert.match(line.replace(/\u00a0/g, ' '), /类别:交友\s+子类:同城/);
  assert.deepStrictEqual(named(calls, 'fnTranslateCrowdSubclass')[0], ['fnTranslateCrowdSubclass', 3, 2]);
});

test('a found crowd is joined the way it takes members', () => {
  const rows = [
    { crowd_id: '900001', user_id: '9', name: '开放<img src=x onerror="window.pwned=1">', portrait_file: '1', privacy_attend_type: 0, members_cnt: 3 },
    { crowd_id: '900002', user_id: '9', name: '问答', portrait_file: '2', privacy_attend_type: 1,
      privacy_beforeattend_question: '几点<b>集合</b>？', privacy_beforeattend_answer: '八点' },
    { crowd_id: '900003', user_id: '9', name: '审核', portrait_file: '3', fs_domain: 'fs', privacy_attend_type: 2 },
    { crowd_id: '900004', user_id: '9', name: '拒绝', portrait_file: '4', privacy_attend_type: 3 },
    { crowd_id: '900005', user_id: '9', name: '问答2', portrait_file: '5', privacy_attend_type: 1,
      privacy_beforeattend_question: '暗号？', privacy_beforeattend_answer: '' },
  ];
  // (crowd, answer typed or null, join calls sent as [crowd_id, answer], applications, error shown)
  const table = [
    ['900001', null, [['900001', undefined]], 0, ''],
    ['900002', '九点', [], 0, '答案不正确'],
    ['900002', '八点', [['900002', '八点']], 0, ''],
    ['900005', '芝麻开门', [['900005', '芝麻开门']], 0, ''],
    ['900003', '请让我进', [], 1, ''],
    ['900004', null, [], 0, ''],
  ];
  for (const [id, typed, joins, applies, err] of table) {
    const { w, doc, calls, sent } = openDialogPage({ searchcrowd: 'r', crowdaddmember: 'c' }, { fnCrowdTranslateSubclassHTML: '' });
    w.fnDlgSearchCrowdInit(CATEGORIES);
    w.$('#scr_by_number').click();
    w.$('#scr_number').val('9000');
    w.$('#scr_action').click();
    assert.deepStrictEqual([sent[0][1].crowd_id, sent[0][1].category], ['9000', 0]);
    assert.deepStrictEqual(named(calls, 'fnAppendSearchResultPreparing')[0], ['fnAppendSearchResultPreparing', 1, 'plain:r']);
    w.fnAppendCrowdSearchResult(JSON.stringify({ rows, serial_id: '1' }));
    assert.strictEqual(doc.querySelectorAll('#scr_list .sr_item').length, 5);
    assert.ok(doc.querySelector('#scr_list .sr_nick').textContent.startsWith('开放<img'));
    w.$('#scr_list .sr_item[crowd_id=' + id + '] .scr_join').click();
    if (typed !== null) {
      assert.ok(doc.querySelector('#dlg_crowd_ask'), id);
      if (id === '900002') assert.strictEqual(doc.querySelector('.crowd_ask_lead').textContent, '问题:几点<b>集合</b>？');
      w.$('#crowd_ask_input').val(typed);
      w.$('#crowd_ask_ok').click();
      assert.strictEqual(w.$('#crowd_ask_err').text(), err);
    }
    const sentJoins = sent.filter((s) => s[0].indexOf('crowdaddmember') >= 0).map((s) => [s[1].crowd_id, s[1].answer]);
    assert.deepStrictEqual(sentJoins, joins, id + ' ' + typed);
    assert.strictEqual(named(calls, 'fnCrowdAttended').length, joins.length);
    assert.deepStrictEqual(named(calls, 'fnAttendCrowdApply').map((c) => c[6]), applies ? [typed] : []);
    if (id === '900004') assert.strictEqual(w.$('#global_err').text(), '该群不接受新成员');
    assert.strictEqual(w.pwned, undefined);
  }
});

test('crowd settings: the question only with its mode, the notice flagged only when it changed', () => {
  // (mode chosen, question, answer, notice, what goes to the service or null)
  const table = [
    ['0', 'q', 'a', '老公告', { attend_type: 0, question: '', answer: '', notice: '老公告', b_noticechanged: 0 }],
    ['1', '口令？', '', '老公告', null],
    ['1', '口令？', '天王盖地虎', '新公告', { attend_type: 1, question: '口令？', answer: '天王盖地虎', notice: '新公告', b_noticechanged: 1 }],
    ['3', '', '', '', { attend_type: 3, question: '', answer: '', notice: '', b_noticechanged: 1 }],
  ];
  for (const [mode, q, a, notice, want] of table) {
    const { w, doc, calls, sent } = openDialogPage({ crowdsetupconfirm: 'ok' }, {});
    w.fnConfigCrowd('900001', '<b>群</b>', '2', '', '', '老公告');
    assert.strictEqual(doc.querySelector('#dlg_config_crowd .inline_dlg_title').textContent, '群设置 - <b>群</b>');
    assert.strictEqual(w.$('input[name=cfg_attend_type]:checked').val(), '2');
    assert.strictEqual(w.$('#cfg_qa').css('display'), 'none');
    w.$('input[name=cfg_attend_type][value=' + mode + ']').click();
    assert.strictEqual(w.$('#cfg_qa').css('display') !== 'none', mode === '1');
    w.$('#cfg_question').val(q);
    w.$('#cfg_answer').val(a);
    w.$('#cfg_notice').val(notice);
    w.$('#cfg_ok').click();
    if (!want) {
      assert.strictEqual(sent.length, 0);
      assert.ok(doc.querySelector('#dlg_config_crowd'));
      continue;
    }
    const got = sent[0][1];
    assert.deepStrictEqual({ attend_type: got.attend_type, question: got.question, answer: got.answer, notice: got.notice,
      b_noticechanged: got.b_noticechanged }, want);
    assert.strictEqual(named(calls, 'fnCrowdCfgUpdated')[0][1], '900001');
    assert.strictEqual(doc.querySelector('#dlg_config_crowd'), null);
  }
});

test('a crowd item opens only the crowd, and its menu and card are the crowd\'s', async () => {
  const { w, calls } = openPage({});
  w.fnShowCrowds('我加入的群', '0', JSON.stringify([{ crowd_id: 900001, crowd_name: '读书会', portrait_file: '1' }]));
  await new Promise((r) => setTimeout(r, 100));  // crowds.js binds once the page is ready
  const $item = w.$('#desktop_list .crowd_item');
  $item.trigger('dblclick');
  $item.trigger('contextmenu');
  $item.trigger('mouseenter');
  await new Promise((r) => setTimeout(r, 600));
  const opens = calls.filter((c) => c[0] === 'fnPrepareToChat' || c[0] === 'fnPrepareToChatCrowd');
  assert.deepStrictEqual(opens, [['fnPrepareToChatCrowd', '900001']]);
  assert.deepStrictEqual(named(calls, 'fnRightClickPopupMenu'), [['fnRightClickPopupMenu', 0, '900001']]);
  const card = named(calls, 'fnPrepareInfoShow');
  assert.strictEqual(card.length, 1);
  assert.deepStrictEqual([card[0][6], card[0][8]], ['900001', 0]);
  $item.trigger('mouseleave');
});

test('a crowd search result shows its card from the result\'s own data', async () => {
  const { w, calls } = openPage({});
  w.eval("g_crowds.search_rows = [{crowd_id: 900009, name: '<b>远方</b>', category: 3, subclass: 1, readme: '简介', members_cnt: 7}];");
  w.$('body').append('<ul id="scr_list"><li class="sr_item" crowd_id="900009"></li></ul>');
  w.fnShowCrowdSRInfo(w.$('#scr_list .sr_item')[0]);
  const card = named(calls, 'fnPrepareInfoShowCrowdSR');
  assert.strictEqual(card.length, 1);
  assert.deepStrictEqual(card[0].slice(5), ['900009', '<b>远方</b>', 3, 1, '简介', 7, 0]);
});

test('a found crowd shows its category and, where it has one, its subclass', () => {
  // (category, subclass, the names the program gives, the line shown)
  const table = [
    [3, 2, '读书会', '科幻奇幻', '类别:读书会   子类:科幻奇幻   成员:4'],
    [1, 0, '车行天下', '', '类别:车行天下   成员:4'],
  ];
  for (const [category, subclass, catName, subName, line] of table) {
    const { w, doc, calls } = openDialogPage({ searchcrowd: 'r' },
      { fnCrowdTranslateSubclassHTML: '', fnTranslateCrowdCategory: catName, fnTranslateCrowdSubclass: subName });
    w.fnDlgSearchCrowdInit(CATEGORIES);
    w.$('#scr_by_number').click();
    w.$('#scr_number').val('9000');
    w.$('#scr_action').click();
    w.fnAppendCrowdSearchResult(JSON.stringify({ serial_id: '1', rows: [
      { crowd_id: '900011', user_id: '9', name: '书友', portrait_file: '1', category, subclass, members_cnt: 4, readme: '' }] }));
    const shown = doc.querySelectorAll('#scr_list .sr_item .sr_line')[1].textContent.replace(/\u00a0/g, ' ');
    assert.strictEqual(shown, line, String(category));
    assert.deepStrictEqual(named(calls, 'fnTranslateCrowdSubclass').map((c) => c.slice(1)), [[category, subclass]]);
  }
});

test('each crowd operation is sent by the page function of its name, with its fields, its answer to the program', () => {
  // (the function that must send, what sets it off, the operation, the fields beside user_id and key, who hears the answer)
  const table = [
    ['fnCreateCrowdSubmitToServer', (w) => {
      w.fnCreateCrowd(CATEGORIES);
      w.$('#create_crowd_name').val('同学会');
      w.$('#create_crowd_ok').click();
    }, 'createcrowd', ['category', 'name', 'readme', 'subclass', 'sysicon_index'], 'fnCrowdCreated'],
    ['fnCrowdSetupSubmitToServer', (w) => {
      w.fnConfigCrowd('900001', '群', '0', '', '', '');
      w.$('#cfg_ok').click();
    }, 'crowdsetupconfirm', ['answer', 'attend_type', 'b_noticechanged', 'crowd_id', 'notice', 'question'], 'fnCrowdCfgUpdated'],
    ['fnGetCrowdDataFromServerInternal', (w) => w.fnGetCrowdDataFromServer('900001'),
      'getcrowddata', ['crowd_id'], 'fnCrowdDataFetched'],
    ['fnSearchCrowdSubmitToServer', (w) => {
      w.fnDlgSearchCrowdInit(CATEGORIES);
      w.$('#scr_action').click();
    }, 'searchcrowd', ['category', 'crowd_id', 'offset', 'serial_id', 'subclass', 'type'], 'fnAppendSearchResultPreparing'],
  ];
  for (const [fn, setOff, op, fields, answer] of table) {
    const { w, calls, sent } = openDialogPage({ [op]: 'r' }, { fnCrowdTranslateSubclassHTML: '', fnCrowdCreated: true });
    w.$('body').attr('url_getcrowddata', 'http://s/palvogetcrowddata');
    const inside = [];
    assert.strictEqual(typeof w[fn], 'function', fn);
    const real = w[fn];
    w[fn] = function () {
      const before = sent.length;
      const r = real.apply(this, arguments);
      inside.push(...sent.slice(before).map((s) => s[0]));
      return r;
    };
    setOff(w);
    assert.deepStrictEqual(sent.map((s) => s[0]), ['http://s/palvo' + op], fn);
    assert.deepStrictEqual(inside, ['http://s/palvo' + op], fn + ' sent it');
    assert.deepStrictEqual(Object.keys(sent[0][1]).sort(), ['key', 'user_id'].concat(fields).sort(), fn);
    assert.strictEqual(named(calls, answer).length, 1, fn + ' answers ' + answer);
  }
});

test('crowd data fetches run side by side; a crowd search runs one at a time', () => {
  const { w } = openDialogPage({}, { fnCrowdTranslateSubclassHTML: '' });
  w.$('body').attr('url_getcrowddata', 'http://s/palvogetcrowddata');
  const held = [];
  w.fnPost = (url, data) => held.push([url, data]);
  assert.strictEqual(w.fnGetCrowdDataFromServerInternal('900001'), true);
  assert.strictEqual(w.fnGetCrowdDataFromServerInternal('900002'), true);
  assert.strictEqual(w.fnSearchCrowdSubmitToServer('1', 1, 0, 0, 0, '900001'), true);
  assert.strictEqual(w.fnSearchCrowdSubmitToServer('2', 1, 0, 0, 0, '900002'), false);
  assert.deepStrictEqual(held.map((h) => [h[0], h[1].crowd_id]), [['http://s/palvogetcrowddata', '900001'],
    ['http://s/palvogetcrowddata', '900002'], ['http://s/palvosearchcrowd', '900001']]);
});
