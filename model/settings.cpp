/*
 * Reads and writes the settings file and keeps the remembered accounts in step with it. IniFile
 * holds the file as a list of lines, so a change to one key leaves comments and other sections in
 * place; each write loads the file, changes it in memory and replaces it whole. AccountSettings
 * maps g_vecAccounts onto numbered sections, with the logged-in account at the front, and passes
 * login tokens through the SecretStore so that the file receives only a handle. Loading and saving
 * the account list must happen on the UI thread.
 */
#include "model/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "util/crc32.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/paths.h"
#include "util/text.h"
#include "util/timetext.h"
#include "platform/message_queue.h"

namespace model {

namespace {

// The read limits count a terminator as well, as Get takes one off: 260 lets through 259
// characters.
constexpr size_t kValueChars = 260;
constexpr size_t kNavChars = 8192;
constexpr size_t kIdChars = 16;
constexpr size_t kTokenLen = 32;
constexpr const char* kNavSection = "NAV";

bool EqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        // Case is ignored for ASCII only; bytes from 128 up, such as parts of UTF-8 characters,
        // must match exactly.
        if (x < 128 && y < 128 ? std::tolower(x) != std::tolower(y) : x != y) {
            return false;
        }
    }
    return true;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return {};
    }
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string Dirname(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsAllHex(const std::string& s) {
    // The empty check matters because all_of is true for an empty range.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string Dec(int64_t v) { return util::Int64ToString(v); }

// 32 hex digits that change at every write: Md5Hex of the local date and time.
std::string DateTimeFiller() {
    std::tm now = util::LocalNow();
    return util::Md5Hex(util::FormatDate(now) + util::FormatTime(false, now));
}

}  // namespace

// Sorts each line into section, key or other and replaces what was held before. Nothing is
// rejected: lines that fit neither form are kept as text, so Text can write them back unchanged.
void IniFile::Parse(const std::string& text) {
    m_lines.clear();
    std::istringstream in(text);
    std::string raw;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
        }
        Line line;
        line.text = raw;
        std::string t = Trim(raw);
        if (!t.empty() && t.front() == '[' && t.find(']') != std::string::npos) {
            line.kind = Line::Kind::Section;
            // Whatever follows the first closing bracket is dropped, so "[ 3 ] x" becomes section
            // "3".
            line.section = Trim(t.substr(1, t.find(']') - 1));
        } else if (!t.empty() && t.front() != ';' && t.front() != '#' && t.find('=') != std::string::npos) {
            line.kind = Line::Kind::Key;
            // The first equals sign divides the line, so "a=b=c" is key "a" with value "b=c".
            size_t eq = t.find('=');
            line.key = Trim(t.substr(0, eq));
            line.value = Trim(t.substr(eq + 1));
        }
        m_lines.push_back(std::move(line));
    }
}

// Section and key lines are rebuilt from their parsed parts, so blanks around names and values
// disappear on the first rewrite; other lines come out as they were read.
std::string IniFile::Text() const {
    std::string out;
    for (const Line& l : m_lines) {
        switch (l.kind) {
        case Line::Kind::Section: out += "[" + l.section + "]"; break;
        case Line::Kind::Key: out += l.key + "=" + l.value; break;
        case Line::Kind::Other: out += l.text; break;
        }
        out += "\n";
    }
    return out;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
    bool inSection = false;
    for (const Line& l : m_lines) {
        if (l.kind == Line::Kind::Section) {
            inSection = EqualsNoCase(l.section, section);
        } else if (inSection && l.kind == Line::Kind::Key && EqualsNoCase(l.key, key)) {
            return true;
        }
    }
    return false;
}

