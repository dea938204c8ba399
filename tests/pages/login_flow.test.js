// The main page's login exchange and first session calls, driven against the
// local test service with a stand-in for the program's external object.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { ROOT, LIBS, makeContext, loadScripts } = require('./page_env');

const MAC = '0A1B2C3D4E5F';
const USER = { id: '123456', password: 'test123', glspek: '0f1e2d3c4b5a69788796a5b4c3d2e1f0' };

function startService() {
  return new Promise((resolve, reject) => {
    const args = [path.join(ROOT, 'tests/service/palvo_service.py'), '--web', '0', '--files', '0', '--push', '0',
      '--control', 'off', '--ps', '0,0', '--hs', '0', '--ms', '0', '--rs', '0'];
    const proc = spawn('python3', args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const web = /^web http (\S+)$/m.exec(out);
      if (/^ready$/m.test(out) && web) resolve({ proc, base: 'http://' + web[1] });
    });
    proc.on('exit', (code) => reject(new Error('service ended ' + code + '\n' + out)));
  });
}

// Just enough of jQuery for the page script: elements are records by selector.
function makeJQuery() {
  const els = new Map();
  function el(sel) {
    const key = typeof sel === 'string' ? sel : '#other';
    if (!els.has(key)) els.set(key, { attrs: {}, classes: new Set(), val: '', text: '', props: {}, shown: null });
    return els.get(key);
  }
  function chain(sel) {
    const e = el(sel);
    const api = {
      attr(n, v) { if (v === undefined) return e.attrs[n]; e.attrs[n] = String(v); return api; },
      removeAttr(n) { delete e.attrs[n]; return api; },
      val(v) { if (v === undefined) return e.val; e.val = String(v); return api; },
      text(v) { if (v === undefined) return e.text; e.text = String(v); return api; },
      html(v) { if (v === undefined) return e.html; e.html = String(v); return api; },
      prop(n, v) { if (v === undefined) return e.props[n]; e.props[n] = v; return api; },
      addClass(c) { c.split(' ').forEach((x) => e.classes.add(x)); return api; },
      removeClass(c) { String(c).split(' ').forEach((x) => e.classes.delete(x)); return api; },
      hasClass(c) { return e.classes.has(c); },
      show() { e.shown = true; return api; },
      hide() { e.shown = false; return api; },
      toggle(on) { e.shown = on === undefined ? !e.shown : !!on; return api; },
      each() { return api; },
    };
    return new Proxy(api, { get: (t, n) => (n in t ? t[n] : () => chain(sel)) });
  }
  const $ = (sel) => chain(sel);
  $.els = els;
  $.trim = (s) => String(s).trim();
  $.extend = (o) => Object.assign($, o);
  $.fn = { extend() {} };
  $.ajax = (opt) => {
    const body = new URLSearchParams(opt.data).toString();
    const req = http.request(opt.url, { method: 'POST', timeout: opt.timeout,
      headers: { 'Content-Type': 'application/x-www-form-urlencoded', 'Content-Length': Buffer.byteLength(body) } },
    (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { text += d; });
      res.on('end', () => (res.statusCode === 200 ? opt.success(text) : opt.error()));
    });
    req.on('error', () => opt.error());
    req.end(body);
  };
  return $;
}

// The program's side of the login road, as far as the page sees it.
function makeExternal(base, ctxRef) {
  const calls = [];
  let lists = null;
  const ext = {
    calls,
    fnLoginStart() {},
    fnSetLoginOnlineStatus() {},
    fnClearUserRememberedPwd() {},
    fnIPs(ps, hs, ms, rs) { lists = [ps, hs, ms, rs].map((t) => JSON.parse(t)); },
    fnIsIPsQueryOK() { return !!lists && lists.every((l) => l.length > 0); },
    fnStartMsgEngine() {
      setImmediate(() => {
        const ops = ctxRef.ctx.URL_PARAMS.map((p) => base + '/palvo' + p.substring(4));
        ctxRef.ctx.fnAppReadyForLogin('0', '[1,2,3,4]', ...ops, '0', '0', '0', '0', '0', '0', '0');
      });
    },
    fnGetAddressData() {
      return JSON.stringify({ has_publicaddress: 0, mac: MAC, ps_ip: '127.0.0.1', ps_port: 17001, ip: '127.0.0.1',
        port: 40000 });
    },
    fnIsContact() { return true; },
  };
  return new Proxy(ext, {
    get(t, n) {
      if (n in t && typeof t[n] !== 'function') return t[n];
      return (...args) => {
        calls.push([n, args]);
        const waiter = ext['_wait_' + n];
        if (waiter) { delete ext['_wait_' + n]; waiter(args); }
        return n in t ? t[n](...args) : undefined;
      };
    },
  });
}

