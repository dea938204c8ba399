#include "util/text.h"

#include "util/gbk_cut.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <vector>

namespace util {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 character at s[i]; advances i. Invalid or truncated
// sequences, overlongs and surrogates give kReplacement and consume one byte.
char32_t DecodeUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
    else { ++i; return kReplacement; }
    if (i + extra >= s.size()) {  // truncated at the end
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += extra + 1;
    return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// One iconv descriptor per thread and direction: iconv_t is not thread-safe,
// and opening one per call is needlessly slow.
class Converter {
public:
    Converter(const char* to, const char* from, const char* toAlt, const char* fromAlt) {
        m_cd = iconv_open(to, from);
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            m_cd = iconv_open(toAlt, fromAlt);
    }
    ~Converter() {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of in as possible, appending to out. Returns false
    // when it stopped at an input sequence it cannot convert (in then points
    // at it); true when all input was consumed.
    bool Run(const char*& in, size_t& inLeft, std::string& out) {
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        while (inLeft > 0) {
            char buf[1024];
            char* outPtr = buf;
            size_t outLeft = sizeof buf;
            char* inPtr = const_cast<char*>(in);
            const size_t r = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            const int err = errno;
            out.append(buf, static_cast<size_t>(outPtr - buf));
            in = inPtr;
            if (r != static_cast<size_t>(-1))
                continue;
            if (err == E2BIG)
                continue;  // flushed what fitted; go on with a fresh chunk
            return false;  // EILSEQ or EINVAL (truncated sequence at the end)
        }
        return true;
    }

private:
    iconv_t m_cd;
};

// Texts are GB18030: it holds every code page 936 text with the same bytes
// (older peers and stored history read as before) and also the characters
// 936 lacks (emoji among them) as four-byte sequences.
Converter& ToGbk() {
    thread_local Converter c("GB18030", "UTF-32LE", "CP936", "UTF-32LE");
    return c;
}

Converter& FromGbk() {
    thread_local Converter c("UTF-8", "GB18030", "UTF-8", "CP936");
    return c;
}

// The one character whose 936 byte differs from its GB18030 form: the euro
// sign is the single byte 0x80 in 936, which older peers and stored history use.
constexpr char32_t kEuro = 0x20AC;
constexpr char kEuro936 = '\x80';

void EncodeWide(Converter& c, const std::vector<char>& wide, std::string& out) {
    const char* in = wide.data();
    size_t left = wide.size();
    while (left > 0) {
        if (!c.ok() || !c.Run(in, left, out)) {
            // Not representable: the default character, then the next one.
            const auto cp = static_cast<unsigned char>(in[0]) |
                            (static_cast<unsigned char>(in[1]) << 8) |
                            (static_cast<unsigned char>(in[2]) << 16);
            out += (!c.ok() && cp < 0x80) ? static_cast<char>(cp) : '_';
            in += 4;
            left -= 4;
        }
    }
}

}  // namespace

std::string StringToCp936(const std::string& utf8) {
    std::string_view s(utf8.c_str());  // the text ends at its first zero byte
    std::string out;
    if (s.empty())
        return out;

    // Decode ourselves so that invalid UTF-8 becomes one replacement each and
    // iconv sees only clean UTF-32.
    Converter& c = ToGbk();
    out.reserve(s.size());
    std::vector<char> wide;
    wide.reserve(s.size() * 4);
    for (size_t i = 0; i < s.size();) {
        const char32_t cp = DecodeUtf8(s, i);
        // Broken UTF-8 stays the default character, as 936 gave it (GB18030
        // could carry the replacement character itself).
        if (cp == kReplacement) {
            EncodeWide(c, wide, out);
            wide.clear();
            out += '_';
            continue;
        }
        if (cp == kEuro) {
            EncodeWide(c, wide, out);
            wide.clear();
            out += kEuro936;
            continue;
        }
        for (int k = 0; k < 4; ++k)
            wide.push_back(static_cast<char>((cp >> (8 * k)) & 0xFF));
    }
    EncodeWide(c, wide, out);
    return out;
}

std::string Cp936ToString(const char* gbk) {
    if (!gbk)
        return {};
    return Cp936ToString(gbk, std::strlen(gbk));
}

std::string Cp936ToString(const char* gbk, size_t maxlen) {
    if (!gbk)
        return {};
    const size_t n = strnlen(gbk, maxlen);
    std::string out;
    out.reserve(n * 3 / 2 + 1);
    Converter& c = FromGbk();
    const char* in = gbk;
    size_t left = n;
    while (left > 0) {
        if (!c.ok() || !c.Run(in, left, out)) {
            const auto b = static_cast<unsigned char>(in[0]);
            if (b < 0x80)
                out += static_cast<char>(b);
            else if (in[0] == kEuro936)
                AppendUtf8(out, kEuro);
            else
                AppendUtf8(out, kReplacement);
            ++in;
            --left;
        }
    }
    return out;
}

size_t GbkCharLength(std::string_view gbk, size_t i) {
    if (i >= gbk.size())
        return 0;
    const auto b0 = static_cast<unsigned char>(gbk[i]);
    if (b0 < 0x81 || b0 == 0xFF || i + 1 >= gbk.size())
        return 1;
    const auto b1 = static_cast<unsigned char>(gbk[i + 1]);
    if (b1 >= 0x30 && b1 <= 0x39)
        return i + 3 < gbk.size() ? 4 : gbk.size() - i;
    return 2;
}

size_t GbkCutLength(std::string_view gbk, size_t max) {
    size_t n = 0;
    while (n < gbk.size()) {
        const size_t step = GbkCharLength(gbk, n);
        if (n + step > max)
            break;
        n += step;
    }
    return n;
}

int WideToGbk(const std::string& utf8, char* field, size_t size) {
    if (!field || size == 0)
        return -1;
    std::memset(field, 0, size);
    const std::string gbk = StringToCp936(utf8);
    if (gbk.size() + 1 > size)
        return -1;
    std::memcpy(field, gbk.data(), gbk.size());
    return static_cast<int>(gbk.size());
}

std::string Int64ToString(int64_t value) {
    return std::to_string(value);
}

bool StringsDiffer(const std::string& a, const std::string& b) {
    return a != b;
}

std::string Utf8ToUtf16LE(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() * 2);
    auto put = [&out](uint16_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (size_t i = 0; i < utf8.size();) {
        const char32_t cp = DecodeUtf8(utf8, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            put(static_cast<uint16_t>(0xD800 | (v >> 10)));
            put(static_cast<uint16_t>(0xDC00 | (v & 0x3FF)));
        } else {
            put(static_cast<uint16_t>(cp));
        }
    }
    return out;
}

size_t Utf16Length(const std::string& utf8) {
    size_t n = 0;
    for (size_t i = 0; i < utf8.size();)
        n += DecodeUtf8(utf8, i) >= 0x10000 ? 2 : 1;
    return n;
}

std::string Utf16Prefix(const std::string& utf8, size_t units) {
    size_t used = 0;
    size_t i = 0;
    while (i < utf8.size()) {
        size_t next = i;
        const size_t cost = DecodeUtf8(utf8, next) >= 0x10000 ? 2 : 1;
        if (used + cost > units)
            break;
        used += cost;
        i = next;
    }
    return utf8.substr(0, i);
}

std::string Utf16LEToUtf8(std::string_view bytes) {
    std::string out;
    const size_t units = bytes.size() / 2;
    auto unit = [&bytes](size_t k) {
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[2 * k]) |
                                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8));
    };
    for (size_t k = 0; k < units; ++k) {
        const uint16_t u = unit(k);
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
            const uint16_t lo = unit(k + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(u - 0xD800) << 10) | (lo - 0xDC00)));
                ++k;
                continue;
            }
        }
        AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
    }
    return out;
}

}  // namespace util
