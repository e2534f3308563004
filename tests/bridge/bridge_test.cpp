// The command table, argument decoding and the bridge's own texts.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <map>
#include <mutex>

#include "base/task_pool.h"
#include "bridge/command_table.h"
#include "bridge/dispatcher.h"
#include "commands/command_texts.h"
#include "commands/placeholders.h"
#include "core/app_state.h"
#include "helpers.h"
#include "settings/settings.h"

namespace orvo {
namespace {

using nlohmann::json;

// Sends calls by command name and JSON arguments through a Dispatcher built on a new AppState, and
// compares the refusal or answer with exact text. Refusals run as a parameterised suite, while
// greet and mask_access_keys must reply before dispatch returns. The other tests need no
// dispatcher: they read the command rows and the placeholder list, cut the matching part out of
// the documents and require the same entries. A new command or renamed key therefore fails here
// until the manual and the README name it too.
struct Refusal {
    std::string command;
    json args;
    std::string text;
};

class BridgeTexts : public ::testing::TestWithParam<Refusal> {};

// Every case gets its own state, so no earlier case can leave a session behind that would change
// the answer. The has_value check must stop the test, since error() is read right after it.
TEST_P(BridgeTexts, RefusesWithExactText) {
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    const auto& c = GetParam();
    const auto answer = test::call(dispatcher, c.command, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.text);
}

// A complete argument set in which every value is a string, the port included. Cases derive from
// it by changing one or two members, so the refusal can be traced to that change.
const json endpoint = {{"host", "127.0.0.1"}, {"port", "1"}, {"user", "u"}, {"pass", "p"}};

// Takes the arguments by value, so the shared endpoint stays complete for the next case. A
// discarded value means "remove this key"; null cannot serve as that mark, because a null host is
// a case of its own and is refused with "invalid type: null".
json with(json args, const std::string& key, json value) {
    if (value.is_discarded())
        args.erase(key);
    else
        args[key] = std::move(value);
    return args;
}

// Names must match exactly: a capital letter or a trailing space makes a command unknown, and the
// text repeats the name as it was sent. Keys are matched by case too, so Name does not stand in
// for name. With user and pass both absent only user is reported, so decoding stops at the first
// bad key. A whole floating point number keeps its fraction in the text, 2.0 and not 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeTexts,
    ::testing::Values(
        Refusal{"Connect", endpoint, "command Connect not found"},
        Refusal{"connect ", endpoint, "command connect  not found"},
        Refusal{"", json::object(), "command  not found"},
        Refusal{"connect", with(endpoint, "port", 22),
                "invalid args `port` for command `connect`: invalid type: integer `22`, expected a string"},
        Refusal{"connect", with(with(endpoint, "user", json::value_t::discarded), "pass", json::value_t::discarded),
                "invalid args `user` for command `connect`: command connect missing required key user"},
        Refusal{"connect", with(endpoint, "host", true),
                "invalid args `host` for command `connect`: invalid type: boolean `true`, expected a string"},
        Refusal{"test_ssh", with(endpoint, "host", nullptr),
                "invalid args `host` for command `test_ssh`: invalid type: null, expected a string"},
        Refusal{"test_ssh", json::object(),
                "invalid args `host` for command `test_ssh`: command test_ssh missing required key host"},
        Refusal{"greet", {{"name", 1.5}},
                "invalid args `name` for command `greet`: invalid type: floating point `1.5`, expected a string"},
        Refusal{"greet", {{"name", 2.0}},
                "invalid args `name` for command `greet`: invalid type: floating point `2.0`, expected a string"},
        Refusal{"greet", {{"name", -7}},
                "invalid args `name` for command `greet`: invalid type: integer `-7`, expected a string"},
        Refusal{"greet", {{"name", json::object()}},
                "invalid args `name` for command `greet`: invalid type: map, expected a string"},
        Refusal{"greet", {{"name", json::array()}},
                "invalid args `name` for command `greet`: invalid type: sequence, expected a string"},
        Refusal{"greet", {{"Name", "x"}},
                "invalid args `name` for command `greet`: command greet missing required key name"},
        Refusal{"send_ssh_command", {{"cmd", "ls"}},
                "invalid args `command` for command `send_ssh_command`: command send_ssh_command missing "
                "required key command"},
        Refusal{"trust_host_key", {{"host", "127.0.0.1"}, {"port", 22}, {"fingerprint", "SHA256:x"}},
                "invalid args `port` for command `trust_host_key`: invalid type: integer `22`, expected a string"},
        Refusal{"trust_host_key", {{"host", "127.0.0.1"}, {"port", "1"}},
                "invalid args `fingerprint` for command `trust_host_key`: command trust_host_key missing required "
                "key fingerprint"},
        // Decoding passes; the handler answers (no session yet): extra members are ignored.
        Refusal{"disconnect", {{"host", 1}, {"extra", true}}, std::string(texts::kNoSession)},
        Refusal{"send_ssh_command", {{"command", ""}, {"other", 1}}, std::string(texts::kNoSession)}));

TEST(Bridge, GreetAnswersInsideTheDispatch) {
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    for (const auto& [name, expected] : std::map<std::string, std::string>{
             {"Ann", "Hello, Ann!"}, {"", "Hello, !"}, {"  lower case ", "Hello,   lower case !"}}) {
        bool answered = false;
        // The reply holds references to locals of this loop pass. That is sound only because greet
        // replies before dispatch returns; a command answered later would need state that outlives
        // the pass.
        dispatcher.dispatch("greet", {{"name", name}, {"unused", 5}}, [&](Answer answer) {
            answered = true;
            ASSERT_TRUE(answer.has_value());
            EXPECT_EQ(*answer, json(expected));
        });
        EXPECT_TRUE(answered) << "greet must answer before dispatch returns";
    }
}

// The command lists people read name every command of the table with its arguments, and
// nothing else: orvo-bridge(1) (".BR name " {key, key}"" under "Commands") and the README's
// "Commands:" paragraph ("`name` {key, key}").
std::set<std::string> listed(const std::string& text, const std::regex& entry) {
    // Each match becomes "name {key, key}", built from the first and second capture group, the
    // same form the table test builds from the rows. A set drops the order of the commands and
    // repeated entries, but the order and spacing of the keys inside the braces still count.
    std::set<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        found.insert((*it)[1].str() + " {" + (*it)[2].str() + "}");
    return found;
}

// A file that cannot be opened gives an empty text. The callers then fail at their search for a
// heading, so a wrong path does not pass as an empty list.
std::string file_text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CommandLists, ManualAndReadmeNameTheCommandsOfTheTable) {
    std::set<std::string> table;
    for (const auto& row : bridge::command_rows()) {
        std::string keys;
        // The separator goes before every key but the first, so host and port give "host, port"
        // and a command without keys gives empty braces.
        for (const auto key : row.keys) keys += (keys.empty() ? "" : ", ") + std::string(key);
        table.insert(std::string(row.name) + " {" + keys + "}");
    }
    const std::string manual = file_text(ORVO_SOURCE_DIR "/docs/man/orvo-bridge.1.in");
    const auto commands = manual.find(".SS Commands");
    ASSERT_NE(commands, std::string::npos);
    // The search for the next heading starts one character on, otherwise it would find this same
    // heading and cut an empty section. When no heading follows, the length is larger than the
    // rest and substr stops at the end of the text.
    const std::string section = manual.substr(commands, manual.find(".SS ", commands + 1) - commands);
    EXPECT_EQ(listed(section, std::regex(R"(\.BR (\w+) " \{([^}]*)\}")")), table) << "docs/man/orvo-bridge.1.in";

    const std::string readme = file_text(ORVO_SOURCE_DIR "/README.md");
    const auto paragraph = readme.find("\nCommands: `");
    ASSERT_NE(paragraph, std::string::npos);
    // The paragraph ends at the first blank line, so backquoted names elsewhere in the README are
    // not taken for commands.
    const std::string list = readme.substr(paragraph, readme.find("\n\n", paragraph + 1) - paragraph);
    EXPECT_EQ(listed(list, std::regex(R"(`(\w+)` \{([^}]*)\})")), table) << "README.md";
}