// The first match in file order wins, also when a section name occurs more than once. A missing
// key and an empty value both give an empty text; Has tells them apart.
std::string IniFile::Get(const std::string& section, const std::string& key, size_t maxChars) const {
    bool inSection = false;
    for (const Line& l : m_lines) {
        if (l.kind == Line::Kind::Section) {
            inSection = EqualsNoCase(l.section, section);
        } else if (inSection && l.kind == Line::Kind::Key && EqualsNoCase(l.key, key)) {
            return maxChars == 0 ? std::string() : util::Utf16Prefix(l.value, maxChars - 1);
        }
    }
    return {};
}

// Changes the key in the first section of that name, or adds the key there, or adds the section at
// the end of the file. Later sections of the same name are not searched, and since Get takes the
// first match, the value set here is the one read back.
void IniFile::Set(const std::string& section, const std::string& key, const std::string& value) {
    std::string v = value;
    // A line break inside a value would start a new line in the file and be parsed as another key
    // or section.
    std::replace(v.begin(), v.end(), '\n', ' ');
    std::replace(v.begin(), v.end(), '\r', ' ');
    v = Trim(v);  // what a read gives back anyway

    bool inSection = false;
    ptrdiff_t sectionEnd = -1;  // index after the last line of the first matching section
    for (size_t i = 0; i < m_lines.size(); ++i) {
        Line& l = m_lines[i];
        if (l.kind == Line::Kind::Section) {
            if (inSection) {
                break;
            }
            inSection = EqualsNoCase(l.section, section);
            if (inSection) {
                sectionEnd = static_cast<ptrdiff_t>(i) + 1;
            }
        } else if (inSection) {
            if (l.kind == Line::Kind::Key && EqualsNoCase(l.key, key)) {
                l.value = v;
                return;
            }
            // Blank lines do not move the insert position, so a new key goes above the gap before
            // the next section. For "[0]", "ID=5", blank, "[1]" the position is 2, right after the
            // ID line.
            if (l.kind == Line::Kind::Key || !Trim(l.text).empty()) {
                sectionEnd = static_cast<ptrdiff_t>(i) + 1;
            }
        }
    }
    Line kl;
    kl.kind = Line::Kind::Key;
    kl.key = key;
    kl.value = v;
    // Still -1 means no section matched, as a matching header sets it to at least 1.
    if (sectionEnd < 0) {
        Line sl;
        sl.kind = Line::Kind::Section;
        sl.section = section;
        m_lines.push_back(sl);
        m_lines.push_back(kl);
        return;
    }
    m_lines.insert(m_lines.begin() + sectionEnd, kl);
}

// False means the file could not be opened; ini then keeps what it held.
bool LoadIni(const std::string& path, IniFile& ini) {
    FILE* in = std::fopen(path.c_str(), "rbe");
    if (!in) {
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), in)) > 0) text.append(chunk, n);
    std::fclose(in);
    ini.Parse(text);
    return true;
}

bool StoreIni(const std::string& path, const IniFile& ini) {
    // Write a private sibling and rename it over, so a crash never leaves a
    // half-written settings file.
    std::string tmp = path + ".tmp";
    // The mode counts only when the file is created, so the fchmod below also tightens a leftover
    // .tmp file. The folder must exist already.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        util::WriteLogF("settings: cannot write %s: %s", tmp.c_str(), std::strerror(errno));
        return false;
    }
    std::string text = ini.Text();
    size_t done = 0;
    bool ok = true;
    // write may take only part of the data or be interrupted by a signal, so the loop goes on from
    // done until everything is out.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The call stands before "&& ok" in these lines so that it runs even after an earlier failure;
    // otherwise the descriptor could stay open.
    ok = ::fchmod(fd, 0600) == 0 && ok;
    // The data must be on disk before the rename, or a crash could leave the new name pointing at
    // an incomplete file.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        util::WriteLogF("settings: cannot replace %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::string IniRead(const std::string& path, const std::string& section, const std::string& key,
                    size_t maxChars) {
    IniFile ini;
    if (!LoadIni(path, ini)) {
        return {};
    }
    return ini.Get(section, key, maxChars);
}

