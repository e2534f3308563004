// send_ssh_command's placeholder expansion and key masking.

#include <gtest/gtest.h>

#include <string>

#include "core/app_state.h"
#include "commands/commands.h"
#include "settings/settings.h"

namespace orvo {
namespace {

TEST(Placeholders, PlaceholdersExpandInTableOrder) {
    Settings settings = Settings::from_env();
    settings.core_api_url = "https://dev:8410/api";
    const Connection connection{"10.0.0.5", "2222", "${CONNECTION_PASS}", "s3cret"};
    EXPECT_EQ(commands::expand_placeholders(
                  "${CONNECTION_USER}@${CONNECTION_HOST}:${CONNECTION_PORT} ${CONNECTION_HOST} "
                  "${connection_host} ${CWD} ${ORVO_DOCKER_X} ${API_ORVO_SYSTEM_CORE_URL}/action "
                  "${API_ORVO_SYSTEM_CORE_KEY} ${API_SOCKET_SERVER_URL} ${API_SOCKET_SERVER_KEY}",
                  connection, settings),
              "s3cret@10.0.0.5:2222 10.0.0.5 ${connection_host} ${CWD} ${ORVO_DOCKER_X} "
              "https://dev:8410/api/action " +
                  settings.core_api_key + " " + settings.socket_server_url + " " +
                  settings.socket_server_key);
}

TEST(Placeholders, KeysAreMaskedPasswordIsNot) {
    const Settings settings = Settings::from_env();
    std::string output = "a " + settings.core_api_key + settings.socket_server_key + " kelp\n";
    commands::mask_keys(output, settings);
    EXPECT_EQ(output, "a ${API_ORVO_SYSTEM_CORE_KEY}${API_SOCKET_SERVER_KEY} kelp\n");
}

}  // namespace
}  // namespace orvo
