#include "chat/core/call_wiring.h"

namespace chat {

std::shared_ptr<const CallWiring> NoCallWiring() { return std::make_shared<const CallWiring>(); }

}  // namespace chat
