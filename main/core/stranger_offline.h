#pragma once
// The offline road of a message to a user without a link: what the main page
// hands to the web service, which keeps it for the user's next login.
// Display-free.

#include <optional>
#include <string>
#include <vector>

#include "net/stranger_msg.h"

namespace mainwnd {

// The arguments of the page's "fnSendStrangerOfflineMessage" (contact_id,
// crowd_id, crowd_name, crowd_portrait, msg_type, message) for the request;
// nullopt for a type this road does not carry (2, 13, 14, 33, 34 and 36 only)
// and for a chat text of nothing but blanks and line ends.
std::optional<std::vector<std::string>> StrangerOfflineArgs(const net::StrangerRequest& req);

}  // namespace mainwnd
