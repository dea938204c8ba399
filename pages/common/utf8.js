// UTF-16 <-> UTF-8 byte texts (a byte text holds one byte per character).
function utf16to8(str) {
    var out = [], i, c, d, n = str.length;
    for (i = 0; i < n; i++) {
        c = str.charCodeAt(i);
        if (c < 0x80) {
            out.push(String.fromCharCode(c));
        } else if (c < 0x800) {
            out.push(String.fromCharCode(0xC0 | (c >> 6), 0x80 | (c & 0x3F)));
        } else if (c < 0xD800 || c > 0xDFFF) {
            out.push(String.fromCharCode(0xE0 | (c >> 12), 0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)));
        } else {
            d = i + 1 < n ? str.charCodeAt(i + 1) : 0;
            if (c <= 0xDBFF && d >= 0xDC00 && d <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00);
                out.push(String.fromCharCode(0xF0 | (c >> 18), 0x80 | ((c >> 12) & 0x3F),
                                             0x80 | ((c >> 6) & 0x3F), 0x80 | (c & 0x3F)));
                i++;
            } else {
                // A lone surrogate; its neighbour is read again on its own.
                out.push('?');
            }
        }
    }
    return out.join('');
}

function utf8to16(str) {
    var out = [], i = 0, n = str.length, c, c2, c3, c4, cp;
    while (i < n) {
        c = str.charCodeAt(i++) & 0xFF;
        if (c < 0x80) {
            out.push(String.fromCharCode(c));
        } else if (c >= 0xC0 && c <= 0xDF) {
            if (i + 1 > n) break;
            c2 = str.charCodeAt(i++) & 0xFF;
            out.push(String.fromCharCode(((c & 0x1F) << 6) | (c2 & 0x3F)));
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 2 > n) break;
            c2 = str.charCodeAt(i++) & 0xFF;
            c3 = str.charCodeAt(i++) & 0xFF;
            out.push(String.fromCharCode(((c & 0x0F) << 12) | ((c2 & 0x3F) << 6) | (c3 & 0x3F)));
        } else if (c >= 0xF0 && c <= 0xF7) {
            if (i + 3 > n) break;
            c2 = str.charCodeAt(i++) & 0xFF;
            c3 = str.charCodeAt(i++) & 0xFF;
            c4 = str.charCodeAt(i++) & 0xFF;
            cp = ((c & 0x07) << 18) | ((c2 & 0x3F) << 12) | ((c3 & 0x3F) << 6) | (c4 & 0x3F);
            if (cp >= 0x10000 && cp <= 0x10FFFF) {
                cp -= 0x10000;
                out.push(String.fromCharCode(0xD800 | (cp >> 10), 0xDC00 | (cp & 0x3FF)));
            } else {
                out.push('?');
            }
        } else if (c >= 0xF8 && c <= 0xFB) {
            i += 4;
            out.push('?');
        } else if (c >= 0xFC && c <= 0xFD) {
            i += 5;
            out.push('?');
        }
        // A continuation byte where a lead byte belongs is dropped.
    }
    return out.join('');
}
