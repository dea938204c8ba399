// The chat page in a DOM: rows with hostile peer text, the input box at and
// over its limit, the history view. jsdom comes from Debian's node-jsdom.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();

// opts.relativeTimes: "n秒前" instead of clock times; opts.clock: { now } the
// program's clock, in seconds.
function openPage(opts = {}) {
  const html = fs.readFileSync(path.join(ROOT, 'pages/chat/chat.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      if (n === 'fnIsClassicChatUI') return true;
      if (n === 'fnIsClassicChatTimeFormat') return !opts.relativeTimes;
      if (n === 'fnGetCurTimeUT') return String(opts.clock ? opts.clock.now : 1715767200);
      return undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/chat/chat.js'), 'utf8'));
  w.alert = (m) => calls.push(['alert', m]);
  w.eval('fnWireChatPage(); fnCancelDefault(); fnStatusAndDrag();');
  const args = [];
  for (let i = 1; i <= 144; i++) args.push('t' + i);
  args.push('100002', '', 'Bob', '', '有空', '0', '0', '', 'a', 'b', 'c');
  w.fnInit(...args);
  opened.push(w);
  return { w, doc: w.document, calls };
}

// Page timers would keep the run alive.
const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

const esc = s => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
  .replace(/"/g, '&quot;').replace(/'/g, '&#39;');

// A live row as the program builds it (classic layout), the text already escaped.
function row(textHtml, { peer = true, time = '1715767000', id = '7', name = 'Bob' } = {}) {
  const who = peer ? 'peer' : 'self';
  return `<ul class="msg_layout_normal msg_row " b_peersaid="${peer ? 1 : 0}" recv_time="${time}" recvmsg_id="${id}">` +
    `<li class="msg_label_box fontcolor_${who}">${name}&nbsp;<span class="msg_ts" ts="${time}">${time}</span></li>` +
    `<li class="msg_label_box_mobile" style="display:none;"><img class="msg_portrait_${who}" src="/tmp/p.jpg"/>` +
    `<img class="msg_mobile_arrow" src="res:/png/#1519" style="position:absolute;left:24px;top:10px;width:10px;height:8px;"/></li>` +
    `<li class="allow_copy  fontcolor_0 fontsize_2 fontbold_0 msg_box msg_box_hoverout" recvmsg_id="${id}" b_peersaid="${peer ? 1 : 0}">` +
    `${textHtml}</li></ul><div class="msg_ts mobile_ts_${who}" style="display:none;" ts="${time}">${time}</div>`;
}

function assertInert(doc, where) {
  const box = doc.getElementById('remote_textbox_inner');
  assert.strictEqual(box.querySelectorAll('script, iframe, object, embed, svg, style, form').length, 0, where);
  for (const el of box.querySelectorAll('*')) {
    for (const a of el.attributes) assert.ok(!/^on/i.test(a.name), where + ': ' + el.outerHTML);
    if (el.tagName === 'IMG' && el.hasAttribute('src')) {
      assert.match(el.getAttribute('src'), /^(palvo:\/\/app\/|file:\/\/\/)/, where);
    }
  }
}

const HOSTILE = [
  '<img src=x onerror="window.pwned=1">',
  '<script>window.pwned=1</script>',
  '"quoted" \'single\' & ampersand',
  '</script><script>window.pwned=1</script>',
  '</li></ul><img src=x onerror=alert(1)>',
  '中文消息，你好！',
  '<svg onload=alert(1)>',
  '<a href="javascript:alert(1)">link</a>',
];

test('peer text escaped by the program shows literally and never runs', () => {
  const { w, doc } = openPage();
  for (const text of HOSTILE) {
    const t = String(1715767000 + 100 * HOSTILE.indexOf(text));
    w.fnAppendChatMessage(row(esc(text), { time: t }), esc(text), '1', t, '0', '0', '0');
    const boxes = doc.querySelectorAll('#remote_textbox_inner .msg_box');
    assert.strictEqual(boxes[boxes.length - 1].textContent, text);
    assertInert(doc, text);
  }
  assert.strictEqual(w.pwned, undefined);
});

test('raw markup that slipped into a row is neutralised', () => {
  const { w, doc } = openPage();
  for (const text of HOSTILE) {
    w.fnAppendChatMessage(row(text), text, '1', '1715767000', '0', '0', '0');
    assertInert(doc, 'raw ' + text);
  }
  // Tags the rows never use stay visible as text.
  assert.match(doc.getElementById('remote_textbox_inner').textContent, /<script>window\.pwned=1<\/script>/);
  assert.strictEqual(w.pwned, undefined);
});

test('emoticons, mobile emoticon codes and the row layout survive cleaning', () => {
  const { w, doc } = openPage();
  const text = 'a<img id="123456789" src="res:/gif/#401"/>b %2; %9;';
  w.fnAppendChatMessage(row(text), text, '1', '1715767000', '0', '0', '1');
  const box = doc.querySelector('.msg_box');
  assert.strictEqual(box.querySelector('img[id="123456789"]').getAttribute('src'), 'palvo://app/gif/401');
  assert.strictEqual(box.querySelector('img.e_base2').getAttribute('src'), 'palvo://app/gif/402');
  assert.match(box.textContent, /%9;/);
  assert.strictEqual(doc.querySelector('.msg_label_box').style.display, '');
  assert.strictEqual(doc.querySelector('.msg_label_box_mobile').style.display, 'none');
  assert.strictEqual(doc.querySelector('img.msg_mobile_arrow').getAttribute('src'), 'palvo://app/png/1519');
  assert.strictEqual(w.fnIsPeerLastMsgMob(), true);
  w.fnChangeChatUI('0');
  assert.ok(doc.querySelector('.msg_row').classList.contains('msg_layout_mobile_peer'));
  assert.strictEqual(doc.querySelector('.msg_label_box').style.display, 'none');
});

test('the same side within 30 s continues the row; the other side starts one', () => {
  const { w, doc } = openPage();
  w.fnAppendChatMessage(row('one', { time: '1000' }), 'one', '1', '1000', '0', '0', '0');
  w.fnAppendChatMessage(row('two', { time: '1020' }), 'two', '1', '1020', '0', '0', '0');
  w.fnAppendChatMessage(row('three', { peer: false, time: '1025' }), 'three', '0', '1025', '0', '0', '0');
  const rows = doc.querySelectorAll('.msg_row');
  assert.strictEqual(rows.length, 2);
  assert.strictEqual(rows[0].querySelector('.msg_box').textContent, 'onetwo');
  assert.strictEqual(w.fnIsPeerLastMsgMob(), false);
});

test('the input box: empty is not sent, over the limit is kept and told, else sent and emptied', () => {
  const { w, doc, calls } = openPage();
  const box = doc.getElementById('local_textbox');
  box.innerHTML = '   ';
  assert.deepStrictEqual(JSON.parse(w.fnGetLocalMsg()), { text: '', imgs: '[]', img_cnt: 0 });

  box.textContent = '中'.repeat(4801);
  assert.deepStrictEqual(JSON.parse(w.fnGetLocalMsg()), { text: '', imgs: '[]', img_cnt: 0 });
  assert.strictEqual(box.textContent.length, 4801, 'the text stays for editing');
  const tip = doc.getElementById('local_tip');
  assert.notStrictEqual(tip.style.display, 'none');
  assert.match(tip.textContent, /4800/);

  box.textContent = '中'.repeat(4800);
  const at = JSON.parse(w.fnGetLocalMsg());
  assert.strictEqual(at.text.length, 4800);
  assert.strictEqual(box.textContent, '');

  box.innerHTML = 'x&lt;b&gt;<div>second line</div>';
  w.fnInsertLocalEmotion(0);
  const m = JSON.parse(w.fnGetLocalMsg());
  assert.strictEqual(m.text, 'x<b>\nsecond line');
  assert.strictEqual(m.img_cnt, 1);
  const img = JSON.parse(m.imgs)[0];
  assert.strictEqual(img.filepath, 'res:/gif/#400');
  assert.strictEqual(img.pos, m.text.length);
  assert.match(String(img.id), /^\d{9}$/);
  assert.ok(!calls.some(c => c[0] === 'fnWrittingNotify'));
});

test('a tip shows above the transfer bars, never over their percentage and cancel', () => {
  const { w, doc } = openPage();
  const tips = [['local_tip', () => w.fnShowLocalTip('x')], ['key_task_tip', () => w.fnPromptKeyTaskInProgressing()]];
  const bars = [['none', () => {}, 150], ['progress', () => w.fnCreateFileTransferProgressIndicator(), 177],
    ['writing', () => w.fnPromptFileTransferMergedFilesWritting('3'), 177]];
  for (const [bar, show, bottom] of bars) {
    w.fnRemoveFileTransferProgressIndicator();
    show();
    for (const [id, tell] of tips) {
      tell();
      assert.strictEqual(doc.getElementById(id).style.bottom, bottom + 'px', bar + ' ' + id);
    }
  }
});

test('system lines: text shown as text, a plain line leaves, a linked one calls the program', () => {
  const { w, doc, calls } = openPage();
  w.fnAppendSysMsg('2024/05/15 12:00:00 ', '<b>文件已接收</b>', '0', '1', '/tmp/recv');
  w.fnAppendSysMsg('2024/05/15 12:00:01 ', '对方取消了文件发送请求', '1', '0', '');
  const lines = doc.querySelectorAll('.sys_msg');
  assert.strictEqual(lines.length, 2);
  assert.strictEqual(lines[0].querySelector('.sys_msg_text').textContent, '<b>文件已接收</b>');
  assert.strictEqual(lines[0].querySelector('.sys_msg_icon').getAttribute('src'), 'palvo://app/png/500');
  lines[0].querySelector('a').click();
  assert.deepStrictEqual(calls.find(c => c[0] === 'fnOpenImgReceiveFolder'), ['fnOpenImgReceiveFolder', '/tmp/recv']);
});

test('history view: pages once per opening, selector asks the program, clearing closes it', async () => {
  const { w, doc, calls } = openPage();
  w.fnHistoryViewShow();
  for (let i = 0; i < 5; i++) w.fnHistoryViewShowPage(row(esc('<i>old ' + i + '</i>'), { time: String(1000 + i) }), '3', '3');
  assert.strictEqual(doc.getElementById('history_box').style.display, '');
  assert.strictEqual(doc.querySelectorAll('#history_list .msg_row').length, 5);
  assert.deepStrictEqual([...doc.querySelectorAll('#history_pages option')].map(o => o.value), ['1', '2', '3']);
  assert.strictEqual(doc.getElementById('history_pages').value, '3');
  assert.strictEqual(doc.querySelector('#history_list .msg_box').textContent, '<i>old 0</i>');

  const sel = doc.getElementById('history_pages');
  sel.value = '1';
  sel.dispatchEvent(new w.Event('change', { bubbles: true }));
  assert.deepStrictEqual(calls.filter(c => c[0] === 'fnHistoryShowPage').pop(), ['fnHistoryShowPage', 1, '100002']);
  w.fnHistoryViewShow();
  assert.strictEqual(doc.querySelectorAll('#history_list .msg_row').length, 0);

  w.fnBreakCoverPromptNewMsg();
  assert.notStrictEqual(doc.getElementById('newmsg_notifier').style.display, 'none');

  w.fnClearHistory();
  assert.strictEqual(doc.querySelectorAll('#history_pages option').length, 0);
  await new Promise(r => setTimeout(r, 1100));
  assert.strictEqual(doc.getElementById('history_box').style.display, 'none');
});

test('start: texts, peer and the link to older messages', () => {
  const { w, doc, calls } = openPage();
  assert.strictEqual(doc.getElementById('peer_name').textContent, 'Bob');
  assert.strictEqual(w.TEXT_CHATDLG_VALUE63, 't64');
  assert.strictEqual(w.TEXT_CHATDLG_VALUE74, 't73');
  assert.strictEqual(w.TEXT_CHATDLG_VALUE73, 't74');
  assert.strictEqual(w.TEXT_CHATDLG_VALUE98, 't81');
  assert.strictEqual(w.TEXT_PROFILECARD_VALUE63, 't141');
  w.fnUpdateInstantCoreData('<b>Bob</b>', 'away <i>now</i>', '离线', '1', '0');
  assert.strictEqual(doc.getElementById('peer_name').textContent, '<b>Bob</b>');
  assert.ok(doc.getElementById('peer_portrait').classList.contains('portrait_offline'));
  w.fnPromptNotVeryFreshMsg();
  w.fnPromptNotVeryFreshMsg();
  assert.strictEqual(doc.querySelectorAll('#show_historymsgs').length, 1);
  assert.strictEqual(doc.getElementById('show_historymsgs').textContent, 't2');
  assert.strictEqual(w.fnIsFileTranMode(), false);
  assert.ok(!calls.some(c => c[0] === 'alert'), 'fnInit got its 155 arguments');
  w.fnInit('only one');
  assert.ok(calls.some(c => c[0] === 'alert' && /fnInit arguments cnt diff/.test(c[1])));
});

test('full-screen view: the conversation\'s pictures as paths, from the one under the menu', () => {
  const { w, doc } = openPage();
  assert.strictEqual(w.fnGetAllImgsForFullScreenView(), '');
  const img = (id, p) => `<img title="" id="${id}" class="external_img " src="${p}" style="width:100px;"/>`;
  const text = 'x' + img('11', '/tmp/pics/a b.jpg') + img('12', '/tmp/pics/图#2.png');
  w.fnAppendChatMessage(row(text), text, '1', '1715767000', '0', '0', '0');
  doc.body.setAttribute('cur_inline_img_idx', '1');
  const album = JSON.parse(w.fnGetAllImgsForFullScreenView());
  assert.strictEqual(album.cur_idx, 1);
  assert.deepStrictEqual(JSON.parse(album.imgs), [
    { url: '/tmp/pics/a b.jpg', description: '' },
    { url: '/tmp/pics/图#2.png', description: '' },
  ]);
  // An index that no longer names a picture starts at the first.
  doc.body.setAttribute('cur_inline_img_idx', '7');
  assert.strictEqual(JSON.parse(w.fnGetAllImgsForFullScreenView()).cur_idx, 0);
});

test('call bars and layouts: only the requested media is offered, the toolbar comes and goes', () => {
  const { w, doc } = openPage();
  for (const [audio, accept, other] of [['1', 'avr_accept_audio', 'avr_accept_video'],
                                        ['0', 'avr_accept_video', 'avr_accept_audio']]) {
    w.fnShowWaitBarAVRecv('120', '<i>请求</i>', audio);
    assert.ok(doc.getElementById(accept), accept);
    assert.strictEqual(doc.getElementById(other), null);
    assert.ok(doc.getElementById('avr_cancel'));
    assert.strictEqual(doc.querySelector('#waitbar_avrecv .waitbar_tip').textContent, '<i>请求</i>');
    assert.strictEqual(doc.querySelector('#waitbar_avrecv .waitbar_seconds').textContent, '90');
    assert.strictEqual(w.fnIsAVWaitBarRecv(), true);
    assert.strictEqual(w.fnIsAVWaitBarMode(), true);
    assert.strictEqual(w.fnIsFileTranMode(), false);
  }
  w.fnRemoveWaitBar();
  assert.strictEqual(w.fnIsAVWaitBarMode(), false);

  w.fnSwitchToAudioLayout();
  for (const id of ['av_exit', 'av_mic', 'av_volup', 'av_voldown']) assert.ok(doc.getElementById(id), id);
  assert.strictEqual(doc.getElementById('av_screensize'), null);
  for (const [pct, px] of [['100', '48px'], ['50', '24px'], ['0', '0px'], ['130', '48px']]) {
    w.fnSetSpeakerVolIndicator(pct);
    assert.strictEqual(doc.getElementById('av_volume_fill').style.width, px, pct);
  }
  w.fnMicrophoneToggle('0');
  assert.strictEqual(doc.getElementById('av_mic').style.display, 'none');
  assert.notStrictEqual(doc.getElementById('mic_disabled').style.display, 'none');
  w.fnSwitchToTextLayout();
  assert.strictEqual(doc.getElementById('av_toolbar'), null);

  w.fnSwitchToVideoLayout('0');
  assert.ok(doc.getElementById('av_background'));
  assert.strictEqual(w.fnVideoScreenToggle(), true);
  w.fnSwtichToVideoFullSizeLayout();
  assert.ok(doc.getElementById('av_toolbar').classList.contains('av_fullsize'));
  assert.strictEqual(w.fnVideoScreenToggle(), false);
  w.fnSwitchToVideoLayout('1');
  assert.ok(!doc.getElementById('av_toolbar').classList.contains('av_fullsize'));
  w.fnSwitchToTextLayout();
  assert.strictEqual(doc.getElementById('av_background'), null);
  assert.ok(!doc.body.classList.contains('av_video_layout'));
});

// The program reads at a bar's cancel click whether the user or the
// count-down ended the request.
test('a wait bar\'s cancel click tells a time-out from the user\'s click', async () => {
  const { w, doc } = openPage();
  const seen = [];
  let timedOutClick;
  const clicked = new Promise((resolve) => { timedOutClick = resolve; });
  doc.addEventListener('click', (e) => {
    if (e.target.id !== 'cancel_btn' && e.target.id !== 'avr_cancel') return;
    seen.push([e.target.id, w.fnIsWaitBarTimedOut()]);
    if (seen.length === 2) timedOutClick();
  }, true);
  w.fnShowWaitBarSend('0', '语音通话请求', '1');
  doc.getElementById('cancel_btn').click();
  w.fnShowWaitBarAVRecv('0', '语音通话请求，是否接受？', '1');
  await clicked;
  assert.deepStrictEqual(seen, [['cancel_btn', false], ['avr_cancel', true]]);
  w.fnRemoveWaitBar();
  assert.strictEqual(w.fnIsWaitBarTimedOut(), false);
  w.fnShowWaitBarSend('90', '视频通话请求', '1');
  assert.strictEqual(w.fnIsWaitBarTimedOut(), false);
});

test('album upload note: its text from the start, shown once, gone at the end', () => {
  const { w, doc } = openPage();
  w.fnPromptInlineImgUploading();
  w.fnPromptInlineImgUploading();
  const notes = doc.querySelectorAll('#inline_img_uploading');
  assert.strictEqual(notes.length, 1);
  assert.strictEqual(notes[0].textContent, 'b');
  w.fnRemovePromptInlineImgUploading();
  assert.strictEqual(doc.querySelectorAll('#inline_img_uploading').length, 0);
});

// The emoticon button is a link: a click that reached the browser would load
// the page again, losing the draft and the window's place.
test('the emoticon panel opens without leaving the page and puts the emoticon at the caret', () => {
  const { w, doc } = openPage();
  const box = doc.getElementById('local_textbox');
  box.textContent = '草稿AB';
  const r = doc.createRange();
  r.setStart(box.firstChild, 2);
  r.collapse(true);
  w.getSelection().removeAllRanges();
  w.getSelection().addRange(r);
  w.fnSaveLocalRange();
  const click = (el) => el.dispatchEvent(new w.MouseEvent('click', { bubbles: true, cancelable: true }));
  assert.strictEqual(click(doc.getElementById('a_emotion')), false, 'the click must not navigate');
  assert.notStrictEqual(doc.getElementById('emotion_picker').style.display, 'none');
  const items = doc.querySelectorAll('#emotion_picker .emotion_item');
  assert.strictEqual(items.length, 6);
  click(items[2]);
  assert.strictEqual(doc.getElementById('emotion_picker').style.display, 'none');
  assert.strictEqual(box.childNodes[0].textContent, '草稿');
  assert.strictEqual(box.childNodes[1].getAttribute('filepath'), 'res:/gif/#402');
  assert.strictEqual(box.childNodes[2].textContent, 'AB');
  // Every other link of the page is kept from loading as well.
  for (const a of doc.querySelectorAll('a[href]')) assert.strictEqual(click(a), false, a.id);
});

test('relative times follow the clock every second from the message\'s own time', async () => {
  const clock = { now: 1715767200 };
  const { w, doc } = openPage({ relativeTimes: true, clock });
  w.fnAppendChatMessage(row('hi', { time: '1715767177' }), 'hi', '1', '1715767177', '0', '0', '0');
  const ts = doc.querySelector('.msg_label_box .msg_ts');
  // The page's texts here are "t<n>": t66 is "秒前", t68 "分钟前".
  assert.strictEqual(ts.textContent, '23t66');
  // Time itself is under test: the page's own once-a-second refresh.
  clock.now += 5;
  await new Promise((resolve) => setTimeout(resolve, 1200));
  assert.strictEqual(ts.textContent, '28t66');
  clock.now += 60;
  await new Promise((resolve) => setTimeout(resolve, 1100));
  assert.strictEqual(ts.textContent, '1t68');
});

test('a transfer note stays; other system lines go after 10 s', () => {
  const { w, doc } = openPage();
  const timers = [];
  w.setTimeout = (f, ms) => { timers.push([f, ms]); return timers.length; };
  w.fnAppendSysMsg('2024/05/15 10:00:00 ', '文件已发送：a.txt', '0', '3', '');
  w.fnAppendSysMsg('2024/05/15 10:00:01 ', '对方正在输入', '1', '0', '');
  assert.deepStrictEqual(timers.map((t) => t[1]), [10000]);
  timers.forEach((t) => t[0]());
  const lines = [...doc.querySelectorAll('.sys_msg .sys_msg_text')].map((e) => e.textContent);
  assert.deepStrictEqual(lines, ['文件已发送：a.txt']);
  assert.strictEqual(doc.querySelector('.sys_msg a'), null, 'a note has no link');
});

test('a picture that loads after its row keeps the conversation at its end', () => {
  const { w, doc } = openPage();
  const box = doc.getElementById('remote_textbox');
  let height = 300;
  Object.defineProperty(box, 'scrollHeight', { get: () => height });
  Object.defineProperty(box, 'clientHeight', { get: () => 200 });
  const text = 'x<img class="external_img" id="55" src="/tmp/pic.png"/>';
  w.fnAppendChatMessage(row(text), text, '1', '1715767000', '1', '0', '0');
  assert.strictEqual(box.scrollTop, 300);
  height = 700;  // the picture is in
  doc.querySelector('img.external_img').dispatchEvent(new w.Event('load'));
  assert.strictEqual(box.scrollTop, 700);
  // A reader who scrolled up is left where they are.
  box.scrollTop = 0;
  box.dispatchEvent(new w.Event('scroll'));
  w.fnAppendChatMessage(row(text.replace('55', '56')), text, '1', '1715767001', '1', '0', '0');
  box.scrollTop = 0;
  box.dispatchEvent(new w.Event('scroll'));
  height = 1100;
  doc.querySelector('img[id="56"]').dispatchEvent(new w.Event('load'));
  assert.strictEqual(box.scrollTop, 0);
});

test('an own row without a portrait file shows the default portrait at once', () => {
  const { w, doc } = openPage();
  const html = row('me', { peer: false }).replace('src="/tmp/p.jpg"', 'src=""');
  w.fnAppendChatMessage(html, 'me', '0', '1715767000', '0', '0', '0');
  assert.strictEqual(doc.querySelector('img.msg_portrait_self').getAttribute('src'), w.IMG_DEFAULT_PORTRAIT);
});
