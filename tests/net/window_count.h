// What a file sender's window allows on the road, counted from the wire:
// 16 pieces at the start (8, and 8 at the control acknowledgement), 2 more
// for every answer that reached the sender, 1 more for every window wait
// that could have run out since the first piece. A piece counts once, at
// its first send: a copy sent again takes no new permit.
#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>

#include "net/engine_settings.h"
#include "net/file_packets.h"
#include "net/wire.h"

namespace window_count {

class WindowCount {
public:
    // A datagram the sender sent (bare or in a relay envelope).
    void Sent(const uint8_t* d, size_t n) {
        auto h = Piece(d, n);
        if (!h || h->type != net::TYPE_FILE) return;
        std::lock_guard l(m_m);
        if (!m_pieces.insert({h->fileId, h->loop, h->piece}).second) return;
        if (m_pieces.size() == 1) m_first = Clock::now();
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_first).count();
        const int64_t waits = since / static_cast<int64_t>(net::FileTimings{}.windowWaitMs);
        const int64_t allowed = 16 + 2 * m_answers + waits;
        m_excess = std::max<int64_t>(m_excess, static_cast<int64_t>(m_pieces.size()) - allowed);
    }
    // A datagram that reached the sender, before the sender sees it.
    void Arrived(const uint8_t* d, size_t n) {
        auto h = Piece(d, n);
        if (!h || h->type != net::TYPE_FILEACK) return;
        std::lock_guard l(m_m);
        ++m_answers;
    }
    // How far the pieces on their way ever went past the window: 0 or less
    // when never.
    int64_t Excess() const {
        std::lock_guard l(m_m);
        return m_excess;
    }
    size_t Pieces() const {
        std::lock_guard l(m_m);
        return m_pieces.size();
    }

private:
    using Clock = std::chrono::steady_clock;
    static std::optional<net::FileDataHeader> Piece(const uint8_t* d, size_t n) {
        if (n > net::RelayHeader::kSize && (d[0] == net::TYPE_RELAYSERVER || d[0] == net::TYPE_RELAYUSER)) {
            d += net::RelayHeader::kSize;
            n -= net::RelayHeader::kSize;
        }
        if (n == 0 || (d[0] != net::TYPE_FILE && d[0] != net::TYPE_FILEACK)) return std::nullopt;
        return net::FileDataHeader::Read(d, n);
    }
    mutable std::mutex m_m;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> m_pieces;  // file, loop, piece
    Clock::time_point m_first;
    int64_t m_answers = 0;
    int64_t m_excess = INT64_MIN;
};

}  // namespace window_count
