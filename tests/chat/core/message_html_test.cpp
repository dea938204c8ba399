/*
 * Feeds chat payloads to the message renderer and compares the HTML, the flags and the plain text
 * that come back. A test builds payload bytes with BuildChatPayload, takes an environment from
 * Fixture and passes both to Build, which fixes the time and the message id so that rows can be
 * compared exactly. Who sent the message, the layout and the crowd mode then decide the markup.
 * The last two tests leave rendering aside and check which name a crowd message is shown under and
 * which name is stored with it.
 */
#include "chat/core/message_html.h"

#include <map>

#include <gtest/gtest.h>

#include "chat/core/chat_payload.h"

namespace chat {
namespace {

// The environment names this id as the own user, so a message from kMe is an own row and one from
// kPeer is a peer row.
constexpr int64_t kMe = 100001;
constexpr int64_t kPeer = 200002;

// Stands in for the picture store. The environments it hands out hold lambdas that capture this,
// so the fixture must outlive each environment made from it.
struct Fixture {
    std::map<int32_t, std::pair<std::string, int>> files;  // id -> path, width
    // Own and peer values differ on purpose (colour 3 against 4, two names, two portraits), so a
    // row that mixes up the sides fails.
    MessageHtmlEnv Env(bool classic = true, bool crowd = false) {
        MessageHtmlEnv e;
        e.myUserId = kMe;
        e.crowdMode = crowd;
        e.classicLayout = classic;
        e.fontColor = 3;
        e.fontColorPeer = 4;
        e.fontSize = 1;
        e.fontBold = 0;
        e.peerName = "小明";
        e.selfName = "me";
        e.peerPortrait = "/p/peer.png";
        e.selfPortrait = "/p/me.png";
        // An id that is not in the map gives an empty path, which is how the renderer learns that
        // a picture is not there.
        e.findImage = [this](int32_t id, bool) { auto it = files.find(id); return it == files.end() ? "" : it->second.first; };
        // Finds the width by path, since that is what the renderer passes. The height is a fixed
        // 10; an unknown path or a width of 0 or less returns false and leaves *w and *h
        // untouched.
        e.imageSize = [this](const std::string& path, int* w, int* h) {
            for (auto& [id, f] : files)
                if (f.first == path && f.second > 0) return *w = f.second, *h = 10, true;
            return false;
        };
        return e;
    }
};

// The time 1700000000 and the id 77 reappear in the expected rows as ts, recv_time and recvmsg_id,
// so a change here has to be made there too.
MessageHtml Build(const std::vector<uint8_t>& p, int64_t sender, const MessageHtmlEnv& env) {
    return BuildMessageHtmlParts(1700000000, p.data(), p.size(), 77, sender, false, false, env);
}

TEST(MessageHtmlTest, PeerRowInTheClassicLayout) {
    Fixture f;
    const MessageHtml m = Build(BuildChatPayload("hi", {}, 0, 0), kPeer, f.Env());
    ASSERT_TRUE(m.show);
    EXPECT_TRUE(m.peerSaid);
    EXPECT_EQ(m.text, "hi");
    // The entire row is compared, so attribute order and spacing count. Both layouts' parts are in
    // the markup: the classic row shows the label and hides the portrait and the mobile time line
    // with display:none. fontcolor_4 is the peer's colour.
    EXPECT_EQ(m.row,
              "<ul class=\"msg_layout_normal msg_row \" b_peersaid=\"1\" recv_time=\"1700000000\" recvmsg_id=\"77\">"
              "<li class=\"msg_label_box fontcolor_peer\">小明&nbsp;<span class=\"msg_ts\" ts=\"1700000000\">1700000000</span></li>"
              "<li class=\"msg_label_box_mobile\" style=\"display:none;\"><img class=\"msg_portrait_peer\" src=\"/p/peer.png\"/>"
              "<img class=\"msg_mobile_arrow\" src=\"res:/png/#1519\" style=\"position:absolute;left:24px;top:10px;width:10px;height:8px;\"/></li>"
              "<li class=\"allow_copy  fontcolor_4 fontsize_1 fontbold_0 msg_box msg_box_hoverout\" recvmsg_id=\"77\" b_peersaid=\"1\">hi</li></ul>"
              "<div class=\"msg_ts mobile_ts_peer\" style=\"display:none;\" ts=\"1700000000\">1700000000</div>");
}

TEST(MessageHtmlTest, OwnRowInTheMobileLayout) {
    Fixture f;
    // The mobile layout turns the hidden parts round: now the label has display:none while the
    // portrait and the time line are visible. An own row also takes the arrow on the right and
    // colour 3.
    const MessageHtml m = Build(BuildChatPayload("ok", {}, 0, 0), kMe, f.Env(false));
    EXPECT_FALSE(m.peerSaid);
    EXPECT_NE(m.row.find("<ul class=\"msg_layout_mobile msg_layout_mobile_self msg_row \" b_peersaid=\"0\""), std::string::npos);
    EXPECT_NE(m.row.find("<li class=\"msg_label_box fontcolor_self\" style=\"display:none;\">me&nbsp;"), std::string::npos);
    EXPECT_NE(m.row.find("<li class=\"msg_label_box_mobile\"><img class=\"msg_portrait_self\""), std::string::npos);
    EXPECT_NE(m.row.find("res:/png/#1521\" style=\"position:absolute;right:24px;"), std::string::npos);
    EXPECT_NE(m.row.find("fontcolor_3 fontsize_1"), std::string::npos);
    EXPECT_NE(m.row.find("<div class=\"msg_ts mobile_ts_self\" ts=\"1700000000\">"), std::string::npos);
}

TEST(MessageHtmlTest, InlineImagesAndEmoticons) {
    Fixture f;
    // One picture is wider than the limits the rows below expect and one is narrower. 800 is cut
    // to 370 in the classic layout and 310 in the mobile one, while 200 is kept in both width
    // attributes.
    f.files[21] = {"/t/21.jpg", 800};
    f.files[22] = {"/t/22.png", 200};
    // An image is given as its id, its position in the text, an empty string and its source. The
    // files count is what separates pictures from emoticons: with 0 the source goes into the row
    // as it is, with 1 the path comes from findImage and the "x" is not used.
    struct Case {
        const char* name;
        std::string text;
        std::vector<LocalImage> imgs;
        int32_t files;
        bool classic;
        int64_t sender;
        std::string want;
    } cases[] = {
        {"emoticon between a and b", "ab", {{7, 1, "", "res:/gif/#401"}}, 0, true, kPeer,
         "a<img id=\"7\" src=\"res:/gif/#401\"/>b"},
        {"emoticon only", "", {{7, 0, "", "res:/gif/#400"}}, 0, true, kPeer, "<img id=\"7\" src=\"res:/gif/#400\"/>"},
        {"position past the end", "ab", {{7, 9, "", "res:/gif/#400"}}, 0, true, kPeer, "ab<img id=\"7\" src=\"res:/gif/#400\"/>"},
        {"positions count UTF-16 units", "你好吗", {{7, 2, "", "res:/gif/#402"}}, 0, true, kPeer,
         "你好<img id=\"7\" src=\"res:/gif/#402\"/>吗"},
        {"wide picture, classic", "", {{21, 0, "", "x"}}, 1, true, kPeer,
         "<img title=\"\" id=\"inline_img_view_id\" class=\"external_img external_img_mobile_need_adjust\" id=\"21\" "
         "src=\"/t/21.jpg\" \t\t\t\t\t\t\t\tstyle=\"width:370px;\" raw_show_width=\"370\" mobile_show_width=\"310\"/>"},
        {"wide picture, mobile", "", {{21, 0, "", "x"}}, 1, false, kPeer,
         "<img title=\"\" id=\"inline_img_view_id\" class=\"external_img external_img_mobile_need_adjust\" id=\"21\" "
         "src=\"/t/21.jpg\" \t\t\t\t\t\t\t\tstyle=\"width:310px;\" raw_show_width=\"370\" mobile_show_width=\"310\"/>"},
        {"small picture", "", {{22, 0, "", "x"}}, 1, false, kPeer,
         "<img title=\"\" id=\"inline_img_view_id\" class=\"external_img \" id=\"22\" "
         "src=\"/t/22.png\" \t\t\t\t\t\t\t\tstyle=\"width:200px;\" raw_show_width=\"200\" mobile_show_width=\"200\"/>"},
        {"peer picture not there yet", "x", {{99, 1, "", "x"}}, 1, true, kPeer,
         "x<img class=\"img_placeholder\" id=\"99\" src=\"res:/gif/#479\"/>"},
        {"own picture not there", "x", {{99, 1, "", "x"}}, 1, true, kMe, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Positions are counted before the HTML is built. In "你好吗", position 2 falls after the
        // second character, although that is byte 6 in UTF-8, and position 9 in "ab" is taken as
        // the end. A missing peer picture leaves a placeholder that carries its id, while a
        // missing own picture leaves nothing.
        const MessageHtml m = Build(BuildChatPayload(c.text, c.imgs, c.files, 0), c.sender, f.Env(c.classic));
        ASSERT_TRUE(m.show);
        EXPECT_EQ(m.text, c.want);
        // The flag follows the payload's picture count and not what could be drawn: the row with
        // the missing own picture renders as plain "x" and still has hasImg set.
        EXPECT_EQ(m.hasImg, c.files > 0);
        // Text without pictures gets allow_copy; rows with pictures get has_img.
        const bool copy = m.row.find("allow_copy") != std::string::npos;
        // An emoticon alone has no text to copy, so it gets no allow_copy even though it has no
        // pictures.
        EXPECT_EQ(copy, !c.text.empty() && c.files == 0);
        EXPECT_EQ(m.row.find("msg_row has_img") != std::string::npos, c.files > 0);
    }
}

TEST(MessageHtmlTest, PeerTextAndNamesAreShownAsText) {
    Fixture f;
    MessageHtmlEnv env = f.Env();
    // The name goes into the row's label beside the text, so it carries markup of its own; the
    // search for "<b " below covers it.
    env.peerName = "<b onmouseover=x>bob</b>";
    for (const std::string hostile : {"<img src=x onerror=alert(1)>", "<script>alert(1)</script>", "a\"b'c&d"}) {
        const MessageHtml m = Build(BuildChatPayload(hostile, {}, 0, 0), kPeer, env);
        // These payloads hold no images, so the renderer adds no tags to m.text, and a "<" or a
        // quote in it could only be the sender's own, left unescaped.
        EXPECT_EQ(m.text.find('<'), std::string::npos) << m.text;
        EXPECT_EQ(m.text.find('"'), std::string::npos) << m.text;
        EXPECT_EQ(m.row.find("<script"), std::string::npos);
        // The row has tags of its own, among them <img class=...>, so it can only be searched for
        // the exact openings that the sender's text would bring.
        EXPECT_EQ(m.row.find("<img src=x"), std::string::npos);
        EXPECT_EQ(m.row.find("<b "), std::string::npos);
    }
    EXPECT_EQ(Build(BuildChatPayload("<i>", {}, 0, 0), kPeer, env).text, "&lt;i&gt;");
    // A plain (mobile) text is escaped the same way.
    const std::string gbk = "<svg onload=1>";
    // Here the bytes are the bare text and not a built payload, which the second flag says. The
    // size includes the terminating zero. The sample is plain ASCII, so it reads the same in code
    // page 936 and UTF-8.
    const MessageHtml mob = BuildMessageHtmlParts(1, reinterpret_cast<const uint8_t*>(gbk.c_str()), gbk.size() + 1, 1,
                                                  kPeer, false, true, env);
    EXPECT_EQ(mob.text, "&lt;svg onload=1&gt;");
}

TEST(MessageHtmlTest, NothingToShow) {
    Fixture f;
    // A payload of zeros has neither text nor images and must give show == false instead of an
    // empty row; the spaces below count as blank as well.
    std::vector<uint8_t> zero(64, 0);
    EXPECT_FALSE(Build(zero, kPeer, f.Env()).show);
    EXPECT_FALSE(Build(BuildChatPayload("   ", {}, 0, 0), kPeer, f.Env()).show);
    // A blank text with only an own picture that is gone shows nothing.
    EXPECT_FALSE(Build(BuildChatPayload("", {{5, 0, "", "x"}}, 1, 0), kMe, f.Env()).show);
}

TEST(MessageHtmlTest, PeerWhisperInACrowdIsNoRow) {
    Fixture f;
    // The last argument, 1, marks the payload as a whisper. In a crowd, a peer's whisper comes
    // back with an empty row, but its plain text and its last emoticon are still filled in: 404 is
    // taken from the source res:/gif/#404, and the emoticon leaves no trace in "psst".
    const MessageHtml w = Build(BuildChatPayload("psst", {{7, 4, "", "res:/gif/#404"}}, 0, 1), kPeer, f.Env(true, true));
    EXPECT_TRUE(w.whisper);
    EXPECT_TRUE(w.row.empty());
    EXPECT_EQ(w.lastEmoticon, 404);
    EXPECT_EQ(w.plainText, "psst");
    // My own whisper and a one-to-one whisper flag make rows.
    EXPECT_FALSE(Build(BuildChatPayload("psst", {}, 0, 1), kMe, f.Env(true, true)).whisper);
    // The whisper result needs the flag, a crowd and a peer as sender together; the two calls here
    // each take away one of the last two.
    EXPECT_FALSE(Build(BuildChatPayload("psst", {}, 0, 1), kPeer, f.Env(true, false)).whisper);
}

TEST(MessageHtmlTest, CrowdSayerIsNeverNamedZero) {
    // A member not (or no longer) in the crowd's list comes back as an empty
    // record; a record of a contact not in the list is empty too.
    auto rec = [](int64_t id, const char* nick, const char* crowdNick) {
        model::ContactRecord r;
        r.m_n64ContactID = id;
        r.m_strNickname = nick;
        r.m_strCrowdNickname = crowdNick;
        return r;
    };
    // A default record stands for "not found", both for the member and for the contact.
    const model::ContactRecord none;
    // The rows walk down the fallbacks: the member's crowd nickname, the member's nickname, the
    // contact's nickname and at last the sender's number as text. An empty name passes the choice
    // on just as a missing record does.
    const struct {
        model::ContactRecord member, contact;
        const char* name;
    } cases[] = {
        {rec(kPeer, "小明", "明明"), rec(kPeer, "小明同学", ""), "明明"},
        {rec(kPeer, "小明", ""), rec(kPeer, "小明同学", ""), "小明"},
        {rec(kPeer, "", ""), rec(kPeer, "小明同学", ""), "小明同学"},
        {none, rec(kPeer, "小明同学", ""), "小明同学"},
        {none, none, "200002"},
        {rec(kPeer, "", ""), none, "200002"},
    };
    for (const auto& c : cases) EXPECT_EQ(CrowdSayerName(c.member, c.contact, kPeer), c.name) << c.name;
}

TEST(MessageHtmlTest, ACrowdRowKeepsItsSayersNameForAfterTheyLeft) {
    auto rec = [](int64_t id, const char* nick, const char* crowdNick) {
        model::ContactRecord r;
        r.m_n64ContactID = id;
        r.m_strNickname = nick;
        r.m_strCrowdNickname = crowdNick;
        return r;
    };
    const model::ContactRecord none;
    // kept is the name stored with the row earlier, shown is what the reader sees now and toKeep
    // is what would be stored from the records at hand.
    const struct {
        model::ContactRecord member, contact;
        const char* kept;
        const char* shown;
        const char* toKeep;
    } cases[] = {
        // Still a member: the crowd's name now, kept or not.
        {rec(kPeer, "Carol", "卡罗"), none, "Carol", "卡罗", "卡罗"},
        {rec(kPeer, "Carol", ""), none, "", "Carol", "Carol"},
        // Gone from the crowd: the name the row kept, before the contact's and the id.
        {none, none, "Carol", "Carol", ""},
        {none, rec(kPeer, "老朋友", ""), "Carol", "Carol", "老朋友"},
        {none, rec(kPeer, "老朋友", ""), "", "老朋友", "老朋友"},
        {none, none, "", "200002", ""},
    };
    for (const auto& c : cases) {
        // The kept name ranks below the member's names and above the contact's. With member
        // "Carol"/"卡罗" and kept "Carol", the result is "卡罗"; with no member, kept "Carol" wins
        // over the contact's "老朋友".
        EXPECT_EQ(CrowdSayerName(c.member, c.contact, kPeer, c.kept), c.shown) << c.shown;
        // The name to keep ignores what was kept before. With neither record it is empty and not
        // the number, so the number shown as a last resort is not stored as if it were a name.
        EXPECT_EQ(CrowdNameToKeep(c.member, c.contact), c.toKeep) << c.shown;
    }
}

}  // namespace
}  // namespace chat
