// The merged conversations panel of the chat page: one item per
// conversation (portrait, name, online state, new-message flag) between the
// title bar and the tools, and the unsent input of the conversation that
// leaves the screen. The program keeps the same list and decides; names
// come from other users and are always inserted as text.

var MERGE_ITEM_SEL = '#merge_panel .merge_item';

function fnMergeItem(id) {
  var key = String(fnGetSafeValue(id));
  return $(MERGE_ITEM_SEL).filter(function () { return $(this).attr('contact_id') === key; });
}

function fnMergeStatusClass(st) {
  st = parseInt(st, 10);
  return 'status_' + ([ONLINE, BUSY, LEAVE].indexOf(st) >= 0 ? st : OFFLINE);
}

function fnMergeParse(text) {
  try {
    return JSON.parse(fnGetSafeValue(text));
  } catch (e) {
    return null;
  }
}

function fnMergeNewItem(c) {
  var id = String(c.contact_id);
  var $item = $('<a class="merge_item" href=""></a>').attr('contact_id', id);
  var $img = $('<img class="merge_portrait">');
  $img.one('error', function () { this.src = IMG_DEFAULT_PORTRAIT; });
  $img.attr('src', c.portrait ? fnLocalPathUrl(String(c.portrait)) : IMG_DEFAULT_PORTRAIT);
  var name = c.nickname !== undefined && String(c.nickname) !== '' ? String(c.nickname) : id;
  $item.append($('<span class="merge_portrait_box"></span>').append($img))
    .append($('<span class="merge_name"></span>').text(name))
    .append($('<span class="merge_status"></span>').addClass(fnMergeStatusClass(c.online_status)))
    .append('<span class="merge_newmsg" style="display:none;"></span>')
    .attr('title', name);
  return $item;
}

// The item shown; the page's peer follows it (typing notices, menus).
function fnMergeFocusItem(id) {
  var $item = fnMergeItem(id);
  if (!$item.length) return;
  $(MERGE_ITEM_SEL).removeClass('merge_focus');
  $item.addClass('merge_focus');
  g_strPeerID = String(fnGetSafeValue(id));
  var panel = document.getElementById('merge_items');
  if (panel && $item[0].offsetLeft !== undefined) {
    var l = $item[0].offsetLeft, r = l + $item[0].offsetWidth;
    if (l < panel.scrollLeft) panel.scrollLeft = l;
    else if (r > panel.scrollLeft + panel.clientWidth) panel.scrollLeft = r - panel.clientWidth;
  }
}

function fnShowMergePanel(json) {
  try {
    var list = fnMergeParse(json);
    var $items = $('#merge_items').empty();
    $('body').addClass('merged');
    if (!list || !list.length) return;
    var focus = null;
    for (var i = 0; i < list.length; i++) {
      if (!list[i] || fnMergeItem(list[i].contact_id).length) continue;
      $items.append(fnMergeNewItem(list[i]));
      if (String(list[i].focus) === '1' && focus === null) focus = list[i].contact_id;
    }
    fnMergeFocusItem(focus !== null ? focus : list[0].contact_id);
  } catch (e) {
    fnLogErr(e, 'fnShowMergePanel');
  }
}

function fnMergePanelPrependNewContact(json) {
  try {
    var c = fnMergeParse(json);
    if (!c || c.contact_id === undefined || fnMergeItem(c.contact_id).length) return false;
    var $item = fnMergeNewItem(c);
    $('#merge_items').prepend($item);
    fnMergeFocusItem(c.contact_id);
    $item.trigger('click');
    return true;
  } catch (e) {
    fnLogErr(e, 'fnMergePanelPrependNewContact');
    return false;
  }
}

function fnRemoveContactFromMergePanel(id) {
  var $item = fnMergeItem(id);
  var wasFocused = $item.hasClass('merge_focus');
  $item.remove();
  var $left = $(MERGE_ITEM_SEL);
  if (wasFocused && $left.length) fnMergeFocusItem($left.first().attr('contact_id'));
  return $left.length > 0;
}

function fnRemoveMergePanel() {
  $('#merge_items').empty();
  $('body').removeClass('merged');
}

function fnGetMergedContacts() {
  var ids = [];
  $(MERGE_ITEM_SEL).each(function () { ids.push(String($(this).attr('contact_id'))); });
  return JSON.stringify(ids);
}

function fnMergeShowMsgNotifier(id) {
  var $item = fnMergeItem(id);
  if (!$item.length) return false;
  $item.addClass('merge_hasnew').find('.merge_newmsg').show();
  return true;
}

function fnMergeHideMsgNotifier(id) {
  fnMergeItem(id).removeClass('merge_hasnew').find('.merge_newmsg').hide();
}

function fnMergeUpdateOnlineStatus(id, status) {
  fnMergeItem(id).find('.merge_status').attr('class', 'merge_status ' + fnMergeStatusClass(status));
}

// ---------------------------------------------------------------------------
// The input of the conversation that leaves and comes back. The caret is a
// count of characters from the start of the box, a picture or line break
// counting as one.

function fnMergeNodeUnits(node) {
  if (node.nodeType === 3) return node.nodeValue.length;
  if (node.nodeType !== 1) return 0;
  var tag = node.tagName.toUpperCase();
  if (tag === 'IMG' || tag === 'BR') return 1;
  var n = 0;
  for (var c = node.firstChild; c; c = c.nextSibling) n += fnMergeNodeUnits(c);
  return n;
}

