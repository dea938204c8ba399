// The golden file-packet vectors (tests/vectors/file_packets.json) that the
// test service's own reader and writer check too.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/json.h"

namespace net::file_vectors {

inline Json::Value Vectors() {
    std::ifstream in(PALVO_SOURCE_DIR "/tests/vectors/file_packets.json");
    std::stringstream s;
    s << in.rdbuf();
    Json::Value v;
    EXPECT_TRUE(util::ParseJson(s.str(), v));
    return v;
}

inline std::vector<uint8_t> Hex(const std::string& h) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

}  // namespace net::file_vectors
