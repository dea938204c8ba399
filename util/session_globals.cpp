#include "util/session_globals.h"

namespace util {

std::string g_strUserID;
std::atomic<bool> g_bAppClosing {false};
std::string g_strInstanceTag;
std::recursive_mutex g_csFolders;

}  // namespace util
