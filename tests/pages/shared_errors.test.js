// The shared helpers catch their own errors: each reports under its own name
// and gives nothing, so one bad value never breaks off the page's handler.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const { PAGES, makeContext, loadScripts } = require('./page_env');

const SHARED = path.join(PAGES, 'common/shared.js');

function sharedContext(external) {
  const reports = [];
  const ext = Object.assign({ fnLogJSErr: (msg, where) => reports.push([msg, where]) }, external || {});
  const ctx = loadScripts(makeContext({ external: ext }), ['common/shared.js']);
  return { ctx, reports };
}

test('every function of the shared script reports an error under its own name and gives nothing', () => {
  // Each function made to throw as it starts, the helpers that the
  // reporting could lean on included.
  const source = fs.readFileSync(SHARED, 'utf8');
  const names = [];
  const broken = source.replace(/^function (\w+)\(([^)]*)\) \{/gm, (whole, name) => {
    if (name == 'fnLogErr') return whole;
    names.push(name);
    return whole + " throw new Error('broken " + name + "');";
  });
  assert.ok(names.length >= 90, 'functions found: ' + names.length);
  const reports = [];
  const ctx = makeContext({ external: { fnLogJSErr: (msg, where) => reports.push([msg, where]) } });
  vm.runInContext(broken, ctx, { filename: SHARED });

  const calls = names.map((name) => [name, name]).concat([['f0', 'fnEncodeAttrValue'], ['f1', 'fnDecodeAttrValue']]);
  for (const [called, owner] of calls) {
    reports.length = 0;
    let r;
    assert.doesNotThrow(() => { r = ctx[called]('a', 'b'); }, called);
    assert.equal(r, undefined, called);
    assert.deepEqual(reports, [['broken ' + owner, owner]], called);
  }
});

test('a real error inside a helper is reported with its name; the caller goes on', () => {
  const hostile = { toString() { throw new TypeError('no text'); } };
  const cases = [
    { call: (c) => c.fnGetSafeValue(hostile), where: 'fnGetSafeValue', msg: 'no text' },
    { call: (c) => c.fnTranslateAge(1980), where: 'fnTranslateAge', msg: 'bridge gone' },
    // No jQuery on this page.
    { call: (c) => c.fnHide('#panel'), where: 'fnHide', msg: /\$ is not defined/ },
  ];
  for (const c of cases) {
    const { ctx, reports } = sharedContext({ fnGetCurrentYear: () => { throw new Error('bridge gone'); } });
    assert.equal(c.call(ctx), undefined, c.where);
    assert.equal(reports.length, 1, c.where);
    assert.equal(reports[0][1], c.where);
    if (c.msg instanceof RegExp) assert.match(reports[0][0], c.msg); else assert.equal(reports[0][0], c.msg);
  }
});

test('helpers that do not fail answer as before, with the element they were bound to', () => {
  const { ctx, reports } = sharedContext({ fnGetCurrentYear: () => 2026 });
  assert.equal(ctx.fnTranslateAge(1980), '46岁');
  assert.equal(ctx.fnGetSafeValue('NULL'), '');
  assert.equal(ctx.fnSafeParseJSON('{'), null);
  assert.deepEqual({ ...ctx.fnParseImgSuffix('QPFq433x325') }, { width: 433, height: 325 });
  assert.equal(ctx.f0('a"b'), 'a&quot;b');
  // Called as an image's error handler and as a link's click handler.
  const img = { src: 'file:///gone.png' };
  ctx.fnImgErrorContact.call(img);
  assert.equal(img.src, 'palvo://app/png/1437');
  let prevented = false;
  assert.equal(ctx.fnCancelDefaultClick({ preventDefault: () => { prevented = true; } }), false);
  assert.ok(prevented);
  // As the program's bridge calls a page function: by name, on the window.
  assert.equal(ctx['fnTranslateCareer'].apply(ctx, ['13']), '医疗/护理');
  assert.deepEqual(reports, []);
});