// The units before the point (container, offset) inside box.
function fnMergeCaretOffset(box, container, offset) {
  if (!box.contains(container)) return fnMergeNodeUnits(box);
  if (container.nodeType === 3) {
    var n = offset;
    for (var t = container; t !== box; t = t.parentNode)
      for (var p = t.previousSibling; p; p = p.previousSibling) n += fnMergeNodeUnits(p);
    return n;
  }
  var units = 0;
  for (var i = 0; i < offset && i < container.childNodes.length; i++) units += fnMergeNodeUnits(container.childNodes[i]);
  for (var u = container; u !== box; u = u.parentNode)
    for (var q = u.previousSibling; q; q = q.previousSibling) units += fnMergeNodeUnits(q);
  return units;
}

// A collapsed range `units` into box (at its end when it holds fewer).
function fnMergeRangeAt(box, units) {
  var r = document.createRange();
  var left = Math.max(0, units);
  function place(node) {
    for (var c = node.firstChild; c; c = c.nextSibling) {
      var n = fnMergeNodeUnits(c);
      if (c.nodeType === 3 && left <= n) { r.setStart(c, left); return true; }
      if (c.nodeType === 1 && n === 1 && /^(IMG|BR)$/i.test(c.tagName)) {
        if (left === 0) { r.setStartBefore(c); return true; }
      } else if (c.nodeType === 1 && left < n) {
        if (place(c)) return true;
      }
      left -= n;
    }
    return false;
  }
  if (!place(box)) {
    r.selectNodeContents(box);
    r.collapse(false);
  }
  r.collapse(true);
  return r;
}

// Set while a populated box waits for its caret: the selection the browser
// left in the box meanwhile is not the user's. The count tells a later
// populate's wait from an earlier one's.
var g_mergeCaretPending = false;
var g_mergeCaretRound = 0;

function fnMergeCurrentCaret(box) {
  var r = g_rangeLocal;
  var sel = window.getSelection ? window.getSelection() : null;
  if (!g_mergeCaretPending && sel && sel.rangeCount && box.contains(sel.getRangeAt(0).startContainer))
    r = sel.getRangeAt(0);
  if (!r || !box.contains(r.startContainer)) return fnMergeNodeUnits(box);
  return fnMergeCaretOffset(box, r.startContainer, r.startOffset);
}

function fnMergeGetLocalMsg() {
  try {
    var box = fnLocalBox();
    var imgs = [];
    $(box).find('img[filepath]').each(function () {
      imgs.push({ id: $(this).attr('id') || '', filepath: $(this).attr('filepath') });
    });
    var out = { html: box.innerHTML, imgs: JSON.stringify(imgs), caret_pos: fnMergeCurrentCaret(box) };
    $(box).empty();
    g_rangeLocal = null;
    g_mergeCaretPending = false;
    fnUpdateLocalCounter();
    return JSON.stringify(out);
  } catch (e) {
    fnLogErr(e, 'fnMergeGetLocalMsg');
    return '';
  }
}

function fnMergePopulateLocalMsg(html, imgs, caret, peer_id) {
  try {
    fnHideWrittingNotify();
    var box = fnLocalBox();
    $(box).empty();
    // Only what the input box itself held comes back: text, pictures, breaks.
    var t = document.createElement('template');
    t.innerHTML = fnGetSafeValue(html);
    (function keep(node) {
      for (var c = node.firstChild; c;) {
        var next = c.nextSibling;
        if (c.nodeType === 1) {
          var tag = c.tagName.toUpperCase();
          if (tag === 'IMG') {
            if (!c.getAttribute('filepath') || !fnIsAllowedImgSrc(c.getAttribute('src') || '')) node.removeChild(c);
            else for (var i = c.attributes.length - 1; i >= 0; i--)
              if (!/^(id|class|src|filepath|style)$/i.test(c.attributes[i].name)) c.removeAttribute(c.attributes[i].name);
          } else if (tag === 'BR' || tag === 'DIV' || tag === 'P' || tag === 'SPAN') {
            for (var j = c.attributes.length - 1; j >= 0; j--) c.removeAttribute(c.attributes[j].name);
            keep(c);
          } else {
            node.replaceChild(document.createTextNode(c.textContent), c);
          }
        } else if (c.nodeType !== 3) {
          node.removeChild(c);
        }
        c = next;
      }
    })(t.content);
    box.appendChild(document.importNode(t.content, true));
    fnMergeHideMsgNotifier(peer_id);
    fnMergeFocusItem(peer_id);
    fnUpdateLocalCounter();
    var units = parseInt(caret, 10) || 0;
    g_rangeLocal = fnMergeRangeAt(box, units);
    g_mergeCaretPending = true;
    var round = ++g_mergeCaretRound;
    // Focus moves after the program's call has returned.
    fnLater(function () {
      if (!g_mergeCaretPending || round !== g_mergeCaretRound) return;
      g_mergeCaretPending = false;
      box.focus();
      var sel = window.getSelection();
      var r = fnMergeRangeAt(box, units);
      sel.removeAllRanges();
      sel.addRange(r);
      g_rangeLocal = r.cloneRange();
    });
  } catch (e) {
    fnLogErr(e, 'fnMergePopulateLocalMsg');
  }
}

function fnWireMergePanel() {
  $('#merge_panel').delegate('.merge_item', 'click', function (e) {
    e.preventDefault();
    var id = $(this).attr('contact_id');
    fnMergeFocusItem(id);
    fnCallExt('fnMergeItemClick', id);
    return false;
  });
}

if (typeof jQuery !== 'undefined' && typeof document !== 'undefined') {
  jQuery(function () {
    try {
      fnWireMergePanel();
    } catch (e) {
      fnLogErr(e, 'merge ready');
    }
  });
}
