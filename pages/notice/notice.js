// The service's notice: its HTML in "notice"; links open in the browser
// through the program, never in this page.

function fnInit(notice_html) {
  $('#notice').html(fnGetSafeValue(notice_html));
  $('#notice a').each(function () {
    $(this).bind('click', function (e) {
      e.preventDefault();
      var ref = $(this).attr('myref');
      if (ref !== undefined && ref !== '') window.external.fnNavUrlClick(ref);
      return false;
    });
  });
  return true;
}

$(function () {
  fnCancelDefault();
  fnStatusAndDrag();
});
