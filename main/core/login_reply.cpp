/*
 * Turns the service's login reply into session state. The text is squeezed through code page 936,
 * parsed as JSON and handed section by section to small readers that write straight into the
 * session model and the shared lists, while a few values go back to the caller in LoginReplyKept.
 * Some profile fields are strings that hold a JSON document of their own and are parsed a second
 * time. The group, contact and crowd readers add to their lists and skip ids already there, so
 * entries from before the call stay. Order matters: the crowd switch must be stored before the
 * desktop view is checked, and the contacts before the offline messages are screened.
 */
#include "main/core/login_reply.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <glib.h>
#include <json/json.h>

#include "main/core/session.h"
#include "model/contact_groups.h"
#include "model/globals.h"
#include "model/record_lists.h"
#include "model/recent_contacts.h"
#include "model/settings.h"
#include "util/json.h"
#include "util/text.h"

namespace mainwnd {

namespace {

using util::JsonToBool;
using util::JsonToInt;
using util::JsonToInt64;
using util::JsonToString;

// Reads the number a text begins with and ignores the rest: "1.10.3" gives 1.1. from_chars accepts
// neither leading blanks nor a plus sign, so both are stepped over first, and it ignores the
// locale, so the decimal point is a dot everywhere. When no number is found d keeps its 0.
double ReadDecimal(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    double d = 0;
    const char* first = text.data() + i;
    if (i < text.size() && text[i] == '+') ++first;
    std::from_chars(first, text.data() + text.size(), d);
    return d;
}

int32_t ReadTruncated(const Json::Value& v) {
    double d = 0;
    if (v.isString())
        d = ReadDecimal(v.asString());
    else if (v.isNumeric())
        d = v.asDouble();
    // The limits are tested before the cast because converting a double outside the range of
    // int32_t is undefined. 3000000000 becomes INT32_MAX, and 12.7 is cut to 12.
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(d);
}

// A JSON document held in a string member; null when it does not parse.
Json::Value ParseNested(const Json::Value& v) {
    // A value that is no string also comes back null, so callers need only test the result for the
    // type they expect.
    Json::Value out;
    if (v.isString()) util::ParseJson(v.asString(), out);
    return out;
}

void ReadSys(const Json::Value& sys) {
    model::ReleaseInfo& s = model::Session().g_SysInfo;
    s.release_version = JsonToString(sys["release_version"]);
    s.release_update_size = JsonToInt64(sys["release_update_size"]);
    s.release_update_fs_domain = JsonToString(sys["release_update_fs_domain"]);
    s.enable_crowd = JsonToBool(sys["enable_crowd"]);
    s.enable_conf = JsonToBool(sys["enable_conf"]);
    s.enable_mob = JsonToBool(sys["enable_mob"]);
    s.notice_html = JsonToString(sys["notice_html"]);
    // Needs the version and size stored above. The flag is written on every call, so a reply
    // without a newer release clears an earlier one.
    model::Session().m_loginReply.g_bHasNewRelease = IsNewerRelease(s.release_version, s.release_update_size) ? 1 : 0;
}

void ReadOptions(const Json::Value& p) {
    model::UserOptions& o = model::Session().g_Options;
    o.privacy_addascontact_type = JsonToInt(p["privacy_addascontact_type"]);
    o.privacy_beforeadd_question = JsonToString(p["privacy_beforeadd_question"]);
    o.privacy_beforeadd_answer = JsonToString(p["privacy_beforeadd_answer"]);
    o.privacy_openscope = JsonToInt(p["privacy_openscope"]);
    o.palvo_opt_idleminutes = JsonToInt(p["palvo_opt_idleminutes"]);
    o.palvo_opt_idleswitchstatus = JsonToInt(p["palvo_opt_idleswitchstatus"]);
    o.palvo_opt_autoreplycustmsg = JsonToString(p["palvo_opt_autoreplycustmsg"]);
    o.palvo_opt_font_size = JsonToInt(p["palvo_opt_font_size"]);
    o.palvo_opt_font_color = JsonToInt(p["palvo_opt_font_color"]);
    o.palvo_opt_font_colorpeer = JsonToInt(p["palvo_opt_font_colorpeer"]);
    o.palvo_opt_font_bold = JsonToBool(p["palvo_opt_font_bold"]);
    o.palvo_opt_quickreplymsg = JsonToString(p["palvo_opt_quickreplymsg"]);
    o.palvo_opt_skin = JsonToInt(p["palvo_opt_skin"]);
    o.palvo_opt_skin_sys = JsonToInt(p["palvo_opt_skin_sys"]);
    o.palvo_opt_msg_sound = JsonToBool(p["palvo_opt_msg_sound"]);
    o.palvo_opt_classic_chat_ui = JsonToBool(p["palvo_opt_classic_chat_ui"]);
    o.palvo_opt_classic_chat_time = JsonToBool(p["palvo_opt_classic_chat_time"]);
    o.palvo_opt_alwaystopmost = JsonToBool(p["palvo_opt_alwaystopmost"]);
    o.palvo_opt_min_lock = JsonToBool(p["palvo_opt_min_lock"]);
    o.palvo_opt_autohidenav = JsonToBool(p["palvo_opt_autohidenav"]);
    o.palvo_opt_videofullsize = JsonToBool(p["palvo_opt_videofullsize"]);
    // The copy must come after the last field: it is the state as the login delivered it, and a
    // field read later would differ from it at once.
    model::Session().g_OptionsAtLogin = o;
}

void ReadProfile(const Json::Value& p) {
    model::LoginReplyValues& r = model::Session().m_loginReply;
    model::Session().g_strNickname = JsonToString(p["reg_nickname"]);
    r.g_nRegGender = JsonToInt(p["reg_gender"]);
    r.g_nRegBirthYear = JsonToInt(p["reg_birth_year"]);
    r.g_nRegBirthMonth = JsonToInt(p["reg_birth_month"]);
    r.g_nRegBirthDay = JsonToInt(p["reg_birth_day"]);
    r.g_nRegArea = JsonToInt(p["reg_area"]);
    r.g_nRegCity = JsonToInt(p["reg_city"]);
    model::Session().g_strFsDomain = JsonToString(p["fs_domain"]);
    // The coin count may come as a number or as text and may carry a fraction; "12.7" is stored as
    // 12.
    r.g_nCoinCount = ReadTruncated(p["coin_cnt"]);
    r.g_n64StarValidTime = JsonToInt64(p["ts_star_valid"]);
    r.g_n64OnlineSeconds = JsonToInt64(p["online_seconds"]);
    r.g_n64PaidMemberValidTime = JsonToInt64(p["ts_payedmember_valid"]);
    r.g_bPortraitSetted = JsonToBool(p["portrait_setted"]);
    model::Session().g_strPortraitFile = JsonToString(p["portrait_file"]);
    r.g_n64PortraitCRC = JsonToInt64(p["portrait_file_crc32"]);
}

void ReadHistoryKey(const Json::Value& p) {
    const std::string text = JsonToString(p["palvo_local_msg_encrypt_key"]);
    // The service sends the numbers without the array's brackets, which are added here: "1,2,3,4"
    // becomes "[1,2,3,4]".
    model::Session().g_strHistoryKey = "[" + text + "]";
    // Parsing goes into a local array so that the session's numbers change only after the whole
    // text was accepted. The cast keeps the bits: -1 is stored as 4294967295.
    int32_t key[4];
    // A text that is no 4-number array (or too long) keeps the previous key.
    if (util::ParseSessionKeyText(model::Session().g_strHistoryKey, key))
        for (int i = 0; i < 4; ++i) model::Session().g_nHistoryKey[i] = static_cast<uint32_t>(key[i]);
}

void ReadNav(const Json::Value& root, model::AccountSettings* accounts, LoginReplyKept& kept) {
    // The position in this table is the index in m_navTexts and in the account's cache, so
    // reordering the names would make cached texts turn up under the wrong heading.
    static constexpr const char* kNames[7] = {"general", "info", "shopping", "ent", "life", "movie", "others"};
    const Json::Value& nav = root["nav"];
    if (!nav.isObject()) return;
    for (int i = 0; i < 7; ++i) {
        std::string text = JsonToString(nav[kNames[i]]);
        // An empty or absent text means the cached one is to be used; a text that did arrive
        // replaces the cache entry. Without a cache the slot is simply left empty. When "nav"
        // itself is no object the function has already returned, and neither the cache nor kept is
        // touched.
        if (!text.empty()) {
            if (accounts) accounts->SaveNav(i, text);
        } else if (accounts) {
            text = accounts->LoadNav(i);
        }
        kept.m_navTexts[i] = std::move(text);
    }
}

void ReadGroups(const Json::Value& p) {
    if (!p.isMember("palvo_groups")) return;
    const Json::Value groups = ParseNested(p["palvo_groups"]);
    if (!groups.isObject()) return;
    // Held to the end of the function, so other threads that take this lock see the group list
    // either before the merge or complete and sorted.
    std::lock_guard lock(model::g_csGlobal);
    std::vector<std::string> names = groups.getMemberNames();  // byte order
    for (const std::string& name : names) {
        const Json::Value& v = groups[name];
        // Each member maps a group name to [id, hide, screen]. An entry of any other length is
        // dropped and the rest still count.
        if (!v.isArray() || v.size() != 3) continue;
        model::ContactGroup g;
        g.m_strGroupName = name;
        if (name.empty()) continue;
        g.m_nGroupID = JsonToInt(v[0]);
        g.m_bHideTo = JsonToBool(v[1]);
        g.m_bScreenTo = JsonToBool(v[2]);
        // Ids stay unique in the list. If "A" and "B" both carry id 2, "A" is kept because the
        // names come in byte order, and a group already in the list beats both.
        const bool known = std::any_of(model::Lists().g_vecContactGroups.begin(), model::Lists().g_vecContactGroups.end(),
                                       [&](const model::ContactGroup& x) { return x.m_nGroupID == g.m_nGroupID; });
        if (!known) model::Lists().g_vecContactGroups.push_back(std::move(g));
    }
    std::sort(model::Lists().g_vecContactGroups.begin(), model::Lists().g_vecContactGroups.end(), CompareGroupNames);
}

void ReadContacts(const Json::Value& root) {
    const Json::Value& contacts = root["contacts"];
    if (!contacts.isArray()) return;
    for (const Json::Value& e : contacts) {
        // An entry that is no object names nobody (reading a field of it would throw).
        if (!e.isObject()) continue;
        const int64_t id = JsonToInt64(e["contact_id"]);
        // Taken anew for each entry, and held from the duplicate check to the insertion so that no
        // other holder of the lock can add the same id in between.
        std::lock_guard lock(model::g_csGlobal);
        if (model::IsContact(id)) continue;  // the first entry of an id wins
        model::ContactRecord r;
        r.m_n64ContactID = id;
        r.m_nGroupID = JsonToInt(e["group_id"]);
        r.m_bHideToPeer = JsonToBool(e["hide_to_peer"]);
        r.m_bShowToPeer = JsonToBool(e["show_to_peer"]);
        r.m_bScreenToPeer = JsonToBool(e["screen_to_peer"]);
        r.m_bCareOnline = JsonToBool(e["care_online"]);
        r.m_strMemo = JsonToString(e["memo"]);
        model::ContactVectorPushBack(model::Lists().g_vecContacts, r);
    }
    // Filing works on a copy of the ids and groups, because FileIdInGroup is called with the lock
    // released and the contact list may change meanwhile.
    std::vector<std::pair<int64_t, int32_t>> filing;
    {
        std::lock_guard lock(model::g_csGlobal);
        for (const model::ContactRecord& c : model::Lists().g_vecContacts) filing.emplace_back(c.m_n64ContactID, c.m_nGroupID);
    }
    for (auto [id, group] : filing) {
        // The group really used can differ from the one asked for and is written back. The contact
        // is looked up again by id, since a pointer kept from the first pass could be stale, and
        // one that has vanished is skipped.
        const int32_t used = model::FileIdInGroup(id, group);
        std::lock_guard lock(model::g_csGlobal);
        if (model::ContactRecord* c = model::FindContact(id)) c->m_nGroupID = used;
    }
}

// Calls fn(crowd record) for each 4-item member of a crowd-list text.
template <class Fn>
void ForEachCrowd(const Json::Value& p, const char* key, int64_t ownerId, Fn&& fn) {
    // The text is an object whose member names are the crowd ids. For example
    // "12345":["Chess","c.png",77,"fs"] gives crowd 12345 with its name, portrait file, portrait
    // checksum and file domain. A missing key, a text that does not parse or an entry of another
    // length yields no call.
    if (!p.isMember(key)) return;
    const Json::Value crowds = ParseNested(p[key]);
    if (!crowds.isObject()) return;
    for (const std::string& name : crowds.getMemberNames()) {
        const Json::Value& v = crowds[name];
        if (!v.isArray() || v.size() != 4) continue;
        model::CrowdRecord c;
        c.m_n64OwnerID = ownerId;
        c.m_n64CrowdID = model::ParseLeadingInt64(name);
        // Tested entry by entry, after fn has dealt with the earlier ones, so whatever fn has just
        // added counts too.
        if (model::IsKnownCrowd(c.m_n64CrowdID)) continue;
        model::SetCrowdName(c, JsonToString(v[0]));
        c.m_strPortraitFile = JsonToString(v[1]);
        c.m_n64PortraitCRC = JsonToInt64(v[2]);
        c.m_strFsDomain = JsonToString(v[3]);
        fn(c);
    }
}

void ReadCrowds(const Json::Value& p) {
    // Created crowds get the own id as owner. The attended ones below pass 0, as their entries
    // name no owner.
    ForEachCrowd(p, "palvo_created_crowds", model::Session().g_n64UserID, [](const model::CrowdRecord& c) {
        std::lock_guard lock(model::g_csGlobal);
        model::Lists().g_vecCreatedCrowds.push_back(c);
    });
    ForEachCrowd(p, "palvo_attended_crowds", 0, [](const model::CrowdRecord& c) { model::AddAttendedCrowd(c); });
    if (p.isMember("palvo_crowdnotice_read")) {
        const Json::Value read = ParseNested(p["palvo_crowdnotice_read"]);
        if (read.isObject())
            for (const std::string& name : read.getMemberNames())
                SetCrowdNoticeRead(model::ParseLeadingInt64(name), JsonToInt64(read[name]));
        // The text is rebuilt from the stored marks instead of being copied from the reply, so the
        // two agree even when the nested text did not parse.
        model::Session().g_strCrowdNoticeReadJson = CrowdNoticeReadToJson();
    }
}

void ReadRecentContacts(const Json::Value& p) {
    if (!p.isMember("palvo_recent_contacts")) return;
    model::Session().g_strRecentContactsJson = JsonToString(p["palvo_recent_contacts"]);
    model::LoadRecentContacts(model::Session().g_strRecentContactsJson);
}

void ReadOfflineMsgs(const Json::Value& root) {
    const Json::Value& msgs = root["offline_msgs"];
    if (!msgs.isArray()) return;
    for (const Json::Value& e : msgs) {
        if (!e.isObject()) continue;
        StrangerMsg m;
        m.m_n64SenderID = JsonToInt64(e["sender_id"]);
        // Relies on the screen flags that ReadContacts stored from the same reply. Run earlier,
        // this would let through messages of contacts screened only by this reply.
        if (model::GetContactScreenToPeer(m.m_n64SenderID)) continue;  // I screen that contact
        m.m_strNickname = JsonToString(e["nickname"]);
        m.m_strPortrait = JsonToString(e["portrait"]);
        m.m_strFsDomain = JsonToString(e["fs_domain"]);
        m.m_n64CrowdID = JsonToInt64(e["crowd_id"]);
        m.m_strCrowdName = JsonToString(e["crowd_name"]);
        m.m_strCrowdPortrait = JsonToString(e["crowd_portrait"]);
        m.m_strCrowdFsDomain = JsonToString(e["crowd_fs_domain"]);
        // Only the low byte is kept: 257 becomes 1.
        m.m_nType = static_cast<uint8_t>(JsonToInt(e["msg_type"]) & 0xFF);
        m.m_strMessage = JsonToString(e["message"]);
        m.m_n64PostTime = JsonToInt64(e["ts_post"]);
        g_vecOfflineMsgs.push_back(std::move(m));
    }
}

}  // namespace

const char* to_string(LoginReplyError e) {
    switch (e) {
    case LoginReplyError::Ok: return "";
    case LoginReplyError::NotJson: return "#OLS,0";
    case LoginReplyError::NotObject: return "#OLS,1";
    case LoginReplyError::NoSelfProfile: return "#OLS,2";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new enumerator lacks its code.
    return "";
}

std::string LowerText(const std::string& text) {
    // g_utf8_strdown needs valid UTF-8. Any other text gets just its ASCII letters lowered, byte
    // by byte, so it can still be ordered.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        std::string out = text;
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    gchar* low = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    // Copying up to the terminator loses nothing, since the validation above also refuses a text
    // with a zero byte inside. The buffer belongs to GLib and goes back through g_free.
    std::string out(low);
    g_free(low);
    return out;
}

bool Utf16Less(const std::string& a, const std::string& b) {
    const std::string ua = util::Utf8ToUtf16LE(a), ub = util::Utf8ToUtf16LE(b);
    const size_t n = std::min(ua.size(), ub.size()) / 2;
    for (size_t i = 0; i < n; ++i) {
        // Units are put together from low and high byte before comparing. Byte by byte, U+0100 (00
        // 01) would come before "a" (61 00). The uint8_t casts stop bytes from 0x80 up from being
        // sign-extended.
        const uint16_t ca = static_cast<uint8_t>(ua[2 * i]) | static_cast<uint16_t>(static_cast<uint8_t>(ua[2 * i + 1]) << 8);
        const uint16_t cb = static_cast<uint8_t>(ub[2 * i]) | static_cast<uint16_t>(static_cast<uint8_t>(ub[2 * i + 1]) << 8);
        if (ca != cb) return ca < cb;
    }
    // Equal texts give false, as std::sort requires of its comparison.
    return ua.size() < ub.size();
}

bool CompareGroupNames(const model::ContactGroup& a, const model::ContactGroup& b) {
    return Utf16Less(LowerText(a.m_strGroupName), LowerText(b.m_strGroupName));
}

// Trailing zeros do not count: "1.1" and "1.10" are the same number, and neither is older.
bool IsVersionOlder(const std::string& a, const std::string& b) { return ReadDecimal(a) < ReadDecimal(b); }

// A size of 0 or less means there is no update to fetch, whatever the version says.
bool IsNewerRelease(const std::string& version, int64_t size) { return size > 0 && IsVersionOlder(kAppVersion, version); }

int32_t ValidateDesktopView(int32_t view, bool crowdsEnabled) {
    // Views 3 and 4 are the crowd views, so without crowds they fall back to 1. View 0, for which
    // the contact menu takes its blacklist form, is refused by the next test, and 2 passes
    // unchanged.
    if (!crowdsEnabled && (view == 3 || view == 4)) return 1;
    if (view <= 0 || view >= 5) return 1;
    return view;
}

LoginReplyError ParseLoginReply(const std::string& reply, model::AccountSettings* accounts, LoginReplyKept& kept) {
    // The reply passes through code page 936 as the pages' texts always do:
    // characters it cannot hold arrive as "_".
    const std::string gbk = util::StringToCp936(reply);
    // The added 1 is the terminator, so the longest text accepted has kLoginReplyLimit - 1 bytes.
    // The size is measured after the conversion and not on the UTF-8 text, which can be longer.
    if (gbk.size() + 1 > kLoginReplyLimit) return LoginReplyError::NotJson;
    Json::Value root;
    if (!util::ParseJson(util::Cp936ToString(gbk.c_str(), gbk.size()), root)) return LoginReplyError::NotJson;
    if (!root.isObject()) return LoginReplyError::NotObject;

    // Optional: without "sys" the release data and switches from before stay in force, including
    // the crowd switch read further down.
    if (root.isMember("sys") && root["sys"].isObject()) ReadSys(root["sys"]);
    model::Session().g_strOldPSIP = JsonToString(root["old_ps_ip"]);
    model::Session().m_loginReply.g_nOldPSPort = JsonToInt(root["old_ps_port"]);
    model::Session().g_strOldSelfIP = JsonToString(root["old_self_ip"]);
    model::Session().m_loginReply.g_nOldSelfPort = JsonToInt(root["old_self_port"]);
    model::Session().m_loginReply.g_bOldOnline = JsonToBool(root["old_online"]);
    model::Session().g_strAlbumPath = JsonToString(root["album_path_http"]);
    model::Session().m_loginReply.g_nCurrentYear = JsonToInt(root["current_year"]);
    model::Session().g_n64ServerLoginTime = JsonToInt64(root["login_time"]);
    model::Session().g_strStars = JsonToString(root["stars"]);
    model::Session().g_strGifts = JsonToString(root["gifts"]);
    kept.m_bHasNewGifts = JsonToBool(root["has_new_gifts"]);
    kept.m_strGLSPEK = JsonToString(root["GLSPEK"]);
    kept.m_strPassword = JsonToString(root["password"]);

    const Json::Value& p = root["self_profile"];
    // What was stored above stays stored when the profile is missing; the options, lists and
    // messages are then left as they were.
    if (!p.isObject()) return LoginReplyError::NoSelfProfile;
    ReadOptions(p);
    ReadProfile(p);
    // Needs enable_crowd from ReadSys. The view is corrected before the copy for the login state
    // is taken, so the correction does not show up as a change by the user.
    model::Session().g_nDesktopView = ValidateDesktopView(JsonToInt(p["palvo_desktop"]), model::Session().g_SysInfo.enable_crowd != 0);
    model::Session().g_nDesktopViewAtLogin = model::Session().g_nDesktopView;
    model::Session().g_nDefaultGroupId = JsonToInt(p["plavo_default_groupid"]);
    model::Session().g_nDefaultGroupIdAtLogin = model::Session().g_nDefaultGroupId;
    model::Session().g_strStatusInfo = JsonToString(p["palvo_status_info"]);
    model::Session().g_strStatusInfoAtLogin = model::Session().g_strStatusInfo;
    ReadHistoryKey(p);
    ReadNav(root, accounts, kept);
    ReadGroups(p);
    ReadContacts(root);
    ReadCrowds(p);
    ReadRecentContacts(p);
    ReadOfflineMsgs(root);
    return LoginReplyError::Ok;
}

}  // namespace mainwnd
