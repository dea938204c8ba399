/*
 * Turns one chat message into the HTML the page inserts, together with the pieces it was made
 * from. BuildMessageHtmlParts decodes the payload, makes one HTML snippet for each emoticon or
 * image it can show, lets Compose weave them into the escaped text, and wraps the result in the
 * row. Names, portraits and file paths are escaped on the way in, while Compose's output goes in
 * as it is. The name helpers at the end choose what a crowd row calls its sayer.
 */
#include "chat/core/message_html.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "chat/core/chat_payload.h"
#include "util/text.h"
#include "util/timetext.h"

namespace chat {

namespace {

// Formats twice: the first pass only measures, the second fills a string of that size, its
// terminator landing on the string's own. Arguments go through C varargs, so strings must be
// passed as c_str(). A formatting error gives an empty string.
std::string Fmt(const char* f, auto... args) {
    const int n = std::snprintf(nullptr, 0, f, args...);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    std::snprintf(s.data(), s.size() + 1, f, args...);
    return s;
}

// True for an empty text as well; only the space character counts, so a tab or line break makes
// the text non-blank.
bool IsBlank(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' '; });
}

// A finished piece of HTML and the place in the text where it goes. The html is inserted without
// escaping, so whoever fills it must escape its parts.
struct Inline {
    int32_t pos;
    std::string html;
};

// The text escaped, with each entry's HTML at its position (UTF-16 units of
// the unescaped text; positions past the end go to the end).
std::string Compose(const std::string& text, std::vector<Inline> items, bool blank) {
    // With nothing but spaces to show, positions are ignored: the images come first in payload
    // order and the spaces follow.
    if (blank) {
        std::string out;
        for (const Inline& i : items) out += i.html;
        return out + EscapeHtml(text);
    }
    const std::string w = util::Utf8ToUtf16LE(text);
    const int32_t units = static_cast<int32_t>(w.size() / 2);
    for (Inline& i : items) i.pos = std::clamp(i.pos, 0, units);
    // Stable, so entries at the same position keep their payload order.
    std::stable_sort(items.begin(), items.end(), [](const Inline& a, const Inline& b) { return a.pos < b.pos; });
    std::string out;
    int32_t at = 0;
    auto piece = [&](int32_t from, int32_t to) {
        return EscapeHtml(util::Utf16LEToUtf8(std::string_view(w).substr(2 * from, 2 * (to - from))));
    };
    for (const Inline& i : items) {
        int32_t cut = i.pos;
        // Never between the halves of a surrogate pair.
        if (cut > at && cut < units) {
            const uint16_t u = static_cast<uint16_t>(static_cast<uint8_t>(w[2 * cut]) | static_cast<uint8_t>(w[2 * cut + 1]) << 8);
            // In "ab" followed by an emoji the units are a, b, high half, low half. Position 3
            // points at the low half, so the cut moves back to 2 and the image stands before the
            // emoji.
            if (u >= 0xDC00 && u <= 0xDFFF) --cut;
        }
        // Keeps the cut from falling behind what is already written; a negative piece length would
        // become a huge size_t.
        cut = std::max(cut, at);
        out += piece(at, cut);
        out += i.html;
        at = cut;
    }
    out += piece(at, units);
    return out;
}

}  // namespace

