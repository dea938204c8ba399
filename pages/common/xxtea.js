// XXTEA over byte texts with a trailing length word, and its Base64 wrappers.
var XXTEA_DELTA = 0x9E3779B9;

function str2long(s, w) {
    var len = s.length, v = [], i;
    for (i = 0; i < len; i += 4) {
        v[i >> 2] = (s.charCodeAt(i) | s.charCodeAt(i + 1) << 8 |
                     s.charCodeAt(i + 2) << 16 | s.charCodeAt(i + 3) << 24) >>> 0;
    }
    if (w) v[v.length] = len;
    return v;
}

function long2str(v, w) {
    var vl = v.length, n = (vl - 1) << 2, m, i, s = [];
    if (w) {
        m = v[vl - 1] >>> 0;
        if (vl < 1 || m < n - 3 || m > n) return '';  // not ours, or the wrong key
        n = m;
    }
    for (i = 0; i < vl; i++) {
        s[i] = String.fromCharCode(v[i] & 0xff, v[i] >>> 8 & 0xff, v[i] >>> 16 & 0xff, v[i] >>> 24 & 0xff);
    }
    return w ? s.join('').substring(0, n) : s.join('');
}

function xxtea_key_words(key) {
    var k = str2long(String(key), false);
    while (k.length < 4) k.push(0);
    return k.slice(0, 4);
}

function xxtea_mx(sum, y, z, p, e, k) {
    return (((z >>> 5) ^ (y << 2)) + ((y >>> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

// The bare cipher on 32-bit words (enciphers v in place).
function xxtea_encrypt_longs(v, k) {
    var n = v.length - 1, z = v[n], y, sum = 0, e, p, q = Math.floor(6 + 52 / (n + 1));
    if (n < 1) return v;
    while (q-- > 0) {
        sum = (sum + XXTEA_DELTA) >>> 0;
        e = (sum >>> 2) & 3;
        for (p = 0; p < n; p++) {
            y = v[p + 1];
            z = v[p] = (v[p] + xxtea_mx(sum, y, z, p, e, k)) >>> 0;
        }
        y = v[0];
        z = v[n] = (v[n] + xxtea_mx(sum, y, z, p, e, k)) >>> 0;
    }
    return v;
}

function xxtea_decrypt_longs(v, k) {
    var n = v.length - 1, z, y = v[0], e, p, q = Math.floor(6 + 52 / (n + 1));
    var sum = (q * XXTEA_DELTA) >>> 0;
    if (n < 1) return v;
    while (sum != 0) {
        e = (sum >>> 2) & 3;
        for (p = n; p > 0; p--) {
            z = v[p - 1];
            y = v[p] = (v[p] - xxtea_mx(sum, y, z, p, e, k)) >>> 0;
        }
        z = v[n];
        y = v[0] = (v[0] - xxtea_mx(sum, y, z, p, e, k)) >>> 0;
        sum = (sum - XXTEA_DELTA) >>> 0;
    }
    return v;
}

function xxtea_encrypt(str, key) {
    if (str == '') return '';
    return long2str(xxtea_encrypt_longs(str2long(str, true), xxtea_key_words(key)), false);
}

function xxtea_decrypt(str, key) {
    if (str == '') return '';
    var v = str2long(str, false);
    if (v.length < 2) return '';
    return long2str(xxtea_decrypt_longs(v, xxtea_key_words(key)), true);
}

function xxtea_encryptbase64(str, key) {
    return base64encode(xxtea_encrypt(utf16to8(String(str)), key));
}

function xxtea_decryptbase64(str, key) {
    return utf8to16(xxtea_decrypt(base64decode(String(str)), key));
}
