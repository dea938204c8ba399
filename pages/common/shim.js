// window.external for pages that run without the program's web extension:
// synchronous requests to the program's own scheme, or, in tests in another
// browser, to the loopback server named by window.__bridgeCfg.base.
(function () {
  if (window.external && window.external.__native) return;
  var base = (window.__bridgeCfg && window.__bridgeCfg.base) || 'palvo://app/__bridge/';
  var cache = Object.create(null);
  function call(name, args) {
    var xhr = new XMLHttpRequest();
    xhr.open('POST', base + name, false);
    xhr.setRequestHeader('Content-Type', 'text/plain');
    try { xhr.send(JSON.stringify(args)); } catch (e) { return undefined; }
    if (xhr.status !== 200 && xhr.status !== 0) return undefined;
    try { return JSON.parse(xhr.responseText).v; } catch (e) { return undefined; }
  }
  var ext = new Proxy({ __native: false }, {
    get: function (t, n) {
      if (n in t) return t[n];
      if (typeof n !== 'string' || n === 'then' || n === 'toJSON') return undefined;
      return cache[n] || (cache[n] = function () { return call(n, Array.prototype.slice.call(arguments)); });
    }
  });
  Object.defineProperty(window, 'external', { value: ext, configurable: true });
})();
