// The custom skins a chat window is made with. The custom skins folder and
// the account's remembered skin are the main window's: it gives each chat
// window these hooks when it makes it.
#pragma once

#include <functional>
#include <string>

namespace chat {

struct ChatSkinHooks {
    // The remembered custom skin's file, "" when there is none.
    std::function<std::string()> applyCustSkin;
    // A picture the user chose: copied into the custom skins folder and
    // made the current skin (option 9); false when it could not be copied.
    std::function<bool(const std::string& path, std::string* copied)> addCustSkin;
    // Deletes every custom skin file; the number deleted. With any, the
    // remembered one is forgotten.
    std::function<int()> clearCustSkins;
    // Asks for a picture file ("" when none was chosen).
    std::function<std::string()> pickSkinFile;
};

}  // namespace chat
