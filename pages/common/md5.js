// MD5 of the UTF-8 bytes of a text, as 32 lower-case hex digits: $.md5(str).
(function ($) {
    var S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
    var T = [];
    for (var i = 0; i < 64; i++) T[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) >>> 0;

    function rol(x, c) { return (x << c) | (x >>> (32 - c)); }

    function md5bytes(bytes) {
        var n = bytes.length, words = [], i;
        var total = ((n + 8) >> 6) + 1;
        for (i = 0; i < total * 16; i++) words[i] = 0;
        for (i = 0; i < n; i++) words[i >> 2] |= (bytes.charCodeAt(i) & 0xFF) << ((i % 4) * 8);
        words[n >> 2] |= 0x80 << ((n % 4) * 8);
        words[total * 16 - 2] = (n * 8) >>> 0;
        words[total * 16 - 1] = Math.floor(n / 536870912) >>> 0;
        var a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
        for (var blk = 0; blk < words.length; blk += 16) {
            var a = a0, b = b0, c = c0, d = d0, f, g, t;
            for (i = 0; i < 64; i++) {
                if (i < 16) { f = (b & c) | (~b & d); g = i; }
                else if (i < 32) { f = (d & b) | (~d & c); g = (5 * i + 1) % 16; }
                else if (i < 48) { f = b ^ c ^ d; g = (3 * i + 5) % 16; }
                else { f = c ^ (b | ~d); g = (7 * i) % 16; }
                t = d;
                d = c;
                c = b;
                b = (b + rol((a + f + T[i] + words[blk + g]) | 0, S[(i >> 4) * 4 + (i % 4)])) | 0;
                a = t;
            }
            a0 = (a0 + a) | 0; b0 = (b0 + b) | 0; c0 = (c0 + c) | 0; d0 = (d0 + d) | 0;
        }
        var out = '', w, k;
        var res = [a0, b0, c0, d0];
        for (i = 0; i < 4; i++) {
            w = res[i];
            for (k = 0; k < 4; k++) out += ('0' + ((w >>> (k * 8)) & 0xFF).toString(16)).slice(-2);
        }
        return out;
    }

    function md5(str) { return md5bytes(utf16to8(String(str))); }

    if ($ && $.extend) $.extend({ md5: md5 });
})(typeof jQuery != 'undefined' ? jQuery : null);
