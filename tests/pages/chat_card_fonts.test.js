// The chat page's peer profile card (opened from the portrait, refreshed when
// the profile arrives, closed by the new-message mark) and its font
// controls (bold, size, both colours) in a DOM.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openChatPage } = require('./page_env');

const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

// Profile-card texts 9 to 13, 43, 47 to 51 at their start-call positions.
const CARD = { 93: '账号:', 94: '性别:', 95: '年龄:', 96: '区域:', 97: '城市:', 127: '点击复制', 131: '备注', 132: '访问主页',
  133: '关闭', 134: '对方没有公开资料', 135: '国家:' };

function openPage(state) {
  const answers = {
    fnGetUserProfile: () => state.profile,
    fnGetPrivacyOpenScope: () => state.scope,
    fnGetContactMemo: () => state.memo,
    fnGetCurrentYear: () => 2026,
    fnTranslateCity: () => '普陀',
    fnFontSizeLarger: () => (state.size = Math.min(7, state.size + 1)),
    fnFontSizeSmaller: () => (state.size = Math.max(0, state.size - 1)),
  };
  const page = openChatPage({
    answer: (n) => (answers[n] ? answers[n]() : undefined),
    texts: (args) => {
      for (const i in CARD) args[i - 1] = CARD[i];
      args[82] = '正在获取...';
      args[141] = '1'; args[142] = '3'; args[143] = '5';  // bold, my colour, the peer's colour
    },
  });
  opened.push(page.w);
  return page;
}

const named = (calls, n) => calls.filter((c) => c[0] === n);
const shown = (doc, id) => doc.getElementById(id).style.display !== 'none';

test('the profile card waits for the profile, shows it when it comes and closes', () => {
  const state = { profile: '', scope: 0, memo: '<老同学>' };
  const { w, doc, calls } = openPage(state);
  doc.getElementById('peer_portrait').click();
  assert.ok(shown(doc, 'profile_card'));
  assert.strictEqual(doc.querySelector('#profile_card .card_wait').textContent, '正在获取...');
  assert.strictEqual(doc.getElementById('card_nickname').textContent, 'Bob');
  assert.deepStrictEqual(named(calls, 'fnGetUserProfile'), [['fnGetUserProfile', '100002']]);

  state.profile = JSON.stringify({ user_id: 100002, reg_nickname: '<b>鲍勃</b>', palvo_status_info: '出差中',
    reg_gender: 2, reg_birth_year: 1990, reg_area: 2, reg_city: 4 });
  w.fnUpdateProfileShowwing();
  assert.strictEqual(doc.getElementById('card_nickname').textContent, '<b>鲍勃</b>');
  assert.strictEqual(doc.querySelector('#profile_card .card_status').textContent, '出差中');
  const rows = [...doc.querySelectorAll('#profile_card .card_row')].map((r) => r.textContent);
  assert.deepStrictEqual(rows, ['性别:男', '年龄:36岁', '区域:上海', '城市:普陀', '备注<老同学>']);
  doc.getElementById('card_homepage').click();
  assert.deepStrictEqual(named(calls, 'fnVisitContactHomepage'), [['fnVisitContactHomepage', '100002']]);
  doc.getElementById('card_copy').click();
  assert.deepStrictEqual(named(calls, 'fnRemoteTextCopy'), [['fnRemoteTextCopy', '100002']]);

  // A message while the card covers the conversation: the mark shows, a click closes the card.
  w.fnBreakCoverPromptNewMsg();
  assert.ok(shown(doc, 'newmsg_notifier'));
  doc.getElementById('newmsg_notifier').click();
  assert.ok(!shown(doc, 'profile_card'));
  // Closed, a new profile does not open it again.
  w.fnUpdateProfileShowwing();
  assert.ok(!shown(doc, 'profile_card'));

  // A peer who shows the profile to nobody: the card says so.
  state.scope = 2;
  doc.getElementById('peer_portrait').click();
  assert.strictEqual(doc.querySelector('#profile_card .card_closed').textContent, '对方没有公开资料');
  assert.strictEqual(doc.querySelectorAll('#profile_card .card_row').length, 1);
  doc.getElementById('card_close').click();
  assert.ok(!shown(doc, 'profile_card'));
});

test('the font controls change the options and show them in the input box and the messages', () => {
  const state = { size: 6 };
  const { w, doc, calls } = openPage(state);
  const cls = (el) => el.getAttribute('class') || '';
  const box = doc.getElementById('local_textbox');
  assert.match(cls(box), /fontbold_1/);
  assert.match(cls(box), /fontcolor_3/);
  w.fnAppendChatMessage('<ul class="msg_layout_normal msg_row" b_peersaid="1"><li class="allow_copy fontcolor_5 fontsize_2 fontbold_1 msg_box" b_peersaid="1">hi</li></ul>', 'hi', '1', '1715767200', '0', '0', '0');

  doc.getElementById('a_fontbold').click();
  assert.deepStrictEqual(named(calls, 'fnFontBold'), [['fnFontBold', 0]]);
  assert.match(cls(box), /fontbold_0/);
  for (let i = 0; i < 3; i++) doc.getElementById('a_fontlarger').click();
  assert.deepStrictEqual(named(calls, 'fnFontSizeLarger').length, 3);
  assert.match(cls(box), /fontsize_7\b/);
  doc.getElementById('a_fontsmaller').click();
  assert.match(cls(box), /fontsize_6\b/);
  assert.doesNotMatch(cls(box), /fontsize_7/);

  // My colour, then the peer's: the peer's message takes the peer's colour, the box mine.
  doc.getElementById('a_fontcolor').click();
  assert.ok(shown(doc, 'font_colors'));
  doc.querySelector('#font_colors .font_color[color="6"]').click();
  assert.deepStrictEqual(named(calls, 'fnFontColor'), [['fnFontColor', 6]]);
  doc.getElementById('a_fontcolor').click();
  doc.querySelector('#font_colors .font_colors_tabs a[side="1"]').click();
  doc.querySelector('#font_colors .font_color[color="8"]').click();
  assert.deepStrictEqual(named(calls, 'fnFontColorPeer'), [['fnFontColorPeer', 8]]);
  assert.match(cls(box), /fontcolor_6/);
  const peer = doc.querySelector('#remote_textbox li.msg_box');
  assert.match(cls(peer), /fontcolor_8/);
  assert.match(cls(peer), /fontsize_6/);
  assert.match(cls(peer), /allow_copy/);
});
