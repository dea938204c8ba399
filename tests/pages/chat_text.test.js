// Pure helpers of the chat page: the local message, limits, times, rows.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function loadChat() {
  const ctx = { console };
  ctx.window = ctx;
  vm.createContext(ctx);
  // As the page loads them: the shared helpers first.
  for (const f of ['common/shared.js', 'chat/chat.js'])
    vm.runInContext(fs.readFileSync(path.join(__dirname, '../../pages', f), 'utf8'), ctx);
  return ctx;
}

const c = loadChat();
const emo = (n, id) => ({ img: { id: String(id), filepath: 'res:/gif/#' + n, html: '<img id="' + id + '">' } });

test('local message: empty, limits and images', () => {
  const cases = [
    // [name, pieces, max, expected {empty, too_long, text, img_cnt}]
    ['nothing', [], 4800, { empty: true, too_long: false, text: '', img_cnt: 0 }],
    ['blanks and line breaks', [{ text: '  \n\u00a0 ' }], 4800, { empty: true, too_long: false, text: '', img_cnt: 0 }],
    ['exactly 4800', [{ text: 'a'.repeat(4800) }], 4800, { empty: false, too_long: false, text: 'a'.repeat(4800), img_cnt: 0 }],
    ['4801 is refused, not cut', [{ text: 'a'.repeat(4801) }], 4800, { empty: false, too_long: true, text: 'a'.repeat(4801), img_cnt: 0 }],
    ['4800 Chinese characters', [{ text: '中'.repeat(4800) }], 4800, { empty: false, too_long: false, text: '中'.repeat(4800), img_cnt: 0 }],
    ['crowd 601', [{ text: 'x'.repeat(601) }], 600, { empty: false, too_long: true, text: 'x'.repeat(601), img_cnt: 0 }],
    ['emoticon only', [emo(403, 123456789)], 4800, { empty: false, too_long: false, text: '', img_cnt: 1 }],
    ['trailing break dropped', [{ text: '你好' }, { text: '\n' }], 4800, { empty: false, too_long: false, text: '你好', img_cnt: 0 }],
  ];
  for (const [name, pieces, max, want] of cases) {
    const r = c.fnComposeLocalMsg(pieces, max);
    assert.strictEqual(r.empty, want.empty, name);
    assert.strictEqual(r.too_long, want.too_long, name);
    assert.strictEqual(r.msg.text, want.text, name);
    assert.strictEqual(r.msg.img_cnt, want.img_cnt, name);
    assert.strictEqual(JSON.parse(r.msg.imgs).length, want.img_cnt, name);
  }
  assert.strictEqual(c.fnLocalMsgMaxChars(0), 4800);
  assert.strictEqual(c.fnLocalMsgMaxChars(1), 600);
});

test('local message: image positions count text characters only, at most ten', () => {
  const r = c.fnComposeLocalMsg([{ text: 'a' }, emo(400, 111111111), emo(405, 222222222), { text: 'b<i>' }], 4800);
  assert.strictEqual(r.msg.text, 'ab<i>');
  const imgs = JSON.parse(r.msg.imgs);
  assert.deepStrictEqual(imgs.map(e => [e.pos, e.id, e.filepath]),
    [[1, 111111111, 'res:/gif/#400'], [1, 222222222, 'res:/gif/#405']]);
  const many = [];
  for (let i = 0; i < 12; i++) many.push(emo(400, 100000000 + i));
  assert.strictEqual(c.fnComposeLocalMsg(many, 4800).msg.img_cnt, 10);
});

test('emoticon numbers and resource addresses', () => {
  assert.strictEqual(c.fnEmotionNumber('res:/gif/#400'), 400);
  assert.strictEqual(c.fnEmotionNumber('res:/gif/#405'), 405);
  assert.strictEqual(c.fnEmotionNumber('res:/gif/#406'), -1);
  assert.strictEqual(c.fnEmotionNumber('/home/u/400.gif'), -1);
  assert.strictEqual(c.fnResNameUrl('res:/gif/#479'), 'palvo://app/gif/479');
  assert.strictEqual(c.fnResNameUrl('res:/png/#1437'), 'palvo://app/png/1437');
  assert.strictEqual(c.fnLocalPathUrl('/tmp/a b#1.jpg'), 'file:///tmp/a%20b%231.jpg');
  assert.strictEqual(c.fnLocalPathUrl(''), '');
  assert.ok(!c.fnIsAllowedImgSrc('javascript:alert(1)'));
  assert.ok(!c.fnIsAllowedImgSrc('http://example.invalid/x.png'));
  assert.ok(c.fnIsAllowedImgSrc('res:/gif/#400'));
});

test('a message continues the previous row only on the same side within 30 s, without pictures', () => {
  const prev = { b_peersaid: '1', time: 1000, has_img: false };
  const cases = [
    [{ b_peersaid: '1', time: 1030, has_img: false, crowd: false }, true],
    [{ b_peersaid: '1', time: 1031, has_img: false, crowd: false }, false],
    [{ b_peersaid: '0', time: 1005, has_img: false, crowd: false }, false],
    [{ b_peersaid: '1', time: 1005, has_img: true, crowd: false }, false],
    [{ b_peersaid: '1', time: 1005, has_img: false, crowd: true }, false],
  ];
  for (const [cur, want] of cases) assert.strictEqual(c.fnCanContinueRow(prev, cur), want, JSON.stringify(cur));
  assert.strictEqual(c.fnCanContinueRow({ ...prev, has_img: true }, cases[0][0]), false);
  assert.strictEqual(c.fnCanContinueRow(null, cases[0][0]), false);
});

test('message times', () => {
  const now = Math.floor(new Date(2024, 4, 15, 12, 0, 0).getTime() / 1000);
  assert.strictEqual(c.fnFormatMsgTime(now - 5, now, true), '11:59:55');
  assert.strictEqual(c.fnFormatMsgTime(now - 86400, now, true), '2024/05/14 12:00:00');
  assert.strictEqual(c.fnFormatMsgTime(now - 3, now, false), '刚才');
  assert.strictEqual(c.fnFormatMsgTime(now - 125, now, false), '2分钟前');
  assert.strictEqual(c.fnFormatMsgTime('abc', now, true), '');
});

test('HTML escaping', () => {
  assert.strictEqual(c.fnHtmlEscape('<img src=x onerror="a(\'1\')">&'),
    '&lt;img src=x onerror=&quot;a(&#39;1&#39;)&quot;&gt;&amp;');
});
