// The image viewer's and the notice window's pages in a DOM: slides, the
// missing-picture slide, paging and its limits, Esc; the notice's links go
// to the program and never navigate the page.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');

const { ROOT, requireJsdom } = require('./page_env');
const { JSDOM } = requireJsdom();
const opened = [];
test.afterEach(() => { while (opened.length) opened.pop().close(); });

// The pages wire themselves on ready, which comes a tick after loading here.
async function openPage(html, script) {
  const text = fs.readFileSync(path.join(ROOT, html), 'utf8').replace(/<script[^>]*><\/script>\n?/g, '');
  const dom = new JSDOM(text, { runScripts: 'outside-only', pretendToBeVisual: true });
  const w = dom.window;
  const calls = [];
  const ext = new Proxy({}, { get: (t, n) => (...args) => { calls.push([n, ...args]); return undefined; } });
  Object.defineProperty(w, 'external', { value: ext });
  w.eval(fs.readFileSync('/usr/share/javascript/jquery/jquery.js', 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, 'pages/common/shared.js'), 'utf8'));
  w.eval(fs.readFileSync(path.join(ROOT, script), 'utf8'));
  await new Promise(r => w.jQuery(() => r()));
  opened.push(w);
  return { w, doc: w.document, calls };
}

const LIST = JSON.stringify([
  { file: '/tmp/a.jpg', description: 'A "wide" one', width: 1600, height: 400, margin_top: 250 },
  { file: '', description: '', width: 0, height: 0, margin_top: 450 },
  { file: '/tmp/c d.png', description: '', width: 225, height: 900, margin_top: 0 },
]);
const TEXTS = ['上一张', '下一张', '退出', '（图片未找到）'];

test('viewer: one slide per picture, the missing one red with its text, sizes as given', async () => {
  const { w, doc } = await openPage('pages/viewer/viewer.html', 'pages/viewer/viewer.js');
  assert.strictEqual(w.fnInit('/tmp/bg.jpg', LIST, '0', '1600', '900', ...TEXTS), true);
  assert.strictEqual(w.fnInit('/tmp/bg.jpg', LIST, '0'), false);  // wrong count: nothing
  const slides = doc.querySelectorAll('#slides .slide');
  assert.strictEqual(slides.length, 3);
  const img = slides[0].querySelector('img');
  assert.strictEqual(img.getAttribute('src'), 'file:///tmp/a.jpg');
  assert.strictEqual(img.getAttribute('title'), 'A "wide" one');
  assert.strictEqual(img.style.width, '1600px');
  assert.strictEqual(img.style.marginTop, '250px');
  assert.strictEqual(slides[1].querySelector('img'), null);
  assert.strictEqual(slides[1].querySelector('.img_missing').textContent, '（图片未找到）');
  assert.strictEqual(slides[2].querySelector('img').getAttribute('src'), 'file:///tmp/c%20d.png');
  assert.strictEqual(doc.getElementById('close').getAttribute('title'), '退出');
  assert.match(doc.body.style.backgroundImage, /file:\/\/\/tmp\/bg\.jpg/);
});

test('viewer: paging by zones and keys stops at both ends and hides the zone there', async () => {
  const { w, doc } = await openPage('pages/viewer/viewer.html', 'pages/viewer/viewer.js');
  w.fnInit('', LIST, '0', '1600', '900', ...TEXTS);
  const $ = w.jQuery;
  const hidden = id => doc.getElementById(id).style.display === 'none';
  assert.ok(hidden('zone_prev') && hidden('arrow_prev'));
  assert.ok(!hidden('zone_next'));
  $('#zone_prev').click();
  assert.strictEqual(w.fnViewerCurrentPage(), 0);
  $('#zone_next').click();
  assert.strictEqual(w.fnViewerCurrentPage(), 1);
  assert.strictEqual(doc.getElementById('slides').style.marginLeft, '-1600px');
  $(doc).trigger($.Event('keydown', { keyCode: 40 }));
  assert.strictEqual(w.fnViewerCurrentPage(), 2);
  assert.ok(hidden('zone_next') && hidden('arrow_next'));
  $(doc).trigger($.Event('keydown', { keyCode: 39 }));
  assert.strictEqual(w.fnViewerCurrentPage(), 2);
  $(doc).trigger($.Event('keydown', { keyCode: 37 }));
  assert.strictEqual(w.fnViewerCurrentPage(), 1);
  // Starting on the last picture hides the next zone at once.
  w.fnInit('', LIST, '2', '1600', '900', ...TEXTS);
  assert.ok(hidden('zone_next') && !hidden('zone_prev'));
  let clicked = 0;
  $('#close').bind('click', () => { clicked++; });
  $(doc).trigger($.Event('keydown', { keyCode: 27 }));
  assert.strictEqual(clicked, 1);
});

test('viewer: the slides carry the moving mark while a page change moves them, not at the start', async () => {
  const { w, doc } = await openPage('pages/viewer/viewer.html', 'pages/viewer/viewer.js');
  w.fnInit('', LIST, '1', '1600', '900', ...TEXTS);
  const $ = w.jQuery;
  const slides = doc.getElementById('slides');
  assert.ok(!slides.classList.contains('is_sliding'), 'the first placement is no move');
  $('#zone_next').click();
  assert.ok(slides.classList.contains('is_sliding'), 'moving');
  slides.dispatchEvent(new w.Event('transitionend'));
  assert.ok(!slides.classList.contains('is_sliding'), 'the move ended');
  // A move whose transition never reports its end loses the mark in time.
  w.SLIDE_MOVE_MS = 0;
  $('#zone_prev').click();
  assert.ok(slides.classList.contains('is_sliding'));
  await new Promise((r) => setTimeout(r, 20));
  assert.ok(!slides.classList.contains('is_sliding'));
});

test('notice: the HTML shown, links go to the program with their myref, empty text leaves the button', async () => {
  const { w, doc, calls } = await openPage('pages/notice/notice.html', 'pages/notice/notice.js');
  w.fnInit('第一行<br><a href="http://evil.example/" myref="www.example.org/n">看看</a>');
  assert.match(doc.getElementById('notice').textContent, /第一行/);
  const a = doc.querySelector('#notice a');
  const ev = new w.MouseEvent('click', { bubbles: true, cancelable: true });
  a.dispatchEvent(ev);
  assert.ok(ev.defaultPrevented);
  assert.deepStrictEqual(calls.filter(c => c[0] === 'fnNavUrlClick'), [['fnNavUrlClick', 'www.example.org/n']]);
  w.fnInit('');
  assert.strictEqual(doc.getElementById('notice').innerHTML, '');
  assert.strictEqual(doc.getElementById('btn_ok').getAttribute('title'), '完成');
});