function nextCall(ext, name) {
  return new Promise((resolve) => { ext['_wait_' + name] = resolve; });
}

function loadPage(base, queryUrl, usersJson) {
  const ref = {};
  const $ = makeJQuery();
  const external = makeExternal(base, ref);
  // The program's own channel: the events the page hands its document.
  const notes = [];
  const ctx = makeContext({ jQuery: $, $, navigator: { appVersion: '5.0' }, alert: (m) => { throw new Error(m); },
    CustomEvent: class { constructor(type, init) { this.type = type; this.detail = init && init.detail; } },
    document: { dispatchEvent: (e) => { notes.push(e); return true; } } });
  ctx.external = external;
  ref.ctx = loadScripts(ctx, ['common/shared.js', ...LIBS, 'main/login.js']);
  const args = ctx.FNINIT_PARAMS.slice();
  args[1] = usersJson || '';
  args[2] = queryUrl;
  args[21] = 'LOGIN_ERR';
  args[22] = 'NET_ERR';
  ctx.fnInit(...args);
  return { ctx, $, external, notes };
}

function prompt(page) { return page.$.els.get('#login_err').text; }

function waitIdle(page) {
  return new Promise((resolve) => {
    const tick = () => (page.ctx.g_login.state === 'idle' ? resolve() : setTimeout(tick, 10));
    tick();
  });
}

