/*
 * Stores, reads and removes secrets in the desktop's keyring through libsecret's blocking calls.
 * Each item is found by the schema together with one attribute, the key. All three methods judge
 * success by the GError alone, which is owned by a smart pointer and turned into a text with a
 * common prefix.
 */
#include "host/secret/libsecret_store.h"

#include <memory>
#include <string>

#include <libsecret/secret.h>

#include "base/identity.h"
#include "host/host_texts.h"

namespace orvo::host {

namespace {

const SecretSchema* schema() {
    // Static because the schema keeps only a pointer into this string.
    static const std::string name = std::string(kAppIdentifier) + ".Secret";
    static const SecretSchema s = [] {
        // Zeroed, so the attributes after the first have no name, which ends the list.
        SecretSchema value{};
        value.name = name.c_str();
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0].name = "key";
        value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return value;
    }();
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, ErrorFree>;

std::string failure(const GError* error) {
    return std::string(texts::kSecretUnavailable) + (error != nullptr ? error->message : "unknown error");
}

}  // namespace

std::expected<std::optional<std::string>, std::string> LibsecretStore::get(const std::string& key) {
    GError* raw = nullptr;
    // The attribute pairs are variable arguments and must end with a null.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &raw, "key", key.c_str(), nullptr);
    Error error(raw);
    if (error) return std::unexpected(failure(error.get()));
    // Null without an error means nothing is kept under this key, which is not a failure.
    if (secret == nullptr) return std::optional<std::string>{};
    std::string value(secret);
    // Memory from libsecret goes back through its own function, after the copy.
    secret_password_free(secret);
    return value;
}

std::expected<void, std::string> LibsecretStore::set(const std::string& key, const std::string& value) {
    GError* raw = nullptr;
    // Shown to people in keyring programs; lookups go by the attribute, not by this label.
    const std::string label = "Orvo Support App: " + key;
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                               nullptr, &raw, "key", key.c_str(), nullptr);
    Error error(raw);
    if (error) return std::unexpected(failure(error.get()));
    return {};
}

std::expected<void, std::string> LibsecretStore::clear(const std::string& key) {
    GError* raw = nullptr;
    // The returned boolean only tells whether something was removed, so clearing an absent key
    // succeeds.
    secret_password_clear_sync(schema(), nullptr, &raw, "key", key.c_str(), nullptr);
    Error error(raw);
    if (error) return std::unexpected(failure(error.get()));
    return {};
}

}  // namespace orvo::host
