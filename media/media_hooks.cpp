#include "media/media_hooks.h"

#include "media/av_peers.h"

namespace media {

void InstallMediaHooks(net::DispatchHooks& hooks, AvPeerTable& peers) {
    hooks.onAvReport = [&peers](uint8_t type, int64_t id, uint32_t seq) {
        peers.SetAckSeq(type, id, static_cast<int32_t>(seq));
    };
}

}  // namespace media
