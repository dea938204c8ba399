// settings.ini: the remembered accounts (sections "0" to "9") and the
// navigation cache (section "NAV"), read and written key by key.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/secret_store.h"

namespace model {

// A small INI text: [section] lines open sections, key=value lines follow.
// Section and key names match without regard to ASCII case; keys and values
// are trimmed of blanks; lines starting with ';' or '#' are comments and are
// kept on rewrite, as are sections and keys nobody touches.
class IniFile {
public:
    // Parses text; never fails (lines that are neither sections nor keys are
    // kept verbatim).
    void Parse(const std::string& text);
    std::string Text() const;

    // The value, or "" when the section or key is missing; at most maxChars-1
    // characters (UTF-16 units, as a fixed read buffer of maxChars would hold).
    std::string Get(const std::string& section, const std::string& key, size_t maxChars) const;
    bool Has(const std::string& section, const std::string& key) const;
    // Replaces the value in its section, adding the key at the section's end
    // or the section at the file's end when missing. Line breaks in the value
    // become blanks so the value stays on one line.
    void Set(const std::string& section, const std::string& key, const std::string& value);

private:
    struct Line {
        std::string text;     // verbatim for comments and unknown lines
        std::string section;  // for section lines
        std::string key;      // for key lines (value in `value`)
        std::string value;
        enum class Kind { Other, Section, Key } kind = Kind::Other;
    };
    std::vector<Line> m_lines;
};

// Whole-file helpers with the private-profile semantics: a missing file reads
// as empty; a write creates the file (mode 0600) and replaces it atomically.
std::string IniRead(const std::string& path, const std::string& section, const std::string& key,
                    size_t maxChars);
bool IniWrite(const std::string& path, const std::string& section, const std::string& key,
              const std::string& value);
bool LoadIni(const std::string& path, IniFile& ini);   // false when missing/unreadable
bool StoreIni(const std::string& path, const IniFile& ini);

// "Leading decimal digits with an optional sign, 0 when there are none";
// leading blanks are skipped; saturates instead of overflowing.
int64_t ParseLeadingInt64(const std::string& text);

struct AccountRecord {
    std::string m_strID;
    int64_t m_n64ID = 0;
    int32_t m_nJoinGroup = 8;
    int32_t m_nOnlineStatus = 0;
    int32_t m_nLeft = 0;  // constructed as screen width - 296 (MakeAccountRecord)
    int32_t m_nTop = 20;
    int64_t m_n64PreferedCamera = 0;
    int64_t m_n64PreferedMicrophone = 0;
    int64_t m_n64PreferedSpeaker = 0;
    std::string m_strCustSkin;
    std::string m_strCustSkinSys;
    std::string m_strRemMe;

    bool operator==(const AccountRecord&) const = default;
};

AccountRecord MakeAccountRecord(int screenWidth);

// The remembered accounts and the file that keeps them. UI thread only.
class AccountSettings {
public:
    static constexpr size_t kMaxAccounts = 10;
    static constexpr int kNavPages = 7;

    struct Screen {
        int width = 1920;
        int height = 1080;
    };
    // iniPath: <data>/system/settings.ini. store seals the login token.
    AccountSettings(std::string iniPath, SecretStore& store, Screen screen);

    std::vector<AccountRecord> g_vecAccounts;

    void LoadAccounts();
    // onlineStatus: the session's current status (g_nOnlineStatus).
    void SaveAccounts(const std::string& idText, int32_t onlineStatus);
    void RemoveAccount(const std::string& idText);
    bool IsKnownAccount(const std::string& idText) const;

    struct SectionRef {
        bool found = false;
        std::string section;
        std::string path;
    };
    // The section whose ID is the given id, or, for an empty text, that of
    // the logged-in (first) account.
    SectionRef FindAccountSection(const std::string& idText) const;

    void SaveWindowPos(int32_t left, int32_t top);
    void SavePreferedCamera(int64_t value);
    void SavePreferedMicrophone(int64_t value);
    void SavePreferedSpeaker(int64_t value);
    void SaveCustSkin(const std::string& name);
    void SaveCustSkinSys(const std::string& name);
    void SaveOnlineStatus(int32_t status);
    void SaveJoinGroup(int32_t group);
    // mac: the adapter's MAC as 12 upper-case hex digits (g_strMAC).
    void SaveRememberedPassword(const std::string& idText, const std::string& passwordDigest,
                                const std::string& glspek, const std::string& mac);

    void SaveNav(int n, const std::string& text);
    std::string LoadNav(int n) const;
    std::string GetNavCrc(int n) const;

    const std::string& Path() const { return m_path; }

private:
    std::string SealRemMe(const std::string& idText, const std::string& token) const;
    std::string UnsealRemMe(const std::string& stored) const;
    template <class F>
    void WriteLoggedInKey(const char* key, const std::string& value, F setField);
    bool EnsureSystemFolder() const;

    std::string m_path;
    SecretStore& m_store;
    Screen m_screen;
};

// The remembered-login token: Md5Hex of the lower-cased mac + digest + id +
// glspek; empty when both digest and glspek are empty.
std::string MakeRememberedToken(const std::string& mac, const std::string& passwordDigest,
                                const std::string& idText, const std::string& glspek);

}  // namespace model
