// The merged panel of the chat page in a DOM: items built, prepended,
// flagged, removed and read back in order; the input box of a conversation
// set aside and given back with its pictures and caret.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();

const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

function openPage() {
  const html = fs.readFileSync(path.join(ROOT, 'pages/chat/chat.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, {
    get: (t, n) => (...args) => {
      calls.push([n, ...args]);
      if (n === 'fnIsClassicChatUI' || n === 'fnIsClassicChatTimeFormat') return true;
      return undefined;
    },
  });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/chat/chat.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/chat/merge.js'), 'utf8'));
  w.eval('fnWireChatPage(); fnWireMergePanel();');
  opened.push(w);
  return { w, doc: w.document, calls };
}

const item = (id, nick, focus, status = 0) =>
  ({ contact_id: id, nickname: nick, portrait: '', online_status: status, focus: focus ? 1 : 0 });
const ids = (w) => JSON.parse(w.fnGetMergedContacts());
const focused = (doc) => doc.querySelector('#merge_panel .merge_focus').getAttribute('contact_id');

test('panel items: shown, prepended once and clicked, flagged, removed, read back in order', () => {
  const { w, doc, calls } = openPage();
  w.fnShowMergePanel(JSON.stringify([item(100, '小红', true), item(12345678901, '<b>Bob</b>', false, 1)]));
  assert.ok(doc.body.classList.contains('merged'));
  assert.deepStrictEqual(ids(w), ['100', '12345678901']);
  assert.strictEqual(focused(doc), '100');
  assert.strictEqual(w.eval('g_strPeerID'), '100');
  // A hostile nickname is text.
  const bob = doc.querySelector('.merge_item[contact_id="12345678901"]');
  assert.strictEqual(bob.querySelector('.merge_name').textContent, '<b>Bob</b>');
  assert.strictEqual(bob.querySelector('b'), null);
  assert.ok(bob.querySelector('.merge_status').classList.contains('status_1'));

  // A new one goes first, is focused and clicked (the program hears the click); a known one is ignored.
  assert.strictEqual(w.fnMergePanelPrependNewContact(JSON.stringify(item(300, 'Carol', true))), true);
  assert.strictEqual(w.fnMergePanelPrependNewContact(JSON.stringify(item(100, '小红', true))), false);
  assert.deepStrictEqual(ids(w), ['300', '100', '12345678901']);
  assert.strictEqual(focused(doc), '300');
  assert.deepStrictEqual(calls.filter(c => c[0] === 'fnMergeItemClick'), [['fnMergeItemClick', '300']]);

  // Flags: only for items of the panel; giving a conversation its input back clears its flag.
  assert.strictEqual(w.fnMergeShowMsgNotifier('100'), true);
  assert.strictEqual(w.fnMergeShowMsgNotifier('999'), false);
  const flag = () => doc.querySelector('.merge_item[contact_id="100"] .merge_newmsg').style.display;
  assert.notStrictEqual(flag(), 'none');
  w.fnMergePopulateLocalMsg('', '[]', '0', '100');
  assert.strictEqual(flag(), 'none');
  assert.strictEqual(focused(doc), '100');
  w.fnMergeUpdateOnlineStatus('100', '1');
  assert.ok(doc.querySelector('.merge_item[contact_id="100"] .merge_status').classList.contains('status_1'));

  // A click on an item asks the program to switch.
  doc.querySelector('.merge_item[contact_id="12345678901"]').click();
  assert.deepStrictEqual(calls.filter(c => c[0] === 'fnMergeItemClick').pop(), ['fnMergeItemClick', '12345678901']);

  // Removing the focused item shows the first left; the last one gone answers false.
  assert.strictEqual(w.fnRemoveContactFromMergePanel('12345678901'), true);
  assert.strictEqual(focused(doc), '300');
  assert.strictEqual(w.fnRemoveContactFromMergePanel('300'), true);
  assert.strictEqual(w.fnRemoveContactFromMergePanel('100'), false);
  w.fnRemoveMergePanel();
  assert.ok(!doc.body.classList.contains('merged'));
  assert.deepStrictEqual(ids(w), []);
});

