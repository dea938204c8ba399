// MD5 (RFC 1321) and its hexadecimal texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

class IMessageDigest {
public:
    virtual ~IMessageDigest() = default;
    virtual void Update(const void* data, size_t length) = 0;
    // Writes the digest and resets the object.
    virtual void FinalDigest(uint8_t* out) = 0;
    virtual void Reset() = 0;

protected:
    virtual void Transform(const uint8_t* block) = 0;
};

class CMD5 final : public IMessageDigest {
public:
    static constexpr size_t kDigestSize = 16;

    CMD5() { Reset(); }
    void Update(const void* data, size_t length) override;
    // Throws std::runtime_error when no Update came since the last reset.
    void FinalDigest(uint8_t* out) override;
    void Reset() override;

protected:
    void Transform(const uint8_t* block) override;

private:
    bool m_bAdded = false;
    uint32_t m_state[4] {};
    uint64_t m_nBits = 0;
    uint8_t m_block[64] {};
};

// Writes the 32 upper-case hexadecimal digits of the 16 bytes, then a zero
// byte, into out (at least 33 bytes; the historical field is 129).
void ByteToHex(const uint8_t* digest16, char* out);

// MD5 of the text's code page 936 bytes as 32 lower-case hexadecimal digits.
// Any length.
std::string Md5Hex(const std::string& utf8);

// MD5 of raw bytes as 32 lower-case hexadecimal digits.
std::string Md5HexOfBytes(std::string_view bytes);

}  // namespace util
