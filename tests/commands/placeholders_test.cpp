// send_ssh_command's placeholder expansion and key masking.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_state.h"
#include "commands/commands.h"
#include "commands/placeholders.h"
#include "settings/settings.h"
#include "test_support.h"

namespace orvo {
namespace {

// Passes only if replacements run one after another over the whole text, with the user filled in
// before the password. The user value is itself "${CONNECTION_PASS}", so the later password step
// turns it into "s3cret". If the password went first, the literal placeholder would remain in the
// result.
TEST(Placeholders, PlaceholdersExpandInTableOrder) {
    Settings settings = Settings::from_env();
    settings.core_api_url = "https://dev:8410/api";
    const Connection connection{"10.0.0.5", "2222", "${CONNECTION_PASS}", "s3cret"};
    // The repeated host shows that each occurrence is replaced. The lowercase name and the two
    // names outside the table must come through untouched, with no error and no blanking.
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

// The two keys stand side by side with no separator, so masking has to match substrings, not whole
// words. It edits the string in place.
TEST(Placeholders, KeysAreMaskedPasswordIsNot) {
    const Settings settings = Settings::from_env();
    std::string output = "a " + settings.core_api_key + settings.socket_server_key + " kelp\n";
    commands::mask_keys(output, settings);
    EXPECT_EQ(output, "a ${API_ORVO_SYSTEM_CORE_KEY}${API_SOCKET_SERVER_KEY} kelp\n");
}

// The page's copy of the table (for the Ansible export) says what each placeholder stands
// for; each setting named there is the one the placeholder is filled from.
TEST(Placeholders, ThePagesTableNamesWhatEachPlaceholderIsFilledFrom) {
    const auto table = commands::placeholder_table();
    // Stops here on a size mismatch, since the loops below walk only the page's rows and would not
    // notice a placeholder missing from them.
    ASSERT_EQ(table.size(), commands::placeholders().size());
    const Connection connection{"host-value", "port-value", "user-value", "pass-value"};
    test::ScopedEnv env;
    // Each variable gets a value built from its own name, so a placeholder filled from a different
    // setting fails the comparison. This must run before from_env() below, which reads these
    // values.
    for (const auto& row : table)
        if (row.contains("setting")) env.set(row["setting"].get<std::string>().c_str(), ("from-" + row["setting"].get<std::string>()).c_str());
    const Settings settings = Settings::from_env();
    std::vector<std::string> masked;
    for (const auto& row : table) {
        const std::string placeholder = row["placeholder"];
        const std::string expanded = commands::expand_placeholders(placeholder, connection, settings);
        // A row without "setting" must name a connection field instead: "host" expects
        // "host-value".
        if (row.contains("setting"))
            EXPECT_EQ(expanded, "from-" + row["setting"].get<std::string>()) << placeholder;
        else
            EXPECT_EQ(expanded, row["connection"].get<std::string>() + "-value") << placeholder;
        // "masked" is optional and counts as false when absent. Names are collected in row order,
        // so the final comparison also fixes the order of the two keys.
        if (row.value("masked", false)) masked.push_back(placeholder);
    }
    // Masked are exactly the two access keys, as the output shows them.
    EXPECT_EQ(masked, (std::vector<std::string>{"${API_ORVO_SYSTEM_CORE_KEY}", "${API_SOCKET_SERVER_KEY}"}));
}

}  // namespace
}  // namespace orvo
