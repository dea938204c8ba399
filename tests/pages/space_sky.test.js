// The space window's star sky in a DOM: the list is handed in whole, so an
// empty list is an empty sky and never a wait that does not end.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();
const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

function openSpace() {
  const text = fs.readFileSync(path.join(ROOT, 'pages/space/space.html'), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const w = new JSDOM(text, { runScripts: 'outside-only', pretendToBeVisual: true }).window;
  Object.defineProperty(w, 'external', { value: new Proxy({}, { get: () => () => undefined }) });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/json.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/space/space.js'), 'utf8'));
  const args = ['/album', '正在获取...'];
  for (let i = 2; i < 62; i++) args.push('label' + i);
  w.fnInit(...args);
  opened.push(w);
  return w;
}

test('the star sky shows each star of the list, and nothing for an empty list', () => {
  const cases = [
    { list: [], stars: [] },
    { list: [{ user_id: '100002', reg_nickname: '红红' }, { user_id: '100003' }], stars: ['红红', '100003'] },
  ];
  for (const c of cases) {
    const w = openSpace();
    w.fnShowSpace('0', JSON.stringify(c.list), '0', '1024', '768');
    const sky = w.document.getElementById('sky');
    assert.deepStrictEqual(Array.from(sky.querySelectorAll('.star .star_nick'), (e) => e.textContent), c.stars);
    assert.strictEqual(sky.textContent, c.stars.join(''));
  }
});
