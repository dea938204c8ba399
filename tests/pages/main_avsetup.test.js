// The main page's audio and video set-up panel: the program's escaped
// device lists shown as text, the device calls 200/400/600 ms after opening
// and on each change, the speaker test repeated every 2 s, the places of the
// program's screens kept free, and closing it ends the screens.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT, openMainPage, named } = require('./main_page_env');

function openPage(answers = {}) {
  const page = openMainPage({ answer: (n, args) => (answers[n] ? answers[n](...args) : undefined),
                              libs: ['utf8.js', 'md5.js'] });
  return Object.assign(page, { close: () => page.w.close() });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// As the program builds them: every name and value escaped.
const CAMERAS = '<option value="usb-cam" selected="selected">USB Camera</option>';
const MICS = '<option value="m1">Mic One</option>' +
  '<option value="m2&quot;&gt;&lt;img src=x onerror=fnExit()&gt;" selected="selected">&lt;b&gt;Bold&lt;/b&gt; Mic</option>';
const SPEAKERS = '<option value="s1">Speakers</option><option value="s2" selected="selected">Headset</option>';

test('A/V set-up: lists as text, timed device calls, repeat, close', async () => {
  const { w, doc, calls, close } = openPage();
  w.fnDlgAVSetup(CAMERAS, MICS, SPEAKERS);
  assert.ok(w.fnIsAVSetupDlgOpen());
  const mic = doc.getElementById('av_microphone');
  assert.strictEqual(mic.options.length, 2);
  assert.strictEqual(mic.options[1].text, '<b>Bold</b> Mic');
  assert.strictEqual(mic.value, 'm2"><img src=x onerror=fnExit()>');
  assert.strictEqual(doc.querySelectorAll('#av_setup_dlg b, #av_setup_dlg img').length, 0);
  assert.strictEqual(doc.getElementById('av_camera').value, 'usb-cam');

  // The program's screens go over these two areas.
  const css = fs.readFileSync(path.join(ROOT, 'pages/main/main.css'), 'utf8');
  assert.match(css, /\.av_camera_area \{ top: 35px; width: 240px; height: 180px; \}/);
  assert.match(css, /\.av_meter_area \{ top: 307px; width: 239px; height: 32px;/);

  assert.strictEqual(calls.length, 0);
  await sleep(750);
  assert.deepStrictEqual(named(calls, 'fnAVCameraChange'), [['fnAVCameraChange', 'usb-cam', 0]]);
  assert.deepStrictEqual(named(calls, 'fnAVMicrophoneChange'),
    [['fnAVMicrophoneChange', 'm2"><img src=x onerror=fnExit()>', '<b>Bold</b> Mic']]);
  assert.deepStrictEqual(named(calls, 'fnAVSpeakerChange'), [['fnAVSpeakerChange', 's2']]);

  w.$('#av_speaker').val('s1').trigger('change');
  assert.deepStrictEqual(named(calls, 'fnAVSpeakerChange').pop(), ['fnAVSpeakerChange', 's1']);
  await sleep(2100);
  assert.ok(named(calls, 'fnAVSpeakerChange').length >= 3, 'the test sound repeats every 2 s');

  w.$('#av_action_cancel').trigger('click');
  assert.ok(!w.fnIsAVSetupDlgOpen());
  assert.strictEqual(named(calls, 'fnAVExit').length, 1);
  const after = calls.length;
  await sleep(2100);
  assert.strictEqual(calls.length, after, 'nothing more once closed');
  w.fnCloseAVSetupDlg();  // already closed: no second exit
  assert.strictEqual(named(calls, 'fnAVExit').length, 1);
  close();
});

test('A/V set-up: no device gives the one none option, and the program closes the panel after OK', () => {
  const { w, doc, calls, close } = openPage();
  const none = '<option value="" selected="selected">无</option>';
  w.fnDlgAVSetup(none, none, SPEAKERS);
  assert.strictEqual(doc.getElementById('av_camera').options[0].text, '无');
  w.fnAVPreviewFailed('<i>no camera</i>');
  const prompt = doc.getElementById('av_camera_prompt');
  assert.strictEqual(prompt.textContent, '<i>no camera</i>');
  assert.notStrictEqual(prompt.style.display, 'none');
  assert.ok(doc.getElementById('av_action_ok'));
  w.fnCloseAVSetupDlg();
  assert.ok(!w.fnIsAVSetupDlgOpen());
  assert.strictEqual(named(calls, 'fnAVExit').length, 1);
  close();
});

// The profile form's camera: the panel asks for the portrait preview after
// 100 ms, OK keeps the snapshot as the new portrait, and a snapshot that
// came to nothing (no camera) keeps the old one and shows the prompt.
function openProfile(w) {
  w.fnSetupBaseInfo('', '0', '0', '123456', 'me', '1', '', '', '', '', '', '0');
  assert.ok(w.document.getElementById('bi_from_camera'));
  assert.strictEqual(w.document.getElementById('bi_from_camera').textContent, '使用摄像头拍摄');
}

test('portrait camera: preview after 100 ms, OK keeps the snapshot, one preview at a time', async () => {
  let shot = '/tmp/snap <1>.jpg';
  const { w, doc, calls, close } = openPage({ fnSnapShot: () => shot });
  openProfile(w);
  w.$('#bi_from_camera').trigger('click');
  assert.ok(w.fnIsPortraitCameraOpen());
  const css = fs.readFileSync(path.join(ROOT, 'pages/main/main.css'), 'utf8');
  assert.match(css, /\.bi_camera_area \{ left: 28px; top: 45px; width: 216px; height: 248px; \}/);
  assert.strictEqual(named(calls, 'fnAVCameraChange').length, 0);
  await sleep(150);
  assert.deepStrictEqual(named(calls, 'fnAVCameraChange'), [['fnAVCameraChange', '', 1]]);
  w.$('#bi_camera_ok').trigger('click');
  assert.ok(!w.fnIsPortraitCameraOpen());
  assert.strictEqual(named(calls, 'fnAVExit').length, 1);
  assert.ok(doc.getElementById('bi_portrait').getAttribute('src').indexOf('snap') >= 0);
  assert.strictEqual(w.g_baseinfo.portrait_file, shot);
  assert.strictEqual(w.g_baseinfo.portrait_setted, 1);

  // Nothing to snap: the old portrait stays; a failed preview says so in the panel.
  shot = '';
  w.$('#bi_from_camera').trigger('click');
  w.fnAVPreviewFailed('未能打开摄像头');
  assert.strictEqual(doc.getElementById('bi_camera_prompt').textContent, '未能打开摄像头');
  w.$('#bi_camera_ok').trigger('click');
  assert.strictEqual(w.g_baseinfo.portrait_file, '/tmp/snap <1>.jpg');

  // Opening the A/V set-up or closing the form ends the portrait preview.
  w.$('#bi_from_camera').trigger('click');
  w.fnDlgAVSetup('', '', '');
  assert.ok(!w.fnIsPortraitCameraOpen());
  w.fnCloseAVSetupDlg();
  w.$('#bi_from_camera').trigger('click');
  const exits = named(calls, 'fnAVExit').length;
  w.fnCloseInlineDlg();
  assert.ok(!w.fnIsPortraitCameraOpen());
  assert.strictEqual(named(calls, 'fnAVExit').length, exits + 1);
  await sleep(150);
  assert.strictEqual(named(calls, 'fnAVCameraChange').filter((c) => c[2] === 1).length, 1, 'no late preview call');
  close();
});
