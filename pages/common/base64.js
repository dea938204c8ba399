// Base64 (standard alphabet, "=" padding) of byte texts.
var BASE64_ENCODE_CHARS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';

function base64encode(str) {
    var out = [], i = 0, n = str.length, c1, c2, c3;
    while (i < n) {
        c1 = str.charCodeAt(i++) & 0xFF;
        if (i == n) {
            out.push(BASE64_ENCODE_CHARS.charAt(c1 >> 2), BASE64_ENCODE_CHARS.charAt((c1 & 0x3) << 4), '==');
            break;
        }
        c2 = str.charCodeAt(i++) & 0xFF;
        if (i == n) {
            out.push(BASE64_ENCODE_CHARS.charAt(c1 >> 2),
                     BASE64_ENCODE_CHARS.charAt(((c1 & 0x3) << 4) | (c2 >> 4)),
                     BASE64_ENCODE_CHARS.charAt((c2 & 0xF) << 2), '=');
            break;
        }
        c3 = str.charCodeAt(i++) & 0xFF;
        out.push(BASE64_ENCODE_CHARS.charAt(c1 >> 2),
                 BASE64_ENCODE_CHARS.charAt(((c1 & 0x3) << 4) | (c2 >> 4)),
                 BASE64_ENCODE_CHARS.charAt(((c2 & 0xF) << 2) | (c3 >> 6)),
                 BASE64_ENCODE_CHARS.charAt(c3 & 0x3F));
    }
    return out.join('');
}

function base64decode(str) {
    var out = [], i, c, v, bits = 0, acc = 0;
    str = String(str);
    for (i = 0; i < str.length; i++) {
        c = str.charAt(i);
        if (c == '=') break;
        v = BASE64_ENCODE_CHARS.indexOf(c);
        if (v < 0) continue;  // line breaks and other strays
        acc = (acc << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push(String.fromCharCode((acc >> bits) & 0xFF));
        }
    }
    return out.join('');
}
