// Small helpers shared by the util tests.
#pragma once

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <json/value.h>

#include "util/json.h"

namespace util_test {

inline Json::Value LoadVectors() {
    std::ifstream in(std::string(PALVO_SOURCE_DIR) + "/tests/vectors/util_vectors.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value root;
    // Parsing is the one check: a failure becomes an exception, which ends the calling test at
    // once.
    if (!util::ParseJson(text, root))
        throw std::runtime_error("util_vectors.json missing or broken");
    return root;
}

inline std::string Hex(const std::string& bytes) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // The unsigned loop variable matters: a negative char would make c >> 4 index before the
    // table. 0x9f gives "9f", in the lower case the expected strings use.
    for (unsigned char c : bytes) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// A fresh folder under the system temporary folder, removed with everything
// in it when the object goes.
class TempDir {
public:
    TempDir() {
        std::string templ = "/tmp/palvo_util_XXXXXX";
        // mkdtemp replaces the six X in place, so templ holds the real path only after this call.
        if (!mkdtemp(templ.data()))
            throw std::runtime_error("mkdtemp");
        m_path = templ;
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + m_path + "'";
        (void)std::system(cmd.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
    // An existing file is replaced. The stream closes on return, so a reader can open the file
    // right after.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace util_test