bool IniWrite(const std::string& path, const std::string& section, const std::string& key,
              const std::string& value) {
    IniFile ini;
    // The result is not needed: with no file yet, ini stays empty and the store creates one.
    LoadIni(path, ini);
    ini.Set(section, key, value);
    return StoreIni(path, ini);
}

int64_t ParseLeadingInt64(const std::string& text) {
    // strtoll skips leading blanks, takes a sign, stops at the first
    // non-digit and saturates at the 64-bit limits.
    return std::strtoll(text.c_str(), nullptr, 10);
}

AccountRecord MakeAccountRecord(int screenWidth) {
    AccountRecord r;
    // A width of 1920 gives 1624. LoadAccounts overwrites this with the stored position or its own
    // default, so it lasts only for an account first added by SaveAccounts.
    r.m_nLeft = screenWidth - 296;
    return r;
}

// Hashes the four texts joined in this order. An empty result means there is nothing to remember,
// and SealRemMe takes it as the order to forget.
std::string MakeRememberedToken(const std::string& mac, const std::string& passwordDigest,
                                const std::string& idText, const std::string& glspek) {
    if (passwordDigest.empty() && glspek.empty()) {
        return {};
    }
    std::string all = mac + passwordDigest + idText + glspek;
    // Lower case throughout, so a MAC or digest written in capitals gives the same token.
    for (char& c : all) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return util::Md5Hex(all);
}

AccountSettings::AccountSettings(std::string iniPath, SecretStore& store, Screen screen)
    : m_path(std::move(iniPath)), m_store(store), m_screen(screen) {}

bool AccountSettings::EnsureSystemFolder() const {
    std::string dir = Dirname(m_path);
    // A path without a folder part gives false and creates nothing.
    return !dir.empty() && util::CreateFolderTree(dir);
}

// Gives the text for the RemMe key. Empty means no login is remembered, either because the token
// was empty or because the store refused it.
std::string AccountSettings::SealRemMe(const std::string& idText, const std::string& token) const {
    if (token.empty()) {
        m_store.Forget(idText);
        return {};
    }
    // Never written in the clear: without a credential store the login is
    // not remembered and the user types the password again.
    auto sealed = m_store.Seal(idText, token + DateTimeFiller());
    return sealed ? *sealed : std::string();
}

std::string AccountSettings::UnsealRemMe(const std::string& stored) const {
    if (stored.empty()) {
        return {};
    }
    if (auto plain = m_store.Unseal(stored)) {
        return *plain;
    }
    // An older file may hold the value unsealed.
    return IsAllHex(stored) ? stored : std::string();
}

