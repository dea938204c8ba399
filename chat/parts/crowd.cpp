#include "chat/parts/crowd.h"

#include "chat/palvo_chat.h"
#include "util/text.h"

namespace chat {

std::string CrowdPart::Title() const { return m_strCrowdName + " (" + util::Int64ToString(m_n64CrowdID) + ")"; }

int CrowdPart::Width() const { return kCrowdWidth; }

void CrowdPart::ApplyLook() {
    m_w.m_nBorderBitmapID = IDB_BORDER_CROWD;
    m_w.m_fBorderScaleX = 1.56f;
    m_w.m_fBorderScaleY = 1.6645367f;
    m_w.m_nBorderOffsetX = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleX));
    m_w.m_nBorderOffsetY = static_cast<int>(46 * static_cast<double>(m_w.m_fBorderScaleY));
}

}  // namespace chat
