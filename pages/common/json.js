// JSON.parse / JSON.stringify for engines without them; existing members stay.
(function (g) {
    var J = g.JSON || (g.JSON = {});
    var esc = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t' };
    function quote(s) {
        return '"' + s.replace(/[\\"\u0000-\u001f]/g, function (c) {
            return esc[c] || '\\u' + ('0000' + c.charCodeAt(0).toString(16)).slice(-4);
        }) + '"';
    }
    function str(v) {
        var i, out, k;
        if (v && typeof v.toJSON == 'function') v = v.toJSON();
        switch (typeof v) {
        case 'string': return quote(v);
        case 'number': return isFinite(v) ? String(v) : 'null';
        case 'boolean': return String(v);
        case 'object':
            if (v === null) return 'null';
            out = [];
            if (Object.prototype.toString.call(v) == '[object Array]') {
                for (i = 0; i < v.length; i++) out.push(str(v[i]) || 'null');
                return '[' + out.join(',') + ']';
            }
            for (k in v) {
                if (Object.prototype.hasOwnProperty.call(v, k)) {
                    i = str(v[k]);
                    if (i !== undefined) out.push(quote(k) + ':' + i);
                }
            }
            return '{' + out.join(',') + '}';
        }
        return undefined;
    }
    if (typeof J.stringify != 'function') J.stringify = function (v) { return str(v); };
    if (typeof J.parse != 'function') {
        J.parse = function (text) {
            text = String(text);
            // Only JSON tokens may remain once strings, numbers and literals are reduced.
            var probe = text.replace(/\\(?:["\\\/bfnrt]|u[0-9a-fA-F]{4})/g, '@')
                .replace(/"[^"\\\n\r]*"|true|false|null|-?\d+(?:\.\d*)?(?:[eE][+\-]?\d+)?/g, ']')
                .replace(/(?:^|:|,)(?:\s*\[)+/g, '');
            if (!/^[\],:{}\s]*$/.test(probe)) throw new SyntaxError('JSON.parse');
            return (new Function('return (' + text + ');'))();
        };
    }
})(this);
