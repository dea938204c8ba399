// The image viewer: one slide per picture over a picture of the screen,
// paged with the side zones or the arrow keys, closed with "close" or Esc.

var g_nViewerPage = 0;
var g_nViewerCount = 0;
var g_nViewerWidth = 0;

function fnViewerShowPage(page) {
  if (page < 0 || page >= g_nViewerCount) return;
  g_nViewerPage = page;
  fnApplySlide('slide', 'slides', 'arrow_prev', 'arrow_next', g_nViewerWidth, page);
  if (page <= 0) $('#zone_prev').hide(); else $('#zone_prev').show();
  if (page >= g_nViewerCount - 1) $('#zone_next').hide(); else $('#zone_next').show();
}

function fnViewerPress(id) {
  var $a = $('#' + id).addClass('pressed');
  setTimeout(function () { $a.removeClass('pressed'); }, 100);
}

function fnViewerPrev() { fnViewerPress('arrow_prev'); fnViewerShowPage(g_nViewerPage - 1); }
function fnViewerNext() { fnViewerPress('arrow_next'); fnViewerShowPage(g_nViewerPage + 1); }

function fnViewerSlide(item, scr_h, missing_text) {
  var $s = $('<div class="slide"></div>');
  var file = fnGetSafeValue(item.file);
  if (file === '') {
    var $m = $('<div class="img_missing"></div>').text(fnGetSafeValue(missing_text));
    $m.css('margin-top', Math.max(0, (parseInt(item.margin_top, 10) || 0) - 20) + 'px');
    return $s.append($m);
  }
  var $img = $('<img>').attr('src', fnLocalFileUrl(file)).attr('title', fnGetSafeValue(item.description));
  $img.css({ width: item.width + 'px', height: item.height + 'px', 'margin-top': item.margin_top + 'px' });
  return $s.append($img);
}

// bg_img, imgs_json, start_page, scr_w, scr_h, prev, next, close, not found.
function fnInit(bg_img, imgs_json, start_page, scr_w, scr_h, text_prev, text_next, text_close, text_missing) {
  if (arguments.length != 9) return false;
  g_nViewerWidth = parseInt(scr_w, 10) || $(window).width();
  var scr_height = parseInt(scr_h, 10) || $(window).height();
  $('#close').attr('title', fnGetSafeValue(text_close));
  $('#arrow_prev').attr('title', fnGetSafeValue(text_prev));
  $('#arrow_next').attr('title', fnGetSafeValue(text_next));
  var bg = fnGetSafeValue(bg_img).replace(/\\/g, '/');
  if (bg !== '') $('body').css('background-image', 'url("' + fnLocalFileUrl(bg) + '")');
  var list = [];
  try { list = fnGetSafeValue(imgs_json) === '' ? [] : JSON.parse(imgs_json); } catch (e) { list = []; }
  var $slides = $('#slides').empty();
  for (var i = 0; i < list.length; i++) $slides.append(fnViewerSlide(list[i], scr_height, text_missing));
  g_nViewerCount = list.length;
  $('.slide').css('height', scr_height + 'px');
  var start = parseInt(start_page, 10) || 0;
  if (start < 0 || start >= g_nViewerCount) start = 0;
  fnViewerShowPage(start);
  // The start picture is there at once: the move to it is taken in while
  // slides may not animate, then paging animates again.
  var slides = document.getElementById('slides');
  slides.classList.add('is_sliding');
  getComputedStyle(slides).marginLeft;
  slides.classList.remove('is_sliding');
  return true;
}

function fnViewerCurrentPage() { return g_nViewerPage; }

$(function () {
  fnStatusAndDrag();
  $('#zone_prev').bind('click', fnViewerPrev);
  $('#zone_next').bind('click', fnViewerNext);
  $(document).bind('keydown', function (e) {
    var k = e.keyCode;
    if (k == 37 || k == 38) { fnViewerPrev(); return false; }
    if (k == 39 || k == 40) { fnViewerNext(); return false; }
    if (k == 27) { $('#close').click(); return false; }
    return true;
  });
});
