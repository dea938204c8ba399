// The main page's new-message notifiers in a DOM: entries per sender, merging,
// removal by the program and by the user, request countdowns, hostile texts.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage, named } = require('./main_page_env');

// The logged-in contact list with an external object that records calls;
// `now` drives fnCalcMsgNotifierLeftSeconds.
function openPage() {
  const clock = { now: 1715767200 };
  const { w, doc, calls } = openMainPage({
    answer: (n, args) => (n === 'fnCalcMsgNotifierLeftSeconds' ? Math.max(0, Number(args[0]) + 90 - clock.now) : undefined),
    alert: (m) => calls.push(['alert', m]),
  });
  w.eval("fnShowDesktopView();");
  return { w, doc, calls, clock };
}

// fnNewMsgNotifier as the program calls it: nine texts.
function notify(w, o) {
  const a = Object.assign({ conf: '', crowd: '', crowdName: '', id: '100002', nick: 'Bob', portrait: '',
    type: '2', tip: '你好', start: '1715767200' }, o);
  return w.fnNewMsgNotifier(a.conf, a.crowd, a.crowdName, a.id, a.nick, a.portrait, a.type, a.tip, a.start);
}

function entries(doc) {
  return [...doc.querySelectorAll('#msg_notifiers .msg_notifier')].map((e) => ({
    id: e.getAttribute('contact_id'), type: e.getAttribute('msg_type'),
    nick: e.querySelector('.notifier_nick').textContent,
    title: (e.querySelector('.notifier_title') || {}).textContent || '',
    tip: (e.querySelector('.notifier_tip') || {}).textContent || '',
    deny: !!e.querySelector('.notifier_deny'),
  }));
}


test('entries per sender: new ones on top, repeats merged as the type says', () => {
  const { w, doc } = openPage();
  assert.strictEqual(w.fnHasAnyNotifier(), false);

  assert.strictEqual(notify(w, { tip: '第一条' }), true);
  assert.strictEqual(notify(w, { id: '100003', nick: 'Carol', type: '255', tip: '' }), true);
  assert.strictEqual(w.fnHasAnyNotifier(), true);
  assert.notStrictEqual(doc.getElementById('msg_notifiers').style.display, 'none');
  assert.deepStrictEqual(entries(doc).map((e) => [e.id, e.nick, e.title, e.tip]),
    [['100003', 'Carol', '上线通知', ''], ['100002', 'Bob', '', '第一条']]);

  // Same sender: a later text or a came-online notice leaves the entry as it is.
  for (const o of [{ tip: '第二条' }, { type: '255', tip: '' }, { type: '14', tip: 'x' }]) {
    assert.strictEqual(notify(w, o), false, JSON.stringify(o));
  }
  assert.deepStrictEqual(entries(doc).map((e) => [e.id, e.type, e.tip]), [['100003', '255', ''], ['100002', '2', '第一条']]);

  // A request replaces the sender's entry in place (still one entry, no new one).
  assert.strictEqual(notify(w, { type: '5', tip: '' }), false);
  assert.deepStrictEqual(entries(doc).map((e) => [e.id, e.type, e.title, e.deny]),
    [['100003', '255', '上线通知', false], ['100002', '5', '文件发送请求', true]]);
});

test('removal by the program, by a click and by the close mark', () => {
  const { w, doc, calls } = openPage();
  notify(w, { id: '1' });
  notify(w, { id: '2', type: '255', tip: '' });
  notify(w, { id: '3', type: '13', tip: '加个好友' });

  // The chat of 1 opened: its entry goes, the others stay.
  w.fnRemoveMsgNotifier('1');
  w.fnRemoveMsgNotifier('99');
  assert.deepStrictEqual(entries(doc).map((e) => e.id), ['3', '2']);
  // The tray blinks on while entries wait: only the last one's going is told.
  assert.strictEqual(named(calls, 'fnNotifierRemoved').length, 0);

  // A click on the entry fires it with id, type and start time, then it goes.
  doc.querySelector('.msg_notifier[contact_id="2"] .notifier_nick').click();
  assert.deepStrictEqual(named(calls, 'fnMsgNotifierFired'), [['fnMsgNotifierFired', '2', 255, '1715767200']]);
  assert.deepStrictEqual(entries(doc).map((e) => e.id), ['3']);

  // An application stays until answered or closed; the close mark fires nothing.
  doc.querySelector('.msg_notifier[contact_id="3"]').click();
  assert.deepStrictEqual(entries(doc).map((e) => e.id), ['3']);
  const fired = named(calls, 'fnMsgNotifierFired').length;
  doc.querySelector('.msg_notifier[contact_id="3"] .notifier_close').click();
  assert.strictEqual(named(calls, 'fnMsgNotifierFired').length, fired);
  assert.strictEqual(w.fnHasAnyNotifier(), false);
  assert.strictEqual(doc.getElementById('msg_notifiers').style.display, 'none');
  assert.strictEqual(named(calls, 'fnNotifierRemoved').length, 1);
});

test('an ended request takes its entry away, and only a request\'s', () => {
  const { w, doc } = openPage();
  for (const [id, type] of [['1', '35'], ['2', '12'], ['3', '5'], ['4', '2'], ['5', '37'], ['6', '13']]) {
    notify(w, { id, type, tip: type === '2' ? '你好' : '', conf: type === '37' ? '77' : '' });
  }
  for (const id of ['1', '2', '3', '4', '5', '6', '99']) w.fnRemoveRequestNotifier(id);
  assert.deepStrictEqual(entries(doc).map((e) => [e.id, e.type]), [['6', '13'], ['5', '37'], ['4', '2']]);
});