test('input set aside and given back: text, pictures and caret; anything else stays text', () => {
  const { w, doc } = openPage();
  const box = doc.getElementById('local_textbox');
  box.innerHTML = 'ab<img id="123456789" class="local_img" src="file:///tmp/x.png" filepath="/tmp/x.png">cd<br>efg';
  // The caret after "ef": 2 + picture + 2 + break + 2 = 8.
  const r = doc.createRange();
  r.setStart(box.lastChild, 2);
  r.collapse(true);
  w.getSelection().removeAllRanges();
  w.getSelection().addRange(r);
  const saved = JSON.parse(w.fnMergeGetLocalMsg());
  assert.strictEqual(box.innerHTML, '', 'the box is emptied');
  assert.strictEqual(saved.caret_pos, 8);
  assert.deepStrictEqual(JSON.parse(saved.imgs), [{ id: '123456789', filepath: '/tmp/x.png' }]);

  w.fnMergePopulateLocalMsg(saved.html, saved.imgs, String(saved.caret_pos), '100');
  assert.strictEqual(box.innerHTML, saved.html);
  const back = w.eval('g_rangeLocal');
  assert.strictEqual(w.fnMergeCaretOffset(box, back.startContainer, back.startOffset), 8);
  // Until the caret is put back (after the program's call), a selection the
  // browser left at the box's start is not the user's: a switch away at once
  // keeps the caret it came back with.
  const start = doc.createRange();
  start.setStart(box, 0);
  start.collapse(true);
  w.getSelection().removeAllRanges();
  w.getSelection().addRange(start);
  assert.strictEqual(w.fnMergeCurrentCaret(box), 8, 'caret read before it was put back');
  const again = JSON.parse(w.fnMergeGetLocalMsg());
  assert.strictEqual(again.caret_pos, 8, 'caret kept by a quick switch');
  w.fnMergePopulateLocalMsg(again.html, again.imgs, String(again.caret_pos), '100');
  // The caret at every place of the box comes back where it was.
  for (let n = 0; n <= 10; n++) {
    const at = w.fnMergeRangeAt(box, n);
    assert.strictEqual(w.fnMergeCaretOffset(box, at.startContainer, at.startOffset), Math.min(n, 9), "caret " + n);
  }

  // Markup that never was in an input box does not come back as markup.
  w.fnMergePopulateLocalMsg('x<script>window.pwned=1</script><img src=x onerror="window.pwned=1"><a href="javascript:1">y</a>',
    '[]', '99', '100');
  assert.strictEqual(box.querySelector('script, a, img'), null);
  assert.match(box.textContent, /^x.*y$/);
  assert.strictEqual(w.pwned, undefined);
});

// The box is focused again a second after a wait bar goes. A conversation
// brought back within that second keeps its caret: the one switched to
// right after the bar went, the one whose offer ends on its way back, and
// the one the page focuses at once.
test('a caret given back keeps its place when the focus comes back after a wait bar', async () => {
  const { w, doc } = openPage();
  const box = doc.getElementById('local_textbox');
  // The second made short, still longer than the wait of a caret given back;
  // timers of one delay run in order, so the page's have run when this resolves.
  w.eval('DEFAULT_FOCUS_AGAIN_MS = 20');
  const focusedAgain = () => new Promise((resolve) => w.setTimeout(resolve, 20));
  const caret = () => {
    const r = w.getSelection().getRangeAt(0);
    return w.fnMergeCaretOffset(box, r.startContainer, r.startOffset);
  };
  const showBar = () => w.fnShowWaitBarSend('30', '文件发送请求', '0');
  const rows = [
    { name: 'bar gone before the switch', before: () => { showBar(); w.fnRemoveWaitBar(); }, after: () => {} },
    { name: 'bar gone after the switch', before: showBar, after: () => w.fnRemoveWaitBar() },
    // The window activated (or the history closed) right after the switch
    // focuses the box at once, then again a second later.
    {
      name: 'focus set at once', before: () => {},
      after: () => { w.fnSetDefaultFocus(); assert.strictEqual(caret(), 3, 'focus set at once: at once'); },
    },
  ];
  for (const row of rows) {
    row.before();
    w.fnMergeGetLocalMsg();
    w.fnMergePopulateLocalMsg('写给小红的草稿', '[]', '3', '100');
    row.after();
    await focusedAgain();
    assert.strictEqual(caret(), 3, row.name);
    assert.strictEqual(JSON.parse(w.fnMergeGetLocalMsg()).caret_pos, 3, row.name);
  }
  // With no caret of its own the box is focused at its end, as before.
  box.textContent = 'abc';
  w.eval('g_rangeLocal = null');
  w.getSelection().removeAllRanges();
  w.fnRemoveWaitBar();
  await focusedAgain();
  assert.strictEqual(caret(), 3);
});

// The window activated while the user types (a speech box handing the
// keyboard back, a click on the window) focuses the box at once and again a
// second later; keys typed in between stay where they were typed, and the
// next ones follow them.
test('keys typed after the window was activated keep their order when the focus comes back', async () => {
  const { w, doc } = openPage();
  const box = doc.getElementById('local_textbox');
  w.eval('DEFAULT_FOCUS_AGAIN_MS = 20');
  const focusedAgain = () => new Promise((resolve) => w.setTimeout(resolve, 20));
  // What the browser does with a key: the character at the caret, the caret after it.
  const type = (s) => {
    const sel = w.getSelection();
    const r = sel.getRangeAt(0);
    const t = doc.createTextNode(s);
    r.insertNode(t);
    r.setStartAfter(t);
    r.collapse(true);
    sel.removeAllRanges();
    sel.addRange(r);
    box.normalize();
  };
  // A click into the empty box: focus and a caret in it.
  box.focus();
  assert.strictEqual(doc.activeElement, box);
  const start = doc.createRange();
  start.setStart(box, 0);
  w.getSelection().addRange(start);
  type('got');
  // The keyboard leaves and comes back: the caret is kept on the way out.
  box.dispatchEvent(new w.Event('blur'));
  w.fnSetDefaultFocus();
  type(' ');
  await focusedAgain();
  type('it');
  assert.strictEqual(box.textContent, 'got it');
});