// Returns early with show false when there is nothing to display; peerSaid, timeText and idText
// are filled even then. The env callbacks for images may be unset, which counts as an image not
// found.
MessageHtml BuildMessageHtmlParts(int64_t time, const uint8_t* payload, size_t len, uint32_t msgId,
                                  int64_t senderId, bool plain, bool mob, const MessageHtmlEnv& env) {
    MessageHtml r;
    r.peerSaid = senderId != env.myUserId;
    r.timeText = std::to_string(time);
    r.idText = std::to_string(msgId);
    const int peer = r.peerSaid ? 1 : 0;

    // Stays all zero for plain and mob texts, so they have no image flag, are never whispers and
    // get the copyable box below.
    int32_t head[4] = {0, 0, 0, 0};
    std::vector<Inline> items;
    if (plain || mob) {
        r.plainText = payload ? util::Cp936ToString(reinterpret_cast<const char*>(payload), std::min(len, kMaxTextBytes))
                              : std::string();
    } else {
        const ParsedChatPayload p = ParseChatPayload(payload, len);
        std::copy(p.head, p.head + 4, head);
        if (head[0] <= 0 && head[1] <= 0) return r;
        r.plainText = p.text;
        for (const ImageEntry& e : p.entries) {
            const std::string id = std::to_string(e.id);
            if (e.emoticon != -1) {
                items.push_back({e.pos, Fmt("<img id=\"%s\" src=\"res:/gif/#%d\"/>", id.c_str(), e.emoticon)});
                // Overwritten by each later emoticon, so the last one in the payload stays.
                // Outside crowd mode it remains -1.
                if (env.crowdMode) r.lastEmoticon = e.emoticon;
                continue;
            }
            const std::string path = env.findImage ? env.findImage(e.id, r.peerSaid) : std::string();
            int w = 0, h = 0;
            if (!path.empty() && env.imageSize && env.imageSize(path, &w, &h)) {
                // An image 500 wide gives raw 370 and mobile 310, one 350 wide gives 350 and 310,
                // and one 200 wide gives 200 for both. The tag carries both widths, and the style
                // starts with the one for the current layout.
                const int raw = std::min(w, kImgWidthClassic);
                const bool adjust = w > kImgWidthMobile;
                const int mobile = adjust ? kImgWidthMobile : raw;
                const int shown = env.classicLayout ? raw : mobile;
                items.push_back({e.pos, Fmt("<img title=\"%s\" id=\"%s\" class=\"external_img %s\" id=\"%s\" src=\"%s\""
                                            " \t\t\t\t\t\t\t\tstyle=\"width:%dpx;\" raw_show_width=\"%d\" mobile_show_width=\"%d\"/>",
                                            "", "inline_img_view_id", adjust ? "external_img_mobile_need_adjust" : "",
                                            id.c_str(), EscapeHtml(path).c_str(), shown, raw, mobile)});
            } else if (r.peerSaid) {
                // The placeholder carries the image's id in place of the picture. An image of my
                // own that cannot be found or read adds nothing.
                items.push_back({e.pos, Fmt("<img class=\"img_placeholder\" id=\"%s\" src=\"res:/gif/#%d\"/>", id.c_str(),
                                            kImgPlaceholder)});
            }
        }
    }
    const bool blank = IsBlank(r.plainText);
    // A blank text is still shown when at least one image or placeholder was made for it.
    if (blank && items.empty()) return r;
    r.hasImg = head[2] > 0;
    r.text = Compose(r.plainText, std::move(items), blank);

    // A whisper has its text filled and show set, but its row stays empty, so callers must test
    // whisper before using row.
    if (r.peerSaid && env.crowdMode && head[3] != 0) {
        r.whisper = true;
        r.show = true;
        return r;
    }

    const std::string& t = r.timeText;
    const char* layout = env.classicLayout ? "msg_layout_normal"
                         : r.peerSaid      ? "msg_layout_mobile msg_layout_mobile_peer"
                                           : "msg_layout_mobile msg_layout_mobile_self";
    std::string row;
    row += Fmt("<ul class=\"%s msg_row %s\" b_peersaid=\"%d\" recv_time=\"%s\" recvmsg_id=\"%s\">", layout,
               r.hasImg ? "has_img" : "", peer, t.c_str(), r.idText.c_str());
    const char* colorSide = r.peerSaid ? "fontcolor_peer" : "fontcolor_self";
    // Both label boxes are written into every row, and the one that does not belong to the current
    // layout is hidden by its style.
    row += Fmt(env.classicLayout ? "<li class=\"msg_label_box %s\">" : "<li class=\"msg_label_box %s\" style=\"display:none;\">",
               colorSide);
    const std::string name = EscapeHtml(r.peerSaid ? env.peerName : env.selfName);
    // The time goes in as the bare number, both as the ts attribute and as the visible text.
    row += Fmt("%s&nbsp;<span class=\"msg_ts\" ts=\"%s\">%s</span>", name.c_str(), t.c_str(), t.c_str());
    row += "</li>";
    const std::string portrait = EscapeHtml(r.peerSaid ? env.peerPortrait : env.selfPortrait);
    row += Fmt("<li class=\"msg_label_box_mobile\"%s>", env.classicLayout ? " style=\"display:none;\"" : "");
    row += Fmt("<img class=\"%s\" src=\"%s\"/>", r.peerSaid ? "msg_portrait_peer" : "msg_portrait_self", portrait.c_str());
    row += r.peerSaid ? "<img class=\"msg_mobile_arrow\" src=\"res:/png/#1519\" style=\"position:absolute;left:24px;top:10px;width:10px;height:8px;\"/>"
                      : "<img class=\"msg_mobile_arrow\" src=\"res:/png/#1521\" style=\"position:absolute;right:24px;top:10px;width:10px;height:8px;\"/>";
    row += "</li>";
    const int32_t color = r.peerSaid ? env.fontColorPeer : env.fontColor;
    // Only a non-blank message whose head word 2 is exactly 0 gets the allow_copy class.
    if (!blank && head[2] == 0)
        row += Fmt("<li class=\"allow_copy %s fontcolor_%d fontsize_%d fontbold_%d msg_box msg_box_hoverout\" recvmsg_id=\"%s\" b_peersaid=\"%d\">",
                   "", color, env.fontSize, env.fontBold, r.idText.c_str(), peer);
    else
        row += Fmt("<li class=\"%s fontcolor_%d fontsize_%d fontbold_%d msg_box msg_box_hoverout\" recvmsg_id=\"%s\" b_peersaid=\"%d\">",
                   r.hasImg ? "has_img" : "", color, env.fontSize, env.fontBold, r.idText.c_str(), peer);
    // Already escaped by Compose; escaping it again would show the image tags as text.
    row += r.text;
    row += "</li></ul>";
    if (env.classicLayout)
        row += Fmt(r.peerSaid ? "<div class=\"msg_ts mobile_ts_peer\" style=\"display:none;\" ts=\"%s\">%s</div>"
                              : "<div class=\"msg_ts mobile_ts_self\" style=\"display:none;\" ts=\"%s\">%s</div>",
                   t.c_str(), t.c_str());
    else
        row += Fmt(r.peerSaid ? "<div class=\"msg_ts mobile_ts_peer\" ts=\"%s\">%s</div>"
                              : "<div class=\"msg_ts mobile_ts_self\" ts=\"%s\">%s</div>",
                   t.c_str(), t.c_str());
    r.row = std::move(row);
    r.show = true;
    return r;
}