// Appends the accounts of the numbered sections to g_vecAccounts without clearing it; ids already
// in the list are skipped, so the first entry for an id wins. Values that are missing or out of
// range are replaced, not treated as errors.
void AccountSettings::LoadAccounts() {
    platform::AssertOnUiThread();
    IniFile ini;
    if (!LoadIni(m_path, ini)) {
        return;
    }
    const int W = m_screen.width;
    const int H = m_screen.height;
    for (int s = 0; s < static_cast<int>(kMaxAccounts); ++s) {
        const std::string sec = std::to_string(s);
        auto get = [&](const char* key) { return ini.Get(sec, key, kValueChars); };
        AccountRecord r = MakeAccountRecord(W);
        r.m_strID = get("ID");
        r.m_n64ID = ParseLeadingInt64(r.m_strID);
        // SaveAccounts blanks the ID of unused slots, and an empty text reads as 0.
        if (r.m_n64ID == 0) {
            continue;
        }
        std::string v = get("OnlineStatus");
        if (v.empty()) {
            r.m_nOnlineStatus = 1;
        } else {
            int64_t p = ParseLeadingInt64(v);
            // A missing status counts as 1, but one outside 0 to 3 becomes 0.
            r.m_nOnlineStatus = (p < 0 || p > 3) ? 0 : static_cast<int32_t>(p);
        }
        v = get("JoinGroup");
        int64_t g = v.empty() ? 8 : ParseLeadingInt64(v);
        // Here a missing value and one outside 0 to 8 both become 8.
        r.m_nJoinGroup = (g < 0 || g > 8) ? 8 : static_cast<int32_t>(g);
        v = get("Left");
        // The default passes through the checks below as well: a width of 1920 gives 1599, while a
        // width of 300 gives -21, which becomes 0.
        int64_t left = v.empty() ? W - 321 : ParseLeadingInt64(v);
        if (left < 0) {
            left = 0;
        } else if (left > W) {
            left = W - 321;
        }
        r.m_nLeft = static_cast<int32_t>(left);
        v = get("Top");
        int64_t top = v.empty() ? H - 566 : ParseLeadingInt64(v);
        if (top < 0) {
            top = 0;
        } else if (top > H) {
            top = H - 566;
        }
        r.m_nTop = static_cast<int32_t>(top);
        r.m_n64PreferedCamera = ParseLeadingInt64(get("PreferedCamera"));
        r.m_n64PreferedMicrophone = ParseLeadingInt64(get("PreferedMicrophone"));
        r.m_n64PreferedSpeaker = ParseLeadingInt64(get("PreferedSpeaker"));
        r.m_strCustSkin = get("CustSkin");
        r.m_strCustSkinSys = get("CustSkinSys");
        r.m_strRemMe = util::Utf16Prefix(UnsealRemMe(get("RemMe")), kTokenLen);

        bool dup = std::any_of(g_vecAccounts.begin(), g_vecAccounts.end(),
                               [&](const AccountRecord& a) { return a.m_n64ID == r.m_n64ID; });
        if (r.m_n64ID > 0 && !dup) {
            g_vecAccounts.push_back(std::move(r));
        }
    }
}

// Moves the account to the front of the list, adding it if it is new, and rewrites the numbered
// sections. The front place marks the logged-in account for FindAccountSection. An empty idText
// leaves the order alone and just writes the list out.
void AccountSettings::SaveAccounts(const std::string& idText, int32_t onlineStatus) {
    platform::AssertOnUiThread();
    if (!idText.empty()) {
        AccountRecord r = MakeAccountRecord(m_screen.width);
        auto it = std::find_if(g_vecAccounts.begin(), g_vecAccounts.end(),
                               [&](const AccountRecord& a) { return a.m_strID == idText; });
        if (it != g_vecAccounts.end()) {
            // The copy is taken before erase, which invalidates the iterator; stored preferences
            // carry over this way.
            r = *it;
            g_vecAccounts.erase(it);
        }
        r.m_strID = idText;
        r.m_n64ID = ParseLeadingInt64(idText);
        r.m_nOnlineStatus = onlineStatus;
        g_vecAccounts.insert(g_vecAccounts.begin(), std::move(r));
    }
    // A call adds at most one account, so removing one restores the limit.
    if (g_vecAccounts.size() > kMaxAccounts) {
        // Only the settings entry and its sealed token go: the account's
        // folder, history and sent pictures stay for a later login.
        m_store.Forget(g_vecAccounts.back().m_strID);
        g_vecAccounts.pop_back();
    }

    IniFile ini;
    // Loading first keeps the NAV section and the comments, since only the keys set below change.
    LoadIni(m_path, ini);
    for (size_t s = 0; s < kMaxAccounts; ++s) {
        const std::string sec = std::to_string(s);
        AccountRecord empty;
        const bool has = s < g_vecAccounts.size();
        const AccountRecord& r = has ? g_vecAccounts[s] : empty;
        // Unused slots get empty texts instead of zeros, which wipes what an account that moved or
        // was dropped left there.
        auto num = [&](int64_t v) { return has ? Dec(v) : std::string(); };
        ini.Set(sec, "ID", r.m_strID);
        ini.Set(sec, "OnlineStatus", num(r.m_nOnlineStatus));
        ini.Set(sec, "JoinGroup", num(r.m_nJoinGroup));
        ini.Set(sec, "Left", num(r.m_nLeft));
        ini.Set(sec, "Top", num(r.m_nTop));
        ini.Set(sec, "PreferedCamera", num(r.m_n64PreferedCamera));
        ini.Set(sec, "PreferedMicrophone", num(r.m_n64PreferedMicrophone));
        ini.Set(sec, "PreferedSpeaker", num(r.m_n64PreferedSpeaker));
        ini.Set(sec, "CustSkin", r.m_strCustSkin);
        ini.Set(sec, "CustSkinSys", r.m_strCustSkinSys);
        // Each save seals the token again under a new handle and drops the old secret, so the
        // StoreIni below must follow or the file keeps a dead handle.
        ini.Set(sec, "RemMe", has ? SealRemMe(r.m_strID, r.m_strRemMe) : std::string());
    }
    StoreIni(m_path, ini);
}

