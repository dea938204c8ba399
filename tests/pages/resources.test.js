// Every resource a page names in its markup, styles and scripts is one the
// program carries: a name it lacks is a style, script or picture that never
// comes (the page's own look or behaviour silently missing).
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { ROOT } = require('./page_env');

function files(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(path.join(dir, e.name)) : /\.(html|css|js)$/.test(e.name) ? [path.join(dir, e.name)] : []);
}

test('every palvo://app/ name the pages use is a resource of the program', () => {
  const listed = new Set([...fs.readFileSync(path.join(ROOT, 'pages/CMakeLists.txt'), 'utf8')
    .matchAll(/^\s*"([^"=]+)=[^"]+"/gm)].map((m) => m[1]));
  const missing = [];
  let named = 0;
  for (const f of files(path.join(ROOT, 'pages'))) {
    for (const m of fs.readFileSync(f, 'utf8').matchAll(/palvo:\/\/app\/([a-z]+\/[\w.-]+)/g)) {
      named++;
      if (!listed.has(m[1])) missing.push(path.relative(ROOT, f) + ': ' + m[1]);
    }
  }
  assert.ok(named > 50, 'names found: ' + named);
  assert.deepStrictEqual(missing, []);
});
