/*
 * Makes the user's own four-word key with its bracketed text, and packs or opens the 64-byte block
 * in which a key text travels under the receiver's key. MakeSessionKey has to run first:
 * DecipherKeyBlock reads the key words and CheckKeyBlock the text form, both from shared state.
 */
#include "net/session_key.h"

#include <sys/random.h>

#include <algorithm>
#include <cstring>

#include "model/globals.h"
#include "util/crc32.h"
#include "util/text.h"
#include "util/xxtea.h"

namespace net {

uint32_t g_nSessionKey[4] = {0, 0, 0, 0};

std::string FormatKeyText(const uint32_t key[4]) {
    std::string s = "[";
    for (int i = 0; i < 4; ++i) {
        if (i) s += ",";
        s += std::to_string(static_cast<int32_t>(key[i]));
    }
    return s + "]";
}

void MakeSessionKey() {
    uint32_t words[4] = {};
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked, or -1 when a signal interrupts it, so the loop
    // goes on behind the bytes it already has.
    while (got < sizeof(words)) {
        ssize_t n = getrandom(reinterpret_cast<uint8_t*>(words) + got, sizeof(words) - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    for (uint32_t& w : words) {
        // Halves at least once and stops at 100,000 or less: 150,000 becomes 75,000, and 200,001
        // becomes 100,000.
        do {
            w >>= 1;
        } while (w > 100000);
    }
    std::memcpy(g_nSessionKey, words, sizeof(words));
    model::Session().g_strSessionKey = FormatKeyText(g_nSessionKey);
}

uint64_t KeyCrc(const std::string& text) { return util::TextCrc32(text); }

KeyBlock EncipherTextBlock(const std::string& text, const uint32_t key[4]) {
    std::string gbk = util::StringToCp936(text);
    KeyBlock block{};
    std::memcpy(block.data(), gbk.data(), std::min(gbk.size(), block.size()));
    util::XxteaCodeBytes(block.data(), 16, key);
    return block;
}

void MakeKeyBlock(const uint32_t receiverKey[4], const std::string& text, KeyBlock& block,
                  uint64_t& crc) {
    block = EncipherTextBlock(text, receiverKey);
    crc = KeyCrc(FormatKeyText(receiverKey));
}

std::string DecipherKeyBlock(KeyBlock& block) {
    // The negative count runs the cipher backwards; EncipherTextBlock passes +16 for the same 16
    // words.
    util::XxteaCodeBytes(block.data(), -16, g_nSessionKey);
    return util::Cp936ToString(reinterpret_cast<const char*>(block.data()), block.size());
}

bool CheckKeyBlock(const std::string& text, uint64_t checksum) {
    if (text.empty() || text.front() != '[') return false;
    if (text.back() != ']') return false;
    if (std::count(text.begin(), text.end(), ',') != 3) return false;
    // The checksum covers the receiver's key text, not `text`: a match shows that the sender
    // enciphered for the key of this run.
    return checksum == KeyCrc(model::Session().g_strSessionKey);
}

}  // namespace net
