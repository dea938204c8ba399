#pragma once
// The chat windows' custom skins as the main window keeps them: the skins
// folder of the user, the account's remembered skin, the page's two skin
// methods (fnGetNextCustSkin, fnResetSkin) and the hooks each chat window
// is made with.

#include <functional>
#include <memory>
#include <string>

#include "chat/core/skin_hooks.h"

namespace model {
class SkinChooser;
}

namespace mainwnd {

struct FilePickers;

// Once per process; part of RegisterChatMethods.
void RegisterChatSkinMethods();

// What a chat window the main window opens is made with: the user's custom
// skins and the picture dialog of that main window while it lives.
chat::ChatSkinHooks MainChatSkinHooks(std::weak_ptr<const FilePickers> pickers);

// The logged-in user's chooser of chat skins.
model::SkinChooser& ChatSkins();

// A picture copied into the custom skins folder under its own name
// (replacing a file of that name) and made the current skin; false when it
// is no regular file or cannot be copied.
bool AddChatCustSkin(const std::string& chosen, std::string* copied);
// Deletes every file of the custom skins folder; with any deleted the
// account's remembered skin is emptied. The number deleted.
int ClearChatCustSkins();

}  // namespace mainwnd
