#pragma once
// Run-time settings. Every value has a compiled-in default and can be overridden by an
// environment variable named ORVO_<NAME>.

#include <string>

#include <nlohmann/json.hpp>

namespace orvo {

struct Settings {
    std::string device_host;         // ORVO_DEVICE_HOST: device API host, default device address
    std::string download_base_url;   // ORVO_DOWNLOAD_BASE_URL: scheme + host of the download site
    std::string site_url;            // ORVO_SITE_URL: the maker's web site
    std::string core_api_url;        // ORVO_CORE_API_URL
    std::string core_api_key;        // ORVO_CORE_API_KEY (secret)
    std::string socket_server_url;   // ORVO_SOCKET_SERVER_URL
    std::string socket_server_key;   // ORVO_SOCKET_SERVER_KEY (secret)
    std::string login_token;         // ORVO_LOGIN_TOKEN (secret)
    std::string default_pass;        // ORVO_DEFAULT_PASS (secret)
    std::string tunnel_host;         // ORVO_TUNNEL_HOST
    std::string ping_host;           // ORVO_PING_HOST

    // Compiled-in defaults overridden by the environment.
    static Settings from_env();

    // The values the page needs, as handed to it before its scripts run:
    // {"deviceHost","defaultPass","downloadBaseUrl","siteUrl","tunnelHost","pingHost"}.
    nlohmann::json page_settings() const;
};

}  // namespace orvo
