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

function fnSay(portrait, nickname, ts, msg_html) {
  var $p = $('#portrait');
  $p.unbind('error').bind('error', function () {
    $(this).unbind('error').attr('src', fnResNameUrl('res:/png/#1437'));
  });
  $p.attr('src', fnGetSafeValue(portrait) ? 'file://' + encodeURI(fnGetSafeValue(portrait)) : fnResNameUrl('res:/png/#1437'));
  $('#nickname').text(fnGetSafeValue(nickname));
  $('#ts').text(fnGetSafeValue(ts));
  $('#msg').html(fnGetSafeValue(msg_html));
  $('#msg script, #msg iframe, #msg object, #msg embed, #msg style').remove();
  $('#msg img.external_img').each(function () {
    if (this.complete) fnShrinkAvChatImg(this);
    else $(this).bind('load', function () { fnShrinkAvChatImg(this); });
  });
  return true;
}

function fnUpdateInlineImg(imgfile, id, show_width) {
  var img = document.getElementById(String(id));
  if (!img) return false;
  $(img).attr('src', 'file://' + encodeURI(fnGetSafeValue(imgfile))).attr('width', String(parseInt(show_width, 10) || 0))
    .removeClass('placeholder').addClass('external_img');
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
