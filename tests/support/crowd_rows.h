// How many rows of a crowd window's member list a person can see: rows with
// a height, inside the list's box and clear of an open confirmation.
#pragma once

namespace testsupport {

inline constexpr const char* kCrowdRowsOnShowJs =
    "(function(){var d=$('#dlg_confirm:visible')[0],dr=d&&d.getBoundingClientRect();"
    "var lr=document.getElementById('crowd_members').getBoundingClientRect();"
    "return $('#crowd_members .crowd_member').filter(function(){var r=this.getBoundingClientRect();"
    "if(r.height<=0||r.top<lr.top||r.bottom>lr.bottom)return false;"
    "return !dr||r.right<=dr.left||r.left>=dr.right||r.bottom<=dr.top||r.top>=dr.bottom;}).length;})()";

}  // namespace testsupport
