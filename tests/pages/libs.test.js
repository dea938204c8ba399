// The page's cipher, digest and text libraries against the vectors the
// program's helpers and the test service share.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const { LIBS, loadVectors, makeContext, loadScripts, bytesToHex, hexToBytes } = require('./page_env');

function jqueryStandIn() {
  const $ = function () {};
  $.extend = (o) => Object.assign($, o);
  return $;
}

const ctx = loadScripts(makeContext({ jQuery: jqueryStandIn() }), LIBS);
const login = loadVectors('login_exchange.json');
const util = loadVectors('util_vectors.json');

const u32 = (x) => x >>> 0;

test('bare cipher on words equals the program and the service', () => {
  for (const v of util.xxtea) {
    const key = v.key.map(u32);
    const words = ctx.xxtea_encrypt_longs(v.plain.map(u32), key);
    assert.deepEqual(words.map(u32), v.cipher.map(u32));
    assert.deepEqual(ctx.xxtea_decrypt_longs(words.slice(), key).map(u32), v.plain.map(u32));
  }
  for (const v of login.xxtea_words) {
    const hex = (a) => a.map((w) => u32(w).toString(16).padStart(8, '0'));
    const key = v.key_words.map((h) => parseInt(h, 16));
    const out = ctx.xxtea_encrypt_longs(v.plain_words.map((h) => parseInt(h, 16)), key);
    assert.deepEqual(hex(out), v.cipher_words);
  }
});

test('text cipher with length word and Base64 equals the service', () => {
  for (const v of login.xxtea_text) {
    assert.equal(bytesToHex(ctx.utf16to8(v.plain)), v.plain_utf8_hex, v.plain);
    assert.equal(bytesToHex(ctx.xxtea_encrypt(hexToBytes(v.plain_utf8_hex), v.key)), v.cipher_hex, v.plain);
    assert.equal(ctx.xxtea_encryptbase64(v.plain, v.key), v.base64, v.plain);
    assert.equal(ctx.xxtea_decryptbase64(v.base64, v.key), v.plain, v.plain);
  }
  // Five bytes: two data words and the length word.
  assert.equal(ctx.xxtea_encrypt('hello', 'k').length, 12);
  assert.equal(ctx.xxtea_decryptbase64('', 'k'), '');
  // The wrong key gives nothing rather than garbage.
  const sealed = ctx.xxtea_encryptbase64('5f3c'.repeat(8) + '17', login.login.digest);
  assert.equal(ctx.xxtea_decryptbase64(sealed, 'cc03e747a6afbbcbf8be7668acfebee5'), '');
});

test('MD5 equals RFC 1321, the program and the service', () => {
  const rfc = [['', 'd41d8cd98f00b204e9800998ecf8427e'], ['a', '0cc175b9c0f1b6a831c399e269772661'],
    ['abc', '900150983cd24fb0d6963f7d28e17f72'], ['message digest', 'f96b697d7cb7938d525a2f31aaf161d0'],
    ['abcdefghijklmnopqrstuvwxyz', 'c3fcd3d76192e4007dfb496cca67e13b'],
    ['ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789', 'd174ab98d277d9f5a5611c2c9f419d9f'],
    ['1234567890'.repeat(8), '57edf4a22be3c955ac49da2e2107b67a']];
  // The program digests code page 936 bytes, the page UTF-8: they agree on ASCII.
  const ascii = util.md5hex.filter((v) => /^[\x00-\x7f]*$/.test(v.text));
  assert.ok(ascii.length >= 3);
  const cases = rfc.map(([text, hex]) => ({ text, hex })).concat(login.md5, ascii);
  for (const v of cases) assert.equal(ctx.jQuery.md5(v.text), v.hex, JSON.stringify(v.text));
  // 55, 56 and 64 bytes cross the padding boundary.
  for (const n of [55, 56, 63, 64, 65]) assert.match(ctx.jQuery.md5('x'.repeat(n)), /^[0-9a-f]{32}$/);
  assert.equal(ctx.jQuery.md5('x'.repeat(56)), '668a72d5ba17f08e62dabcafad6db14b');
});

test('login exchange: digest, token, challenge, key and reply', () => {
  const L = login.login;
  const digest = ctx.jQuery.md5(ctx.jQuery.md5(L.password));
  assert.equal(digest, L.digest);
  assert.equal(ctx.jQuery.md5((L.mac + L.digest + L.user_id + L.glspek).toLowerCase()), L.remembered_token);
  const [a, b] = L.challenge_reply.split('***');
  assert.equal(ctx.xxtea_decryptbase64(a, L.digest), L.challenge_plain);
  assert.equal(ctx.xxtea_decryptbase64(b, L.remembered_token), L.challenge_plain);
  assert.equal(ctx.xxtea_encryptbase64(L.login_key_plain, L.digest), L.login_key);
  assert.equal(ctx.xxtea_encryptbase64(L.remembered_login_key_plain, L.remembered_token), L.remembered_login_key);
  assert.equal(ctx.xxtea_decryptbase64(L.reply_base64, L.digest), L.reply_json);
});

test('UTF-8 conversion rules for broken input', () => {
  const cases = [
    // [utf16, utf8 bytes as hex]
    ['A\u00e9\u4e2d', '41c3a9e4b8ad'],
    ['\ud83d\ude00', 'f09f9880'],
    ['\ud83dA', '3f41'],          // lone high surrogate; the next character is read again
    ['\ude00', '3f'],
  ];
  for (const [s, hex] of cases) assert.equal(bytesToHex(ctx.utf16to8(s)), hex, JSON.stringify(s));
  const back = [
    ['41c3a9e4b8adf09f9880', 'A\u00e9\u4e2d\ud83d\ude00'],
    ['8041', 'A'],                // stray continuation byte dropped
    ['f8808080804142', '?AB'],     // five-byte lead skips four bytes
    ['fc80808080804142', '?AB'],   // six-byte lead skips five
    ['f4908080', '?'],            // beyond U+10FFFF
  ];
  for (const [hex, s] of back) assert.equal(ctx.utf8to16(hexToBytes(hex)), s, hex);
  const astral = '😀 中文 ' + String.fromCodePoint(0x10FFFF);
  assert.equal(ctx.xxtea_decryptbase64(ctx.xxtea_encryptbase64(astral, 'k'), 'k'), astral);
});

test('Base64 decoding skips strays and stops at padding', () => {
  assert.equal(ctx.base64encode('ab'), 'YWI=');
  assert.equal(ctx.base64decode('YWJj\r\nZGVm'), 'abcdef');
  assert.equal(ctx.base64decode('YW I=garbage'), 'ab');
  const bytes = Array.from({ length: 256 }, (_, i) => String.fromCharCode(i)).join('');
  assert.equal(ctx.base64encode(bytes), Buffer.from(bytes, 'latin1').toString('base64'));
  assert.equal(ctx.base64decode(ctx.base64encode(bytes)), bytes);
});

test('JSON script keeps the engine\'s own members', () => {
  const vm = require('node:vm');
  const native = vm.runInContext('JSON.parse', ctx);
  loadScripts(ctx, ['common/json.js']);
  assert.equal(vm.runInContext('JSON.parse', ctx), native);
  const bare = loadScripts(makeContext({ JSON: undefined }), ['common/json.js']);
  assert.equal(JSON.stringify(bare.JSON.parse('{"a":[1,"x\\n",true,null]}')), '{"a":[1,"x\\n",true,null]}');
  assert.equal(bare.JSON.stringify({ a: [1, 'x"'], b: null }), '{"a":[1,"x\\""],"b":null}');
  assert.throws(() => bare.JSON.parse('alert(1)'));
});
