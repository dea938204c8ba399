// Read -> write -> read for a fixed-layout record: whatever a reader takes
// from outside must come back unchanged through our own writer. A writer
// may refuse what it cannot write whole (a text that fills its field), but
// a record it wrote must read back and write again to the same bytes.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace fuzz {

template <class T, class Write>
void RoundTrip(const uint8_t* data, size_t size, size_t recordSize, Write write) {
    std::vector<uint8_t> in(data, data + size);  // exactly the input, nothing behind it
    auto first = T::Read(in.data(), in.size());
    if (!first) return;
    std::vector<uint8_t> out(recordSize, 0xA5);
    if (!write(*first, out.data())) return;
    auto second = T::Read(out.data(), out.size());
    if (!second) std::abort();  // our own bytes refused by our own reader
    std::vector<uint8_t> again(recordSize, 0x5A);
    if (!write(*second, again.data())) std::abort();
    if (out != again) std::abort();  // the record changed on its way round
}

}  // namespace fuzz
