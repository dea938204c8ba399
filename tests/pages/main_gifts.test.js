// The main page's gift, gifts-box and star dialogs in a DOM: prices and
// limits, the service calls and what the program is told, names as text.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage, answerAtOnce, named } = require('./main_page_env');

// The logged-in page with an external object that records calls and a
// service whose replies the test gives per operation.
function openPage(replies) {
  const answers = { fnGetContactNickname: (id) => (id === '8888888' ? '<b>小红</b>' : id), fnGetUserProfile: () => '' };
  const { w, doc, calls } = openMainPage({ answer: (n, args) => (answers[n] ? answers[n](...args) : undefined),
                                           scripts: ['crowds.js', 'gifts.js'], alert: () => {} });
  w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456';");
  const sent = answerAtOnce(w, replies);
  w.fnDecipher = (s) => s;
  w.$('body').attr('url_sendgifts', 'http://s/palvosendgifts').attr('url_starapply', 'http://s/palvostarapply')
    .attr('url_queryaccount', 'http://s/palvoqueryaccount');
  return { w, doc, calls, sent };
}

const text = (doc, sel) => doc.querySelector(sel).textContent;

test('send gifts: prices add up, limits hold and the program hears of the sale', () => {
  const reply = JSON.stringify({ receiver: { user_id: 8888888, palvo_ip: '10.0.0.2' }, gifts_cnt: 2, gifts: '[2,3]',
                                 contact_id: '8888888', coin_cnt: 13 });
  const { w, doc, calls, sent } = openPage({ palvosendgifts: reply });
  w.fnDlgSendGifts('20', '8888888');
  assert.strictEqual(doc.querySelectorAll('#dlg_sendgifts .gift_tile').length, 12);
  assert.strictEqual(text(doc, '#dlg_sendgifts .gift_to'), '<b>小红</b> (8888888)');
  // Nothing chosen: the dialog says so and sends nothing.
  w.$('#sendgifts_ok').click();
  assert.strictEqual(text(doc, '#sendgifts_err'), '您尚未选择礼物');
  const tile = (n) => w.$('#dlg_sendgifts .gift_tile[gift=' + n + ']');
  tile(3).click(); tile(2).click(); tile(2).click();
  tile(2).trigger('contextmenu');
  assert.strictEqual(text(doc, '#sendgifts_fee'), '7');
  // More than the coins buy.
  tile(12).click();
  w.$('#sendgifts_ok').click();
  assert.strictEqual(text(doc, '#sendgifts_err'), 'T币余额不足, 请先充值');
  tile(12).trigger('contextmenu');
  assert.strictEqual(sent.length, 0);
  w.$('#sendgifts_ok').click();
  assert.deepStrictEqual(sent.map((s) => [s[1].gifts, s[1].fee_coin, s[1].contact_id]), [['[2,3]', '7', '8888888']]);
  const ok = named(calls, 'fnSendGifstOK');
  assert.strictEqual(ok.length, 1);
  assert.deepStrictEqual(JSON.parse(ok[0][1]), { user_id: '8888888', palvo_ip: '10.0.0.2' });
  assert.deepStrictEqual(ok[0].slice(2), [2, '[2,3]', '8888888', 13]);
  assert.strictEqual(text(doc, '#sendgifts_coins'), '13');
  assert.strictEqual(text(doc, '#sendgifts_err'), '恭喜, 赠送成功');
  assert.strictEqual(text(doc, '#sendgifts_fee'), '0');
});

test('send gifts: a list too long for the notice is refused, the service\'s refusal shown', () => {
  const { w, doc, sent } = openPage({ palvosendgifts: 'X' });
  w.fnDlgSendGifts('100000', '42');
  assert.strictEqual(text(doc, '#dlg_sendgifts .gift_to'), '42');
  for (let i = 0; i < 200; i++) w.$('#dlg_sendgifts .gift_tile[gift=10]').click();
  // The gifts text fits the receiver's 180-byte field with its terminator.
  assert.strictEqual(text(doc, '#sendgifts_err'), '您赠送的礼物太多了');
  const count = Number(text(doc, '#dlg_sendgifts .gift_tile[gift="10"] .gift_count').slice(1));
  assert.ok(JSON.stringify(new Array(count).fill(10)).length <= 179);
  assert.ok(JSON.stringify(new Array(count + 1).fill(10)).length > 179);
  w.$('#sendgifts_ok').click();
  assert.strictEqual(sent.length, 1);
  assert.strictEqual(text(doc, '#sendgifts_err'), 'T币余额不足, 请先充值');
});

test('gifts box: valid gifts newest first, flat indexes, names as text, open flag', () => {
  const { w, doc, calls } = openPage({});
  assert.strictEqual(w.fnIsGiftsBoxOpenning(), false);
  const now = 1700000000;
  const gifts = JSON.stringify([
    { id: '1', contact_id: '20240001', gifts: '[1]', ts_received: String(now - 8 * 86400) },   // expired
    { id: '2', contact_id: '8888888', gifts: '[2,4]', ts_received: String(now - 3600) },
    { id: '3', contact_id: '12345678901', gifts: 'not json', ts_received: String(now) },
    { id: '4', contact_id: '12345678901', gifts: '[12]', ts_received: String(now - 60) }]);
  w.fnDlgGiftsBox(String(now), gifts, '1');
  assert.strictEqual(w.fnIsGiftsBoxOpenning(), true);
  const items = [...doc.querySelectorAll('#dlg_giftsbox .gb_item')];
  assert.deepStrictEqual(items.map((e) => [e.getAttribute('gift_idx'), e.querySelector('.gift_name').textContent,
                                          e.querySelector('.gb_sender').textContent]),
                         [['3', '飞机', '12345678901'], ['2', '心', '<b>小红</b>'], ['1', '鲜花', '<b>小红</b>']]);
  assert.strictEqual(text(doc, '#giftsbox_prompt'), '您收到了新礼物');
  assert.ok(items[0].classList.contains('gb_item_new'));
  // The sender's profile names a stranger.
  w.fnGiftsSenderProfileFetched(JSON.stringify({ user_id: 12345678901, reg_nickname: 'Bob<i>' }));
  assert.strictEqual(doc.querySelector('#dlg_giftsbox .gb_item .gb_sender').textContent, 'Bob<i>');
  w.$(items[1]).click();
  assert.deepStrictEqual(named(calls, 'fnGiftsView').map((c) => c.slice(1)), [[2, '8888888', gifts]]);
  // A refresh keeps the box open; closing clears the flag.
  w.fnDlgGiftsBox(String(now), '', '0');
  assert.strictEqual(doc.querySelectorAll('#dlg_giftsbox .gb_item').length, 0);
  assert.strictEqual(w.fnIsGiftsBoxOpenning(), true);
  w.$('#giftsbox_close').click();
  assert.strictEqual(w.fnIsGiftsBoxOpenning(), false);
});