test('fired ids: conference invitations by conference, crowd acceptance by crowd', () => {
  const cases = [
    [{ id: '7', type: '37', conf: '-12345' }, '-12345', 37],
    [{ id: '7', type: '38', conf: '42' }, '42', 38],
    [{ id: '7', type: '34', crowd: '900001', crowdName: '读书会', tip: '欢迎' }, '900001', 34],
    [{ id: '7', type: '36', tip: '3件新礼物已放入"礼物盒"' }, '7', 36],
    [{ id: '7', type: '47', tip: 'hi' }, '7', 47],
  ];
  for (const [o, id, type] of cases) {
    const { w, doc, calls } = openPage();
    notify(w, o);
    doc.querySelector('.msg_notifier').click();
    assert.deepStrictEqual(named(calls, 'fnMsgNotifierFired'), [['fnMsgNotifierFired', id, type, '1715767200']], o.type);
  }
});

test('requests count down, can be refused, and say so when they expire', () => {
  const { w, doc, calls, clock } = openPage();
  notify(w, { id: '5', type: '37', conf: '77' });
  notify(w, { id: '6', type: '12', start: String(clock.now - 60) });
  const bar = (id) => doc.querySelector('.msg_notifier[contact_id="' + id + '"] .notifier_timeleft').style.width;
  assert.strictEqual(bar('5'), '100%');
  assert.strictEqual(bar('6'), '33%');

  // Refusing a conference invitation names the conference; a call request "0".
  doc.querySelector('.msg_notifier[contact_id="5"] .notifier_deny').click();
  assert.deepStrictEqual(named(calls, 'fnMsgNotifierDenyReq'), [['fnMsgNotifierDenyReq', '5', 37, '77']]);
  assert.strictEqual(named(calls, 'fnMsgNotifierFired').length, 0);
  assert.deepStrictEqual(entries(doc).map((e) => e.id), ['6']);

  clock.now += 31;
  w.fnNotifierTick();
  const e = entries(doc)[0];
  assert.deepStrictEqual([e.title, e.deny], ['请求已超时', false]);
  assert.ok(doc.querySelector('.msg_notifier').classList.contains('notifier_expired'));
  // Expired: the countdown stops, a click still opens the conversation.
  assert.strictEqual(w.g_notifier_timer, null);
  doc.querySelector('.msg_notifier').click();
  assert.deepStrictEqual(named(calls, 'fnMsgNotifierFired'), [['fnMsgNotifierFired', '6', 12, String(clock.now - 91)]]);
});

test('hostile names, previews and portrait paths stay text', () => {
  const { w, doc } = openPage();
  const hostile = [
    '<img src=x onerror="window.pwned=1">',
    '<script>window.pwned=2</script>',
    '</div><svg onload=window.pwned=3>',
    '"quoted" \'single\' & amp; %1; 中文',
  ];
  hostile.forEach((h, i) => {
    notify(w, { id: String(10 + i), nick: h, tip: h, type: i == 3 ? '47' : '2',
      portrait: '/tmp/a" onerror="window.pwned=4' });
  });
  const list = entries(doc);
  assert.strictEqual(list.length, hostile.length);
  for (const e of list) {
    const h = hostile[Number(e.id) - 10];
    assert.strictEqual(e.nick, h);
    // Mobile texts turn emoticon codes into images; everything else is literal.
    assert.strictEqual(e.tip, Number(e.id) == 13 ? h.replace('%1;', '') : h);
  }
  const box = doc.getElementById('msg_notifiers');
  assert.strictEqual(box.querySelectorAll('script, svg, img[src="x"]').length, 0);
  for (const el of box.querySelectorAll('*')) {
    for (const a of el.attributes) assert.ok(!/^on/i.test(a.name), el.outerHTML);
  }
  assert.strictEqual(box.querySelectorAll('.notifier_tip img.e_base1').length, 1);
  assert.strictEqual(w.pwned, undefined);
});

test('the recent contacts shown follow the messages as they come: the sender moves to the top', () => {
  const { w, doc } = openMainPage({
    answer: (n) => (n === 'fnGetRecents' ? JSON.stringify([
      { m_n64ContactID: 100003, m_strNickname: 'Carol', last_chattime: '上次时间 2026-03-04 11:30' },
      { m_n64ContactID: 100002, m_strNickname: 'Bob', last_chattime: '上次时间 2026-03-05 09:00' }]) : undefined),
  });
  w.eval("fnShowDesktopView();");
  const shown = () => [...doc.querySelectorAll('#desktop_list .contact_item')].map((e) =>
    e.querySelector('.contact_nick').textContent + ' ' + e.querySelector('.contact_status').textContent);
  w.fnShowRecentContacts(JSON.stringify([
    { m_n64ContactID: 100002, m_strNickname: 'Bob', last_chattime: '上次时间 2026-03-01 08:00' },
    { m_n64ContactID: 100003, m_strNickname: 'Carol', last_chattime: '上次时间 2026-03-04 11:30' }]));
  assert.deepStrictEqual(shown(), ['Carol 上次时间 2026-03-04 11:30', 'Bob 上次时间 2026-03-01 08:00']);
  notify(w, { id: '100002' });
  assert.deepStrictEqual(shown(), ['Bob 上次时间 2026-03-05 09:00', 'Carol 上次时间 2026-03-04 11:30']);
  assert.strictEqual(doc.getElementById('desktop_title').textContent, '最近联系');
  // Another list shown: a message leaves it as it is.
  w.fnShowContacts(JSON.stringify([{ m_n64ContactID: 100003, m_strNickname: 'Carol' }]), '0', '好友');
  notify(w, { id: '100003' });
  assert.deepStrictEqual([...doc.querySelectorAll('#desktop_list .contact_item')].map((e) => e.getAttribute('contact_id')),
                         ['100003']);
});
