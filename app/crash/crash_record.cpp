/*
 * Edits a small INI file of key/value pairs and reads it back once. Writers flatten their values,
 * size a buffer and go through UpdateRecordFile, which loads the file, applies IniSet for each
 * pair, writes a temporary file and renames it over the old one. The crash handler calls
 * UpdateRecordFile directly with static memory, so nothing beneath it may allocate. The reader
 * loads the whole file, takes four keys with IniGet and then deletes it. IniSet and IniGet share
 * the same line helpers, so both see section and key boundaries alike.
 */
#include "app/crash/crash_record.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/paths.h"

namespace app {
namespace detail {
namespace {

// Everything in this namespace is async-signal-safe: no allocation, no locale,
// no stdio.

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Narrows the range [b, e) in place without writing to the buffer. Text that is all blanks ends
// with b == e, which callers see as empty.
void Trim(const char*& b, const char*& e) {
    while (b < e && IsBlank(*b)) ++b;
    while (e > b && IsBlank(e[-1])) --e;
}

// The range [b, e) has no terminator, so the lengths must match before the bytes are compared.
bool EqualsNoCase(const char* b, const char* e, const char* name) {
    size_t n = std::strlen(name);
    if (size_t(e - b) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (LowerAscii(b[i]) != LowerAscii(name[i])) return false;
    return true;
}

// Offsets into the buffer rather than pointers; they are stale once Splice has moved the text.
struct Line {
    size_t start;
    size_t end;   // before the line break (and before a '\r' ahead of it)
    size_t next;  // start of the following line
};

// Steps through the text by feeding next back in as pos. For "a=1\r\nb" the first call gives start
// 0, end 3, next 5; the second gives end 6 and next 6, and a call at 6 returns false. A last line
// without a break is therefore still seen.
bool NextLine(const char* buf, size_t len, size_t pos, Line* line) {
    if (pos >= len) return false;
    size_t e = pos;
    while (e < len && buf[e] != '\n') ++e;
    line->start = pos;
    line->next = e < len ? e + 1 : len;
    line->end = (e > pos && buf[e - 1] == '\r') ? e - 1 : e;
    return true;
}

// "[name]" lines: true with the trimmed name.
bool SectionName(const char* buf, const Line& l, const char** nb, const char** ne) {
    const char* b = buf + l.start;
    const char* e = buf + l.end;
    Trim(b, e);
    if (b == e || *b != '[') return false;
    const char* close = b + 1;
    while (close < e && *close != ']') ++close;
    // Without a closing bracket the line is no header and stays open to being read as key=value.
    // Text after the bracket is ignored.
    if (close == e) return false;
    *nb = b + 1;
    *ne = close;
    Trim(*nb, *ne);
    return true;
}

// "key=value" lines: true with the trimmed key and value.
bool KeyValue(const char* buf, const Line& l, const char** kb, const char** ke, const char** vb,
              const char** ve) {
    const char* b = buf + l.start;
    const char* e = buf + l.end;
    // The first '=' splits the line, so a value may itself contain '=': "Type=a=b" gives the value
    // "a=b".
    const char* eq = b;
    while (eq < e && *eq != '=') ++eq;
    if (eq == e) return false;
    *kb = b;
    *ke = eq;
    Trim(*kb, *ke);
    *vb = eq + 1;
    *ve = e;
    Trim(*vb, *ve);
    return true;
}

// Replaces buf[at, at+oldLen) with text; false when it would not fit.
bool Splice(char* buf, size_t* len, size_t cap, size_t at, size_t oldLen, const char* const* parts,
            int nParts) {
    size_t newLen = 0;
    for (int i = 0; i < nParts; ++i) newLen += std::strlen(parts[i]);
    // Checked before any byte moves, so a refusal leaves both buffer and length as they were.
    if (*len - oldLen + newLen > cap) return false;
    // The tail moves first, otherwise a longer replacement would overwrite it. Source and
    // destination can overlap, hence memmove.
    std::memmove(buf + at + newLen, buf + at + oldLen, *len - at - oldLen);
    size_t p = at;
    for (int i = 0; i < nParts; ++i) {
        size_t n = std::strlen(parts[i]);
        std::memcpy(buf + p, parts[i], n);
        p += n;
    }
    *len = *len - oldLen + newLen;
    return true;
}

}  // namespace

bool IniSet(char* buf, size_t* len, size_t cap, const char* section, const char* key,
            const char* value) {
    bool inSection = false;
    size_t insertAt = 0;
    Line l;
    for (size_t pos = 0; NextLine(buf, *len, pos, &l); pos = l.next) {
        const char *nb, *ne;
        if (SectionName(buf, l, &nb, &ne)) {
            // Only the first section of that name is edited; the next header of whatever name ends
            // it.
            if (inSection) break;
            if (EqualsNoCase(nb, ne, section)) {
                inSection = true;
                insertAt = l.next;
            }
            continue;
        }
        if (!inSection) continue;
        const char *kb, *ke, *vb, *ve;
        if (KeyValue(buf, l, &kb, &ke, &vb, &ve) && EqualsNoCase(kb, ke, key)) {
            // Replaces the line only up to its end, so its own "\n" or "\r\n" stays. The key takes
            // the caller's spelling.
            const char* parts[] = {key, "=", value};
            return Splice(buf, len, cap, l.start, l.end - l.start, parts, 3);
        }
        // Blank lines do not advance the insertion point. In "[Exception]\nAddr=1\n\n[Other]\n" it
        // stays at 19, so a new key lands directly after Addr and before the empty line.
        if (l.end > l.start) insertAt = l.next;
    }
    const char* lead = (*len > 0 && buf[*len - 1] != '\n') ? "\n" : "";
    if (inSection) {
        // Text after the insertion point means the line before it was already ended. At the end of
        // the buffer that holds only if the last byte is a line break; otherwise the new key would
        // be glued to the last line.
        if (insertAt < *len || lead[0] == 0) {
            const char* parts[] = {key, "=", value, "\n"};
            return Splice(buf, len, cap, insertAt, 0, parts, 4);
        }
        const char* parts[] = {"\n", key, "=", value, "\n"};
        return Splice(buf, len, cap, *len, 0, parts, 5);
    }
    const char* parts[] = {lead, "[", section, "]\n", key, "=", value, "\n"};
    return Splice(buf, len, cap, *len, 0, parts, 8);
}

bool IniGet(const char* buf, size_t len, const char* section, const char* key, char* out,
            size_t outCap) {
    bool inSection = false;
    Line l;
    for (size_t pos = 0; NextLine(buf, len, pos, &l); pos = l.next) {
        const char *nb, *ne;
        if (SectionName(buf, l, &nb, &ne)) {
            if (inSection) return false;
            inSection = EqualsNoCase(nb, ne, section);
            continue;
        }
        const char *kb, *ke, *vb, *ve;
        if (inSection && KeyValue(buf, l, &kb, &ke, &vb, &ve) && EqualsNoCase(kb, ke, key)) {
            size_t n = size_t(ve - vb);
            if (outCap == 0) return true;
            // Leaves room for the terminator: with outCap 4, "c0000005" becomes "c00".
            if (n > outCap - 1) n = outCap - 1;
            std::memcpy(out, vb, n);
            out[n] = 0;
            return true;
        }
    }
    return false;
}

void FlattenIniValue(std::string& value) {
    for (char& c : value)
        if (c == '\r' || c == '\n') c = ' ';
}

bool UpdateRecordFile(const char* path, const char* tmpPath, char* buf, size_t cap,
                      const char* const* keyValues, int nPairs) {
    size_t len = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        for (;;) {
            ssize_t n = read(fd, buf + len, cap - len);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            len += size_t(n);
            if (len == cap) break;
        }
        close(fd);
    }
    for (int i = 0; i < nPairs; ++i) {
        if (!IniSet(buf, &len, cap, kExceptionSection, keyValues[2 * i], keyValues[2 * i + 1])) {
            // A record too large for the buffer: keep this writer's keys only.
            len = 0;
            // Clearing the buffer also dropped the pairs set earlier, so they are set again up to
            // and including this one; the outer loop adds the rest.
            for (int j = 0; j <= i; ++j)
                if (!IniSet(buf, &len, cap, kExceptionSection, keyValues[2 * j], keyValues[2 * j + 1]))
                    return false;
        }
    }
    fd = open(tmpPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < len) {
        ssize_t n = write(fd, buf + done, len - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    close(fd);
    // A partial file must not reach the rename, which would replace the old record with it.
    if (done != len) {
        unlink(tmpPath);
        return false;
    }
    // The rename keeps the old record whole if we die half-way.
    return rename(tmpPath, path) == 0;
}

}  // namespace detail

namespace {

std::string CrashSystemFolder() { return util::GetAppSubFolder("system"); }

std::string RecordPath(const std::string& folder) { return folder + "/" + kExceptionRecordName; }

void WritePair(const std::string& folder, const char* k1, std::string v1, const char* k2,
               std::string v2) {
    // An empty folder would turn the path into "/log.txt", in the root directory.
    if (folder.empty()) return;
    detail::FlattenIniValue(v1);
    detail::FlattenIniValue(v2);
    std::string path = RecordPath(folder);
    // Differs from the crash handler's ".crash" suffix, so a crash during this write does not
    // truncate the same temporary file.
    std::string tmp = path + ".tmp";
    struct stat st {};
    size_t existing = stat(path.c_str(), &st) == 0 ? size_t(st.st_size) : 0;
    // The 64 spare bytes cover what is added around the values: at most 13 for "\n[Exception]\n"
    // and 7 each for "AddrJ=\n" and "TypeJ=\n", 27 together.
    std::vector<char> buf(existing + v1.size() + v2.size() + 64);
    const char* kv[] = {k1, v1.c_str(), k2, v2.c_str()};
    // Writes to the record are not checked: a failed write loses that record only.
    detail::UpdateRecordFile(path.c_str(), tmp.c_str(), buf.data(), buf.size(), kv, 2);
}

// The first 259 characters of a UTF-8 text.
void CutToCharacters(std::string& s, size_t nMax) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Continuation bytes (10xxxxxx) do not count, so the cut falls just before a character's
        // first byte. With nMax 2, "aéb" is cut at byte 3 and keeps the é whole.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == nMax) {
            s.resize(i);
            return;
        }
        ++chars;
    }
}

}  // namespace

