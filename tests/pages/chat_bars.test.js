// The chat page's contact-menu confirmations, the report dialog and the
// skins as the program drives them. jsdom comes from Debian's node-jsdom.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();

const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

// The page with a program that answers fnGetNextCustSkin from `custSkins`.
function openPage(custSkins = []) {
  const html = fs.readFileSync(path.join(ROOT, 'pages/chat/chat.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      if (n === 'fnGetNextCustSkin') return custSkins.length ? custSkins.shift() : '';
      if (n === 'fnIsClassicChatUI' || n === 'fnIsClassicChatTimeFormat') return true;
      return undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/chat/chat.js'), 'utf8'));
  w.eval('fnWireChatPage(); fnCancelDefault(); fnStatusAndDrag();');
  const args = [];
  for (let i = 1; i <= 144; i++) args.push('t' + i);
  // The report's reasons at their text positions 52-54.
  args[51] = '色情言论';
  args[52] = '反动言论';
  args[53] = '其它不良信息';
  args.push('100002', '', 'Bob', '', '有空', '0', '0', '', 'a', 'b', 'c');
  w.fnInit(...args);
  opened.push(w);
  return { w, $: w.$, calls };
}

test('contact confirmations: the page is covered, cancel gives it back, OK is the program\'s button', () => {
  const { w, $ } = openPage();
  const cases = [
    ['fnPromptDel', 'alert_del_cfm', 'alert_del_cfm_ok'],
    ['fnPromptBlacklist', 'alert_bl_cfm', 'alert_bl_cfm_ok'],
    ['fnPromptAlert', 'alert_at_cfm', 'alert_at_cfm_ok'],
  ];
  for (const [fn, dlg, ok] of cases) {
    w[fn]();
    assert.strictEqual($('#dlg_confirm').attr('dlg_id'), dlg, fn);
    assert.strictEqual($('#' + ok).length, 1, fn);
    assert.ok($('#page_cover').css('display') !== 'none', fn);
    $('#dlg_confirm .dlg_cancel').click();
    assert.strictEqual($('#dlg_confirm').length, 0, fn);
    assert.strictEqual($('#page_cover').css('display'), 'none', fn);
  }
  // The report offers its three reasons, one picked; hiding it from the program ends it.
  w.fnPromptAlert();
  assert.deepStrictEqual(Array.from($('.dlg_reason span').map(function () { return $(this).text(); }).get()),
    ['色情言论', '反动言论', '其它不良信息']);
  assert.strictEqual($('.dlg_reason input:checked').length, 1);
  w.fnPromptAlertHide();
  assert.strictEqual($('#dlg_confirm').length, 0);
  assert.strictEqual($('#page_cover').css('display'), 'none');
  // Hiding the report leaves another dialog alone.
  w.fnPromptDel();
  w.fnPromptAlertHide();
  assert.strictEqual($('#dlg_confirm').attr('dlg_id'), 'alert_del_cfm');
});

test('skins: built-in numbers, custom files asked of the program, none left resets to 0', () => {
  const { w, $, calls } = openPage(['/home/u/skins/a.png']);
  const seen = [];
  for (const s of ['1', '2', '3', '0', '7']) {
    w.fnShowSkin(s);
    seen.push($('#skin_box').attr('class'));
  }
  assert.deepStrictEqual(seen, ['skin_img skin_1', 'skin_img skin_2', 'skin_img skin_3', 'skin_0', 'skin_0']);
  // 9 without a file: the next custom skin from the program, then none: reset.
  w.fnShowSkin('9');
  assert.strictEqual($('#skin_box').attr('class'), 'skin_cust');
  assert.match($('#skin_box')[0].style.backgroundImage, /a\.png/);
  w.fnShowSkin('9');
  assert.strictEqual($('#skin_box').attr('class'), 'skin_0');
  assert.strictEqual($('#skin_box')[0].style.backgroundImage, '');
  assert.deepStrictEqual(calls.filter(c => /Skin/.test(c[0])).map(c => c[0]),
    ['fnGetNextCustSkin', 'fnGetNextCustSkin', 'fnResetSkin']);
  // A file with quotes in its name stays inside the url().
  w.fnSetCustSkin('/tmp/x") ; background:red; ("');
  assert.strictEqual($('#skin_box').attr('class'), 'skin_cust');
  assert.notStrictEqual($('#skin_box')[0].style.backgroundColor, 'red');
});
