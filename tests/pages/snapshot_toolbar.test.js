// The screen capture's toolbar page in a DOM: fnInit gives the two links
// their titles and labels, and the links never navigate the page.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();

test('snapshot toolbar: fnInit titles both links; a click does not navigate', async () => {
  const text = fs.readFileSync(path.join(ROOT, 'pages/snapshot/snapshot.html'), 'utf8')
    .replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(text, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  Object.defineProperty(w, 'external', { value: new Proxy({}, { get: () => () => undefined }) });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/snapshot/snapshot.js'), 'utf8'));
  await new Promise(r => w.jQuery(() => r()));
  try {
    const doc = w.document;
    const links = doc.querySelectorAll('#toolbar_snapshot a');
    assert.deepStrictEqual(Array.from(links).map(a => a.id), ['a_ok', 'a_cancel']);
    assert.strictEqual(w.fnInit('完成', '取消'), true);
    assert.strictEqual(doc.getElementById('a_ok').getAttribute('title'), '完成');
    assert.strictEqual(doc.getElementById('a_cancel').getAttribute('title'), '取消');
    assert.strictEqual(doc.querySelector('#a_ok .snaplabel').textContent, '完成');
    // Markup in a text stays text.
    w.fnInit('<b>x</b>', '取消');
    assert.strictEqual(doc.querySelector('#a_ok .snaplabel').textContent, '<b>x</b>');
    const ev = new w.MouseEvent('click', { bubbles: true, cancelable: true });
    doc.getElementById('a_cancel').dispatchEvent(ev);
    assert.strictEqual(ev.defaultPrevented, true);
  } finally {
    w.close();
  }
});
