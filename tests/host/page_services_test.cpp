// Routing of module calls: which thread, the allow-list (and the README's list of it),
// argument checks, the link rule.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/host_texts.h"
#include "host/links.h"
#include "host/page_services.h"

namespace {

using nlohmann::json;
using namespace orvo::host;

// `text` stays empty until the first write, which lets a test tell "never written" from "written
// with an empty text".
struct FakeClipboard : Clipboard {
    std::optional<std::string> text;
    std::expected<void, std::string> write_text(const std::string& t) override {
        text = t;
        return {};
    }
};

// Keeps the values in a map. An unknown key gives an empty optional as a success, as the real
// store does. `available` affects get only.
struct FakeSecrets : SecretStore {
    std::map<std::string, std::string> values;
    bool available = true;
    std::expected<std::optional<std::string>, std::string> get(const std::string& key) override {
        if (!available) return std::unexpected(std::string(texts::kSecretUnavailable) + "no daemon");
        auto it = values.find(key);
        return it == values.end() ? std::nullopt : std::optional(it->second);
    }
    std::expected<void, std::string> set(const std::string& key, const std::string& value) override {
        values[key] = value;
        return {};
    }
    std::expected<void, std::string> clear(const std::string& key) override {
        values.erase(key);
        return {};
    }
};

// Runs module calls against the two fakes. The poster counts each task handed to it, so posted_
// tells which calls went to the pool and which stayed on the calling thread.
class PageServicesTest : public ::testing::Test {
protected:
    // Posted tasks run on a thread of their own, as on the pool.
    PageServices services_{{.app_data = std::nullopt, .clipboard = clipboard_, .secrets = secrets_},
                           [this](std::function<void()> task) {
                               ++posted_;
                               // Joining at once means the task has ended before the poster
                               // returns. The callback in call() writes to local variables, and
                               // the fakes have no locks; both rely on this.
                               std::thread(std::move(task)).join();
                           }};

    // Turns the callback into a return value. Each call must be answered exactly once, a refused
    // one too; a call that gets no answer fails the count and gives "no answer" instead of reading
    // an empty optional.
    orvo::Answer call(const json& args) {
        std::optional<orvo::Answer> answer;
        int answers = 0;
        services_.handle(args, [&](orvo::Answer a) {
            ++answers;
            answer = std::move(a);
        });
        EXPECT_EQ(answers, 1);
        return answer.value_or(std::unexpected(std::string("no answer")));
    }

