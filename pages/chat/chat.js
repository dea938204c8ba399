// Chat window page: the conversation, the input box and the history view.
// The program drives the page through the fn* functions below (all arguments
// are strings) and gets our clicks through the element ids; the page talks
// back only through window.external.
//
// Rows arrive as HTML built by the program. They are never inserted as they
// stand: fnSanitizeHtml keeps only the elements and attributes the row
// templates use, so text from a peer can show up as text but never run.

var CHAT_MODE_SINGLE = 0;
var CHAT_MODE_CROWD = 1;
var CHAT_MODE_CONFERENCE = 2;

var INLINE_IMG_MAX_CNT = 10;
var INLINE_IMG_THUMBNAIL_WIDTH_REMOTE = 370;
var INLINE_IMG_THUMBNAIL_WIDTH_REMOTE_MOBILE = 310;
var LOCAL_MSG_MAX_CHARS = 4800;
var LOCAL_MSG_MAX_CHARS_CROWD = 600;
// The counter below the input box shows up this close to the limit.
var LOCAL_MSG_COUNTER_MARGIN = 300;
var CONTINUING_SPEAK_SECONDS_THREAHOLD = 30;
var WRITTING_NOTIFY_DELAY_MS = 2000;
var SYS_MSG_LIFE_MS = 10000;
var TIMES_REFRESH_MS = 1000;
var KEY_TASK_TIP_LIFE_MS = 2000;
var DEFAULT_FOCUS_AGAIN_MS = 1000;
var HISTORY_CLOSE_DELAY_MS = 1000;
var LOCAL_TIP_LIFE_MS = 4000;

var SMT_OK = 0;
var SMT_INFO = 1;
var SMT_ALERT = 2;
var SMAT_NONE = 0;
var SMAT_OPENFOLDER = 1;
var SMAT_OPENAVSETUP = 2;
// A note that stays in the conversation (a file transfer's outcome), no link.
var SMAT_NOTE = 3;

var ONLINE = 0;
var OFFLINE = 1;
var BUSY = 2;
var LEAVE = 3;

var EMOTION_FIRST = 400;
var EMOTION_CNT = 6;
var CUST_SKIN_TYPE = 9;

var IMG_INLINE_PLACEHOLDER = 'res:/gif/#479';
var IMG_INLINE_NOTFOUND = 'palvo://app/chat/img_notfound.png';

// Texts handed in by fnInit: chat texts by number (TEXT_CHATDLG_VALUE<n>)
// and profile-card texts (TEXT_PROFILECARD_VALUE<n>).
var TEXT_CHATDLG_VALUE63 = '';
var g_strAlbumPath = '';
var g_strLoadingText = '';
var g_nFontBold = 0;
var g_nFontColor = 0;
var g_nFontColorPeer = 0;
var g_strTextProcessingFiles = '';
var g_strTextUploadingImg = '';
var g_strTextScreenSize = '';

var g_nChatMode = CHAT_MODE_SINGLE;
var g_strPeerID = '';
var g_bClassicUI = true;
var g_bClassicTime = true;
var g_bPageInited = false;
var g_timerWrittingNotify = null;
var g_timerLocalTip = null;
var g_strRemoteCopyedText = '';
var g_bHistoryOpen = false;
var g_bHistoryPagesFilled = false;
var g_nHistoryPage = 1;
var g_nHistoryPageCnt = 0;
var g_timerHistoryClose = null;
var g_rangeLocal = null;

// ---------------------------------------------------------------------------
// Pure helpers (no DOM).

function fnChatText(n) {
  var v = (typeof window !== 'undefined' ? window : this)['TEXT_CHATDLG_VALUE' + n];
  return v === undefined || v === null ? '' : String(v);
}

function fnCardText(n) {
  var v = (typeof window !== 'undefined' ? window : this)['TEXT_PROFILECARD_VALUE' + n];
  return v === undefined || v === null ? '' : String(v);
}

// "res:/gif/#400" -> "palvo://app/gif/400": the program's resource names
// as this engine loads them. Anything else is returned unchanged.
function fnResNameUrl(src) {
  var m = /^res:\/([a-z]+)\/#(\d+)$/i.exec(String(src));
  return m ? RES_URL_BASE + m[1].toLowerCase() + '/' + m[2] : String(src);
}

// A picture the program names by resource or by file path, as a URL.
function fnLocalPathUrl(path) {
  var s = fnGetSafeValue(path);
  return /^res:\//i.test(s) ? fnResNameUrl(s) : fnLocalFileUrl(s);
}

// Only these sources may appear in a picture of the page.
function fnIsAllowedImgSrc(src) {
  return /^(res:\/|palvo:\/\/app\/|file:\/\/\/)/i.test(src) || src.charAt(0) === '/';
}

function fnIsBlankText(s) {
  return !/\S/.test(String(s));
}

// The emoticon number (400..405) of a picture of the input box, else -1.
function fnEmotionNumber(filepath) {
  var m = /^res:\/gif\/#(\d{3})$/i.exec(String(filepath));
  if (!m) return -1;
  var n = parseInt(m[1], 10);
  return n >= EMOTION_FIRST && n < EMOTION_FIRST + EMOTION_CNT ? n : -1;
}

// The largest message the program takes from this window.
function fnLocalMsgMaxChars(chat_mode) {
  return Number(chat_mode) === CHAT_MODE_CROWD ? LOCAL_MSG_MAX_CHARS_CROWD : LOCAL_MSG_MAX_CHARS;
}

// Builds the local message from the input box's pieces in order: {text: s}
// or {img: {id, filepath, html}}. An image's pos is the number of text
// characters in front of it. Lengths are counted in UTF-16 units, as the
// program counts them.
// Result: {empty, too_long, length, max, msg: {text, imgs, img_cnt}}.
function fnComposeLocalMsg(pieces, max_chars) {
  var text = '';
  var imgs = [];
  for (var i = 0; i < pieces.length; i++) {
    var p = pieces[i];
    if (p.img) {
      if (imgs.length >= INLINE_IMG_MAX_CNT) continue;
      imgs.push({ pos: text.length, id: Number(p.img.id), img: String(p.img.html || ''),
                  filepath: String(p.img.filepath || '') });
    } else {
      text += String(p.text || '').replace(/\u00a0/g, ' ').replace(/\r\n?/g, '\n');
    }
  }
  // The box leaves a line break after the last line; it is not part of the message.
  var trimmed = text.replace(/\n+$/, '');
  for (var k = 0; k < imgs.length; k++) imgs[k].pos = Math.min(imgs[k].pos, trimmed.length);
  text = trimmed;
  var r = { empty: false, too_long: false, length: text.length, max: max_chars,
            msg: { text: text, imgs: JSON.stringify(imgs), img_cnt: imgs.length } };
  if (imgs.length === 0 && fnIsBlankText(text)) {
    r.empty = true;
    r.msg = { text: '', imgs: '[]', img_cnt: 0 };
  } else if (text.length > max_chars) {
    r.too_long = true;
  }
  return r;
}

function fnTooLongText(length, max_chars) {
  return '消息过长：最多 ' + max_chars + ' 个字符，当前 ' + length + ' 个。请删减后再发送。';
}

function fnPad2(n) {
  return (n < 10 ? '0' : '') + n;
}

