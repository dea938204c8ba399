#include "media/media_hooks.h"

#include "media/av_peers.h"
#include "media/media_io.h"
#include "net/engine_wiring.h"
#include "util/log.h"

namespace media {

void WireMedia(net::EngineWiring& wiring, AvPeerTable& peers) {
    wiring.dispatch.onAvReport = [&peers](uint8_t type, int64_t id, uint32_t seq) {
        peers.SetAckSeq(type, id, static_cast<int32_t>(seq));
    };
    // A participant whose addresses change takes the call's media along.
    wiring.callAddresses = [&peers](const model::ContactRecord& c) {
        if (peers.UpdateFromContact(c)) util::WriteLog("av ips updated");
    };
    // Router links reach the call's participants, whose media then go
    // through our routers; while a call runs we serve as router for no one.
    wiring.callRouter = {
        .participants = [&peers] {
            std::vector<util::PeerLinkRecord> out;
            if (!CallWindowOpen().load()) return out;
            for (const PeerRef& p : peers.Snapshot()) out.push_back(p->addr);
            return out;
        },
        .editRouters = [&peers](int64_t id, const std::function<void(std::vector<model::ContactRouter>&)>& edit) {
            peers.EditRouters(id, edit);
        },
    };
    wiring.userRouterInCall = [] { return CallWindowOpen().load(); };
}

}  // namespace media
