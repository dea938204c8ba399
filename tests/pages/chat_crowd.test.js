// The chat page in crowd mode: members coming, going and renamed while the
// window is open, the notice and its unread mark, the own-nickname dialog and
// the owner's delete confirmation. Names come from other users: always text.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom, openChatPage } = require('./page_env');
const { JSDOM } = requireJsdom();

const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

function openCrowd(admin) {
  const html = fs.readFileSync(path.join(ROOT, 'pages/chat/chat.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  Object.defineProperty(w, 'external', {
    value: new Proxy({}, { get: (t, n) => (...args) => { calls.push([n, ...args]); return undefined; } }),
  });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/chat/chat.js'), 'utf8'));
  w.eval('fnWireChatPage(); fnCancelDefault(); fnStatusAndDrag();');
  const args = [];
  for (let i = 1; i <= 144; i++) args.push('t' + i);
  args.push('900001', '读书会', '', '2', admin ? '1' : '0', '1');
  w.fnInitCrowd(...args);
  w.fnShowMembers(JSON.stringify([
    { id: 100001, nickname: '我', portrait: '', online_status: 0 },
    { id: 100002, nickname: '红红', portrait: '', online_status: 2 },
  ]));
  opened.push(w);
  return { w, $: w.$, calls };
}

const hostile = '<img src=x onerror="window.__pwned=1">坏人';

test('members join, are renamed and leave in place, as text', () => {
  const { w, $ } = openCrowd(true);
  assert.strictEqual($('#crowd_members_count').text(), '(2)');
  w.fnCrowdMemberAttended('100003', hostile, '', '1');
  assert.strictEqual($('#crowd_members .crowd_member').length, 3);
  assert.strictEqual($('#crowd_members_count').text(), '(3)');
  const $bad = $('#crowd_members .crowd_member[member_id="100003"]');
  assert.strictEqual($bad.find('.member_name').text(), hostile);
  assert.ok($bad.hasClass('member_offline'));
  assert.strictEqual($('#crowd_members img[src=x]').length, 0);
  // Told twice: still one row.
  w.fnCrowdMemberAttended('100003', hostile, '', '1');
  assert.strictEqual($('#crowd_members .crowd_member').length, 3);

  $('#crowd_members .crowd_member[member_id="100003"]').click();
  w.fnCrowdUpdateMemberInnerNickname('100003', '<b>新</b>');
  assert.strictEqual($bad.find('.member_name').text(), '<b>新</b>');
  assert.strictEqual($('#whisper_target').text(), '<b>新</b>');
  w.fnCrowdMemberDeleted('100003');
  assert.strictEqual($('#crowd_members .crowd_member[member_id="100003"]').length, 0);
  assert.strictEqual($('#whisper_target').text(), '');
  assert.strictEqual($('#crowd_members_count').text(), '(2)');
  assert.strictEqual(w.fnGeCrowdSelectedMemberID(), '0');
  assert.strictEqual(String(w.__pwned), 'undefined');
});

test('the notice is shown as text and its mark follows the read flag', () => {
  const { w, $ } = openCrowd(false);
  w.fnUpdateCrowdNoticeReadNotify('0');
  assert.notStrictEqual($('#crowd_notice_unread')[0].style.display, 'none');
  w.fnShowCrowdNotice('<script>x</script>今晚八点');
  w.fnUpdateCrowdNoticeReadNotify('1');
  assert.strictEqual($('#crowd_notice_unread')[0].style.display, 'none');
  assert.strictEqual($('#crowd_notice_text').text(), '<script>x</script>今晚八点');
  assert.strictEqual($('#crowd_notice_text script').length, 0);
  w.fnShowCrowdNotice('');
  assert.strictEqual($('#crowd_notice_text').text(), '暂无群公告');
  $('#crowd_notice_close').click();
  assert.strictEqual($('#crowd_notice_box').css('display'), 'none');
  // Only the owner sees the delete button.
  assert.strictEqual($('#action_delmember').css('display'), 'none');
});

test('the own nickname is kept from the dialog for the program', () => {
  const { w, $ } = openCrowd(false);
  w.fnCrowdSetup('旧名');
  assert.strictEqual($('#dlg_confirm .dlg_text').text(), '群内昵称:');
  assert.strictEqual($('#crowd_inner_nickname').val(), '旧名');
  $('#crowd_inner_nickname').val('  新名 ');
  $('#crowd_setup_ok').click();
  assert.strictEqual($('#dlg_confirm').length, 0);
  assert.strictEqual(w.fnGeCrowdInnerNickname(), '新名');
});

