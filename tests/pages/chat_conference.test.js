// The chat page in conference mode as the program drives it: attender boxes
// (names from other users inserted as text), their states, the creator's
// invitation and delete control, the words line and the end.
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

const TEXTS = ['设置会议主题', '召集的视频会议', '个成员, 无法召开会议', '个成员, 超过会议允许最大人数, 需要手工选择',
  '个成员', '删除', '准备邀请', '邀请中', ' (已结束)', '会议已结束', '对方退出', '召集的语音会议', '简短文字交流',
  '通话中', '连接中'];

function openConference(audio, creator, answers = {}) {
  const html = fs.readFileSync(path.join(ROOT, 'pages/chat/chat.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      if (n in answers) return answers[n](...args);
      if (n === 'fnIsClassicChatUI' || n === 'fnIsClassicChatTimeFormat') return true;
      if (n === 'fnGetAllContactsJSON')
        return JSON.stringify([{ m_n64ContactID: 100002, m_strNickname: '<b>Bob</b>', m_strPortraitFile: '' }]);
      return undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.alert = (m) => calls.push(['alert', m]);
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/chat/chat.js'), 'utf8'));
  const args = [];
  for (let i = 1; i <= 144; i++) args.push('t' + i);
  args.push(audio ? '1' : '0', ...TEXTS, '<i>阿明</i>', creator ? '1' : '0');
  w.fnInitConference(...args);
  opened.push(w);
  return { w, $: w.$, calls };
}

const state = ($, id) => {
  const b = $('#conf_attenders .conf_attender[attender_id="' + id + '"]');
  return b.length ? b.attr('class').replace('conf_attender ', '') + '/' + b.find('.conf_tip').text() : 'none';
};

test('the creator invites, sees attenders come, go and refuse, and ends', async () => {
  const { w, $, calls } = openConference(true, true);
  assert.ok(!calls.some((c) => c[0] === 'alert'), 'argument count');
  assert.strictEqual($('#peer_name').text(), '"<i>阿明</i>"召集的语音会议');
  $('#conf_invite').click();
  $('#conf_contacts li').first().click();
  assert.deepStrictEqual(calls.find((c) => c[0] === 'fnConferenceInviteAttender'), ['fnConferenceInviteAttender', '100002']);
  assert.strictEqual($('#conf_attenders .conf_nick').html(), '&lt;b&gt;Bob&lt;/b&gt;');
  assert.strictEqual(state($, 100002), 'conf_inviting/邀请中');
  w.fnConferenceInviteContact('100003', 'Carol', '');
  // The count is of members: the creator and whoever came, not the invitees
  // still asked nor those who refused.
  assert.strictEqual($('#conf_count').text(), '1个成员');
  const steps = [
    [() => w.fnConferenceAudioAttenderPowerOn('100002'), 100002, 'conf_present/通话中', 2],
    [() => w.fnAudioConferenceChangeReceiverStatus('100002', '0'), 100002, 'conf_connecting/连接中', 2],
    [() => w.fnAudioConferenceChangeReceiverStatus('100003', '1'), 100003, 'conf_inviting/邀请中', 2],
    [() => w.fnConferenceInvitingRejected('100003'), 100003, 'conf_rejected/对方退出', 2],
    [() => w.fnConferenceAttenderDeleted('100002'), 100002, 'none', 1],
  ];
  for (const [act, id, want, count] of steps) {
    act();
    assert.strictEqual(state($, id), want);
    assert.strictEqual($('#conf_count').text(), count + '个成员', want);
  }
  w.fnConferenceFinish();
  assert.strictEqual($('#peer_name').text(), '"<i>阿明</i>"召集的语音会议 (已结束)');
  assert.strictEqual($('#conf_attenders .conf_attender').length, 0);
  assert.ok($('body').hasClass('conf_finished'));
});

test('an invitee adds present and connecting boxes; words go at most 16 characters long', () => {
  const { w, $, calls } = openConference(true, false);
  assert.ok($('#conf_invite').css('display') === 'none');
  w.fnConferenceAudioAttenderConnecting('100001', '<img src=x onerror=alert(1)>', '');
  w.fnConferenceAudioAttenderPowerOn('100003', 'Carol', '');
  assert.strictEqual(state($, 100001), 'conf_connecting/连接中');
  assert.strictEqual(state($, 100003), 'conf_present/通话中');
  assert.strictEqual($('#conf_attenders img[onerror]').length, 0);
  w.fnConferenceAudioAttenderPowerOn('100001');
  assert.strictEqual(state($, 100001), 'conf_present/通话中');
  assert.strictEqual(JSON.parse(w.fnGetConferenceAllPeoples()).join(','), '100001,100003');
  $('#conf_words').val('一二三四五六七八九十百千万亿兆京国');
  $('#conf_words_send').click();
  $('#conf_words').val('   ');
  $('#conf_words_send').click();
  const sent = calls.filter((c) => c[0] === 'fnConferenceSendWords');
  assert.deepStrictEqual(sent, [['fnConferenceSendWords', '一二三四五六七八九十百千万亿兆京']]);
});

test('the window activation leaves the words field with the focus and its caret', async () => {
  // The program activates the page as the window starts and shows, and the
  // page comes back to it a moment later: keys typed meanwhile stay in the
  // field the user clicked into.
  const { w, $ } = openConference(true, false);
  w.DEFAULT_FOCUS_AGAIN_MS = 0;
  const field = $('#conf_words')[0];
  field.focus();
  w.fnSetDefaultFocus();
  await new Promise((r) => setTimeout(r, 20));
  const sel = w.getSelection();
  assert.strictEqual(w.document.activeElement, field);
  assert.ok(!sel.rangeCount || !$('#local_textbox')[0].contains(sel.getRangeAt(0).startContainer),
    'the caret went into the hidden conversation box');
});

test('a video conference keeps four boxes and the delete control comes a second later', async () => {
  const { w, $ } = openConference(false, true);
  for (const id of ['100002', '100003', '100004', '100005', '100006']) w.fnConferenceInviteContact(id, id, '');
  assert.strictEqual($('#conf_attenders .conf_attender').length, 4);
  assert.strictEqual(w.fnFindVideoConferenceAttenderScrPosByID('100004'), 2);
  assert.strictEqual($('#conf_count').text(), '1个成员');
  // The delete control is asked for an attender whose tile shows: it counts.
  w.fnConferenceCreateDelPanel('100004', '2');
  assert.strictEqual(state($, 100004), 'conf_present/通话中');
  assert.strictEqual($('#conf_count').text(), '2个成员');
  assert.strictEqual($('.conf_del').length, 0);
  await new Promise((r) => setTimeout(r, 1100));
  assert.strictEqual($('.conf_del').length, 1);
  w.fnConferenceDestroyScreen('2');
  assert.strictEqual($('.conf_del').length, 0);
});

test('the creator of an audio conference removes a present attender from its box', () => {
  const cases = [
    // creator, how the attender shows, controls expected on its box
    [true, (w) => w.fnConferenceAudioAttenderPowerOn('100002'), 1],
    [true, (w) => w.fnConferenceAudioAttenderPowerOn('100002', 'Bob', ''), 1],
    [true, (w) => w.fnConferenceAudioAttenderConnecting('100002', 'Bob', ''), 0],
    [false, (w) => w.fnConferenceAudioAttenderPowerOn('100002', 'Bob', ''), 0],
  ];
  for (const [creator, show, want] of cases) {
    const { w, $, calls } = openConference(true, creator);
    if (creator) w.fnConferenceInviteContact('100002', 'Bob', '');
    w.fnConferenceInviteContact('100003', 'Carol', '');
    w.fnConferenceAudioAttenderPowerOn('100003');
    show(w);
    show(w);
    const box = $('#conf_attenders .conf_attender[attender_id="100002"]');
    assert.strictEqual(box.find('.conf_del').length, want, String(show));
    if (!want) continue;
    // Audio tiles all sit at position 0: destroying one keeps the others' controls.
    w.fnConferenceDestroyScreen('0');
    assert.strictEqual(box.find('.conf_del').length, 1);
    box.find('.conf_del').click();
    assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnConferenceCreatorDelAttender'),
      [['fnConferenceCreatorDelAttender', '100002']]);
    w.fnConferenceFinish();
    w.fnConferenceAudioAttenderPowerOn('100002', 'Bob', '');
    assert.strictEqual($('.conf_del').length, 0, 'no control once the conference ended');
  }
});

test('the creator invites a whole group that fits, and chooses from one that does not', () => {
  const member = (id, nick) => ({ m_n64ContactID: id, m_strNickname: nick, m_strPortraitFile: '' });
  const groups = { 0: [member(201, '甲'), member(202, '乙')], 1: [1, 2, 3, 4, 5].map((i) => member(300 + i, 'v' + i)) };
  const { $, calls } = openConference(false, true, {
    fnGetGroupsJSON: () => JSON.stringify([{ id: 0, name: '<b>同事</b>', members_cnt: 2 }, { id: 1, name: '大组', members_cnt: 5 },
      { id: 2, name: '空组', members_cnt: 0 }]),
    fnGetGroupMembersJSON: (id) => (groups[id] ? JSON.stringify(groups[id]) : ''),
  });
  const invited = () => calls.filter((c) => c[0] === 'fnConferenceInviteAttender').map((c) => c[1]);
  $('#conf_invite').click();
  // Every contact first, then the groups with members (their names as
  // text): no contact stands under a group it is not in.
  assert.deepStrictEqual([...$('#conf_contacts li').map((i, e) => $(e).attr('class') + ':' + $(e).text()).get()],
    ['conf_contact:<b>Bob</b>', 'conf_group:<b>同事</b> (2)', 'conf_group:大组 (5)']);
  $('#conf_contacts li.conf_group[group_id="0"]').click();
  assert.deepStrictEqual(invited(), ['201', '202']);
  assert.strictEqual($('#conf_contacts').css('display'), 'none');
  // Five more do not fit beside two in a video conference (four boxes): the members to choose from.
  $('#conf_invite').click();
  $('#conf_contacts li.conf_group[group_id="1"]').click();
  assert.deepStrictEqual([...$('#conf_contacts li.conf_contact').map((i, e) => $(e).attr('contact_id')).get()],
    ['301', '302', '303', '304', '305']);
  $('#conf_contacts li.conf_contact[contact_id="303"]').click();
  assert.deepStrictEqual(invited(), ['201', '202', '303']);
  // The way back lists groups and contacts again.
  $('#conf_invite').click();
  $('#conf_contacts li.conf_group[group_id="1"]').click();
  $('#conf_contacts li.conf_back').click();
  assert.strictEqual($('#conf_contacts li.conf_group').length, 2);
});
