// What the engine's threads call on other parts of the program, in one
// object. The session builds it once at start and gives it to the engine's
// runtime, which keeps it for its lifetime; tests build their own. Nothing
// here is changed after it is given: a new wiring replaces the old one whole,
// and the old one stays for a thread that read it.
#pragma once

#include <functional>

#include "net/dispatch.h"
#include "net/heartbeat_thread.h"
#include "net/link_detect.h"
#include "net/msg_receiver.h"
#include "net/msg_sender.h"
#include "net/peer_io.h"
#include "net/stranger_msg.h"
#include "net/transfer_task.h"
#include "net/user_routers.h"

namespace net {

struct EngineWiring {
    // Every datagram; none: sendto on the engine's socket.
    PeerSendFn sendToPeer;
    // The receive loop's handlers, read when the loop starts.
    DispatchHooks dispatch;
    HeartbeatHooks heartbeat;
    LinkDetectHooks linkDetect;
    StrangerHooks stranger;
    // The running call's participants, for router pushes.
    CallRouterHooks callRouter;
    // True while a call runs (we then serve as router for no one).
    std::function<bool()> userRouterInCall;
    // A call participant's addresses changed (its media follow).
    std::function<void(const model::ContactRecord&)> callAddresses;
    // Each receiver's end of a message send.
    MsgSendObserver sendObserver;
    // The inline images of a sent text; none: the text goes alone.
    TaskRunner inlineImageSender;
    // A received text that announces inline images registers their receiver.
    ReceivedFileRegistrar fileRegistrar;
    // The file and folder sends of a file task.
    FileSendRunner sendFiles, sendFolder;
    // Something was kept for late crowd members (the main window starts its
    // timer).
    std::function<void()> lateCrowdSendWake;
};

}  // namespace net