test('the window\'s default focus leaves a text field the person is typing into', async () => {
  // The program gives the page its default focus when the window is
  // activated and the page repeats it a second later: neither may take the
  // keys away from the nickname field, at once or in the repeat.
  const { w, $ } = openCrowd(false);
  w.DEFAULT_FOCUS_AGAIN_MS = 0;
  const wait = () => new Promise((r) => setTimeout(r, 20));
  const field = () => $('#crowd_inner_nickname')[0];
  const cases = [
    ['dialog opened, then the window activated', () => { w.fnCrowdSetup('旧名'); w.fnSetDefaultFocus(); }],
    ['window activated, then the dialog opened before the repeat', () => { w.fnSetDefaultFocus(); w.fnCrowdSetup('旧名'); }],
  ];
  for (const [name, steps] of cases) {
    steps();
    await wait();
    assert.strictEqual(w.document.activeElement, field(), name);
    $('#dlg_confirm .dlg_cancel').click();
  }
  w.fnSetDefaultFocus();
  await wait();
  assert.strictEqual(w.document.activeElement, $('#local_textbox')[0], 'with no field in use the box takes the focus');
});

test('the delete confirmation asks about the selected member only', () => {
  const { w, $ } = openCrowd(true);
  assert.notStrictEqual($('#action_delmember').css('display'), 'none');
  w.fnPromptDelCrowdMember();
  assert.strictEqual($('#dlg_confirm').length, 0);
  assert.notStrictEqual($('#local_tip').css('display'), 'none');
  $('#crowd_members .crowd_member[member_id="100002"]').click();
  w.fnPromptDelCrowdMember();
  assert.strictEqual($('#dlg_confirm').attr('dlg_id'), 'alert_del_cfm');
  assert.strictEqual($('#dlg_confirm .dlg_text').text(), '您要删除该成员，是否确认？红红');
  assert.strictEqual($('#alert_del_cfm_ok').length, 1);
  w.fnCloseCrowdDelMemberDlg();
  assert.strictEqual($('#dlg_confirm').length, 0);
  // Another dialog is not closed by it.
  w.fnCrowdSetup('');
  w.fnCloseCrowdDelMemberDlg();
  assert.strictEqual($('#dlg_confirm').length, 1);
});

test('the whole list given again keeps the rows of the members still there', () => {
  const { w, $ } = openCrowd(true);
  const row = (id) => $('#crowd_members .crowd_member[member_id="' + id + '"]');
  const ids = () => $('#crowd_members .crowd_member').map((i, e) => $(e).attr('member_id')).get().join(',');
  const $red = row(100002);
  const img = $red.find('img.member_portrait')[0];
  // Every source set makes the picture load again, even the same one: count them.
  let loads = 0;
  const setAttr = w.Element.prototype.setAttribute;
  w.Element.prototype.setAttribute = function (n, v) {
    if (this === img && n === 'src') loads++;
    return setAttr.call(this, n, v);
  };
  test.after(() => { w.Element.prototype.setAttribute = setAttr; });
  $red.click();
  w.fnShowWhisperNotifier('100001');
  w.fnShowMembers(JSON.stringify([
    { id: 100002, nickname: '红红改', portrait: '', online_status: 1 },
    { id: 100001, nickname: '我', portrait: '', online_status: 0 },
  ]));
  assert.strictEqual(row(100002)[0], $red[0]);
  assert.strictEqual(loads, 0);
  assert.strictEqual(ids(), '100002,100001');
  assert.strictEqual($red.find('.member_name').text(), '红红改');
  assert.ok($red.hasClass('member_offline') && $red.hasClass('selected'));
  assert.strictEqual($red.find('.status_icon').attr('class'), 'status_icon status_1');
  assert.ok(row(100001).hasClass('has_whisper'));
  // A new picture, a member gone and one come.
  w.fnShowMembers(JSON.stringify([
    { id: 100002, nickname: '红红改', portrait: '/tmp/红.png', online_status: 0 },
    { id: 100003, nickname: '新人', portrait: '', online_status: 3 },
  ]));
  assert.strictEqual(loads, 1);
  assert.ok(img.src.endsWith(encodeURI('/tmp/红.png')), img.src);
  assert.strictEqual(ids(), '100002,100003');
  assert.strictEqual(row(100003).find('.status_icon').attr('class'), 'status_icon status_3');
  assert.strictEqual($('#crowd_members_count').text(), '(2)');
});

test('a crowd window offers no one-to-one buttons, a contact window keeps them', () => {
  const oneToOne = ['#launch_audio', '#launch_video', '#send_files', '#a_setup', '#a_sysmenu_setup'];
  const { $ } = openCrowd(true);
  for (const id of oneToOne) assert.strictEqual($(id)[0].style.display, 'none', id);
  for (const id of ['#a_history', '#a_sysmenu_skin', '#a_sysmenu_min', '#a_sysmenu_close'])
    assert.notStrictEqual($(id)[0].style.display, 'none', id);
  const single = openChatPage();
  opened.push(single.w);
  for (const id of oneToOne) assert.notStrictEqual(single.doc.querySelector(id).style.display, 'none', id);
});
