// The backend's sentences the page recognises (ui/lib/backend-texts.json) are the backend's
// own: each member is compared with the text it stands for, and a member without a row here
// fails too, so that neither side changes a sentence alone.

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_texts.h"
#include "commands/files_texts.h"
#include "host/host_texts.h"
#include "ssh/errors.h"
#include "ssh/ssh_texts.h"

namespace {

using nlohmann::json;
namespace t = orvo::texts;

// The whole text, or the start of each backend text the page tells apart by it.
void is_exactly(const json& member, std::string_view text) { EXPECT_EQ(member, json(std::string(text))); }
void starts(const json& member, std::vector<std::string_view> texts) {
    ASSERT_TRUE(member.is_string());
    for (const auto text : texts) EXPECT_TRUE(text.starts_with(member.get<std::string>())) << text;
}

TEST(PageTexts, EverySentenceThePageRecognisesIsTheBackendsOwn) {
    std::ifstream in(ORVO_SOURCE_DIR "/ui/lib/backend-texts.json");
    ASSERT_TRUE(in) << "ui/lib/backend-texts.json";
    const json page = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));

    const std::map<std::string, std::function<void(const json&)>> rows = {
        {"exitedWithStatus", [](const json& m) { is_exactly(m, t::kExitedWithStatus); }},
        {"cancelled",
         [](const json& m) {
             starts(m, {t::kCommandCancelled, t::kCommandCancelledByTerm, t::kCommandCancelledByKill,
                        t::kCommandCancelledIgnored, t::kCommandCancelledKillNotSent,
                        t::kCommandCancelledShellByTerm, t::kCommandCancelledShellByKill});
         }},
        {"silence", [](const json& m) { is_exactly(m, t::kSocketTimedOut); }},
        {"hostKeyChanged", [](const json& m) { is_exactly(m, t::kHostKeyChanged); }},
        {"hostKeyChangedMid", [](const json& m) { is_exactly(m, t::kHostKeyChangedMid); }},
        {"hostKeyInsteadOf", [](const json& m) { is_exactly(m, t::kHostKeyInsteadOf); }},
        {"hostKeyChangedEnd", [](const json& m) { starts(m, {t::kHostKeyChangedEnd}); }},
        {"needsConnectionPassword", [](const json& m) { is_exactly(m, t::kCommandNeedsPassword); }},
        {"secretUnavailable", [](const json& m) { is_exactly(m, orvo::host::texts::kSecretUnavailable); }},
        {"notUtf8", [](const json& m) { is_exactly(m, orvo::host::texts::kNotUtf8); }},
        {"keyNeedsPassphrase", [](const json& m) { is_exactly(m, t::kKeyNeedsPassphrase); }},
        {"sessionLost", [](const json& m) { is_exactly(m, t::kSessionLost); }},
        {"rootNeedsPassword", [](const json& m) { is_exactly(m, t::kRootNeedsPassword); }},
        {"transferCancelled", [](const json& m) { is_exactly(m, t::kTransferCancelled); }},
        {"remoteExists", [](const json& m) { is_exactly(m, t::kRemoteExists); }},
        {"gatewayBehindGateway", [](const json& m) { is_exactly(m, orvo::host::texts::kGatewayBehindGateway); }},
        {"gatewayItself", [](const json& m) { is_exactly(m, orvo::host::texts::kGatewayItself); }},
        // The parts between the code, kind and message of an operating-system error.
        {"osError",
         [](const json& m) {
             ASSERT_TRUE(m.is_array() && m.size() == 4);
             const std::string made = "Os " + m[0].get<std::string>() + "111" + m[1].get<std::string>() +
                                      "ConnectionRefused" + m[2].get<std::string>() + "Connection refused" +
                                      m[3].get<std::string>();
             EXPECT_EQ(orvo::os_error_description(111), made);
         }},
    };
    for (const auto& [name, member] : page.items()) {
        const auto row = rows.find(name);
        if (row == rows.end()) {
            ADD_FAILURE() << name << ": no backend text is compared with it here";
            continue;
        }
        SCOPED_TRACE(name);
        row->second(member);
    }
    EXPECT_EQ(page.size(), rows.size()) << "a row here names a sentence the page no longer has";
}

}  // namespace
