// The info card beside the main window in a DOM: what it asks the program
// while it shows a user, and what it hands over.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();
const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

// A card in search-contact mode (`search` '1') or not; `answer(name, args)`
// answers window.external, each call kept in `calls`. Resolves once the
// page's own bindings are made.
async function openCard(search, answer) {
  const text = fs.readFileSync(path.join(ROOT, 'pages/info/info.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const w = new JSDOM(text, { runScripts: 'outside-only', pretendToBeVisual: true }).window;
  const calls = [];
  Object.defineProperty(w, 'external', {
    value: new Proxy({}, { get: (t, n) => (...args) => { calls.push([n, ...args]); return answer(n, args); } }),
  });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/json.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/info/info.js'), 'utf8'));
  const args = [search, '', '20240001', '/album', '正在获取...'];
  for (let i = 6; i <= 64; i++) args.push('label' + (i - 6));
  w.fnInit(...args);
  opened.push(w);
  await new Promise((resolve) => w.$(resolve));
  return { w, calls };
}

const tabs = (w) => Array.from(w.document.querySelectorAll('.info_tab'), (e) => e.textContent);

test('the card asks whether the user is a contact each time it draws: one added meanwhile gets the memo tab', async () => {
  let contact = false;
  const { w } = await openCard('1', (n) => {
    if (n === 'fnIsContact') return contact;
    if (n === 'fnGetContactMemo') return '大学同学';
    return undefined;
  });
  const profile = JSON.stringify({ user_id: '20240001', reg_nickname: 'Carol', reg_gender: 1 });
  w.fnShowContactInfo('1', profile, '0', '20240001');
  assert.deepStrictEqual(tabs(w), ['label44', 'label45']);
  // Added from the search result's menu while the card stays open.
  contact = true;
  w.$('.info_tab[tab=0]').click();
  assert.deepStrictEqual(tabs(w), ['label44', 'label45', 'label47']);
  w.$('.info_tab[tab=2]').click();
  assert.strictEqual(w.$('#info_body').text(), '大学同学');
  // Deleted again: the memo tab goes, and the card falls back to the profile.
  contact = false;
  w.$('.info_tab[tab=0]').click();
  assert.deepStrictEqual(tabs(w), ['label44', 'label45']);
});

test('a search result\'s card hands the profile the service gave the search to the program, once', async () => {
  const cases = [
    { search: '1', handed: 1 },  // the search's fresh profile
    { search: '0', handed: 0 },  // a contact of the list: the program's own cache
  ];
  for (const c of cases) {
    const { w, calls } = await openCard(c.search, () => undefined);
    const row = JSON.stringify({ user_id: '20240001', reg_nickname: 'Carol 新', palvo_status_info: '在忙' });
    w.fnShowContactInfo('1', row, '0', '20240001');
    // The program hands the card the same text back once it took it.
    w.fnShowContactInfo('1', row, '0', '20240001');
    const handed = calls.filter((x) => x[0] === 'fnUpdateUserProfile');
    assert.strictEqual(handed.length, c.handed, c.search);
    if (c.handed) assert.strictEqual(handed[0][1], row);
    assert.strictEqual(w.$('#info_nickname').text(), 'Carol 新');
  }
});