test('login road against the test service', async (t) => {
  const svc = await startService();
  t.after(() => svc.proc.kill('SIGTERM'));
  const query = svc.base + '/palvoquery';

  await t.test('good password: login reply, session start and a comm-data page', async () => {
    const page = loadPage(svc.base, query, '');
    page.$('#login_user_id').val(USER.id);
    page.$('#login_pwd').val(USER.password);
    const done = nextCall(page.external, 'fnNotifyLoginSuccess');
    page.ctx.fnLoginClick();
    const [remember, glspek, uid, digest, reply] = await done;
    assert.equal(remember, false);
    assert.equal(glspek, false);
    assert.equal(uid, USER.id);
    assert.equal(digest, page.ctx.jQuery.md5(page.ctx.jQuery.md5(USER.password)));
    const parsed = JSON.parse(reply);
    assert.ok(parsed.self_profile);
    assert.equal(parsed.contacts.length, 2);
    // The program answers with fnLoginOK; the page then fetches comm-data page 0.
    const fetched = nextCall(page.external, 'fnContactsCommDataFetched');
    page.ctx.fnLoginOK('', '阿明', '', '', '', '', '', '', '', '', '2025', USER.id, '0', '0', '0', '', '1', '0',
                       'tip', '0', '0');
    const [comm] = await fetched;
    const rows = JSON.parse(comm);
    assert.ok(Array.isArray(rows) && rows.length === 2, comm);
    assert.ok(rows.every((r) => r.user_id && 'palvo_session_key' in r));
    assert.equal(page.ctx.fnGetDesktopPage(), 0);
    // A key the service refuses would come back as an empty page.
    const again = nextCall(page.external, 'fnContactsCommDataFetched');
    page.ctx.fnGetContactsCommData('0');
    assert.notEqual((await again)[0], '');

    // A page reloaded after its web process ended gets the kept signing state
    // back and signs on from there; without it the service refuses the key.
    const kept = JSON.parse(page.notes.filter((e) => e.type === 'palvonote' && e.detail.name === 'websession')
      .pop().detail.text);
    assert.equal(kept[0], page.ctx.g_session.prefix);
    assert.equal(kept[1], String(page.ctx.g_session.number));
    const reloaded = loadPage(svc.base, query, '');
    const fresh = nextCall(reloaded.external, 'fnContactsCommDataFetched');
    assert.equal(reloaded.ctx.g_session.logged_in, false);
    reloaded.ctx.fnRestoreWebSession(kept[0], kept[1]);
    // The program repeats its ready call: under a session it stops nothing.
    reloaded.ctx.fnAppReadyForLogin('0', '[1,2,3,4]', ...reloaded.ctx.URL_PARAMS.map((p) => svc.base + '/palvo' + p.substring(4)),
                                    '0', '0', '0', '0', '0', '0', '0');
    assert.equal(reloaded.external.calls.some(([n]) => n === 'fnStopMsgEngine'), false);
    reloaded.ctx.fnLoginOK(page.ctx.g_session.digest, '阿明', '', '', '', '', '', '', '', '', '2025', USER.id, '0', '0',
                           '0', '', '1', '0', 'tip', '0', '-1');
    reloaded.ctx.fnGetContactsCommData('0');
    assert.notEqual((await fresh)[0], '');
  });

  await t.test('remembered account logs in with the kept token', async () => {
    const md5 = makeContext({ jQuery: makeJQuery() });
    loadScripts(md5, LIBS);
    const digest = md5.jQuery.md5(md5.jQuery.md5(USER.password));
    const token = md5.jQuery.md5((MAC + digest + USER.id + USER.glspek).toLowerCase());
    const users = JSON.stringify([{ user_id: Number(USER.id), status: 2, portraitfile: '', md5edpassword: token }]);
    const page = loadPage(svc.base, query, users);
    assert.equal(page.$('#login_user_id').val(), USER.id);
    assert.equal(page.$('#login_pwd').val(), token);
    assert.equal(page.$('#a_login_status_item').attr('login_onlinestatus'), '2');
    const done = nextCall(page.external, 'fnNotifyLoginSuccess');
    page.ctx.fnLoginClick();
    const [remember, glspek, , sent, reply] = await done;
    assert.equal(remember, true);
    assert.equal(glspek, true);
    assert.equal(sent, token);
    assert.equal(JSON.parse(reply).password, digest);
    // The real digest from the reply keys the rest of the session.
    page.ctx.fnLoginOK(digest, '', '', '', '', '', '', '', '', '', '2025', USER.id, '0', '0', '0', '', '0', '0', '',
                       '0', '-1');
    const fetched = nextCall(page.external, 'fnContactsCommDataFetched');
    page.ctx.fnGetContactsCommData('0');
    assert.notEqual((await fetched)[0], '');
  });

  const failures = [
    // [name, user id, password, query url, prompt, engine stopped]
    ['wrong password', USER.id, 'nope', query, 'LOGIN_ERR', true],
    ['unknown id', '999999', 'test123', query, 'LOGIN_ERR', true],
    ['id of five digits', '12345', 'test123', query, '账号为6到11位数字', false],
    ['id of twelve digits', '123456789012', 'test123', query, '账号为6到11位数字', false],
    ['service down', USER.id, 'test123', 'http://127.0.0.1:1/palvoquery', 'NET_ERR', false],
  ];
  for (const [name, id, pwd, url, text, stopped] of failures) {
    await t.test(name + ': prompt, engine stopped, view usable again', async () => {
      const page = loadPage(svc.base, url, '');
      page.$('#login_user_id').val(id);
      page.$('#login_pwd').val(pwd);
      page.ctx.fnLoginClick();
      await waitIdle(page);
      assert.equal(prompt(page), text);
      assert.equal(page.external.calls.some(([n]) => n === 'fnStopMsgEngine'), stopped);
      assert.equal(page.external.calls.some(([n]) => n === 'fnNotifyLoginSuccess'), false);
      assert.notEqual(page.$('#login_user_id, #login_pwd').prop('disabled'), true);
    });
  }

  await t.test('engine start failure ends the login with the network prompt', async () => {
    const page = loadPage(svc.base, query, '');
    page.external.fnStartMsgEngine = () => {};  // the engine never reports ready
    page.$('#login_user_id').val(USER.id);
    page.$('#login_pwd').val(USER.password);
    const started = nextCall(page.external, 'fnStartMsgEngine');
    page.ctx.fnLoginClick();
    await started;
    page.ctx.fnMsgEngineInitFailed('0');
    assert.equal(page.ctx.g_login.state, 'idle');
    assert.equal(prompt(page), 'NET_ERR');
  });
});
