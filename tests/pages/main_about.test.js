// The main page's About view and the release download it starts, in a DOM:
// the update button only with a newer release, the percentage kept within
// 0-100, cancel, the busy text that a click closes, and the failure prompt
// of a refused package.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const { openMainPage, named } = require('./main_page_env');

function openPage() {
  const page = openMainPage({ scripts: ['about.js'] });
  page.w.eval("fnShowDesktopView(); g_session.logged_in = true;");
  return page;
}

const about = (w, newer) => w.fnDlgAbout('Tarevo', '1.56', 'Bellwick', 'advice@example.org', '2026', newer ? '1' : '0', '1.57');
const shown = (doc, id) => { const e = doc.getElementById(id); return !!e && e.style.display !== 'none'; };

test('the About view names the product, and offers the update only for a newer release', () => {
  const { w, doc, calls } = openPage();
  about(w, false);
  assert.strictEqual(doc.getElementById('about_product').textContent, 'Tarevo 1.56');
  assert.strictEqual(doc.getElementById('about_copyright').textContent, '版权所有 © 2026 Bellwick');
  assert.strictEqual(doc.getElementById('about_email').textContent, 'advice@example.org');
  assert.strictEqual(doc.getElementById('release_update'), null);
  doc.getElementById('about_copy').click();
  assert.deepStrictEqual(named(calls, 'fnRemoteTextCopy'), [['fnRemoteTextCopy', 'advice@example.org']]);
  doc.getElementById('about_close').click();
  assert.strictEqual(doc.getElementById('dlg_about'), null);

  about(w, true);
  assert.strictEqual(doc.getElementById('release_ver').textContent, '1.57');
  assert.ok(shown(doc, 'release_update'));
  assert.ok(!shown(doc, 'release_box'));
});

test('the download shows its percentage within 0-100 and can be cancelled', () => {
  const { w, doc, calls } = openPage();
  about(w, true);
  doc.getElementById('release_update').click();
  assert.strictEqual(named(calls, 'fnUpdateToNewRelease').length, 1);
  assert.ok(shown(doc, 'release_box'));
  assert.ok(!shown(doc, 'release_offer'));
  assert.strictEqual(doc.getElementById('release_text').textContent, '正在升级...');
  for (const [given, text] of [['37', '37%'], ['-5', '0%'], ['250', '100%'], ['x', '0%']]) {
    w.fnUpdateReleaseDownloadPercent(given);
    assert.strictEqual(doc.getElementById('release_percent').textContent, text, given);
  }
  // Reopened during the download, the view shows the download again.
  about(w, true);
  assert.ok(shown(doc, 'release_box'));
  doc.getElementById('release_cancel').click();
  assert.strictEqual(named(calls, 'fnCancelUpdateToNewRelease').length, 1);
  // The program answers the cancel by clearing the box.
  w.fnClearReleaseDownloading();
  assert.strictEqual(doc.getElementById('dlg_about'), null);
  assert.ok(!shown(doc, 'inline_dlg_box'));
});

test('a busy file service leaves its text in the box until a click; a refused package gets the failure prompt', () => {
  const { w, doc } = openPage();
  about(w, true);
  doc.getElementById('release_update').click();
  w.fnPromptReleaseDownloadWait('服务器忙，请稍后下载');
  assert.strictEqual(doc.getElementById('release_text').textContent, '服务器忙，请稍后下载');
  assert.ok(!shown(doc, 'release_percent'));
  assert.ok(!shown(doc, 'release_cancel'));
  doc.getElementById('release_box').click();
  assert.ok(!shown(doc, 'release_box'));
  assert.ok(shown(doc, 'release_offer'));

  doc.getElementById('release_update').click();
  w.fnPromptReleaseDownloadFailed();
  w.fnClearReleaseDownloading();
  assert.strictEqual(doc.getElementById('dlg_about'), null);
  assert.ok(shown(doc, 'global_err'));
  assert.strictEqual(doc.getElementById('global_err').textContent, '新版本异常，暂时无法升级');
});