namespace {

// An invalid contact id means the member is unknown and gives "", which tells the callers to try
// their next source. A nickname set for the crowd wins over the general one.
std::string MemberName(const model::ContactRecord& member) {
    if (!model::IsValidId(member.m_n64ContactID)) return {};
    return member.m_strCrowdNickname.empty() ? member.m_strNickname : member.m_strCrowdNickname;
}

std::string ContactName(const model::ContactRecord& contact) {
    return model::IsValidId(contact.m_n64ContactID) ? contact.m_strNickname : std::string();
}

}  // namespace

std::string CrowdSayerName(const model::ContactRecord& member, const model::ContactRecord& contact, int64_t senderId,
                           const std::string& keptName) {
    // The kept name comes before the contact list's name, so a sayer missing from the member list
    // keeps the name the row came with. The id at the end makes sure the result is not empty.
    if (std::string name = MemberName(member); !name.empty()) return name;
    if (!keptName.empty()) return keptName;
    if (std::string name = ContactName(contact); !name.empty()) return name;
    return std::to_string(senderId);
}

std::string CrowdNameToKeep(const model::ContactRecord& member, const model::ContactRecord& contact) {
    std::string name = MemberName(member);
    return name.empty() ? ContactName(contact) : name;
}

std::string SysMsgTimeText() { return util::FormatTime(true); }

}  // namespace chat