void AccountSettings::RemoveAccount(const std::string& idText) {
    platform::AssertOnUiThread();
    auto it = std::find_if(g_vecAccounts.begin(), g_vecAccounts.end(),
                           [&](const AccountRecord& a) { return a.m_strID == idText; });
    if (it != g_vecAccounts.end()) {
        // The secret has to go here, because SaveAccounts deals only with accounts still in the
        // list.
        m_store.Forget(idText);
        g_vecAccounts.erase(it);
    }
    // The empty id means no account is added, and the status 0 is then not used. The remaining
    // accounts move up a slot.
    SaveAccounts(std::string(), 0);
}

bool AccountSettings::IsKnownAccount(const std::string& idText) const {
    return std::any_of(g_vecAccounts.begin(), g_vecAccounts.end(),
                       [&](const AccountRecord& a) { return a.m_strID == idText; });
}

// Finds the numbered section by reading the file, not by list position. The path is filled in even
// when found stays false, and ids are compared as numbers.
AccountSettings::SectionRef AccountSettings::FindAccountSection(const std::string& idText) const {
    SectionRef ref;
    // The id given is the one looked up; only an empty text means the
    // logged-in account (first in the list).
    int64_t sought = 0;
    if (!idText.empty()) {
        sought = ParseLeadingInt64(idText);
    } else if (!g_vecAccounts.empty()) {
        sought = g_vecAccounts.front().m_n64ID;
    }
    EnsureSystemFolder();
    ref.path = m_path;
    if (sought == 0) {
        return ref;
    }
    IniFile ini;
    if (!LoadIni(m_path, ini)) {
        return ref;
    }
    for (size_t s = 0; s < kMaxAccounts; ++s) {
        const std::string sec = std::to_string(s);
        std::string id = ini.Get(sec, "ID", kIdChars);
        if (!id.empty() && ParseLeadingInt64(id) == sought) {
            ref.found = true;
            ref.section = sec;
            return ref;
        }
    }
    return ref;
}

template <class F>
void AccountSettings::WriteLoggedInKey(const char* key, const std::string& value, F setField) {
    SectionRef ref = FindAccountSection(std::string());
    if (!ref.found) {
        return;
    }
    if (!g_vecAccounts.empty()) {
        setField(g_vecAccounts.front());
    }
    IniWrite(ref.path, ref.section, key, value);
}

void AccountSettings::SaveWindowPos(int32_t left, int32_t top) {
    SectionRef ref = FindAccountSection(std::string());
    if (!ref.found) {
        return;
    }
    // Both keys go into one load and one store, so the file is replaced once and cannot end up
    // with a new left beside an old top.
    IniFile ini;
    LoadIni(ref.path, ini);
    ini.Set(ref.section, "Left", Dec(left));
    ini.Set(ref.section, "Top", Dec(top));
    StoreIni(ref.path, ini);
}