// Compares vectors, not sets: the order counts, and a placeholder named twice in this part of the
// manual, or left out, fails as well.
TEST(CommandLists, ManualNamesThePlaceholdersInTheOrderTheyAreReplaced) {
    std::vector<std::string> table;
    for (const auto& p : commands::placeholders()) table.emplace_back(p.text);
    const std::string manual = file_text(ORVO_SOURCE_DIR "/docs/man/orvo-bridge.1.in");
    const auto from = manual.find("Placeholders:");
    ASSERT_NE(from, std::string::npos);
    // The part runs up to the next .TP macro, so a placeholder mentioned in a later entry is not
    // counted.
    const std::string part = manual.substr(from, manual.find(".TP", from) - from);
    std::vector<std::string> listed;
    const std::regex name(R"(\$\{\w+\})");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), name); it != std::sregex_iterator(); ++it)
        listed.push_back(it->str());
    EXPECT_EQ(listed, table);
}

// The environment must be set before Settings::from_env() reads it, since the dispatcher is handed
// those settings. In the expected text each key is replaced by its placeholder, while a
// placeholder already in the input and the ordinary words stay as they were.
TEST(Bridge, MaskAccessKeysHidesBothKeysWhileACommandHoldsTheState) {
    test::ScopedEnv env;
    env.set("ORVO_CORE_API_KEY", "core-key-1");
    env.set("ORVO_SOCKET_SERVER_KEY", "sock-key-2");
    const Settings settings = Settings::from_env();
    AppState state;
    TaskPool pool;
    Dispatcher dispatcher(state, settings, pool);
    // The guard lives to the end of the test on this same thread. A handler that waited for the
    // state lock could not get it before the check on answered, so the masking has to work without
    // that lock.
    auto held = state.lock();  // as a running command holds it
    ASSERT_TRUE(held);
    bool answered = false;
    dispatcher.dispatch("mask_access_keys", {{"text", "curl -H core-key-1 -d sock-key-2 ${CONNECTION_PASS} kelp"}},
                        [&](Answer answer) {
                            answered = true;
                            ASSERT_TRUE(answer.has_value());
                            EXPECT_EQ(*answer, json("curl -H ${API_ORVO_SYSTEM_CORE_KEY} -d ${API_SOCKET_SERVER_KEY} "
                                                    "${CONNECTION_PASS} kelp"));
                        });
    EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace orvo
