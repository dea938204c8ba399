/*
 * Checks that a login secret can be sealed, read back, replaced and forgotten through the desktop
 * keyring, first on the store itself and then through the account settings. The settings file
 * keeps the sealed text, while opening it again needs the store. Both tests skip themselves
 * outside the private keyring session.
 */
#include "model/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "model/settings.h"

namespace model {
namespace {

// Runs only inside the private keyring session that the ctest wrapper
// starts; elsewhere a real user's keyring must not be touched.
bool InPrivateKeyring() {
    const char* v = std::getenv("PALVO_SECRET_TEST");
    // The null check must come first, since building a std::string from a null pointer is
    // undefined.
    return v != nullptr && std::string(v) == "1";
}

TEST(LibsecretStoreTest, SealUnsealForget) {
    if (!InPrivateKeyring()) GTEST_SKIP() << "needs the private keyring session";
    LibsecretStore store;
    auto sealed = store.Seal("123456", "secret-token");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(sealed->find("secret-token"), std::string::npos);
    EXPECT_EQ(store.Unseal(*sealed).value_or(""), "secret-token");

    auto again = store.Seal("123456", "second");  // replaces the account's item
    ASSERT_TRUE(again.has_value());
    // The first sealed text stops working once the account is sealed again, so a caller must keep
    // the latest one.
    EXPECT_FALSE(store.Unseal(*sealed).has_value());
    EXPECT_EQ(store.Unseal(*again).value_or(""), "second");

    store.Forget("123456");
    EXPECT_FALSE(store.Unseal(*again).has_value());
    // Text that cannot be decoded gives an empty result, the same as a forgotten secret.
    EXPECT_FALSE(store.Unseal("not base64 !").has_value());
}

TEST(LibsecretStoreTest, RememberedLoginThroughSettings) {
    if (!InPrivateKeyring()) GTEST_SKIP() << "needs the private keyring session";
    namespace fs = std::filesystem;
    // The process id in the name keeps test runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("secret_settings_" + std::to_string(::getpid()));
    fs::create_directories(dir / "system");
    std::string path = (dir / "system" / "settings.ini").string();

    LibsecretStore store;
    AccountSettings s(path, store, {1920, 1080});
    // The account is saved first, so there is an entry 0 to hold the token read below.
    s.SaveAccounts("654321", 0);
    s.SaveRememberedPassword("654321", "0123456789abcdef0123456789abcdef", "g", "AABBCCDDEEFF");
    const std::string token = s.g_vecAccounts[0].m_strRemMe;
    ASSERT_EQ(token.size(), 32u);
    std::string stored = IniRead(path, "0", "RemMe", 260);
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(token), std::string::npos);

    // A second object on the same file and store stands for the next program start: it knows
    // nothing of the first and must get the token back from what was saved.
    AccountSettings back(path, store, {1920, 1080});
    back.LoadAccounts();
    ASSERT_EQ(back.g_vecAccounts.size(), 1u);
    EXPECT_EQ(back.g_vecAccounts[0].m_strRemMe, token);

    back.RemoveAccount("654321");  // the secret goes with the account
    EXPECT_FALSE(store.Unseal(stored).has_value());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace model
