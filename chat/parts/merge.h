// One-to-one chats merged as tabs of one window: whether this window hosts
// them, the contacts and place it opens with, and the merge panel's state.
#pragma once

#include <string>

#include "chat/parts/chat_part.h"

namespace chat {

class MergePart : public ChatPart {
public:
    MergePart(CPalvoChat& w, int bMergeHost, std::string openContacts)
        : ChatPart(w), m_bMergeHost(bMergeHost), m_strOpenContacts(std::move(openContacts)) {}

    void Bind(ui::WindowMaps&) override {}

    int m_bMergeHost = 0;
    std::string m_strOpenContacts;
    int m_bClosingIntoMerge = 0;
};

}  // namespace chat