test('star apply: days checked, fee and new end shown, the program told the new end', () => {
  const now = 1700000000;
  const { w, doc, calls, sent } = openPage({ palvostarapply: JSON.stringify({ coin_cnt: 17, ts_star_valid: now + 3 * 86400, stars: '[]' }) });
  w.fnDlgStarApply('20', '0', String(now));
  assert.strictEqual(text(doc, '#star_cur'), '无');
  for (const [days, fee, err] of [['abc', '0', '请输入正确的天数'], ['0', '0', '请输入正确的天数'], ['3', '3', ''], ['30', '30', '']]) {
    w.$('#star_days').val(days).trigger('keyup');
    assert.strictEqual(text(doc, '#star_fee'), fee, days);
    assert.strictEqual(text(doc, '#star_err'), err, days);
  }
  w.$('#star_ok').click();
  assert.strictEqual(text(doc, '#star_err'), 'T币余额不足, 请先充值');
  assert.strictEqual(sent.length, 0);
  w.$('#star_days').val('3').trigger('keyup');
  w.$('#star_ok').click();
  assert.deepStrictEqual(sent.map((s) => s[1].day_cnt), ['3']);
  assert.deepStrictEqual(named(calls, 'fnStarApplyOK').map((c) => c.slice(1)), [[17, String(now + 3 * 86400), '[]']]);
  assert.strictEqual(text(doc, '#star_coins'), '17');
  assert.strictEqual(text(doc, '#star_err'), '恭喜, 申请成功');
  assert.notStrictEqual(text(doc, '#star_cur'), '无');
});

test('account query: the coins and the member badge as the service says; without an answer the last count, not a wait', () => {
  const cases = [
    { reply: JSON.stringify({ ts_payedmember_valid: '1900000000', coin_cnt: 42 }), coins: '42', badge: true, level: 1 },
    { reply: null, coins: '17', badge: false, level: 0 },   // the service not reached
    { reply: 'E', coins: '17', badge: false, level: 0 },    // refused
  ];
  for (const c of cases) {
    const answers = { fnGetCoinCnt: () => 17, fnGetMemberLevel: () => c.level, fnGetContactNickname: (id) => id };
    const { w, doc, calls } = openMainPage({ answer: (n, args) => (answers[n] ? answers[n](...args) : undefined),
                                             scripts: ['crowds.js', 'gifts.js'], alert: () => {} });
    w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456';");
    answerAtOnce(w, { palvoqueryaccount: c.reply });
    w.fnDecipher = (s) => s;
    w.$('body').attr('url_queryaccount', 'http://s/palvoqueryaccount');
    w.fnDlgSendGifts('5', '8888888');
    w.$('#medal_member').hide();
    // The dialog's coin line waits ("...") until the answer.
    w.$('#sendgifts_coins').text('...');
    w.fnQueryAccountFromServer();
    assert.strictEqual(text(doc, '#sendgifts_coins'), c.coins, String(c.reply));
    assert.strictEqual(w.$('#medal_member').css('display') != 'none', c.badge, String(c.reply));
    assert.strictEqual(named(calls, 'fnUpdateAccount').length, c.reply && c.reply.length > 1 ? 1 : 0);
  }
});

test('star apply: while my star period runs a star twinkles beside its end', () => {
  const reply = JSON.stringify({ coin_cnt: 7, ts_star_valid: '1800000000', stars: '[]' });
  const { w, doc } = openPage({ palvostarapply: reply });
  const ticks = [];
  w.setInterval = (fn, ms) => { ticks.push([fn, ms]); return ticks.length; };
  w.clearInterval = (id) => { if (ticks[id - 1]) ticks[id - 1] = null; };
  // No star period: no star.
  w.fnDlgStarApply('10', '0', '1700000000');
  assert.strictEqual(w.$('#star_twinkle').css('display'), 'none');
  assert.strictEqual(ticks.length, 0);
  // Applied for: the star shows and steps through the star pictures.
  w.$('#star_days').val('3').trigger('keyup');
  w.$('#star_ok').click();
  assert.notStrictEqual(w.$('#star_twinkle').css('display'), 'none');
  assert.strictEqual(ticks.length, 1);
  assert.strictEqual(ticks[0][1], 150);
  const cls = () => doc.getElementById('star_twinkle').className;
  assert.strictEqual(cls(), 'star star0');
  for (let i = 0; i < 12; i++) ticks[0][0]();
  assert.strictEqual(cls(), 'star star1');
  // Closed: the twinkling stops.
  w.$('#star_cancel').click();
  assert.strictEqual(ticks[0], null);
});