void AccountSettings::SavePreferedCamera(int64_t v) {
    // Capturing v by reference is enough, as WriteLoggedInKey runs the function before it returns.
    // The setters below work the same way.
    WriteLoggedInKey("PreferedCamera", Dec(v), [&](AccountRecord& r) { r.m_n64PreferedCamera = v; });
}
void AccountSettings::SavePreferedMicrophone(int64_t v) {
    WriteLoggedInKey("PreferedMicrophone", Dec(v), [&](AccountRecord& r) { r.m_n64PreferedMicrophone = v; });
}
void AccountSettings::SavePreferedSpeaker(int64_t v) {
    WriteLoggedInKey("PreferedSpeaker", Dec(v), [&](AccountRecord& r) { r.m_n64PreferedSpeaker = v; });
}
void AccountSettings::SaveCustSkin(const std::string& name) {
    WriteLoggedInKey("CustSkin", name, [&](AccountRecord& r) { r.m_strCustSkin = name; });
}
void AccountSettings::SaveCustSkinSys(const std::string& name) {
    WriteLoggedInKey("CustSkinSys", name, [&](AccountRecord& r) { r.m_strCustSkinSys = name; });
}
// The value is written unchecked; LoadAccounts applies the range on the next start.
void AccountSettings::SaveOnlineStatus(int32_t s) {
    WriteLoggedInKey("OnlineStatus", Dec(s), [&](AccountRecord& r) { r.m_nOnlineStatus = s; });
}
void AccountSettings::SaveJoinGroup(int32_t g) {
    WriteLoggedInKey("JoinGroup", Dec(g), [&](AccountRecord& r) { r.m_nJoinGroup = g; });
}

// Both passwordDigest and glspek empty give an empty token, which clears the RemMe key and drops
// the secret. The record in memory holds the token itself, the file only its handle.
void AccountSettings::SaveRememberedPassword(const std::string& idText, const std::string& passwordDigest,
                                             const std::string& glspek, const std::string& mac) {
    std::string token = MakeRememberedToken(mac, passwordDigest, idText, glspek);
    SectionRef ref = FindAccountSection(idText);
    // Leaving before SealRemMe avoids storing a secret whose handle would have no place in the
    // file.
    if (!ref.found) {
        return;
    }
    auto it = std::find_if(g_vecAccounts.begin(), g_vecAccounts.end(),
                           [&](const AccountRecord& a) { return a.m_strID == idText; });
    if (it != g_vecAccounts.end()) {
        it->m_strRemMe = token;
    }
    IniWrite(ref.path, ref.section, "RemMe", SealRemMe(idText, token));
}

// Pages outside 0 to kNavPages - 1 are ignored. The text is kept as a single line: Set turns line
// breaks into blanks and trims the ends.
void AccountSettings::SaveNav(int n, const std::string& text) {
    platform::AssertOnUiThread();
    if (n < 0 || n >= kNavPages) {
        return;
    }
    EnsureSystemFolder();
    IniWrite(m_path, kNavSection, std::to_string(n), text);
}

// An unknown page number simply finds no key and gives an empty text.
std::string AccountSettings::LoadNav(int n) const {
    EnsureSystemFolder();
    return IniRead(m_path, kNavSection, std::to_string(n), kNavChars);
}

// The checksum covers the text as LoadNav returns it, trimmed and cut to the same limit, not the
// text once passed to SaveNav. A page that is missing or empty gives "0".
std::string AccountSettings::GetNavCrc(int n) const {
    std::string text = IniRead(m_path, kNavSection, std::to_string(n), kNavChars);
    if (text.empty()) {
        return "0";
    }
    // The sum is taken over the code page 936 bytes, so for text beyond ASCII it differs from one
    // over the UTF-8 form.
    std::string gbk = util::StringToCp936(text);
    return std::to_string(util::Crc32(gbk.size(), gbk.data()));
}

}  // namespace model