void WriteExceptionRecordIn(const std::string& strFolder, std::string strAddr, std::string strType) {
    WritePair(strFolder, "Addr", std::move(strAddr), "Type", std::move(strType));
}

void LogScriptErrorIn(const std::string& strFolder, std::string strLocation, std::string strMessage) {
    WritePair(strFolder, "AddrJ", std::move(strLocation), "TypeJ", std::move(strMessage));
}

bool ReadExceptionRecordIn(const std::string& strFolder, std::string& strAddr, std::string& strType,
                           std::string& strAddrJ, std::string& strTypeJ) {
    if (strFolder.empty()) return false;
    std::string path = RecordPath(strFolder);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, size_t(n));
    }
    close(fd);

    struct Entry {
        const char* key;
        std::string* out;
    } entries[] = {{"Addr", &strAddr}, {"Type", &strType}, {"AddrJ", &strAddrJ}, {"TypeJ", &strTypeJ}};
    // One byte more than the whole text, so IniGet never has to shorten a value here; the cut is
    // left to CutToCharacters, which respects character boundaries.
    std::vector<char> value(text.size() + 1);
    for (const Entry& e : entries) {
        if (!detail::IniGet(text.data(), text.size(), kExceptionSection, e.key, value.data(),
                            value.size()))
            continue;
        std::string v(value.data());
        CutToCharacters(v, 259);
        if (!v.empty()) *e.out = std::move(v);
    }
    // Deleted even when no key was found, so a record is reported at most once if the deletion
    // succeeds.
    unlink(path.c_str());
    return true;
}

void WriteExceptionRecord(std::string strAddr, std::string strType) {
    WriteExceptionRecordIn(CrashSystemFolder(), std::move(strAddr), std::move(strType));
}

void LogScriptError(std::string strLocation, std::string strMessage) {
    LogScriptErrorIn(CrashSystemFolder(), std::move(strLocation), std::move(strMessage));
}

bool ReadExceptionRecord(std::string& strAddr, std::string& strType, std::string& strAddrJ,
                         std::string& strTypeJ) {
    return ReadExceptionRecordIn(CrashSystemFolder(), strAddr, strType, strAddrJ, strTypeJ);
}

}  // namespace app
