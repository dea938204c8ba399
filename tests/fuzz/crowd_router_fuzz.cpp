// What crowd members and user routers send us: the 448-byte crowd notice
// body, the chat text payload (crowd texts and whispers), and the three
// user-router datagrams with the scrambled push. Each read, written and read
// again to the same record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "chat/core/chat_payload.h"
#include "model/crowd_notice.h"
#include "net/user_routers.h"
#include "tests/fuzz/roundtrip.h"

namespace {

// The input itself is not the yardstick, since the parser takes arbitrary bytes. The first rebuilt
// payload is: parsing it and building once more must give the same bytes and the same number of
// entries.
void ChatText(const uint8_t* d, size_t n) {
    std::vector<uint8_t> in(d, d + n);
    chat::ParsedChatPayload a = chat::ParseChatPayload(in.data(), in.size());
    (void)chat::ChatPreviewText(in.data(), in.size());
    if (a.entries.size() > static_cast<size_t>(chat::kMaxInlineImages)) std::abort();  // never more entries than a message may carry
    std::vector<chat::LocalImage> imgs;
    for (const chat::ImageEntry& e : a.entries) {
        chat::LocalImage li;
        li.id = e.id;
        li.pos = e.pos;
        // Only numbers that fit three digits get a path, so 7 becomes res:/gif/#007, 13 characters
        // and well inside the buffer. An entry outside the range keeps its id and position but is
        // given no path.
        if (e.emoticon >= 0 && e.emoticon <= 999) {
            char path[32];
            std::snprintf(path, sizeof(path), "res:/gif/#%03d", e.emoticon);
            li.filepath = path;
        }
        imgs.push_back(li);
    }
    std::vector<uint8_t> out = chat::BuildChatPayload(a.text, imgs, a.head[2], a.head[3]);
    chat::ParsedChatPayload b = chat::ParseChatPayload(out.data(), out.size());
    // Text and head bytes come from the second parse, the images still from the first, so the
    // second parse's entries count only by their number.
    std::vector<uint8_t> again = chat::BuildChatPayload(b.text, imgs, b.head[2], b.head[3]);
    if (again != out || b.entries.size() != a.entries.size()) std::abort();
}

// Treats the input as a push already scrambled, hence the order: unscramble first, then scramble
// with the same key value to get back to the start. Shorter input is skipped, and bytes past the
// link's size are ignored.
void RouterLinkPush(const uint8_t* d, size_t n) {
    if (n < net::UserRouterLink::kSize) return;
    std::vector<uint8_t> p(d, d + net::UserRouterLink::kSize);
    // Both calls below change the buffer in place, so the comparison needs its own copy.
    std::vector<uint8_t> orig = p;
    const uint32_t c = 0xFFFF;
    net::UserRouterLink::Unscramble(p.data(), c);
    net::UserRouterLink::Scramble(p.data(), c);
    // Only the type byte may differ: the push carries 45, the plain form '~'.
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] != orig[i]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the format and the rest is its payload: 9 gives 9 % 6 = 3, a router
    // reply, while 5 or 11 reaches the default. Changing the 6 sends inputs already collected to
    // other formats.
    const uint8_t pick = data[0] % 6;
    ++data;
    --size;
    switch (pick) {
    case 0:
        // This Write returns its bytes instead of filling a buffer, so the lambda copies them out
        // and reports success itself.
        fuzz::RoundTrip<model::CrowdNoticeBody>(data, size, model::CrowdNoticeBody::kSize,
                                                [](const model::CrowdNoticeBody& b, uint8_t* o) {
                                                    auto w = b.Write();
                                                    std::copy(w.begin(), w.end(), o);
                                                    return true;
                                                });
        break;
    case 1: ChatText(data, size); break;
    case 2:
        fuzz::RoundTrip<net::UserRouterSubscribe>(data, size, net::UserRouterSubscribe::kSize,
                                                  [](const net::UserRouterSubscribe& s, uint8_t* o) {
                                                      s.Write(o);
                                                      return true;
                                                  });
        break;
    case 3:
        fuzz::RoundTrip<net::UserRouterReply>(data, size, net::UserRouterReply::kSize,
                                              [](const net::UserRouterReply& r, uint8_t* o) { return r.Write(o); });
        break;
    case 4:
        fuzz::RoundTrip<net::UserRouterLink>(data, size, net::UserRouterLink::kSize,
                                             [](const net::UserRouterLink& l, uint8_t* o) { return l.Write(o); });
        break;
    default: RouterLinkPush(data, size); break;
    }
    return 0;
}
