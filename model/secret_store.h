// Sealing of the remembered-login token in the user's credential store.
// settings.ini keeps only a Base64 handle; the token itself lives in the
// secret service. Without a secret service nothing is sealed and callers
// must not remember the token at all.
#pragma once

#include <optional>
#include <string>

namespace model {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // Stores plain for the account (replacing what the account had) and gives
    // the handle text to keep in the file; nullopt when it cannot be stored.
    virtual std::optional<std::string> Seal(const std::string& account, const std::string& plain) = 0;
    // The plain text of a handle; nullopt when it does not unseal.
    virtual std::optional<std::string> Unseal(const std::string& sealed) = 0;
    // Drops every secret kept for the account.
    virtual void Forget(const std::string& account) = 0;
};

// The freedesktop secret service through libsecret (attributes: the product
// word, the account id and a random handle). Every call fails quietly when no
// session bus or no unlocked keyring is there.
class LibsecretStore final : public SecretStore {
public:
    std::optional<std::string> Seal(const std::string& account, const std::string& plain) override;
    std::optional<std::string> Unseal(const std::string& sealed) override;
    void Forget(const std::string& account) override;
};

// A store that seals nothing: the token is then never written.
class NoSecretStore final : public SecretStore {
public:
    std::optional<std::string> Seal(const std::string&, const std::string&) override { return std::nullopt; }
    std::optional<std::string> Unseal(const std::string&) override { return std::nullopt; }
    void Forget(const std::string&) override {}
};

}  // namespace model
