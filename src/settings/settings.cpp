/*
 * Fills the settings from the environment, each with a compiled-in fallback, and turns six of them
 * into the JSON object the page gets.
 */
#include "settings/settings.h"

#include <cstdlib>

namespace orvo {

namespace {

// A variable that is set but empty counts as set: it gives an empty text, not the fallback.
std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::move(fallback);
}

}  // namespace

Settings Settings::from_env() {
    Settings s;
    s.device_host = env_or("ORVO_DEVICE_HOST", "orvo.local");
    s.download_base_url = env_or("ORVO_DOWNLOAD_BASE_URL", "https://download.velmora.com");
    s.site_url = env_or("ORVO_SITE_URL", "https://www.velmora.com");
    // device_host must be read first, because this fallback is built from it: with the host
    // overridden to `box` and this variable unset, port 8410 of `box` is used.
    s.core_api_url = env_or("ORVO_CORE_API_URL", "https://" + s.device_host + ":8410/api");
    s.core_api_key = env_or("ORVO_CORE_API_KEY",
                            "Hq7Tz2Lm9Wc4Xb8Nv3Rk6Pd1Fs5Jg0Ye7Ua2Oi9Mx4Qn8Bt3Ww6Ce1Gl5Zr0Kh2J");
    s.socket_server_url = env_or("ORVO_SOCKET_SERVER_URL", "https://socket.velmora.com:8448");
    s.socket_server_key = env_or("ORVO_SOCKET_SERVER_KEY",
                                 "Pm4Rx8Vt2Yc6Ne0Lb5Gk9Sw3Hd7Jq1Zf4Ua8Oc2Iv6Ek0Tg5Wn9By3Dl7Mh1Xs4R");
    s.login_token = env_or("ORVO_LOGIN_TOKEN", "Tk7rQm2x9LwZ");
    s.default_pass = env_or("ORVO_DEFAULT_PASS", "kelp");
    s.tunnel_host = env_or("ORVO_TUNNEL_HOST", "tunnel.velmora.com");
    s.ping_host = env_or("ORVO_PING_HOST", "www.debian.org");
    return s;
}

nlohmann::json Settings::page_settings() const {
    return {
        {"deviceHost", device_host},         {"defaultPass", default_pass},
        {"downloadBaseUrl", download_base_url}, {"siteUrl", site_url},
        {"tunnelHost", tunnel_host},         {"pingHost", ping_host},
    };
}

}  // namespace orvo
