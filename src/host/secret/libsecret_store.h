#pragma once
// Protected storage in the desktop's Secret Service (GNOME Keyring, KWallet) via libsecret.

#include "host/secret_store.h"

namespace orvo::host {

class LibsecretStore final : public SecretStore {
public:
    std::expected<std::optional<std::string>, std::string> get(const std::string& key) override;
    std::expected<void, std::string> set(const std::string& key, const std::string& value) override;
    std::expected<void, std::string> clear(const std::string& key) override;
};

}  // namespace orvo::host
