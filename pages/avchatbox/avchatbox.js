// A speech box beside the chat window during a video call: the speaker's
// portrait, name, time and last words. The words arrive escaped by the
// program; names and times only ever go in as text.

var INLINE_IMG_THUMBNAIL_WIDTH_AVCHAT = 106;
var INLINE_IMG_THUMBNAIL_HEIGHT_AVCHAT = 92;

function fnShrinkAvChatImg(img) {
  var w = img.naturalWidth || img.width, h = img.naturalHeight || img.height;
  if (!w || !h) return;
  var k = Math.min(1, INLINE_IMG_THUMBNAIL_WIDTH_AVCHAT / w, INLINE_IMG_THUMBNAIL_HEIGHT_AVCHAT / h);
  $(img).css({ width: Math.floor(w * k) + 'px', height: Math.floor(h * k) + 'px' });
}

// The line as the program built it: its text is escaped, and its only
// elements are the pictures of the row's templates (an emoticon, a picture
// file, the placeholder of one still on its way). Anything else is shown as
// the text it was; a picture keeps only its id, class and width, and a source
// that is a resource of ours or a local file.
function fnAvChatPictureSrc(src) {
  var s = String(src || '');
  var m = /^res:\/([a-z]+)\/#(\d+)$/i.exec(s);
  if (m) return 'palvo://app/' + m[1].toLowerCase() + '/' + m[2];
  if (s.charAt(0) === '/') return 'file://' + encodeURI(s).replace(/#/g, '%23').replace(/\?/g, '%3F');
  return '';
}

function fnWordsWithPictures(html) {
  var tpl = document.createElement('template');
  tpl.innerHTML = html;
  var out = document.createDocumentFragment();
  Array.prototype.forEach.call(tpl.content.childNodes, function (n) {
    if (n.nodeType === 3) { out.appendChild(document.createTextNode(n.nodeValue)); return; }
    if (n.nodeType !== 1) return;
    var src = n.tagName === 'IMG' ? fnAvChatPictureSrc(n.getAttribute('src')) : '';
    if (!src) { out.appendChild(document.createTextNode(n.outerHTML)); return; }
    var img = document.createElement('img');
    img.setAttribute('id', n.getAttribute('id') || '');
    var cls = (n.getAttribute('class') || '').match(/(^|\s)(external_img|img_placeholder)(\s|$)/);
    if (cls) img.className = cls[2];
    img.setAttribute('src', src);
    out.appendChild(img);
  });
  return out;
}

function fnSay(portrait, nickname, ts, msg_html) {
  var $p = $('#portrait');
  $p.unbind('error').bind('error', function () {
    $(this).unbind('error').attr('src', fnResNameUrl('res:/png/#1437'));
  });
  $p.attr('src', fnGetSafeValue(portrait) ? 'file://' + encodeURI(fnGetSafeValue(portrait)) : fnResNameUrl('res:/png/#1437'));
  $('#nickname').text(fnGetSafeValue(nickname));
  $('#ts').text(fnGetSafeValue(ts));
  $('#msg').empty().append(fnWordsWithPictures(fnGetSafeValue(msg_html)));
  $('#msg img.external_img').each(function () {
    if (this.complete) fnShrinkAvChatImg(this);
    else $(this).bind('load', function () { fnShrinkAvChatImg(this); });
  });
  // Half a minute after each line, a click on the box.
  setTimeout(function () {
    var box = document.getElementById('box');
    if (box) box.click();
  }, 30000);
  return true;
}

function fnUpdateInlineImg(imgfile, id, show_width) {
  var img = document.getElementById(String(id));
  if (!img) return false;
  $(img).attr('src', fnAvChatPictureSrc(fnGetSafeValue(imgfile))).attr('width', String(parseInt(show_width, 10) || 0))
    .removeClass('img_placeholder').addClass('external_img');
  return true;
}

function fnResNameUrl(src) {
  var m = /^res:\/png\/#(\d+)$/.exec(String(src));
  return m ? 'palvo://app/png/' + m[1] : '';
}

$(function () {
  fnCancelDefault();
  fnStatusAndDrag();
  // A double click anywhere on the words closes both boxes.
  $('#portrait_frame, #portrait, #nickname, #ts, #msg').bind('dblclick', function () {
    document.getElementById('chatbox_close').click();
  });
});