    FakeClipboard clipboard_;
    FakeSecrets secrets_;
    int posted_ = 0;
};

TEST_F(PageServicesTest, ClipboardRunsOnTheCallingThreadAndTakesEmptyText) {
    EXPECT_EQ(call({{"module", "Clipboard"}, {"message", {{"cmd", "writeText"}, {"data", "ab\u00e9"}}}}),
              json(nullptr));
    EXPECT_EQ(clipboard_.text, "ab\u00e9");
    // An empty text is a valid value and has to reach the clipboard, not be taken for a missing
    // argument.
    EXPECT_EQ(call({{"module", "Clipboard"}, {"message", {{"cmd", "writeText"}, {"data", ""}}}}),
              json(nullptr));
    EXPECT_EQ(clipboard_.text, "");
    EXPECT_EQ(posted_, 0);
}

TEST_F(PageServicesTest, FilesAndSecretsRunOnThePool) {
    // The fixture sets no application-data folder, so the file service can only fail. That is
    // enough here: its own error shows that the call was routed to it.
    auto files = call({{"module", "Fs"}, {"message", {{"cmd", "exists"}, {"path", "data"}, {"options", {{"dir", 22}}}}}});
    EXPECT_EQ(files.error(), texts::kNoBaseFolder);
    EXPECT_EQ(call({{"module", "Secret"}, {"message", {{"cmd", "set"}, {"key", "connection-password"}, {"value", "pw"}}}}),
              json(nullptr));
    EXPECT_EQ(call({{"module", "Secret"}, {"message", {{"cmd", "get"}, {"key", "connection-password"}}}}), json("pw"));
    EXPECT_EQ(call({{"module", "Secret"}, {"message", {{"cmd", "clear"}, {"key", "connection-password"}}}}),
              json(nullptr));
    // After a clear, get answers null; the page sees a missing secret as a value and not as an
    // error.
    EXPECT_EQ(call({{"module", "Secret"}, {"message", {{"cmd", "get"}, {"key", "connection-password"}}}}), json(nullptr));
    // One file call and four secret calls: set, get, clear, get. The unavailable case below comes
    // after this count.
    EXPECT_EQ(posted_, 5);
    secrets_.available = false;
    auto unavailable = call({{"module", "Secret"}, {"message", {{"cmd", "get"}, {"key", "k"}}}});
    // The fake adds "no daemon" to the fixed text, so only the start can be compared.
    EXPECT_TRUE(unavailable.error().starts_with(texts::kSecretUnavailable));
}

TEST_F(PageServicesTest, ServicesOutsideTheAllowListAreRefusedByName) {
    struct Case {
        json args;
        std::string error;
    };
    // Fs and Clipboard are served modules, so their cases show that the list is kept per command
    // and not just per module.
    const Case cases[] = {
        {{{"module", "Shell"}, {"message", {{"cmd", "execute"}, {"program", "sh"}}}},
         "service `Shell.execute` is not in the allow-list"},
        {{{"module", "Window"}, {"message", {{"cmd", "close"}}}}, "service `Window.close` is not in the allow-list"},
        {{{"module", "Fs"}, {"message", {{"cmd", "removeFile"}, {"path", "data"}}}},
         "service `Fs.removeFile` is not in the allow-list"},
        {{{"module", "Clipboard"}, {"message", {{"cmd", "readText"}}}},
         "service `Clipboard.readText` is not in the allow-list"},
    };
    for (const auto& c : cases) EXPECT_EQ(call(c.args).error(), c.error) << c.args.dump();
    // The refusal is made on the calling thread, before any task is posted.
    EXPECT_EQ(posted_, 0);
}

TEST_F(PageServicesTest, MalformedCallsGetAClearError) {
    // In order: nothing at all, no message, a module that is not a text, and a message without a
    // command.
    const json cases[] = {
        json::object(),
        {{"module", "Fs"}},
        {{"module", 3}, {"message", {{"cmd", "exists"}}}},
        {{"module", "Fs"}, {"message", {{"path", "data"}}}},
    };
    for (const auto& args : cases) EXPECT_TRUE(call(args).error().starts_with("invalid service call")) << args.dump();
    EXPECT_EQ(call({{"module", "Clipboard"}, {"message", {{"cmd", "writeText"}, {"data", 5}}}}).error(),
              "invalid service call: `data` must be a text");
    // The wrong type was refused before the clipboard was called, so nothing has been written, not
    // even an empty text.
    EXPECT_FALSE(clipboard_.text);
    EXPECT_EQ(call({{"module", "Secret"}, {"message", {{"cmd", "set"}, {"key", "k"}}}}).error(),
              "invalid service call: `value` must be a text");
}

// Every module of the allow-list with the operations of its table, as the README lists them.
TEST_F(PageServicesTest, TheReadmeListsTheModulesOfTheAllowList) {
    // The fixture passes no dialogs, so this test builds its own PageServices with a stub. Each
    // method answers at once as if the user had cancelled, though no call is made here: only the
    // table of modules is read.
    struct : DialogUi {
        void choose_file(const std::string&, Chosen done) override { done(std::nullopt); }
        void choose_folder(Chosen done) override { done(std::nullopt); }
        void choose_open_file(Chosen done) override { done(std::nullopt); }
        void confirm_replace(const std::filesystem::path&, const std::vector<std::string>&, Confirmed done) override {
            done(false);
        }
    } dialogs;
    const PageServices all({.app_data = std::nullopt, .clipboard = clipboard_, .secrets = secrets_, .dialogs = &dialogs},
                           [](std::function<void()> task) { task(); });
    // Sets make the order of modules irrelevant, but the order of commands within a module counts,
    // as they are joined into one text. A module Secret with get, set and clear gives "Secret
    // {get, set, clear}".
    std::set<std::string> table;
    for (const auto& module : all.modules()) {
        std::string commands;
        for (const auto cmd : module->commands()) commands += (commands.empty() ? "" : ", ") + std::string(cmd);
        table.insert(std::string(module->name()) + " {" + commands + "}");
    }
    std::ifstream in(ORVO_SOURCE_DIR "/README.md");
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto paragraph = readme.find("\nPage services: `");
    ASSERT_NE(paragraph, std::string::npos);
    // Takes the text up to the next blank line. If there is none, the length is far too large and
    // substr stops at the end of the file.
    const std::string list = readme.substr(paragraph, readme.find("\n\n", paragraph + 1) - paragraph);
    std::set<std::string> listed;
    // Matches a name in backticks followed by a list in braces; group 1 is the name and group 2
    // what stands between the braces.
    const std::regex entry(R"(`(\w+)` \{([^}]*)\})");
    // The README may wrap a list over several lines, so each run of white space becomes one space:
    // "get,", a line break and "set" compare as "get, set".
    for (auto it = std::sregex_iterator(list.begin(), list.end(), entry); it != std::sregex_iterator(); ++it)
        listed.insert((*it)[1].str() + " {" + std::regex_replace((*it)[2].str(), std::regex(R"(\s+)"), " ") + "}");
    // Equal sets catch both a module missing from the README and one listed there that the program
    // does not serve.
    EXPECT_EQ(listed, table);
}

TEST(LinkRule, OnlyMailTelephoneAndWebAddresses) {
    struct Case {
        const char* uri;
        bool allowed;
    };
    const Case cases[] = {
        {"https://www.velmora.com", true},
        {"http://example.org/x?y", true},
        {"mailto:support@velmora.com", true},
        {"tel:0123456789", true},
        {"https://", false},
        {"https://w", false},  // nothing after the first word character
        {"https://-bad.example", false},
        {"ftp://files.example", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"app://localhost/index.html", false},
        {" https://www.velmora.com", false},
        {"HTTPS://www.velmora.com", false},
    };
    for (const auto& c : cases) EXPECT_EQ(link_allowed(c.uri), c.allowed) << c.uri;

    // Notes each address that gets as far as the opener, so the test can see what open_link lets
    // through.
    struct Recorder : LinkOpener {
        std::vector<std::string> opened;
        std::expected<void, std::string> open(const std::string& uri) override {
            opened.push_back(uri);
            return {};
        }
    } recorder;
    EXPECT_TRUE(open_link(recorder, "https://www.velmora.com"));
    EXPECT_FALSE(open_link(recorder, "file:///etc/passwd"));
    // The refused file address is absent: open_link checks the rule itself and does not call the
    // opener when it fails.
    EXPECT_EQ(recorder.opened, std::vector<std::string>{"https://www.velmora.com"});
}

}  // namespace
