// The main page's crowd lists and crowd calls in a DOM: names shown as text,
// paging, the program told of a fetched, refused or dismissed crowd.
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

// The logged-in page with an external object that records calls and a
// service whose replies the test gives per operation.
function openPage(replies) {
  const html = fs.readFileSync(path.join(ROOT, 'pages/main/main.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(html, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, { get: (t, n) => (...args) => { calls.push([n, ...args]); return n === 'fnIsCrowdAdmin'; } });
  Object.defineProperty(w, 'external', { value: ext });
  w.alert = () => {};
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/main/login.js'), 'utf8').replace(/\$\(function \(\) \{[\s\S]*\}\);\s*$/, ''));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/main/crowds.js'), 'utf8'));
  w.eval('fnBindPage();');
  const texts = JSON.parse(fs.readFileSync(path.join(__dirname, 'fninit_texts.json'), 'utf8'));
  const args = ['0', '', 'http://127.0.0.1:1/palvoquery', '127.0.0.1'];
  for (let i = 5; i <= 279; i++) args.push(texts[String(i)]);
  w.fnInit(...args);
  w.eval("fnShowDesktopView(); g_session.logged_in = true; g_session.user_id = '123456';");
  const sent = [];
  // Every call reaches this service at once; a reply of null is a network failure.
  w.fnPost = (url, data, ok, fail) => {
    sent.push([url, data]);
    const r = replies[Object.keys(replies).find((k) => url.indexOf(k) >= 0)];
    if (r === null || r === undefined) fail(); else ok(r);
  };
  w.fnDecipher = (s) => 'plain:' + s;
  w.fnNextWebKey = () => 'key';
  w.fnAjaxError = () => {};
  w.$('body').attr('url_getcrowddata', 'http://s/palvogetcrowddata').attr('url_crowddismiss', 'http://s/palvocrowddismiss')
    .attr('url_createcrowd', 'http://s/palvocreatecrowd');
  opened.push(w);
  return { w, doc: w.document, calls, sent };
}

const named = (calls, n) => calls.filter((c) => c[0] === n);

test('crowd lists show names as text and page through', () => {
  const { w, doc } = openPage({});
  const crowds = [];
  for (let i = 0; i < 8; i++) crowds.push({ crowd_id: 900000 + i, crowd_name: i ? '群' + i : '<img src=x onerror="window.pwned=1">', portrait_file: String(i % 6) });
  w.fnShowCrowds('我创建的群', '0', JSON.stringify(crowds));
  const items = [...doc.querySelectorAll('#desktop_list .crowd_item')];
  assert.strictEqual(items.length, 6);
  assert.strictEqual(items[0].getAttribute('crowd_id'), '900000');
  assert.strictEqual(items[0].querySelector('.crowd_name').textContent, '<img src=x onerror="window.pwned=1">');
  assert.strictEqual(doc.querySelectorAll('#desktop_list img:not(.crowd_portrait)').length, 0);
  assert.strictEqual(items[2].querySelector('img').getAttribute('src'), 'palvo://app/jpeg/657');
  assert.strictEqual(doc.querySelector('#desktop_title').textContent, '我创建的群');
  w.fnDesktopTurn(1);
  assert.deepStrictEqual([...doc.querySelectorAll('#desktop_list .crowd_item')].map((e) => e.getAttribute('crowd_id')), ['900006', '900007']);
  w.fnShowCrowds('我加入的群', '0', '');
  assert.strictEqual(doc.querySelectorAll('#desktop_list .crowd_item').length, 0);
  assert.strictEqual(w.pwned, undefined);
});

test('crowd data: fetched, dismissed and failed fetches all answer the program', () => {
  const table = [
    [{ getcrowddata: 'x' }, [['fnCrowdDataFetched', 'plain:x', '900001']]],
    [{ getcrowddata: 'D' }, [['fnMarkCrowdDismissed', '900001'], ['fnCrowdDataFetched', '', '900001']]],
    [{ getcrowddata: 'E' }, [['fnCrowdDataFetched', '', '900001']]],
    [{ getcrowddata: null }, [['fnCrowdDataFetched', '', '900001']]],
  ];
  for (const [replies, want] of table) {
    const { w, calls } = openPage(replies);
    w.fnGetCrowdDataFromServer('900001');
    assert.deepStrictEqual(calls.filter((c) => c[0] === 'fnCrowdDataFetched' || c[0] === 'fnMarkCrowdDismissed'), want,
      JSON.stringify(replies));
  }
});

test('creating and dismissing go through the service first', () => {
  const { w, calls, sent } = openPage({ createcrowd: '900009', crowddismiss: 'r' });
  assert.strictEqual(w.fnCreateCrowdSubmit('  ', '1', '1', '', '2'), false);
  w.fnCreateCrowdSubmit(' 新群 ', '1', '2', 'readme', '3');
  assert.deepStrictEqual(named(calls, 'fnCrowdCreated')[0], ['fnCrowdCreated', 'plain:900009', '新群', 1, 2, 'readme', 3, '', '0']);
  assert.strictEqual(sent[0][1].name, '新群');
  w.fnCrowdDismissSubmitToServer('900009', '1');
  assert.deepStrictEqual(named(calls, 'fnCrowdDataFetched'), [['fnCrowdDataFetched', 'plain:r', '900009']]);
});
