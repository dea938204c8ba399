// The screen capture's toolbar: "a_ok" keeps the selection, "a_cancel"
// drops it; both clicks go to the program. The titles come from fnInit.

function fnInit(p_TEXT_SNAPSHOTTOOLBAR_VALUE0, p_TEXT_SNAPSHOTTOOLBAR_VALUE1) {
  var ok = fnGetSafeValue(p_TEXT_SNAPSHOTTOOLBAR_VALUE0);
  var cancel = fnGetSafeValue(p_TEXT_SNAPSHOTTOOLBAR_VALUE1);
  $('#a_ok').attr('title', ok).find('.snaplabel').text(ok);
  $('#a_cancel').attr('title', cancel).find('.snaplabel').text(cancel);
  return true;
}

$(function () {
  fnCancelDefault();
  fnStatusAndDrag();
});
