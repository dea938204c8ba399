/*
 * Keeps a secret text per account in the desktop's secret service and hands the caller a random
 * handle in Base64 to save in its place. Seal draws the handle, clears the account's earlier
 * secret and stores the new one under account and handle; Unseal turns the handle text back into
 * hex and looks the secret up by it. Each operation checks for a session bus before it calls
 * libsecret, whose _sync calls block until the service answers.
 */
#include "model/secret_store.h"

#include <glib.h>
#include <libsecret/secret.h>
#include <sys/random.h>

#include <cstdlib>
#include <string>

#include "util/log.h"

namespace model {

namespace {

const SecretSchema* RemMeSchema() {
    // Static because callers get a pointer to it. With DONT_MATCH_NAME a search goes by the
    // attributes alone, and the nullptr entry ends their list.
    static const SecretSchema schema = {
        "org.tarevo.RememberedLogin",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"handle", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

constexpr const char* kApplication = "tarevo";
constexpr size_t kHandleBytes = 16;

// Without a session bus GLib would try to autolaunch one through X11; a
// quiet "no store" is what we want instead.
bool HaveSessionBus() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr != nullptr && *addr != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
        return false;
    }
    // With XDG_RUNTIME_DIR=/run/user/1000 this looks for /run/user/1000/bus.
    std::string bus = std::string(runtime) + "/bus";
    return g_file_test(bus.c_str(), G_FILE_TEST_EXISTS);
}

std::string Hex(const unsigned char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The handle inside the Base64 text: exactly kHandleBytes bytes.
std::optional<std::string> DecodeHandle(const std::string& sealed) {
    if (sealed.empty()) {
        return std::nullopt;
    }
    // g_base64_decode skips characters outside its alphabet, so stray ones have to be refused
    // here.
    for (char c : sealed) {
        bool ok = g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=';
        if (!ok) {
            return std::nullopt;
        }
    }
    gsize len = 0;
    guchar* raw = g_base64_decode(sealed.c_str(), &len);
    std::optional<std::string> out;
    // A 32-digit hex token passes the alphabet test too, but it decodes to 24 bytes, so the length
    // check turns it away.
    if (raw != nullptr && len == kHandleBytes) {
        out = Hex(raw, len);
    }
    g_free(raw);
    return out;
}

}  // namespace

std::optional<std::string> LibsecretStore::Seal(const std::string& account, const std::string& plain) {
    if (!HaveSessionBus()) {
        return std::nullopt;
    }
    unsigned char handle[kHandleBytes];
    // A short read counts as failure. This comes before Forget, so the account's old secret is
    // still there if no handle can be drawn.
    if (getrandom(handle, sizeof handle, 0) != static_cast<ssize_t>(sizeof handle)) {
        return std::nullopt;
    }
    // Each handle is new, so the store below would add a second item beside the old one instead of
    // replacing it.
    Forget(account);
    std::string handleHex = Hex(handle, sizeof handle);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        RemMeSchema(), SECRET_COLLECTION_DEFAULT, "tarevo remembered login", plain.c_str(), nullptr, &error,
        "application", kApplication, "account", account.c_str(), "handle", handleHex.c_str(), nullptr);
    if (!stored) {
        util::WriteLogF("secret store failed: %s", error != nullptr ? error->message : "?");
        g_clear_error(&error);
        return std::nullopt;
    }
    gchar* b64 = g_base64_encode(handle, sizeof handle);
    std::string out(b64);
    g_free(b64);
    return out;
}

std::optional<std::string> LibsecretStore::Unseal(const std::string& sealed) {
    auto handleHex = DecodeHandle(sealed);
    if (!handleHex || !HaveSessionBus()) {
        return std::nullopt;
    }
    GError* error = nullptr;
    // The account is not needed here: the random handle alone picks out the item.
    gchar* secret = secret_password_lookup_sync(RemMeSchema(), nullptr, &error, "application", kApplication,
                                                "handle", handleHex->c_str(), nullptr);
    g_clear_error(&error);
    // Null stands for both a failed call and no match; the caller sees no difference.
    if (secret == nullptr) {
        return std::nullopt;
    }
    std::string out(secret);
    secret_password_free(secret);
    return out;
}

void LibsecretStore::Forget(const std::string& account) {
    if (!HaveSessionBus()) {
        return;
    }
    GError* error = nullptr;
    secret_password_clear_sync(RemMeSchema(), nullptr, &error, "application", kApplication, "account",
                               account.c_str(), nullptr);
    g_clear_error(&error);
}

}  // namespace model