// A message time (seconds since 1970) as the conversation shows it. The
// classic format is the clock time, with the date in front when the day is
// not today; the other format is relative ("刚才", "5分钟前", weekday).
function fnFormatMsgTime(ts, now, classic) {
  var t = parseInt(ts, 10);
  if (isNaN(t)) return '';
  var d = new Date(t * 1000);
  var n = new Date(now * 1000);
  var clock = fnPad2(d.getHours()) + ':' + fnPad2(d.getMinutes()) + ':' + fnPad2(d.getSeconds());
  var sameDay = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  var date = d.getFullYear() + '/' + fnPad2(d.getMonth() + 1) + '/' + fnPad2(d.getDate());
  if (classic) return sameDay ? clock : date + ' ' + clock;
  var ago = now - t;
  if (ago < 10) return fnChatText(64) || '刚才';
  if (ago < 60) return ago + (fnChatText(65) || '秒前');
  if (ago < 3600) return Math.floor(ago / 60) + (fnChatText(67) || '分钟前');
  if (sameDay) return Math.floor(ago / 3600) + (fnChatText(68) || '小时') + (fnChatText(69) || '前');
  if (ago < 6 * 86400) {
    var wd = fnChatText(92 + d.getDay()) || ['星期天', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'][d.getDay()];
    return wd + ' ' + fnPad2(d.getHours()) + ':' + fnPad2(d.getMinutes());
  }
  return date + ' ' + fnPad2(d.getHours()) + ':' + fnPad2(d.getMinutes());
}

// Whether a live message continues the previous row: same side, within 30 s
// of that side's last words, no pictures on either, not a crowd.
function fnCanContinueRow(prev, cur) {
  if (!prev || cur.crowd || prev.has_img || cur.has_img) return false;
  if (prev.b_peersaid !== cur.b_peersaid) return false;
  var gap = cur.time - prev.time;
  return gap >= 0 && gap <= CONTINUING_SPEAK_SECONDS_THREAHOLD;
}

// ---------------------------------------------------------------------------
// Row sanitising.

var SANITIZE_TAGS = { UL: 1, LI: 1, SPAN: 1, DIV: 1, IMG: 1, A: 1, BR: 1 };
var SANITIZE_ATTRS = {
  'class': 1, 'id': 1, 'style': 1, 'title': 1, 'ts': 1, 'src': 1, 'href': 1,
  'b_peersaid': 1, 'recv_time': 1, 'recvmsg_id': 1, 'raw_show_width': 1, 'mobile_show_width': 1
};
var SANITIZE_IMG_CLASSES = /(^|\s)(external_img|img_placeholder|msg_portrait_peer|msg_portrait_self|msg_mobile_arrow|e_base[0-5])(\s|$)/;

// Whether a picture has one of the forms the row templates make.
function fnIsRowImg(el) {
  if (SANITIZE_IMG_CLASSES.test(el.getAttribute('class') || '')) return true;
  return fnEmotionNumber(el.getAttribute('src') || '') >= 0 && /^\d+$/.test(el.getAttribute('id') || '');
}

function fnSanitizeStyle(style) {
  return /url\s*\(|expression|@import|behavior|fixed|-moz-binding|javascript:/i.test(style) ? null : style;
}

function fnSanitizeNode(doc, node) {
  var child = node.firstChild;
  while (child) {
    var next = child.nextSibling;
    if (child.nodeType === 1) {
      var tag = child.tagName.toUpperCase();
      var keep = SANITIZE_TAGS[tag] === 1;
      if (keep && tag === 'IMG') keep = fnIsRowImg(child);
      if (keep && tag === 'A') keep = /(^|\s)inline_url(\s|$)/.test(child.getAttribute('class') || '');
      if (!keep) {
        // Anything the templates never make is shown as the text it was.
        node.replaceChild(doc.createTextNode(child.outerHTML), child);
      } else {
        for (var i = child.attributes.length - 1; i >= 0; i--) {
          var name = child.attributes[i].name.toLowerCase();
          var value = child.attributes[i].value;
          if (SANITIZE_ATTRS[name] !== 1) { child.removeAttribute(child.attributes[i].name); continue; }
          if (name === 'style' && fnSanitizeStyle(value) === null) child.removeAttribute('style');
          if (name === 'href') child.setAttribute('href', '');
          if (name === 'src') {
            if (tag !== 'IMG' || !fnIsAllowedImgSrc(value)) child.removeAttribute('src');
            else child.setAttribute('src', fnLocalPathUrl(value));
          }
        }
        // Mobile emoticon codes become source-less pictures: give them theirs.
        var eb = tag === 'IMG' && !child.getAttribute('src') && /(^|\s)e_base([0-5])(\s|$)/.exec(child.getAttribute('class') || '');
        if (eb) child.setAttribute('src', fnResNameUrl('res:/gif/#' + (EMOTION_FIRST + Number(eb[2]))));
        fnSanitizeNode(doc, child);
      }
    } else if (child.nodeType !== 3) {
      node.removeChild(child);
    }
    child = next;
  }
}

// Parses row HTML without running or loading anything and returns a
// fragment holding only what the row templates produce.
function fnSanitizeHtml(html, doc) {
  doc = doc || document;
  var tpl = doc.createElement('template');
  tpl.innerHTML = String(html === undefined || html === null ? '' : html);
  var frag = tpl.content;
  // Nodes of the template's inert document are moved into ours only after cleaning.
  fnSanitizeNode(frag.ownerDocument, frag);
  return doc.importNode(frag, true);
}

// ---------------------------------------------------------------------------
// Page state helpers.

function fnExt() {
  return window.external;
}

function fnCallExt(name) {
  try {
    var ext = fnExt();
    if (ext && typeof ext[name] === 'function') return ext[name].apply(ext, Array.prototype.slice.call(arguments, 1));
  } catch (e) {
    fnLogErr(e, name);
  }
  return undefined;
}

function fnNowSeconds() {
  var v = parseInt(fnCallExt('fnGetCurTimeUT'), 10);
  return isNaN(v) ? Math.floor(new Date().getTime() / 1000) : v;
}

function fnScrollRemoteToBottom() {
  var box = document.getElementById('remote_textbox');
  if (box) box.scrollTop = box.scrollHeight;
  g_bRemoteAtBottom = true;
}

// Whether the conversation was scrolled to its end when last looked at: a
// picture that loads later keeps it there, else it grows below the view.
var g_bRemoteAtBottom = true;

function fnNoteRemoteScroll() {
  var box = document.getElementById('remote_textbox');
  if (box) g_bRemoteAtBottom = box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
}

function fnKeepBottomOnImageLoad(root) {
  $(root).find('img').each(function () {
    if (this.complete && this.naturalWidth > 0) return;
    $(this).one('load', function () { if (g_bRemoteAtBottom) fnScrollRemoteToBottom(); });
  });
}

// Shows the times of every .msg_ts under root as readable text.
function fnRefreshTimes(root) {
  var now = fnNowSeconds();
  $(root || document).find('.msg_ts[ts]').each(function () {
    var text = fnFormatMsgTime($(this).attr('ts'), now, g_bClassicTime);
    if ($(this).text() !== text) $(this).text(text);
  });
}

// Puts a row into the classic layout (name labels) or the mobile one (bubbles).
function fnApplyRowLayout($rows, classic) {
  $rows.each(function () {
    var $r = $(this);
    var peer = $r.attr('b_peersaid') === '1';
    $r.removeClass('msg_layout_normal msg_layout_mobile msg_layout_mobile_peer msg_layout_mobile_self');
    if (classic) $r.addClass('msg_layout_normal');
    else $r.addClass('msg_layout_mobile ' + (peer ? 'msg_layout_mobile_peer' : 'msg_layout_mobile_self'));
    $r.children('.msg_label_box').css('display', classic ? '' : 'none');
    $r.children('.msg_label_box_mobile').css('display', classic ? 'none' : '');
    // The time below a row belongs to the mobile layout.
    var $t = $r.next('.msg_ts');
    $t.css('display', classic ? 'none' : '');
    $r.find('.external_img').each(function () {
      var w = parseInt($(this).attr(classic ? 'raw_show_width' : 'mobile_show_width'), 10);
      if (!isNaN(w) && w > 0) $(this).css('width', w + 'px');
    });
  });
}

function fnBindRowImages(root) {
  $(root).find('img.msg_portrait_peer, img.msg_portrait_self').each(function () {
    var img = this;
    var fallback = function () { img.src = IMG_DEFAULT_PORTRAIT; };
    // An empty or missing picture may have failed before we got here.
    if (!$(img).attr('src') || (img.complete && img.naturalWidth === 0)) fallback();
    else $(img).one('error', fallback);
  });
}

// ---------------------------------------------------------------------------
// Page start.

function fnStoreCommonTexts(args, swap7374) {
  var i;
  for (i = 1; i <= 70; i++) window['TEXT_CHATDLG_VALUE' + (i - 1)] = fnGetSafeValue(args[i - 1]);
  var later = [71, 72, 73, 74, 92, 93, 94, 95, 96, 97, 98];
  if (swap7374) later = [71, 72, 74, 73, 92, 93, 94, 95, 96, 97, 98];
  for (i = 71; i <= 81; i++) window['TEXT_CHATDLG_VALUE' + later[i - 71]] = fnGetSafeValue(args[i - 1]);
  g_strAlbumPath = fnGetSafeValue(args[81]);
  g_strLoadingText = fnGetSafeValue(args[82]);
  for (i = 84; i <= 141; i++) window['TEXT_PROFILECARD_VALUE' + (i <= 140 ? i - 84 : 63)] = fnGetSafeValue(args[i - 1]);
  g_nFontBold = parseInt(args[141], 10) || 0;
  g_nFontColor = parseInt(args[142], 10) || 0;
  g_nFontColorPeer = parseInt(args[143], 10) || 0;
  TEXT_CHATDLG_VALUE63 = fnChatText(63);
}

// Tooltips and labels of the page's own controls.
function fnApplyTexts() {
  var titles = {
    a_sysmenu_skin: 37, a_sysmenu_setup: 38, a_sysmenu_min: 39, a_sysmenu_close: 40,
    launch_audio: 62, launch_video: 33, send_files: 34, a_setup: 35, a_history: 36,
    a_quickreply: 45, a_emotion: 46, a_sendimg: 47, a_snapshot: 48,
    a_fontlarger: 41, a_fontsmaller: 42, a_fontbold: 43, a_fontcolor: 44,
    history_prev: 4, history_next: 5, history_exit: 2, history_clearall: 3
  };
  for (var id in titles) $('#' + id).attr('title', fnChatText(titles[id]));
  $('#ok_btn').text(fnChatText(57) || '发送');
  $('#writting_indicator_text').text(fnChatText(54));
  $('#history_exit').text(fnChatText(2));
  $('#history_clearall').text(fnChatText(3));
  $('#history_pages_label').text(fnChatText(6));
  $('#peer_portrait').attr('title', fnChatText(72));
  $('#newmsg_notifier').attr('title', fnCardText(55));
}

function fnInit() {
  try {
    fnCheckArguments(155, arguments.length, 'fnInit');
    var a = arguments;
    g_nChatMode = CHAT_MODE_SINGLE;
    fnStoreCommonTexts(a, true);
    g_strPeerID = fnGetSafeValue(a[144]);
    g_strTextProcessingFiles = fnGetSafeValue(a[152]);
    g_strTextUploadingImg = fnGetSafeValue(a[153]);
    g_strTextScreenSize = fnGetSafeValue(a[154]);
    g_bClassicUI = fnCallExt('fnIsClassicChatUI') !== false;
    g_bClassicTime = fnCallExt('fnIsClassicChatTimeFormat') !== false;
    $('body').attr('mob_flag', '0').addClass('chat_single');
    fnApplyTexts();
    fnUpdatePortrait(a[145]);
    fnUpdateInstantCoreData(a[146], a[147], a[148], a[149], '0');
    fnShowSkin(a[150], a[151]);
    fnApplyFonts();
    g_bPageInited = true;
  } catch (e) {
    fnLogErr(e, 'fnInit');
  }
}

// ---------------------------------------------------------------------------
// Crowd mode: the crowd in the title bar and its member list beside the
// conversation. Names come from other users: always inserted as text.

var g_strCrowdID = '';
var g_bCrowdAdmin = false;

function fnInitCrowd() {
  try {
    fnCheckArguments(150, arguments.length, 'fnInitCrowd');
    var a = arguments;
    g_nChatMode = CHAT_MODE_CROWD;
    fnStoreCommonTexts(a, true);
    g_strCrowdID = fnGetSafeValue(a[144]);
    g_bCrowdAdmin = fnGetSafeValue(a[148]) === '1';
    g_bClassicUI = fnCallExt('fnIsClassicChatUI') !== false;
    g_bClassicTime = fnCallExt('fnIsClassicChatTimeFormat') !== false;
    $('body').attr('mob_flag', '0').addClass('chat_crowd');
    fnBindCrowdMemberClicks();
    fnApplyTexts();
    $('#peer_name').text(fnGetSafeValue(a[145]));
    $('#peer_status_label').text('');
    $('#peer_status_info').text(fnGetSafeValue(a[146]));
    $('#peer_status_icon').hide();
    // Calls, files and the two setup menus act on one contact, not a crowd.
    $('#launch_audio, #launch_video, #send_files, #a_setup, #a_sysmenu_setup').hide();
    fnUpdateCrowdPortrait(a[147]);
    $('#crowd_members_title').text('群成员');
    $('#action_delmember').toggle(g_bCrowdAdmin);
    $('#crowd_notice_close').off('click.notice').on('click.notice', function (ev) {
      ev.preventDefault();
      $('#crowd_notice_box').hide();
      fnPlaceCrowdMembers();
    });
    $('#crowd_panel').show();
    g_bPageInited = true;
  } catch (e) {
    fnLogErr(e, 'fnInitCrowd');
  }
}

function fnUpdateCrowdPortrait(file) {
  try {
    var s = fnGetSafeValue(file);
    var src = s.length <= 2 && typeof fnTranslateCrowdPortrait === 'function' ? fnTranslateCrowdPortrait(s) : fnLocalPathUrl(s);
    var $p = $('#peer_portrait');
    $p.one('error', function () { this.src = IMG_DEFAULT_PORTRAIT; });
    $p.attr('src', src || IMG_DEFAULT_PORTRAIT);
  } catch (e) {
    fnLogErr(e, 'fnUpdateCrowdPortrait');
  }
}

function fnParseMembers(json, where) {
  try {
    var list = JSON.parse(fnGetSafeValue(json) || '[]');
    return $.isArray(list) ? list : [];
  } catch (e) {
    fnLogErr(e, where);
    return [];
  }
}

function fnMemberStatusClass(st) {
  var n = parseInt(st, 10);
  return 'status_icon status_' + ([ONLINE, BUSY, LEAVE].indexOf(n) >= 0 ? n : OFFLINE);
}

// Points a row's portrait at `file` (the default when none). The same file
// again leaves the loaded picture alone: a new source reloads it, and the
// row shows no portrait until the load ends.
function fnSetMemberPortrait($img, file) {
  var src = fnLocalPathUrl(fnGetSafeValue(file)) || IMG_DEFAULT_PORTRAIT;
  if ($img.attr('portrait_src') === src) return;
  $img.attr('portrait_src', src);
  $img.one('error', function () { this.src = IMG_DEFAULT_PORTRAIT; });
  $img.attr('src', src);
}

function fnSetMemberState($row, m) {
  $row.find('.member_name').text(fnGetSafeValue(m.nickname));
  $row.children('.status_icon').attr('class', fnMemberStatusClass(m.online_status));
  $row.toggleClass('member_offline', [ONLINE, BUSY, LEAVE].indexOf(parseInt(m.online_status, 10)) < 0);
}

function fnMemberRow(m) {
  var id = String(m.id);
  var $row = $('<li class="crowd_member"></li>').attr('member_id', id);
  var $img = $('<img class="member_portrait">');
  fnSetMemberPortrait($img, m.portrait);
  $row.append($img, $('<span class="status_icon"></span>'), $('<span class="member_name"></span>'));
  fnSetMemberState($row, m);
  return $row;
}

// The whole list, in the given order. Rows of members still there are kept
// and updated, so their portraits, selection and whisper marks stay.
function fnShowMembers(json) {
  try {
    var list = fnParseMembers(json, 'fnShowMembers');
    var $ul = $('#crowd_members');
    var $old = $ul.children('.crowd_member');
    var kept = [];
    for (var i = 0; i < list.length; i++) {
      var $row = $old.filter('[member_id="' + String(list[i].id).replace(/[^0-9-]/g, '') + '"]').first();
      if ($row.length && kept.indexOf($row[0]) < 0) {
        fnSetMemberPortrait($row.children('.member_portrait'), list[i].portrait);
        fnSetMemberState($row, list[i]);
      } else {
        $row = fnMemberRow(list[i]);
      }
      kept.push($row[0]);
      $ul.append($row);
    }
    $old.filter(function () { return kept.indexOf(this) < 0; }).remove();
    fnShowMemberCount();
  } catch (e) {
    fnLogErr(e, 'fnShowMembers');
  }
}

function fnUpdateMembersInstantData(json) {
  try {
    var list = fnParseMembers(json, 'fnUpdateMembersInstantData');
    for (var i = 0; i < list.length; i++) {
      var m = list[i];
      var $row = $('#crowd_members .crowd_member[member_id="' + String(m.id).replace(/[^0-9-]/g, '') + '"]');
      if ($row.length === 0) continue;
      fnSetMemberState($row, m);
    }
  } catch (e) {
    fnLogErr(e, 'fnUpdateMembersInstantData');
  }
}

function fnShowMemberCount() {
  $('#crowd_members_count').text('(' + $('#crowd_members .crowd_member').length + ')');
}

function fnMemberRowOf(member_id) {
  return $('#crowd_members .crowd_member[member_id="' + String(member_id).replace(/[^0-9-]/g, '') + '"]');
}

// A member joined while the window is open.
function fnCrowdMemberAttended(member_id, nickname, portrait, status) {
  try {
    var $row = fnMemberRow({ id: fnGetSafeValue(member_id), nickname: nickname, portrait: portrait, online_status: status });
    var $old = fnMemberRowOf(member_id);
    if ($old.length) {
      $old.find('.member_name').text(fnGetSafeValue(nickname));
    } else {
      $('#crowd_members').append($row);
    }
    fnShowMemberCount();
  } catch (e) {
    fnLogErr(e, 'fnCrowdMemberAttended');
  }
}

function fnCrowdMemberDeleted(member_id) {
  var $row = fnMemberRowOf(member_id);
  if ($row.hasClass('selected')) {
    $('#whisper_target').text('');
    $('#whisper_lines').empty();
  }
  $row.remove();
  fnShowMemberCount();
}

function fnCrowdUpdateMemberInnerNickname(member_id, nickname) {
  var $row = fnMemberRowOf(member_id);
  $row.find('.member_name').text(fnGetSafeValue(nickname));
  if ($row.hasClass('selected')) $('#whisper_target').text(fnGetSafeValue(nickname));
}

function fnUpdateMemberPortrait(member_id, file) {
  fnSetMemberPortrait(fnMemberRowOf(member_id).find('.member_portrait'), file);
}

// The crowd notice (or another word about the crowd) over the member list.
function fnShowCrowdNotice(text) {
  var s = fnGetSafeValue(text);
  $('#crowd_notice_text').text(s === '' ? '暂无群公告' : s);
  $('#crowd_notice_box').show();
  fnPlaceCrowdMembers();
}

// The member list starts below its head, wherever an open notice put it.
function fnPlaceCrowdMembers() {
  var head = $('#crowd_members_head');
  $('#crowd_members').css('top', Math.round(head.position().top + head.outerHeight()) + 'px');
}

function fnUpdateCrowdNoticeReadNotify(flag) {
  $('#crowd_notice_unread').toggle(String(flag) === '0');
}

// The user's own name inside the crowd; OK goes to the program, which then
// asks fnGeCrowdInnerNickname for what was typed.
var g_strCrowdInnerNickname = '';

function fnCrowdSetup(nickname) {
  fnShowConfirm('crowd_setup', '群内昵称:', 'crowd_setup_ok');
  var $in = $('<input id="crowd_inner_nickname" class="dlg_input" type="text" maxlength="16">').val(fnGetSafeValue(nickname));
  $('#dlg_confirm .dlg_text').after($in);
  $('#crowd_setup_ok').bind('click', function () { g_strCrowdInnerNickname = $.trim($in.val()); });
  $in.focus().select();
}

function fnGeCrowdInnerNickname() {
  return g_strCrowdInnerNickname;
}

function fnPromptDelCrowdMember() {
  var $sel = $('#crowd_members .crowd_member.selected');
  if ($sel.length === 0) {
    fnShowLocalTip('请先选择要删除的成员');
    return;
  }
  fnShowConfirm('alert_del_cfm', '您要删除该成员，是否确认？', 'alert_del_cfm_ok');
  $('#dlg_confirm .dlg_text').append($('<div class="dlg_member"></div>').text($sel.find('.member_name').text()));
}

function fnCloseCrowdDelMemberDlg() {
  if ($('#dlg_confirm').attr('dlg_id') === 'alert_del_cfm') {
    $('#dlg_confirm').remove();
    fnEnable();
  }
}

function fnGeCrowdSelectedMemberID() {
  return fnGetSafeValue($('#crowd_members .crowd_member.selected').attr('member_id')) || '0';
}

// Bound once, when the page becomes a crowd's. Selecting a member shows the
// whispers with that member; the program sends them through fnShowWhisper.
function fnBindCrowdMemberClicks() {
  $('#crowd_members').off('click.member').on('click.member', '.crowd_member', function () {
    $('#crowd_members .crowd_member').removeClass('selected');
    $(this).addClass('selected').removeClass('has_whisper');
    $('#whisper_target').text($(this).find('.member_name').text());
    $('#whisper_lines').empty();
    fnCallExt('fnCrowdMemberSelected', fnGetSafeValue($(this).attr('member_id')), g_strCrowdID);
  });
}

// The lines are the program's own markup around escaped texts, newest first.
function fnShowWhisper(lines) {
  $('#whisper_lines').html(fnGetSafeValue(lines)).scrollTop(0);
}

function fnShowWhisperNotifier(member_id) {
  $('#crowd_members .crowd_member[member_id="' + String(member_id).replace(/[^0-9-]/g, '') + '"]').addClass('has_whisper');
}

function fnWhisperToggle(flag) {
  var on = String(flag) === '1';
  $('body').toggleClass('whisper_on', on);
  $('#action_whisper').text(on ? '关闭私聊' : '开启私聊');
}

function fnShowSkin(skin, cust_file) {
  try {
    var n = parseInt(skin, 10);
    var file = fnGetSafeValue(cust_file);
    var $box = $('#skin_box');
    $box.attr('class', '').css({ 'background-image': '', 'background-position': '', 'background-repeat': '' });
    if (n === CUST_SKIN_TYPE) {
      if (file === '') file = fnGetSafeValue(fnCallExt('fnGetNextCustSkin'));
      if (file === '') {
        fnCallExt('fnResetSkin');
        n = 0;
      } else {
        $box.addClass('skin_cust').css('background-image', 'url("' + fnLocalPathUrl(file).replace(/["\\]/g, '\\$&') + '")');
        return;
      }
    }
    if (n >= 1 && n <= 3) $box.addClass('skin_img skin_' + n);
    else $box.addClass('skin_0');
  } catch (e) {
    fnLogErr(e, 'fnShowSkin');
  }
}

function fnSetCustSkin(file) {
  fnShowSkin(String(CUST_SKIN_TYPE), file);
}

// ---------------------------------------------------------------------------
// The peer in the title bar.

function fnUpdateInstantCoreData(name, status_text, status_label, status, reserved) {
  try {
    var st = parseInt(status, 10);
    $('#peer_name').text(fnGetSafeValue(name));
    $('#peer_status_info').text(fnGetSafeValue(status_text));
    $('#peer_status_label').text(fnGetSafeValue(status_label));
    $('#peer_status_icon').attr('class', 'status_icon status_' + ([ONLINE, BUSY, LEAVE].indexOf(st) >= 0 ? st : OFFLINE));
    $('#peer_portrait').toggleClass('portrait_offline', [ONLINE, BUSY, LEAVE].indexOf(st) < 0);
  } catch (e) {
    fnLogErr(e, 'fnUpdateInstantCoreData');
  }
}

function fnUpdatePortrait(file) {
  var src = fnGetSafeValue(file);
  var $p = $('#peer_portrait');
  $p.one('error', function () { this.src = IMG_DEFAULT_PORTRAIT; });
  $p.attr('src', src === '' ? IMG_DEFAULT_PORTRAIT : fnLocalPathUrl(src));
}

function fnUpdateDeadChatDialogWithOfflineStatus() {
  $('#peer_status_label').text(fnChatText(17));
  $('#peer_status_icon').attr('class', 'status_icon status_' + OFFLINE);
  $('#peer_portrait').addClass('portrait_offline');
}

// ---------------------------------------------------------------------------
// The peer's profile card over the conversation: opened from the portrait,
// its data from the program's profile cache (fetched when missing, then
// fnUpdateProfileShowwing re-opens it).

var g_bCardOpen = false;

function fnCardRow(label, value) {
  value = fnGetSafeValue(value);
  if (value === '') return '';
  return '<div class="card_row"><span class="card_label">' + fnHtmlEscape(label) + '</span><span class="card_value">' +
    fnHtmlEscape(value) + '</span></div>';
}

function fnShowProfileCard() {
  if (g_nChatMode !== CHAT_MODE_SINGLE || !g_strPeerID) return;
  var id = g_strPeerID, p = fnSafeParseJSON(fnGetSafeValue(fnCallExt('fnGetUserProfile', id)));
  var html = '<div class="card_head"><img id="card_portrait"/><div class="card_who"><div id="card_nickname"></div>' +
    '<div class="card_id">' + fnHtmlEscape(fnCardText(9)) + '<span id="card_id"></span><a id="card_copy" class="status" href="">' +
    fnHtmlEscape(fnCardText(43)) + '</a></div></div></div><div id="card_body">';
  if (!p || typeof p !== 'object') {
    html += '<div class="card_wait">' + fnHtmlEscape(g_strLoadingText) + '</div>';
  } else {
    var status = fnGetSafeValue(p.palvo_status_info);
    if (status) html += '<div class="card_status">' + fnHtmlEscape(status) + '</div>';
    // The peer decides who sees the profile: 2 nobody, 1 contacts only.
    var scope = fnGetSafeValueInt(fnCallExt('fnGetPrivacyOpenScope', id));
    if (scope == 2) html += '<div class="card_closed">' + fnHtmlEscape(fnCardText(50)) + '</div>';
    else html += fnCardRow(fnCardText(10), fnTranslateGender(p.reg_gender)) + fnCardRow(fnCardText(11), fnTranslateAge(p.reg_birth_year)) +
      fnCardRow(fnCardText(12), fnTranslateArea(p.reg_area)) +
      fnCardRow(fnGetSafeValueInt(p.reg_area) == 35 ? fnCardText(51) : fnCardText(13), fnTranslateCity(p.reg_area, p.reg_city));
    html += fnCardRow(fnCardText(47), fnCallExt('fnGetContactMemo', id));
  }
  html += '</div><div class="card_actions"><a id="card_homepage" class="status" href="">' + fnHtmlEscape(fnCardText(48)) +
    '</a><a id="card_close" class="status" href="">' + fnHtmlEscape(fnCardText(49)) + '</a></div>';
  var $c = $('#profile_card').html(html).show();
  var nick = p && typeof p === 'object' ? fnGetSafeValue(p.reg_nickname) : '';
  $c.find('#card_nickname').text(nick || $('#peer_name').text() || id);
  $c.find('#card_id').text(id);
  $c.find('#card_portrait').one('error', function () { this.src = IMG_DEFAULT_PORTRAIT; }).attr('src', $('#peer_portrait').attr('src'));
  g_bCardOpen = true;
  $('body').addClass('card_open');
}

function fnCloseProfileCard() {
  if (!g_bCardOpen) return;
  g_bCardOpen = false;
  $('#profile_card').hide().empty();
  $('body').removeClass('card_open');
  if (!g_bHistoryOpen) $('#newmsg_notifier').hide();
  fnSetDefaultFocus();
}

function fnUpdateProfileShowwing() {
  try {
    if (g_bCardOpen) fnShowProfileCard();
  } catch (e) {
    fnLogErr(e, 'fnUpdateProfileShowwing');
  }
}

// ---------------------------------------------------------------------------
// Fonts of the conversation: bold, size and the two colours are options of
// the user; the page shows them in the input box and the shown messages.

var FONT_COLOR_CNT = 10;
var g_nFontSize = -1;

function fnApplyFontClasses($el, size, bold, color) {
  var c = ($el.attr('class') || '').replace(/\b(fontsize|fontbold|fontcolor)_\d+\b/g, '').replace(/\s+/g, ' ');
  $el.attr('class', $.trim(c + (size >= 0 ? ' fontsize_' + size : '') + ' fontbold_' + bold + ' fontcolor_' + color));
}

function fnCurrentFontSize() {
  if (g_nFontSize >= 0) return g_nFontSize;
  var m = /\bfontsize_(\d+)\b/.exec($('#remote_textbox li.msg_box[b_peersaid="0"]').last().attr('class') || '');
  return m ? parseInt(m[1], 10) : -1;
}

function fnApplyFonts() {
  var size = fnCurrentFontSize();
  fnApplyFontClasses($('#local_textbox'), size, g_nFontBold, g_nFontColor);
  $('#remote_textbox li.msg_box').each(function () {
    var peer = $(this).attr('b_peersaid') === '1';
    fnApplyFontClasses($(this), size, g_nFontBold, peer ? g_nFontColorPeer : g_nFontColor);
  });
  $('#a_fontbold').toggleClass('localbtn_on', g_nFontBold === 1);
}

function fnFontSizeStep(larger) {
  var n = parseInt(fnCallExt(larger ? 'fnFontSizeLarger' : 'fnFontSizeSmaller'), 10);
  if (!isNaN(n)) g_nFontSize = n;
  fnApplyFonts();
}

function fnShowFontColors(peer) {
  var $p = $('#font_colors').empty().attr('peer', peer ? '1' : '0');
  $('<div class="font_colors_tabs">').append(
    $('<a class="status" href="" side="0">').text(fnChatText(49)).toggleClass('sel', !peer),
    $('<a class="status" href="" side="1">').text(fnChatText(50)).toggleClass('sel', peer)).appendTo($p);
  var cur = peer ? g_nFontColorPeer : g_nFontColor;
  for (var i = 0; i < FONT_COLOR_CNT; i++)
    $('<span class="font_color msg_box">').addClass('fontcolor_' + i).toggleClass('sel', i === cur).attr('color', String(i)).text('A').appendTo($p);
  $p.show();
}

function fnWireFonts() {
  $('#a_fontbold').bind('click', function () {
    g_nFontBold = g_nFontBold ? 0 : 1;
    fnCallExt('fnFontBold', g_nFontBold);
    fnApplyFonts();
  });
  $('#a_fontlarger').bind('click', function () { fnFontSizeStep(true); });
  $('#a_fontsmaller').bind('click', function () { fnFontSizeStep(false); });
  $('#a_fontcolor').bind('click', function (e) {
    // A link: the document's handler that keeps links from loading never
    // sees a stopped click.
    e.preventDefault();
    e.stopPropagation();
    if ($('#font_colors').is(':visible')) $('#font_colors').hide(); else fnShowFontColors(false);
  });
  $('#font_colors').delegate('.font_colors_tabs a', 'click', function (e) {
    e.preventDefault();
    e.stopPropagation();
    fnShowFontColors($(this).attr('side') === '1');
  }).delegate('.font_color', 'click', function () {
    var c = parseInt($(this).attr('color'), 10) || 0;
    if ($('#font_colors').attr('peer') === '1') {
      g_nFontColorPeer = c;
      fnCallExt('fnFontColorPeer', c);
    } else {
      g_nFontColor = c;
      fnCallExt('fnFontColor', c);
    }
    $('#font_colors').hide();
    fnApplyFonts();
  });
  $(document).bind('click', function (e) {
    if (!$(e.target).closest('#font_colors, #a_fontcolor').length) $('#font_colors').hide();
  });
  $('#peer_portrait').bind('click', function () { if (g_bCardOpen) fnCloseProfileCard(); else fnShowProfileCard(); });
  $('#profile_card').delegate('#card_close', 'click', function () { fnCloseProfileCard(); })
    .delegate('#card_homepage', 'click', function () { fnCallExt('fnVisitContactHomepage', g_strPeerID); })
    .delegate('#card_copy', 'click', function () { fnCallExt('fnRemoteTextCopy', g_strPeerID); });
}

function fnBreakCoverPromptNewMsg() {
  if (!g_bHistoryOpen && !g_bCardOpen) return;
  $('#newmsg_notifier').show();
}

// ---------------------------------------------------------------------------
// Enabling, focus and prompts.

function fnDisable(n) {
  $('#page_cover').toggleClass('cover_all', String(n) === '0').show();
}

function fnEnable() {
  $('#page_cover').removeClass('cover_all').hide();
}

function fnFocusLocalBox(atEnd) {
  var box = document.getElementById('local_textbox');
  if (!box) return;
  box.focus();
  if (atEnd && window.getSelection) {
    var r = document.createRange();
    r.selectNodeContents(box);
    r.collapse(false);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
    g_rangeLocal = r.cloneRange();
  }
}

// A caret put in the box (the user's, or a conversation's given back in the
// merged window) stays where it is; a box without one is focused at its end.
// A box holding the focus keeps its live caret: the saved one is older than
// the keys typed since.
function fnFocusLocalBoxAtCaret() {
  // A conference shows no conversation box: a caret put there would take
  // the keys typed into the words field.
  if (g_nChatMode == CHAT_MODE_CONFERENCE) return;
  var box = fnLocalBox();
  // Nor does it take the keys from another text field the person is in (a
  // dialog's field, or one clicked into before the repeat a second later).
  var active = document.activeElement;
  if (active && active !== box && /^(INPUT|TEXTAREA)$/.test(active.tagName) &&
      !active.disabled && active.isConnected) return;
  var sel = window.getSelection ? window.getSelection() : null;
  var pending = typeof g_mergeCaretPending != 'undefined' && g_mergeCaretPending;
  if (box && !pending && document.activeElement === box && sel && sel.rangeCount &&
      box.contains(sel.getRangeAt(0).startContainer)) {
    g_rangeLocal = sel.getRangeAt(0).cloneRange();
    return;
  }
  var r = g_rangeLocal;
  if (!box || !r || !box.contains(r.startContainer)) {
    fnFocusLocalBox(true);
    return;
  }
  box.focus();
  sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(r.cloneRange());
}

// Focus comes back once more a moment later, the caret kept as above.
function fnFocusLocalBoxAgain() {
  setTimeout(fnFocusLocalBoxAtCaret, DEFAULT_FOCUS_AGAIN_MS);
}

function fnSetDefaultFocus() {
  fnFocusLocalBoxAtCaret();
  fnFocusLocalBoxAgain();
}

// A confirmation over the disabled page; its OK button is one the program
// listens to, its cancel button only gives the page back.
function fnShowConfirm(dlg_id, text, ok_id) {
  fnDisable(1);
  $('#dlg_confirm').remove();
  var $d = $('<div id="dlg_confirm" class="dlg_confirm"><div class="dlg_text"></div>' +
             '<div class="dlg_buttons"><a class="dlg_btn dlg_ok status"></a>' +
             '<a class="dlg_btn dlg_cancel status"></a></div></div>');
  $d.attr('dlg_id', dlg_id);
  $d.find('.dlg_text').text(text);
  $d.find('.dlg_ok').attr('id', ok_id).text('确定').bind('click', function () {
    $d.remove();
    fnEnable();
  });
  $d.find('.dlg_cancel').text(fnChatText(20) || '取消').bind('click', function () {
    $d.remove();
    fnEnable();
  });
  $('body').append($d);
}

function fnPromptKeyTaskNotFinished() {
  fnShowConfirm('keywork_cfm', fnChatText(11), 'keywork_cfm_ok');
}

function fnClearKeyTaskCfmDlg() {
  if ($('#dlg_confirm').attr('dlg_id') === 'keywork_cfm') {
    $('#dlg_confirm').remove();
    fnEnable();
  }
}

function fnPromptKeyTaskInProgressing() {
  var $t = $('#key_task_tip');
  fnPlaceTip($t);
  $t.text(fnChatText(61)).show();
  clearTimeout($t.data('timer'));
  $t.data('timer', setTimeout(function () { $t.hide(); }, KEY_TASK_TIP_LIFE_MS));
}

// The contact menu's confirmations. The program acts on the OK buttons.
function fnPromptDel() {
  fnShowConfirm('alert_del_cfm', fnChatText(12) || '您要删除该联系人，是否确认？', 'alert_del_cfm_ok');
}

function fnPromptBlacklist() {
  fnShowConfirm('alert_bl_cfm', fnChatText(13) || '您要将该联系人加入黑名单，是否确认？', 'alert_bl_cfm_ok');
}

// The report dialog: a reason to pick, then OK.
function fnPromptAlert() {
  fnShowConfirm('alert_at_cfm', '请选择举报原因', 'alert_at_cfm_ok');
  var $list = $('<div class="dlg_reasons"></div>');
  var reasons = [fnChatText(51) || '色情言论', fnChatText(52) || '反动言论', fnChatText(53) || '其它不良信息'];
  for (var i = 0; i < reasons.length; i++) {
    var $r = $('<label class="dlg_reason"><input type="radio" name="alert_reason"><span></span></label>');
    $r.find('input').val(String(i)).prop('checked', i === 0);
    $r.find('span').text(reasons[i]);
    $list.append($r);
  }
  $('#dlg_confirm .dlg_text').after($list);
}

function fnPromptAlertHide() {
  if ($('#dlg_confirm').attr('dlg_id') === 'alert_at_cfm') $('#dlg_confirm').remove();
  fnEnable();
}

// A short tip over the input box (the page's own words).
// A tip shows just above the transfer bar when one is up, so that the bar's
// percentage and its cancel stay in sight (both sit above the input box).
var TIP_BOTTOM_PX = 150;
var FT_BAR_PX = 27;

function fnPlaceTip($t) {
  var up = $('#ft_progress, #ft_writing').length > 0;
  $t.css('bottom', (TIP_BOTTOM_PX + (up ? FT_BAR_PX : 0)) + 'px');
}

function fnShowLocalTip(text) {
  var $t = $('#local_tip');
  fnPlaceTip($t);
  $t.text(text).show();
  clearTimeout(g_timerLocalTip);
  g_timerLocalTip = setTimeout(function () { $t.hide(); }, LOCAL_TIP_LIFE_MS);
}

// ---------------------------------------------------------------------------
// The conversation.

function fnLastMsgRow() {
  var $last = $('#remote_textbox_inner').children().last();
  if ($last.hasClass('msg_ts')) $last = $last.prev();
  return $last.hasClass('msg_row') ? $last : null;
}

function fnAppendChatMessage(msg_html, msg_text, b_peersaid, recv_time, b_hasexternalimg, b_crowdmode, b_mob) {
  try {
    var peer = String(b_peersaid) === '1';
    var time = parseInt(recv_time, 10) || 0;
    var cur = { b_peersaid: peer ? '1' : '0', time: time, has_img: String(b_hasexternalimg) === '1',
                crowd: String(b_crowdmode) === '1' };
    if (peer) $('body').attr('mob_flag', String(b_mob) === '1' ? '1' : '0');
    var $prev = fnLastMsgRow();
    var prev = null;
    if ($prev) {
      prev = { b_peersaid: $prev.attr('b_peersaid'), has_img: $prev.hasClass('has_img') || $prev.attr('b_hasimg') === '1',
               time: parseInt($prev.attr('last_time') || $prev.attr('recv_time'), 10) || 0 };
    }
    var $box = $('#remote_textbox_inner');
    if (fnCanContinueRow(prev, cur)) {
      var $more = $('<div class="msg_more"></div>');
      $more.append(fnSanitizeHtml(fnMobTranslateEmotions(msg_text)));
      $prev.find('.msg_box').last().append($more);
      $prev.attr('last_time', String(time));
      fnDecorateRow($more);
    } else {
      var frag = fnSanitizeHtml(fnMobTranslateEmotions(msg_html));
      var $nodes = $(Array.prototype.slice.call(frag.childNodes));
      $box.append(frag);
      var $row = $nodes.filter('.msg_row');
      if (cur.has_img) $row.attr('b_hasimg', '1');
      $row.attr('last_time', String(time));
      fnApplyRowLayout($row, g_bClassicUI);
      fnDecorateRow($nodes);
    }
    fnScrollRemoteToBottom();
  } catch (e) {
    fnLogErr(e, 'fnAppendChatMessage');
  }
}

// Host names in a message's own text become links; the row's markup and
// what already is a link stay as they are. The text is taken as text: only
// the links made here become markup.
function fnLinkUrls(box) {
  var walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT, null, false);
  var texts = [];
  for (var n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!$(n.parentNode).closest('a').length) texts.push(n);
  }
  for (var i = 0; i < texts.length; i++) {
    var text = texts[i].nodeValue;
    if (/[\uE000\uE001]/.test(text)) continue;
    // Angle brackets stand in as characters no address holds.
    var plain = text.replace(/</g, '\uE000').replace(/>/g, '\uE001');
    var linked = fnRegnizeURL(plain);
    if (linked === plain) continue;
    var html = linked.replace(/&/g, '&amp;').replace(/\uE000/g, '&lt;').replace(/\uE001/g, '&gt;');
    texts[i].parentNode.replaceChild(fnSanitizeHtml(html), texts[i]);
  }
}

// Times, portraits and links of freshly added rows.
function fnDecorateRow($nodes) {
  $nodes.each(function () {
    var $boxes = $(this).is('.msg_box, .msg_more') ? $(this) : $(this).find('.msg_box');
    $boxes.each(function () { fnLinkUrls(this); });
    fnRefreshTimes(this);
    fnBindRowImages(this);
    fnKeepBottomOnImageLoad(this);
    if ($(this).hasClass('msg_ts')) $(this).text(fnFormatMsgTime($(this).attr('ts'), fnNowSeconds(), g_bClassicTime));
  });
}

function fnAppendSysMsg(ts, msg, type, action_type, action_para) {
  try {
    var t = parseInt(type, 10);
    if (!(t >= SMT_OK && t <= SMT_ALERT)) t = SMT_INFO;
    var act = parseInt(action_type, 10) || SMAT_NONE;
    var $line = $('<div class="sys_msg"><img class="sys_msg_icon"/><span class="sys_msg_ts"></span>' +
                  '<span class="sys_msg_text"></span></div>');
    $line.addClass('sys_msg_' + t);
    $line.find('.sys_msg_icon').attr('src', fnResNameUrl('res:/png/#' + (500 + t)));
    $line.find('.sys_msg_ts').text(fnGetSafeValue(ts));
    $line.find('.sys_msg_text').text(fnGetSafeValue(msg));
    var para = fnGetSafeValue(action_para);
    if (act === SMAT_OPENFOLDER || act === SMAT_OPENAVSETUP) {
      var $a = $('<a class="sys_msg_link status" href=""></a>');
      $a.text(act === SMAT_OPENFOLDER ? (fnChatText(16) || '打开文件夹') : (fnChatText(71) || '音视频设置'));
      $a.bind('click', function (e) {
        e.preventDefault();
        if (act === SMAT_OPENFOLDER) fnCallExt('fnOpenImgReceiveFolder', para);
        else fnCallExt('fnOpenAVSetupDlg');
      });
      $line.append($a);
    } else if (act !== SMAT_NOTE) {
      setTimeout(function () { $line.remove(); }, SYS_MSG_LIFE_MS);
    }
    $('#remote_textbox_inner').append($line);
    fnScrollRemoteToBottom();
  } catch (e) {
    fnLogErr(e, 'fnAppendSysMsg');
  }
}

function fnResetRemoteBox() {
  $('#remote_textbox_inner').empty();
  fnWaitBar().remove();
  fnStopWaitBarCountdown();
  $('#ft_progress, #ft_writing').remove();
  $('#dlg_confirm').remove();
  $('#key_task_tip').hide();
  $('#newmsg_notifier').hide();
  fnHistoryViewClose();
  fnEnable();
}

function fnShowHistoryLink() {
  if ($('#show_historymsgs').length) return;
  var $a = $('<div class="historymsgs_box"><a id="show_historymsgs" class="status" href=""></a></div>');
  $a.find('a').text(fnChatText(1)).bind('click', function (e) { e.preventDefault(); });
  $('#remote_textbox_inner').prepend($a);
}

function fnPromptNotVeryFreshMsg() {
  fnShowHistoryLink();
}

function fnClearNotFreshMsg() {
  $('#remote_textbox_inner').empty();
  fnShowHistoryLink();
}

function fnMarkImgNotFound(img, tip) {
  $(img).removeClass('img_placeholder').addClass('img_notfound')
    .attr('src', IMG_INLINE_NOTFOUND).attr('title', fnGetSafeValue(tip));
}

function fnProcessNotfoundInlineImg(id, tip) {
  var el = document.getElementById(fnGetSafeValue(id));
  if (el && $(el).hasClass('img_placeholder')) fnMarkImgNotFound(el, tip);
}

function fnProcessNotfoundInlineImgAll(tip) {
  $('img.img_placeholder').each(function () { fnMarkImgNotFound(this, tip); });
}

function fnUpdateInlineImg(imgfile, id, show_width) {
  var el = document.getElementById(fnGetSafeValue(id));
  if (!el) return false;
  var w = parseInt(show_width, 10) || 0;
  var $img = $(el);
  $img.one('load', function () {
    var nw = this.naturalWidth || w;
    $img.attr('raw_show_width', String(Math.min(nw, INLINE_IMG_THUMBNAIL_WIDTH_REMOTE)));
    $img.attr('mobile_show_width', String(Math.min(nw, INLINE_IMG_THUMBNAIL_WIDTH_REMOTE_MOBILE)));
    if (nw > INLINE_IMG_THUMBNAIL_WIDTH_REMOTE_MOBILE) $img.addClass('external_img_mobile_need_adjust');
    if (g_bRemoteAtBottom) fnScrollRemoteToBottom();
  });
  $img.removeClass('img_placeholder img_notfound').addClass('external_img').attr('title', '');
  if (w > 0) $img.css('width', w + 'px');
  $img.attr('src', fnLocalPathUrl(fnGetSafeValue(imgfile)));
  return true;
}

// A picture's file path from its source ("" for one that is not a file).
function fnFileUrlPath(src) {
  var s = fnGetSafeValue(src);
  if (!/^file:\/\//i.test(s)) return s.charAt(0) === '/' ? s : '';
  try { return decodeURIComponent(s.substring(7)); } catch (e) { return ''; }
}

// The pictures of the history view while it is open, else of the
// conversation, for the full-screen viewer: {"imgs": "<JSON text of
// [{url, description}]>", "cur_idx": the one under the menu}.
function fnGetAllImgsForFullScreenView() {
  var $scope = $('#history_box').is(':visible') ? $('#history_box') : $('#remote_textbox');
  var list = [];
  $scope.find('.external_img').each(function () {
    list.push({ url: fnFileUrlPath($(this).attr('src')), description: fnGetSafeValue($(this).attr('title')) });
  });
  if (!list.length) return '';
  var idx = parseInt($('body').attr('cur_inline_img_idx'), 10) || 0;
  if (idx < 0 || idx >= list.length) idx = 0;
  return JSON.stringify({ imgs: JSON.stringify(list), cur_idx: idx });
}

function fnShowWrittingNotify() {
  $('#writting_indicator').show();
}

function fnHideWrittingNotify() {
  $('#writting_indicator').hide();
}

function fnChangeChatUI(bClassic) {
  g_bClassicUI = String(bClassic) === '1' || bClassic === true;
  fnApplyRowLayout($('.msg_row'), g_bClassicUI);
  // The time format comes with the same change of the options.
  g_bClassicTime = fnCallExt('fnIsClassicChatTimeFormat') !== false;
  fnRefreshTimes(document);
}

function fnGetRemoteCopyedText() {
  return g_strRemoteCopyedText;
}

// ---------------------------------------------------------------------------
// The input box.

function fnLocalBox() {
  return document.getElementById('local_textbox');
}

// The input box as pieces for fnComposeLocalMsg.
function fnCollectLocalPieces(box) {
  var pieces = [];
  function walk(node) {
    for (var c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeType === 3) {
        pieces.push({ text: c.nodeValue });
      } else if (c.nodeType === 1) {
        var tag = c.tagName.toUpperCase();
        if (tag === 'IMG') {
          if (c.getAttribute('filepath')) {
            pieces.push({ img: { id: c.getAttribute('id'), filepath: c.getAttribute('filepath'), html: c.outerHTML } });
          }
        } else if (tag === 'BR') {
          pieces.push({ text: '\n' });
        } else {
          var block = tag === 'DIV' || tag === 'P';
          if (block && pieces.length) pieces.push({ text: '\n' });
          walk(c);
        }
      }
    }
  }
  walk(box);
  return pieces;
}

function fnUpdateLocalCounter() {
  var box = fnLocalBox();
  if (!box) return;
  var r = fnComposeLocalMsg(fnCollectLocalPieces(box), fnLocalMsgMaxChars(g_nChatMode));
  var $c = $('#local_counter');
  if (r.length > r.max - LOCAL_MSG_COUNTER_MARGIN) {
    $c.text(r.length + ' / ' + r.max).toggleClass('over_limit', r.too_long).show();
  } else {
    $c.hide();
  }
}

function fnGetLocalMsg() {
  try {
    var box = fnLocalBox();
    var r = fnComposeLocalMsg(fnCollectLocalPieces(box), fnLocalMsgMaxChars(g_nChatMode));
    if (r.too_long) {
      // Nothing is cut behind the user's back: the text stays for editing.
      fnShowLocalTip(fnTooLongText(r.length, r.max));
      fnUpdateLocalCounter();
      return JSON.stringify({ text: '', imgs: '[]', img_cnt: 0 });
    }
    $(box).empty();
    g_rangeLocal = null;
    fnUpdateLocalCounter();
    return JSON.stringify(r.msg);
  } catch (e) {
    fnLogErr(e, 'fnGetLocalMsg');
    return '';
  }
}

function fnIsPeerLastMsgMob() {
  return (parseInt($('body').attr('mob_flag'), 10) || 0) !== 0;
}

function fnSaveLocalRange() {
  var sel = window.getSelection ? window.getSelection() : null;
  var box = fnLocalBox();
  if (sel && sel.rangeCount && box.contains(sel.getRangeAt(0).commonAncestorContainer)) {
    g_rangeLocal = sel.getRangeAt(0).cloneRange();
  }
}

// Puts a node at the caret of the input box (at its end when it had none).
function fnInsertAtLocalCaret(node) {
  var box = fnLocalBox();
  var r = g_rangeLocal;
  if (!r || !box.contains(r.commonAncestorContainer)) {
    r = document.createRange();
    r.selectNodeContents(box);
    r.collapse(false);
  }
  r.deleteContents();
  r.insertNode(node);
  r.setStartAfter(node);
  r.collapse(true);
  var sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(r);
  g_rangeLocal = r.cloneRange();
}

function fnLocalImgCount() {
  return $('#local_textbox img[filepath]').length;
}

function fnNewLocalImg(src, filepath) {
  var img = document.createElement('img');
  img.setAttribute('id', String(fnGetRandom9()));
  img.setAttribute('class', 'local_img');
  img.setAttribute('src', src);
  img.setAttribute('filepath', filepath);
  return img;
}

function fnInsertLocalEmotion(n) {
  if (fnLocalImgCount() >= INLINE_IMG_MAX_CNT) return false;
  var path = 'res:/gif/#' + (EMOTION_FIRST + n);
  var img = fnNewLocalImg(fnResNameUrl(path), path);
  img.className = 'local_img local_emotion';
  fnLocalBox().focus();
  fnInsertAtLocalCaret(img);
  return true;
}

function fnInsertLocalboxImg(imgfile, width) {
  try {
    if (fnLocalImgCount() >= INLINE_IMG_MAX_CNT) return false;
    var path = fnGetSafeValue(imgfile);
    var img = fnNewLocalImg(fnLocalPathUrl(path), path);
    var w = parseInt(width, 10);
    if (w > 0) img.style.width = w + 'px';
    fnInsertAtLocalCaret(img);
    fnUpdateLocalCounter();
    return true;
  } catch (e) {
    fnLogErr(e, 'fnInsertLocalboxImg');
    return false;
  }
}

// The quick reply goes in at the caret like a paste: the draft stays.
function fnInsertQuickReplyToLocalBox(text) {
  fnLocalboxPasteText(text);
}

// A paste goes in at the caret, over the selection, as one step that Ctrl+Z
// takes back: what was typed before, pictures too, stays.
// In at once, within the program's call: the keys typed after the paste
// wait for that call and must land after the text.
function fnLocalboxPasteText(text) {
  var s = fnGetSafeValue(text).replace(/\r\n?/g, '\n');
  if (s === '') return;
  fnInsertLocalText(s);
}

function fnInsertLocalText(s) {
  var box = fnLocalBox();
  // The caret or selection as it is, taken before the focus can move it.
  var sel = window.getSelection();
  var r = sel && sel.rangeCount ? sel.getRangeAt(0).cloneRange() : null;
  if (!r || !box.contains(r.commonAncestorContainer)) r = g_rangeLocal;
  if (!r || !box.contains(r.commonAncestorContainer)) {
    r = document.createRange();
    r.selectNodeContents(box);
    r.collapse(false);
  }
  box.focus();
  // Setting the selection again also ends the typing before it, so the
  // paste is an undo step of its own and not part of the typed words.
  sel.removeAllRanges();
  sel.addRange(r.cloneRange());
  if (!document.execCommand('insertText', false, s)) fnInsertAtLocalCaret(document.createTextNode(s));
  fnSaveLocalRange();
  fnUpdateLocalCounter();
}

// The program calls these synchronously: a change of focus or selection
// made inside such a call waits on the program, which is waiting on the page.
// Those changes run just after the call instead.
function fnLater(fn) { setTimeout(fn, 0); }

function fnLocalboxGetSelectedText() {
  var box = fnLocalBox();
  fnLater(function () { box.focus(); });
  var sel = window.getSelection();
  if (!sel || !sel.rangeCount || !box.contains(sel.getRangeAt(0).commonAncestorContainer)) return '';
  return sel.toString();
}

// Deletes the input box's selection (the program has copied it already).
function fnLocalboxDeleteSelection() {
  var box = fnLocalBox();
  var sel = window.getSelection();
  if (!sel || !sel.rangeCount || sel.isCollapsed) return false;
  var r = sel.getRangeAt(0);
  if (!box.contains(r.commonAncestorContainer)) return false;
  fnLater(function () {
    r.deleteContents();
    sel.removeAllRanges();
    sel.addRange(r);
    fnSaveLocalRange();
    fnUpdateLocalCounter();
  });
  return true;
}

// The file of the picture under the inline-picture menu ("" for none).
function fnGetCurInlineImgSrc() {
  return fnFileUrlPath($('body').attr('cur_inline_img_src'));
}

// The note above the input box while a picture goes up to the album.
function fnPromptInlineImgUploading() {
  if ($('#inline_img_uploading').length) return;
  var $p = $('<div id="inline_img_uploading" class="ft_bar"><span class="ft_label"></span></div>');
  $p.find('.ft_label').text(g_strTextUploadingImg || '正在上传图片');
  $('body').append($p);
}

function fnRemovePromptInlineImgUploading() {
  $('#inline_img_uploading').remove();
}

function fnLocalboxSelectAll() {
  var box = fnLocalBox();
  fnLater(function () {
    box.focus();
    var r = document.createRange();
    r.selectNodeContents(box);
    var sel = window.getSelection();
    sel.removeAllRanges();
    sel.addRange(r);
  });
}

// One typing notice per pause: every key-up restarts the wait.
function fnLocalKeyUp(e) {
  fnSaveLocalRange();
  fnUpdateLocalCounter();
  if (e.keyCode === 13 || g_nChatMode !== CHAT_MODE_SINGLE || fnIsPeerLastMsgMob()) return;
  clearTimeout(g_timerWrittingNotify);
  g_timerWrittingNotify = setTimeout(function () {
    g_timerWrittingNotify = null;
    // An emptied box (sent or cleared) is no longer typing.
    var r = fnComposeLocalMsg(fnCollectLocalPieces(fnLocalBox()), LOCAL_MSG_MAX_CHARS);
    if (!r.empty) fnCallExt('fnWrittingNotify', g_strPeerID);
  }, WRITTING_NOTIFY_DELAY_MS);
}

function fnLocalKeyDown(e) {
  if (e.keyCode === 13 && !e.shiftKey) {
    e.preventDefault();
    var ok = document.getElementById('ok_btn');
    if (ok) ok.click();
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// History view.

function fnHistoryViewClose() {
  clearTimeout(g_timerHistoryClose);
  g_timerHistoryClose = null;
  if (!g_bHistoryOpen) return;
  g_bHistoryOpen = false;
  $('#history_list').empty();
  $('#history_box').hide();
  $('#newmsg_notifier').hide();
  $('body').removeClass('history_open');
  fnSetDefaultFocus();
}

function fnHistoryViewShow() {
  if (!g_bHistoryOpen) {
    g_bHistoryOpen = true;
    g_bHistoryPagesFilled = false;
    $('#history_pages').empty();
    $('body').addClass('history_open');
    $('#history_box').show();
  }
  $('#history_list').empty();
}

function fnFillHistoryPages(cur, total) {
  var $sel = $('#history_pages');
  if (!g_bHistoryPagesFilled) {
    $sel.empty();
    for (var i = 1; i <= total; i++) $sel.append($('<option></option>').attr('value', String(i)).text(String(i)));
    g_bHistoryPagesFilled = true;
  }
  $sel.val(String(cur));
  $('#history_prev').toggleClass('disabled', cur <= 1);
  $('#history_next').toggleClass('disabled', cur >= total);
}

function fnHistoryViewShowPage(msg_html, cur_page, totalpage_cnt) {
  try {
    g_nHistoryPage = parseInt(cur_page, 10) || 1;
    g_nHistoryPageCnt = parseInt(totalpage_cnt, 10) || 0;
    fnFillHistoryPages(g_nHistoryPage, g_nHistoryPageCnt);
    var frag = fnSanitizeHtml(fnGetSafeValue(msg_html));
    var $nodes = $(Array.prototype.slice.call(frag.childNodes));
    $('#history_list').append(frag);
    fnApplyRowLayout($nodes.filter('.msg_row'), true);
    fnDecorateRow($nodes);
    var list = document.getElementById('history_list');
    list.scrollTop = list.scrollHeight;
  } catch (e) {
    fnLogErr(e, 'fnHistoryViewShowPage');
  }
}

function fnHistoryGoto(page) {
  if (page < 1 || (g_nHistoryPageCnt > 0 && page > g_nHistoryPageCnt)) return;
  fnCallExt('fnHistoryShowPage', page, g_nChatMode === CHAT_MODE_CROWD ? g_strCrowdID : g_strPeerID);
}

function fnPromptClearHistory() {
  fnShowConfirm('history_cfm', fnChatText(14), 'history_cfm_ok');
}

function fnClearHistory() {
  $('#remote_textbox_inner').empty();
  $('#history_list').empty();
  $('#history_pages').empty();
  g_bHistoryPagesFilled = false;
  g_nHistoryPageCnt = 0;
  if (g_bHistoryOpen) {
    clearTimeout(g_timerHistoryClose);
    g_timerHistoryClose = setTimeout(fnHistoryViewClose, HISTORY_CLOSE_DELAY_MS);
  }
}

// ---------------------------------------------------------------------------
// Wait bars and file transfers. One wait bar at most: showing one removes
// any other and disables the page below the title bar; the bar itself sits
// over the cover. The bar counts down once a second and clicks its cancel
// button when the count passes 0. Offer texts from the peer (the folder
// name) only ever go in as text.

var g_timerWaitBar = null;
var g_nWaitBarLeft = 0;
var WRITING_BAR_LINGER_MS = 1000;

function fnWaitBar() { return $('.waitbar'); }

function fnStopWaitBarCountdown() {
  clearInterval(g_timerWaitBar);
  g_timerWaitBar = null;
}

function fnStartWaitBarCountdown($bar, seconds, cancel_id) {
  fnStopWaitBarCountdown();
  g_nWaitBarLeft = Math.max(0, Math.min(90, parseInt(seconds, 10) || 0));
  $bar.find('.waitbar_seconds').text(String(g_nWaitBarLeft));
  g_timerWaitBar = setInterval(function () {
    if (!$bar.parent().length) { fnStopWaitBarCountdown(); return; }
    g_nWaitBarLeft--;
    if (g_nWaitBarLeft < 0) {
      fnStopWaitBarCountdown();
      var btn = document.getElementById(cancel_id);
      if (btn) btn.click();
      return;
    }
    $bar.find('.waitbar_seconds').text(String(g_nWaitBarLeft));
  }, 1000);
}

function fnNewWaitBar(id, tip) {
  fnWaitBar().remove();
  fnStopWaitBarCountdown();
  fnDisable(1);
  var $bar = $('<div class="waitbar"><div class="waitbar_tip"></div><div class="waitbar_line"></div>' +
               '<div class="waitbar_bottom"><span class="waitbar_seconds"></span><span class="waitbar_buttons"></span></div></div>');
  $bar.attr('id', id);
  $bar.find('.waitbar_tip').text(fnGetSafeValue(tip));
  return $bar;
}

function fnWaitBarButton($bar, id, text, cls) {
  $('<a class="waitbar_btn status" href=""></a>').attr('id', id).addClass(cls || '').text(text)
    .appendTo($bar.find('.waitbar_buttons'));
}

function fnShowWaitBarSend(seconds, text, kind) {
  try {
    var $bar = fnNewWaitBar('waitbar_send', text);
    $bar.attr('b_av', String(kind) === '1' ? '1' : '0');
    fnWaitBarButton($bar, 'cancel_btn', fnChatText(20) || '取消');
    $('body').append($bar);
    fnStatus();
    fnStartWaitBarCountdown($bar, seconds, 'cancel_btn');
  } catch (e) {
    fnLogErr(e, 'fnShowWaitBarSend');
  }
}

// KB, MB or GB with two decimals, as the offer line shows sizes.
function fnFileOfferSize(bytes) {
  var n = Number(bytes) || 0;
  if (n > 1073741824) return (n / 1073741824).toFixed(2) + 'GB';
  if (n > 1048576) return (n / 1048576).toFixed(2) + 'MB';
  return (n / 1024).toFixed(2) + 'KB';
}

// The second line of a file offer: "(3个文件,1.50MB)" or "(文件夹:name,3个文件,1.50MB)".
function fnFileOfferLine(file_cnt, total_bytes, root_folder) {
  var cnt = String(parseInt(file_cnt, 10) || 0);
  var size = fnFileOfferSize(total_bytes);
  var files = fnChatText(21) || '个文件,';
  if (fnGetSafeValue(root_folder) === '') return '(' + cnt + files + size + ')';
  return (fnChatText(22) || '(文件夹:') + fnGetSafeValue(root_folder) + ',' + cnt + files + size + ')';
}

function fnShowWaitBarFileRecv(seconds, tip, msg_id, peer_swpindex, file_cnt, total_bytes, root_folder) {
  try {
    var $bar = fnNewWaitBar('waitbar_filerecv', tip);
    $bar.attr('msg_id', fnGetSafeValue(msg_id)).attr('peer_swpindex', fnGetSafeValue(peer_swpindex))
      .attr('file_cnt', fnGetSafeValue(file_cnt)).attr('total_bytes', fnGetSafeValue(total_bytes))
      .attr('root_folder', fnGetSafeValue(root_folder));
    $bar.find('.waitbar_line').text(fnFileOfferLine(file_cnt, total_bytes, root_folder));
    fnWaitBarButton($bar, 'fr_accept', fnChatText(23) || '接受', 'waitbar_btn_ok');
    fnWaitBarButton($bar, 'fr_saveas', fnChatText(25) || '另存');
    fnWaitBarButton($bar, 'fr_cancel', fnChatText(24) || '婉拒');
    $('body').append($bar);
    fnStatus();
    fnStartWaitBarCountdown($bar, seconds, 'fr_cancel');
  } catch (e) {
    fnLogErr(e, 'fnShowWaitBarFileRecv');
  }
}

function fnGetFileRecvParas() {
  var $bar = $('#waitbar_filerecv');
  if (!$bar.length) return '';
  return JSON.stringify({
    msg_id: parseInt($bar.attr('msg_id'), 10) || 0,
    peer_swpindex: parseInt($bar.attr('peer_swpindex'), 10),
    file_cnt: parseInt($bar.attr('file_cnt'), 10) || 0,
    total_bytes: $bar.attr('total_bytes') || '0',
    root_folder: $bar.attr('root_folder') || ''
  });
}

function fnIsFTWaitBarSend() { return $('#waitbar_send').attr('b_av') === '0'; }
function fnIsFTWaitBarRecv() { return $('#waitbar_filerecv').length > 0; }
function fnIsAVWaitBarSend() { return $('#waitbar_send').attr('b_av') === '1'; }
function fnIsAVWaitBarRecv() { return $('#waitbar_avrecv').length > 0; }
function fnIsAVWaitBarMode() { return fnIsAVWaitBarSend() || fnIsAVWaitBarRecv(); }
function fnGetWaitBarLeftSeconds() { return $('#waitbar_send').length ? Math.max(0, g_nWaitBarLeft) : 0; }
// The shown bar's count-down has run out: its cancel click is the time-out's,
// not the user's.
function fnIsWaitBarTimedOut() { return fnWaitBar().length > 0 && g_nWaitBarLeft < 0; }
function fnIsFileTranMode() {
  return fnIsFTWaitBarSend() || fnIsFTWaitBarRecv() || $('#ft_progress').length > 0 || $('#ft_writing').length > 0;
}

function fnRemoveWaitBar() {
  fnWaitBar().remove();
  fnStopWaitBarCountdown();
  fnEnable();
  fnFocusLocalBoxAgain();
}

function fnShowWaitBarAVRecv(seconds, tip, b_audio) {
  try {
    var $bar = fnNewWaitBar('waitbar_avrecv', tip);
    // Only the requested media can be accepted.
    if (String(b_audio) === '1') fnWaitBarButton($bar, 'avr_accept_audio', fnChatText(23) || '接受', 'waitbar_btn_ok');
    else fnWaitBarButton($bar, 'avr_accept_video', fnChatText(23) || '接受', 'waitbar_btn_ok');
    fnWaitBarButton($bar, 'avr_cancel', fnChatText(24) || '婉拒');
    $('body').append($bar);
    fnStatus();
    fnStartWaitBarCountdown($bar, seconds, 'avr_cancel');
  } catch (e) {
    fnLogErr(e, 'fnShowWaitBarAVRecv');
  }
}

// ---------------------------------------------------------------------------
// Call layouts: the call toolbar over the conversation; the native video
// area (1,24) 421 x 316, or 640 x 480 at full size, is left to the program.

var AV_VOL_INDICATOR_WIDTH = 48;

function fnAvButton(id, title) {
  return $('<a class="avbtn status" href=""></a>').attr('id', id).attr('title', title);
}

function fnBuildAvToolbar(video) {
  $('#av_toolbar, #av_background').remove();
  var $bar = $('<div id="av_toolbar"></div>').addClass(video ? 'av_video' : 'av_audio');
  $bar.append(fnAvButton('av_exit', '挂断'));
  if (video) {
    $bar.append(fnAvButton('av_switch', '切换'));
    $bar.append(fnAvButton('av_snapshot', '截图'));
  }
  $bar.append(fnAvButton('av_mic', '关闭麦克风'));
  $bar.append(fnAvButton('mic_disabled', '打开麦克风').hide());
  $bar.append(fnAvButton('av_voldown', '音量减小'));
  $bar.append($('<span id="av_volume"><span id="av_volume_fill"></span></span>'));
  $bar.append(fnAvButton('av_volup', '音量增大'));
  if (video) $bar.append(fnAvButton('av_screensize', '全屏').addClass('av_to_full'));
  $('body').append($bar);
  if (video) $('body').append('<div id="av_background"></div>');
  fnStatus();
}

function fnSwitchToAudioLayout() {
  fnBuildAvToolbar(false);
  $('body').addClass('av_audio_layout');
}

function fnSwitchToVideoLayout(flag) {
  if (String(flag) === '1') {
    $('#av_toolbar, #av_background').removeClass('av_fullsize');
    $('#local_textbox, #local_toolbar, #local_bottom').show();
    return;
  }
  fnBuildAvToolbar(true);
  $('body').addClass('av_video_layout');
}

function fnSwtichToVideoFullSizeLayout() {
  $('#av_toolbar, #av_background').addClass('av_fullsize');
  $('#local_textbox, #local_toolbar, #local_bottom').hide();
}

function fnSwitchToTextLayout() {
  if ($('body').hasClass('conference')) return;
  $('#av_toolbar, #av_background').remove();
  $('body').removeClass('av_audio_layout av_video_layout');
  $('#local_textbox, #local_toolbar, #local_bottom').show();
}

function fnVideoScreenToggle() {
  var $b = $('#av_screensize');
  $b.toggleClass('av_to_full');
  // True when the window is now to be full size.
  return !$b.hasClass('av_to_full');
}

function fnMicrophoneToggle(state) {
  var on = String(state) === '1';
  $('#av_mic').toggle(on);
  $('#mic_disabled').toggle(!on);
}

function fnSetSpeakerVolIndicator(percent) {
  var n = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
  $('#av_volume_fill').css('width', Math.round(AV_VOL_INDICATOR_WIDTH * n / 100) + 'px');
}

function fnCreateFileTransferProgressIndicator() {
  $('#ft_progress, #ft_writing').remove();
  var $p = $('<div id="ft_progress" class="ft_bar"><span class="ft_label"></span><span class="ft_track">' +
             '<span class="ft_fill"></span></span><span class="ft_percent">0%</span>' +
             '<a id="ft_cancel" class="status" href=""></a></div>');
  $p.find('.ft_label').text('文件传输');
  $p.find('#ft_cancel').attr('title', fnChatText(15) || '取消文件发送').text('×');
  $('body').append($p);
  fnStatus();
}

function fnUpdateFileTransProgress(percent) {
  var n = Math.max(0, Math.min(100, parseInt(percent, 10) || 0));
  $('#ft_progress .ft_fill').css('width', n + '%');
  $('#ft_progress .ft_percent').text(n + '%');
}

function fnRemoveFileTransferProgressIndicator() {
  // The writing bar stands in for the indicator once the files are whole;
  // one that reached 100% lingers a moment on its own timer.
  $('#ft_progress').remove();
  $('#ft_writing').not('[done]').remove();
}

function fnPromptFileTransferMergedFilesWritting(left) {
  $('#ft_progress, #ft_writing').remove();
  var $w = $('<div id="ft_writing" class="ft_bar"><span class="ft_label"></span><span class="ft_track">' +
             '<span class="ft_fill"></span></span><span class="ft_percent">0%</span></div>');
  $w.attr('start_cnt', String(parseInt(left, 10) || 0));
  $w.find('.ft_label').text(g_strTextProcessingFiles || '正在处理收到的文件');
  $('body').append($w);
}

function fnUpdateFileTransferMergedFilesWrittingProgress(left) {
  var $w = $('#ft_writing');
  if (!$w.length) return true;
  var start = parseInt($w.attr('start_cnt'), 10) || 0;
  if (start <= 0) { $w.remove(); return true; }
  var n = Math.round((start - (parseInt(left, 10) || 0)) / start * 100);
  n = Math.max(0, Math.min(100, n));
  $w.find('.ft_fill').css('width', n + '%');
  $w.find('.ft_percent').text(n + '%');
  if (n < 100) return false;
  $w.attr('done', '1');
  setTimeout(function () { $w.remove(); }, WRITING_BAR_LINGER_MS);
  return true;
}

// ---------------------------------------------------------------------------
// Wiring.

function fnBuildEmotionPicker() {
  var $p = $('#emotion_picker');
  for (var i = 0; i < EMOTION_CNT; i++) {
    $('<img class="emotion_item"/>').attr('src', fnResNameUrl('res:/gif/#' + (EMOTION_FIRST + i)))
      .attr('emotion', String(i)).appendTo($p);
  }
  $p.delegate('.emotion_item', 'click', function () {
    fnInsertLocalEmotion(parseInt($(this).attr('emotion'), 10));
    $p.hide();
    fnUpdateLocalCounter();
  });
  $('#a_emotion').bind('click', function (e) {
    // The document's handler that keeps links from loading never sees this
    // click, so this one keeps the page from reloading itself.
    e.preventDefault();
    e.stopPropagation();
    if ($p.is(':visible')) $p.hide();
    else { fnSaveLocalRange(); $p.show(); }
  });
  $(document).bind('click', function (e) {
    if (!$(e.target).closest('#emotion_picker').length) $p.hide();
  });
}

function fnWireChatPage() {
  var $box = $('#local_textbox');
  // Esc closes the panels over the page; the window and its draft stay.
  $(document).bind('keydown', function (e) {
    if (e.keyCode !== 27) return;
    $('#emotion_picker, #font_colors, #conf_contacts').hide();
    fnCloseProfileCard();
  });
  $box.bind('keyup', fnLocalKeyUp);
  $box.bind('keydown', fnLocalKeyDown);
  $box.bind('mouseup blur', fnSaveLocalRange);
  $box.bind('input', fnUpdateLocalCounter);
  $box.bind('drop dragover', function (e) { e.preventDefault(); return false; });
  $box.bind('paste', function (e) {
    // Only plain text ever enters the box this way.
    e.preventDefault();
    var cd = e.originalEvent && e.originalEvent.clipboardData;
    var text = cd ? cd.getData('text/plain') : '';
    if (text) fnInsertAtLocalCaret(document.createTextNode(text));
    fnUpdateLocalCounter();
  });
  $box.bind('contextmenu', function (e) {
    e.preventDefault();
    var sel = window.getSelection();
    fnCallExt('fnLocalboxPopupMenu', sel && sel.toString() !== '' ? 1 : 0, g_strPeerID);
  });
  $('#remote_textbox').bind('contextmenu', function (e) {
    e.preventDefault();
    var $img = $(e.target).closest('.external_img');
    if ($img.length) {
      var idx = $('#remote_textbox .external_img').index($img);
      $('body').attr('cur_inline_img_idx', String(idx)).attr('cur_inline_img_src', $img.attr('src') || '');
      fnCallExt('fnExternalImgPopup');
      return;
    }
    if ($(e.target).closest('.allow_copy').length) {
      var sel = window.getSelection();
      g_strRemoteCopyedText = sel ? sel.toString() : '';
      fnCallExt('fnRemoteTextCopyPopup');
    }
  });
  $(document).delegate('a.inline_url', 'click', function (e) {
    e.preventDefault();
    fnCallExt('fnNavUrlClick', $(this).text());
  });
  $(document).delegate('a', 'click', function (e) {
    if ($(this).attr('href') !== undefined) e.preventDefault();
  });
  $('#history_exit').bind('click', function () { fnHistoryViewClose(); });
  $('#history_prev').bind('click', function () { fnHistoryGoto(g_nHistoryPage - 1); });
  $('#history_next').bind('click', function () { fnHistoryGoto(g_nHistoryPage + 1); });
  $('#history_pages').bind('change', function () { fnHistoryGoto(parseInt($(this).val(), 10) || 1); });
  $('#newmsg_notifier').bind('click', function () {
    $(this).hide();
    fnHistoryViewClose();
    fnCloseProfileCard();
  });
  fnWireFonts();
  $('#key_task_tip').bind('click', function () { $(this).hide(); });
  fnBuildEmotionPicker();
  $('#remote_textbox').bind('scroll', fnNoteRemoteScroll);
  // Relative times age while the window stays open: "n秒前" moves every second.
  setInterval(function () { if (!g_bClassicTime) fnRefreshTimes(document); }, TIMES_REFRESH_MS);
}

if (typeof jQuery !== 'undefined' && typeof document !== 'undefined') {
  jQuery(function () {
    try {
      fnWireChatPage();
      fnCancelDefault();
      fnStatusAndDrag();
    } catch (e) {
      fnLogErr(e, 'ready');
    }
  });
}

// ---------------------------------------------------------------------------
// Conference mode: one box per attender (at most 8 audio, 4 video boxes),
// the creator's invitations and delete controls, and the short words line.
// Names come from other users: always inserted as text.

var CONF_MAX_AUDIO_BOXES = 8;
var CONF_MAX_VIDEO_BOXES = 4;
var g_bConfAudio = true;
var g_bConfCreator = false;
var g_bConfFinished = false;
var g_aConfTexts = [];

function fnConfText(n) { return g_aConfTexts[n - 146] || ''; }

function fnConfId(id) { return String(fnGetSafeValue(id)).replace(/[^0-9]/g, ''); }

function fnConfBox(id) { return $('#conf_attenders .conf_attender[attender_id="' + fnConfId(id) + '"]'); }

function fnInitConference() {
  try {
    fnCheckArguments(162, arguments.length, 'fnInitConference');
    var a = arguments, i;
    g_nChatMode = CHAT_MODE_CONFERENCE;
    fnStoreCommonTexts(a, true);
    g_bConfAudio = fnGetSafeValue(a[144]) === '1';
    g_aConfTexts = [];
    for (i = 145; i <= 159; i++) g_aConfTexts.push(fnGetSafeValue(a[i]));
    g_bConfCreator = fnGetSafeValue(a[161]) === '1';
    g_bConfFinished = false;
    $('body').attr('mob_flag', '0').addClass('chat_conference').removeClass('conf_finished');
    $('body').toggleClass('conf_video', !g_bConfAudio);
    fnApplyTexts();
    $('#peer_name').text('"' + fnGetSafeValue(a[160]) + '"' + fnConfText(g_bConfAudio ? 157 : 147));
    $('#peer_status_label, #peer_status_info').text('');
    $('#peer_status_icon').hide();
    // The set-up menu merges conversations: a conference takes no part in it.
    $('#a_sysmenu_setup').hide();
    $('#conf_invite').text('邀请').toggle(g_bConfCreator);
    $('#conf_exit').text('退出会议');
    $('#conf_words').attr('placeholder', fnConfText(158)).val('');
    $('#conf_words_send').text(fnChatText(57) || '发送');
    $('#conf_attenders').empty();
    fnConfUpdateCount();
    fnBindConferenceControls();
    $('#conference_panel').show();
    g_bPageInited = true;
  } catch (e) {
    fnLogErr(e, 'fnInitConference');
  }
}

// Members are the user and the attenders who came: an invitee still asked,
// or one who refused, is none.
function fnConfUpdateCount() {
  var n = $('#conf_attenders .conf_attender').not('.conf_inviting, .conf_rejected').length;
  $('#conf_count').text(n + 1 + fnConfText(150));
}

function fnBindConferenceControls() {
  $('#conf_invite').off('click.conf').on('click.conf', function (e) {
    e.preventDefault();
    fnConfShowContacts();
  });
  $('#conf_contacts').off('click.conf').on('click.conf', 'li.conf_contact', function () {
    $('#conf_contacts').hide();
    fnConferenceInviteContact($(this).attr('contact_id'), $(this).text(), $(this).attr('portrait'));
  }).on('click.conf', 'li.conf_group', function () {
    fnConfPickGroup($(this).attr('group_id'));
  }).on('click.conf', 'li.conf_back', function () {
    fnConfShowContacts();
  });
  $('#conf_attenders').off('click.conf').on('click.conf', '.conf_del', function (e) {
    e.preventDefault();
    fnCallExt('fnConferenceCreatorDelAttender', $(this).closest('.conf_attender').attr('attender_id'));
  });
  $('#conf_words_send').off('click.conf').on('click.conf', function (e) {
    e.preventDefault();
    fnConfSendWords();
  });
  $('#conf_words').off('keydown.conf').on('keydown.conf', function (e) {
    if (e.keyCode == 13) { e.preventDefault(); fnConfSendWords(); }
  });
}

function fnConfSendWords() {
  var s = String($('#conf_words').val() || '').substr(0, 16);
  if (!s.replace(/\s/g, '').length || g_bConfFinished) return;
  fnCallExt('fnConferenceSendWords', s);
  $('#conf_words').val('');
}

function fnConfParseList(text) {
  var list;
  try { list = JSON.parse(text || '[]'); } catch (e) { list = null; }
  return $.isArray(list) ? list : [];
}

// Contacts of a list that are not in the conference yet.
function fnConfNewContacts(list) {
  var out = [];
  $.each(list, function (i, c) {
    var id = fnConfId(c.m_n64ContactID);
    if (id && !fnConfBox(id).length) out.push({ id: id, nick: fnGetSafeValue(c.m_strNickname) || id, portrait: fnGetSafeValue(c.m_strPortraitFile) });
  });
  return out;
}

function fnConfContactItems($l, contacts) {
  $.each(contacts, function (i, c) {
    $('<li class="conf_contact">').attr({ contact_id: c.id, portrait: c.portrait }).text(c.nick).appendTo($l);
  });
}

// The invite list: every contact, then the own groups (a group that fits is
// invited whole). Contacts listed after a group would read as its members.
function fnConfShowContacts() {
  var $l = $('#conf_contacts').empty();
  fnConfContactItems($l, fnConfNewContacts(fnConfParseList(fnCallExt('fnGetAllContactsJSON'))));
  $.each(fnConfParseList(fnCallExt('fnGetGroupsJSON')), function (i, g) {
    var n = parseInt(g.members_cnt, 10) || 0;
    if (!n) return;
    $('<li class="conf_group">').attr('group_id', String(g.id)).text(fnGetSafeValue(g.name) + ' (' + n + ')').appendTo($l);
  });
  $l.toggle($l.children('.conf_contact').length > 0 || $l.children('.conf_group').length > 0);
}

function fnConfFreeBoxes() {
  var max = Math.min(g_bConfAudio ? CONF_MAX_AUDIO_BOXES : CONF_MAX_VIDEO_BOXES, 7);
  return max - $('#conf_attenders .conf_attender').length;
}

// A group whose new members all fit is invited at once; a larger one lists its members to choose from.
function fnConfPickGroup(group_id) {
  var members = fnConfNewContacts(fnConfParseList(fnCallExt('fnGetGroupMembersJSON', String(group_id))));
  var $l = $('#conf_contacts');
  if (members.length && members.length <= fnConfFreeBoxes()) {
    $l.hide();
    $.each(members, function (i, c) { fnConferenceInviteContact(c.id, c.nick, c.portrait); });
    return;
  }
  $l.empty();
  $('<li class="conf_back">').text('\u2039 ' + $('#conf_invite').text()).appendTo($l);
  fnConfContactItems($l, members);
}

// The creator invites a contact: its box shows the inviting tip.
function fnConferenceInviteContact(id, nickname, portrait) {
  if (!g_bConfCreator || g_bConfFinished || fnConfBox(id).length) return false;
  var max = g_bConfAudio ? CONF_MAX_AUDIO_BOXES : CONF_MAX_VIDEO_BOXES;
  if ($('#conf_attenders .conf_attender').length >= Math.min(max, 7)) return false;
  fnConfAddBox(id, nickname, portrait, 'conf_inviting', fnConfText(153));
  fnCallExt('fnConferenceInviteAttender', fnConfId(id));
  return true;
}

function fnConfFreePos() {
  var used = {};
  $('#conf_attenders .conf_attender').each(function () { used[$(this).attr('attender_pos')] = true; });
  for (var i = 0; i < CONF_MAX_AUDIO_BOXES; i++) if (!used[i]) return i;
  return -1;
}

function fnConfAddBox(id, nickname, portrait, state, tip) {
  var pos = fnConfFreePos();
  if (pos < 0 || (!g_bConfAudio && pos >= CONF_MAX_VIDEO_BOXES)) return $();
  var $b = $('<li class="conf_attender">').attr({ attender_id: fnConfId(id), attender_pos: pos }).addClass(state);
  var $img = $('<img>').one('error', function () { this.src = IMG_DEFAULT_PORTRAIT; });
  $img.attr('src', fnLocalPathUrl(fnGetSafeValue(portrait)) || IMG_DEFAULT_PORTRAIT);
  $b.append($img, $('<span class="conf_nick">').text(fnGetSafeValue(nickname) || fnConfId(id)),
            $('<span class="conf_tip">').text(tip));
  $b.appendTo('#conf_attenders');
  fnConfUpdateCount();
  return $b;
}

function fnConfSetState($b, state, tip) {
  $b.removeClass('conf_inviting conf_connecting conf_present conf_rejected').addClass(state);
  $b.find('.conf_tip').text(tip);
  fnConfUpdateCount();
}

function fnConferenceAudioAttenderConnecting(id, nickname, portrait) {
  var $b = fnConfBox(id);
  if ($b.length) fnConfSetState($b, 'conf_connecting', fnConfText(160));
  else fnConfAddBox(id, nickname, portrait, 'conf_connecting', fnConfText(160));
}

function fnConferenceAudioAttenderPowerOn(id, nickname, portrait) {
  var $b = fnConfBox(id);
  // Without a name and portrait only a box that exists changes.
  if ($b.length) fnConfSetState($b, 'conf_present', fnConfText(159));
  else if (arguments.length >= 3) fnConfAddBox(id, nickname, portrait, 'conf_present', fnConfText(159));
  fnConfAudioDelControl(id);
}

function fnFindVideoConferenceAttenderScrPosByID(id) {
  var $b = fnConfBox(id);
  return $b.length ? parseInt($b.attr('attender_pos'), 10) || 0 : 0;
}

function fnConferenceCreateDelPanel(id, pos) {
  // Asked for an attender whose tile shows it: it came.
  var $came = fnConfBox(id);
  if ($came.length && !g_bConfFinished) fnConfSetState($came, 'conf_present', fnConfText(159));
  setTimeout(function () {
    var $b = fnConfBox(id);
    if (!$b.length || g_bConfFinished || $b.find('.conf_del').length) return;
    $('<a class="conf_del" href="">').attr('del_pos', fnConfId(pos)).text(fnConfText(151)).appendTo($b);
  }, 1000);
}

function fnConferenceAttenderDeleted(id) {
  fnConfBox(id).remove();
  fnConfUpdateCount();
}

function fnConferenceInvitingRejected(id) {
  var $b = fnConfBox(id);
  if ($b.length) fnConfSetState($b, 'conf_rejected', fnConfText(156));
}

function fnConferenceDestroyScreen(pos) {
  $('#conf_attenders .conf_del[del_pos="' + fnConfId(pos) + '"]').remove();
}

function fnConferenceFinish() {
  g_bConfFinished = true;
  $('#peer_name').text($('#peer_name').text() + fnConfText(154));
  $('#conf_attenders').empty();
  $('#conf_contacts').hide();
  $('body').addClass('conf_finished');
  $('#conf_count').text(fnConfText(155));
}

function fnAudioConferenceChangeReceiverStatus(id, online) {
  var $b = fnConfBox(id);
  if (!$b.length || $b.hasClass('conf_inviting') || $b.hasClass('conf_rejected')) return;
  if (fnGetSafeValue(online) === '1') fnConfSetState($b, 'conf_present', fnConfText(159));
  else fnConfSetState($b, 'conf_connecting', fnConfText(160));
}

// The creator's control to remove an audio attender once it is present.
// Audio boxes share tile position 0, so the control carries no position:
// it goes with its box, never with another attender's tile.
function fnConfAudioDelControl(id) {
  var $b = fnConfBox(id);
  if (!g_bConfCreator || !g_bConfAudio || g_bConfFinished || !$b.length || $b.find('.conf_del').length) return;
  $('<a class="conf_del conf_del_audio" href="">').attr('title', fnConfText(151)).text(fnConfText(151)).appendTo($b);
}

function fnGetConferenceAllPeoples() {
  var ids = [];
  $('#conf_attenders .conf_attender').each(function () { ids.push($(this).attr('attender_id')); });
  return JSON.stringify(ids);
}
