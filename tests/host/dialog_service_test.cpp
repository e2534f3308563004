// The dialog service with the questions answered by a script: what is written where, when it
// asks before replacing, what a cancel leaves, and the refusals.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "file_calls.h"
#include "host/dialog_texts.h"
#include "host/dialogs.h"
#include "host/host_texts.h"
#include "host/local_grants.h"
#include "host/page_services.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace orvo::host;
using orvo::test::slurp;

// Records every question; answers from the preset queue, which must not run dry here.
struct NoUi : DialogUi {
    int asked = 0;
    void choose_file(const std::string&, Chosen done) override { ++asked, done(std::nullopt); }
    void choose_folder(Chosen done) override { ++asked, done(std::nullopt); }
    void choose_open_file(Chosen done) override { ++asked, done(std::nullopt); }
    void confirm_replace(const fs::path&, const std::vector<std::string>&, Confirmed done) override {
        ++asked, done(false);
    }
};

// Answers inside the call itself, from the two answer fields, so a test sets them before it calls
// the service and they stay in force until changed. The folder and open-file questions share
// answer_path with the save question but leave no record.
struct RecordingUi : DialogUi {
    std::vector<std::string> suggested;
    std::vector<std::vector<std::string>> replace_questions;
    std::optional<fs::path> answer_path;
    bool answer_replace = false;
    void choose_file(const std::string& name, Chosen done) override {
        suggested.push_back(name);
        done(answer_path);
    }
    void choose_folder(Chosen done) override { done(answer_path); }
    void choose_open_file(Chosen done) override { done(answer_path); }
    void confirm_replace(const fs::path&, const std::vector<std::string>& names, Confirmed done) override {
        replace_questions.push_back(names);
        done(answer_replace);
    }
};

// Gives each test its own folder, recording UI and service, and works on real files, so a test can
// check both the final file and the temporary beside it. service_ has neither a preset UI nor
// grants; tests that need those, or limits and timers, build their own service.
class DialogServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a string literal. root_ copies the result, which points into this array.
        char pattern[] = "/tmp/orvo-dialogs-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Turns the callback interface into a plain return value. This works because on_thread joins
    // its thread and the UIs answer at once, so the callback has run before handle returns; the
    // lambda refers to locals here and must not run later.
    orvo::Answer call(DialogService& service, const json& message) {
        std::optional<orvo::Answer> answer;
        int answers = 0;
        service.handle(message, [&](orvo::Answer a) {
            ++answers;
            answer = std::move(a);
        });
        EXPECT_EQ(answers, 1);
        return answer.value_or(std::unexpected(std::string("no answer")));
    }

    // Runs the task on another thread, yet waits for it, which keeps the tests in step. The caller
    // is blocked meanwhile, so a task that waited for the calling thread would hang.
    static void on_thread(std::function<void()> task) { std::thread(std::move(task)).join(); }

    // The hidden temporaries of saves under way in the test's folder, with what they hold.
    std::map<std::string, std::string> temporaries() const {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(root_))
            if (entry.path().filename().string().starts_with(orvo::kWriteTemporaryPrefix))
                found[entry.path().filename().string()] = slurp(entry.path());
        return found;
    }
    std::vector<std::string> held() const {
        std::vector<std::string> texts;
        for (const auto& [name, text] : temporaries()) texts.push_back(text);
        return texts;
    }

    // beginText, each piece, commitText: the commit's answer, or the first refusal.
    orvo::Answer save_in_pieces(DialogService& service, const std::string& name, const std::vector<std::string>& pieces) {
        auto begun = call(service, {{"cmd", "beginText"}, {"suggestedName", name}});
        // A cancelled chooser or a declined replace answers null, which is no error but has no id,
        // so it must leave before the lookup below.
        if (!begun || begun->is_null()) return begun;
        const json id = (*begun)["id"];
        int n = 0;
        for (const auto& piece : pieces)
            if (auto added = call(service, {{"cmd", "appendText"}, {"id", id}, {"piece", n++}, {"text", piece}}); !added)
                return added;
        return call(service, {{"cmd", "commitText"}, {"id", id}});
    }

    fs::path root_;
    RecordingUi ui_;
    DialogService service_{ui_, on_thread};
};

TEST_F(DialogServiceTest, ATextInPiecesIsAskedForFirstAndAppearsWholeOnlyWhenCommitted) {
    namespace t = dialog_texts;
    const fs::path target = root_ / "result.txt";
    std::ofstream(target) << "old";
    ui_.answer_path = target;

    // Declining to replace answers null and keeps nothing pending.
    EXPECT_EQ(call(service_, {{"cmd", "beginText"}, {"suggestedName", "result.txt"}}), json(nullptr));
    EXPECT_EQ(ui_.replace_questions, std::vector<std::vector<std::string>>{{"result.txt"}});

    ui_.answer_replace = true;
    const auto begun = call(service_, {{"cmd", "beginText"}, {"suggestedName", "result.txt"}});
    ASSERT_TRUE(begun && begun->is_object());
    EXPECT_EQ((*begun)["path"], json(target.string()));
    const json id = (*begun)["id"];
    int n = 0;
    // The empty text takes number 1, so "two " is piece 2 and the last is piece 3. Skipping a
    // number for an empty piece would end the save.
    for (const char* piece : {"one\n", "", "two ", "three\n"})
        EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", id}, {"piece", n++}, {"text", piece}}), json(nullptr));
    // Each piece is written as it comes, to a hidden temporary beside the target; the target
    // itself is untouched before the commit, which renames the temporary over it.
    EXPECT_EQ(slurp(target), "old");
    EXPECT_EQ(held(), std::vector<std::string>{"one\ntwo three\n"});
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", id}}), json(target.string()));
    EXPECT_EQ(slurp(target), "one\ntwo three\n");
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(ui_.suggested, (std::vector<std::string>{"result.txt", "result.txt"}));

    // A committed id is gone; a discarded one writes nothing.
    const orvo::Answer gone = std::unexpected(std::string(t::kNoPending) + id.dump());
    // Piece 4 would be the next in turn after 0 to 3, so the refusal comes from the finished id
    // and not from the numbering.
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", id}, {"piece", 4}, {"text", "x"}}), gone);
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", id}}), gone);
    const fs::path other = root_ / "other.txt";
    ui_.answer_path = other;
    const json second = (*call(service_, {{"cmd", "beginText"}, {"suggestedName", "x.txt"}}))["id"];
    EXPECT_NE(second, id);
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", second}, {"piece", 0}, {"text", "x"}}), json(nullptr));
    EXPECT_EQ(held(), std::vector<std::string>{"x"});
    EXPECT_EQ(call(service_, {{"cmd", "discardText"}, {"id", second}}), json(nullptr));
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", second}}),
              orvo::Answer(std::unexpected(std::string(t::kNoPending) + second.dump())));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(temporaries().empty());

    // A piece out of turn (lost, or overtaken by the next) ends the save: nothing is written.
    const json third = (*call(service_, {{"cmd", "beginText"}, {"suggestedName", "x.txt"}}))["id"];
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", third}, {"piece", 0}, {"text", "a"}}), json(nullptr));
    // After piece 0 the service expects 1, so 2 is refused. The refusal itself drops the save,
    // which is why the commit after it reports an unknown id and not a short text.
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", third}, {"piece", 2}, {"text", "c"}}),
              orvo::Answer(std::unexpected(std::string(t::kBadPiece) + third.dump())));
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", third}}),
              orvo::Answer(std::unexpected(std::string(t::kNoPending) + third.dump())));
    EXPECT_FALSE(fs::exists(other));
    EXPECT_TRUE(temporaries().empty());

    // Cancelled at the question: null.
    ui_.answer_path.reset();
    EXPECT_EQ(call(service_, {{"cmd", "beginText"}, {"suggestedName", "x.txt"}}), json(nullptr));

    // The row with id 99 and no text expects the complaint about the text, so arguments are
    // checked before the id is looked up. A text "1", a negative number and a missing id all count
    // as malformed, which gets another error than a well-formed id with no save behind it.
    const struct {
        json message;
        std::string error;
    } refused[] = {
        {{{"cmd", "beginText"}, {"suggestedName", "a/b"}}, std::string(t::kBadName) + "a/b"},
        {{{"cmd", "appendText"}, {"id", "1"}, {"piece", 0}, {"text", "x"}}, std::string(t::kBadId)},
        {{{"cmd", "appendText"}, {"id", 99}}, "invalid dialog call: `text` must be a text"},
        {{{"cmd", "commitText"}, {"id", -1}}, std::string(t::kBadId)},
        {{{"cmd", "discardText"}}, std::string(t::kBadId)},
    };
    for (const auto& c : refused) {
        const auto answer = call(service_, c.message);
        EXPECT_EQ(answer, orvo::Answer(std::unexpected(c.error)))
            << c.message.dump() << " answered " << (answer ? answer->dump() : answer.error());
    }
}

TEST_F(DialogServiceTest, SaveFilesAsksOnceForAllExistingFilesAndWritesAllOrNone) {
    ui_.answer_path = root_;
    std::ofstream(root_ / "hosts.ini") << "old";
    const json message = {{"cmd", "saveFiles"},
                          {"files", {{{"name", "hosts.ini"}, {"text", "[orvo]\n"}}, {{"name", "run.yml"}, {"text", "- x\n"}}}}};
    // The declined replace also holds back run.yml, which would have overwritten nothing; the set
    // is written as a whole or not at all.
    EXPECT_EQ(call(service_, message), json(nullptr));
    EXPECT_EQ(ui_.replace_questions, std::vector<std::vector<std::string>>{{"hosts.ini"}});
    EXPECT_EQ(slurp(root_ / "hosts.ini"), "old");
    EXPECT_FALSE(fs::exists(root_ / "run.yml"));

    ui_.answer_replace = true;
    EXPECT_EQ(call(service_, message), json(root_.string()));
    EXPECT_EQ(slurp(root_ / "hosts.ini"), "[orvo]\n");
    EXPECT_EQ(slurp(root_ / "run.yml"), "- x\n");
}

TEST_F(DialogServiceTest, BadCallsAreRefusedBeforeAnyQuestion) {
    namespace t = dialog_texts;
    // service_ has no preset UI, so `preset` is refused here as an unlisted command. answer_path
    // stays empty, so a bad call that got as far as a chooser would answer null and fail the
    // comparison with its expected error.
    const struct {
        json message;
        std::string error;
    } cases[] = {
        {{{"cmd", "beginText"}, {"suggestedName", "../x"}}, std::string(t::kBadName) + "../x"},
        {{{"cmd", "beginText"}, {"suggestedName", 5}}, "invalid dialog call: `suggestedName` must be a text"},
        // A text goes in pieces only.
        {{{"cmd", "saveText"}, {"suggestedName", "x"}, {"text", "x"}}, "service `Dialog.saveText` is not in the allow-list"},
        {{{"cmd", "saveFiles"}, {"files", json::array()}}, std::string(t::kNoFiles)},
        {{{"cmd", "saveFiles"}, {"files", {{{"name", ".."}, {"text", ""}}}}}, std::string(t::kBadName) + ".."},
        {{{"cmd", "saveFiles"}, {"files", {{{"name", "a"}, {"text", ""}}, {{"name", "a"}, {"text", ""}}}}},
         std::string(t::kDuplicateName) + "a"},
        {{{"cmd", "preset"}, {"answers", json::array()}}, "service `Dialog.preset` is not in the allow-list"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call(service_, c.message), orvo::Answer(std::unexpected(c.error))) << c.message.dump();
    }
    EXPECT_TRUE(ui_.suggested.empty());
}

TEST_F(DialogServiceTest, PresetAnswersTheQuestionsInOrderThenTheRealDialogsAsk) {
    NoUi real;
    PresetDialogUi preset(real);
    // The preset UI goes in twice: as the UI that is asked, and as the pointer that makes the
    // `preset` command available. real and preset are declared first so that they outlive the
    // service.
    DialogService service(preset, on_thread, &preset);
    std::ofstream(root_ / "a.txt") << "old";
    // A text answers a path question, true a replace question, and null cancels. The save of a.txt
    // takes the path and the true; the saveFiles call takes the null at its folder question.
    EXPECT_EQ(call(service, {{"cmd", "preset"}, {"answers", {(root_ / "a.txt").string(), true, nullptr}}}),
              json(nullptr));
    EXPECT_EQ(save_in_pieces(service, "a.txt", {"ne", "w"}), json((root_ / "a.txt").string()));
    EXPECT_EQ(slurp(root_ / "a.txt"), "new");
    EXPECT_EQ(call(service, {{"cmd", "saveFiles"}, {"files", {{{"name", "b"}, {"text", ""}}}}}), json(nullptr));
    EXPECT_EQ(real.asked, 0);
    // The queue is empty now, so the file question falls through to NoUi, which cancels. The save
    // ends there, so the count is 1 and no replace question follows.
    EXPECT_EQ(save_in_pieces(service, "a.txt", {"x"}), json(nullptr));
    EXPECT_EQ(real.asked, 1);
    EXPECT_EQ(call(service, {{"cmd", "preset"}, {"answers", {"relative/path"}}}),
              orvo::Answer(std::unexpected(std::string(dialog_texts::kBadPreset))));
}

TEST_F(DialogServiceTest, AKeyFileIsAnExistingPathTheUserPickedOrNull) {
    NoUi real;
    PresetDialogUi preset(real);
    DialogService service(preset, on_thread, &preset);
    const std::string key = (root_ / "id_ed25519").string();
    ASSERT_TRUE(call(service, {{"cmd", "preset"}, {"answers", {key, nullptr}}}));
    EXPECT_EQ(call(service, {{"cmd", "chooseKeyFile"}}), json(key));
    EXPECT_EQ(call(service, {{"cmd", "chooseKeyFile"}}), json(nullptr));
    EXPECT_EQ(real.asked, 0);
    // Without a preset answer the real chooser asks.
    EXPECT_EQ(call(service, {{"cmd", "chooseKeyFile"}}), json(nullptr));
}

TEST_F(DialogServiceTest, AWriteFailureIsAnsweredWithThePath) {
    ui_.answer_path = root_ / "missing" / "out.txt";
    // A folder that cannot take the file says so at once, before any piece is handed over.
    const auto answer = call(service_, {{"cmd", "beginText"}, {"suggestedName", "out.txt"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "path: " + (root_ / "missing" / "out.txt").string() +
                                  ": No such file or directory (os error 2)");
    // So does a target that became a folder by the time of the commit; nothing is left behind.
    ui_.answer_path = root_ / "later.txt";
    // At this moment later.txt does not exist, so the save opens normally; the folder made under
    // that name afterwards is what the rename at commit runs into.
    const json id = (*call(service_, {{"cmd", "beginText"}, {"suggestedName", "later.txt"}}))["id"];
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", id}, {"piece", 0}, {"text", "x"}}), json(nullptr));
    fs::create_directory(root_ / "later.txt");
    fs::create_directory(root_ / "later.txt" / "inside");
    const auto committed = call(service_, {{"cmd", "commitText"}, {"id", id}});
    ASSERT_FALSE(committed);
    EXPECT_TRUE(committed.error().starts_with("path: " + (root_ / "later.txt").string() + ": ")) << committed.error();
    EXPECT_TRUE(temporaries().empty());
}

// A clock the tests move by hand, and the timers the service set, run when a test says so.
std::chrono::steady_clock::time_point fake_now;
// Keeps each task with its delay and runs nothing by itself. run does not look at fake_now, so a
// test must move the clock first, and the task decides whether the save is due to go.
struct Timers {
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> due;
    After after() {
        // The returned function holds a pointer to this object, so Timers must outlive the service
        // and must not be moved.
        return [this](std::chrono::milliseconds delay, std::function<void()> task) { due.emplace_back(delay, std::move(task)); };
    }
    // Runs the timers set so far (a check that finds the save busy sets the next).
    std::vector<std::chrono::milliseconds> run() {
        // The list is emptied before any task runs, because a task may set a new timer: that one
        // lands in due for the next run, and the loop does not walk a vector that is growing.
        auto now = std::move(due);
        due.clear();
        std::vector<std::chrono::milliseconds> delays;
        for (auto& [delay, task] : now) delays.push_back(delay), task();
        return delays;
    }
};

TEST_F(DialogServiceTest, ASaveThatGetsNoPieceForTheIdleLimitIsDroppedAndSaysSoOnce) {
    namespace t = dialog_texts;
    using std::chrono::seconds;
    // The clock is a global that outlives a single test, so it is set back to zero before the
    // service reads it.
    fake_now = {};
    Timers timers;
    DialogService service(ui_, on_thread, nullptr, timers.after(),
                          SaveLimits{.idle = seconds(60), .now = [] { return fake_now; }});
    ui_.answer_path = root_ / "slow.txt";
    const json id = (*call(service, {{"cmd", "beginText"}, {"suggestedName", "slow.txt"}}))["id"];

    // A piece within the limit keeps it: the check looks again when the limit would pass.
    fake_now += seconds(40);
    // Timeline in seconds: the save begins at 0 with a check due at 60; the piece comes at 40. The
    // check runs at 99, finds 59 idle and sets another for the remaining 1. At 100 the idle time
    // is exactly 60, which already counts as past the limit.
    EXPECT_EQ(call(service, {{"cmd", "appendText"}, {"id", id}, {"piece", 0}, {"text", "a"}}), json(nullptr));
    fake_now += seconds(59);
    EXPECT_EQ(timers.run(), std::vector<std::chrono::milliseconds>{seconds(60)});
    ASSERT_EQ(timers.due.size(), 1u);

    // Past it, the save is gone; the next call for it learns why, later ones that it is unknown.
    fake_now += seconds(1);
    EXPECT_EQ(timers.run(), std::vector<std::chrono::milliseconds>{seconds(1)});
    EXPECT_TRUE(timers.due.empty());
    // Piece 1 is the right next number, so only the dropped save explains the refusal.
    EXPECT_EQ(call(service, {{"cmd", "appendText"}, {"id", id}, {"piece", 1}, {"text", "b"}}),
              orvo::Answer(std::unexpected(std::string(t::kIdle) + "60" + std::string(t::kIdleMid) + id.dump())));
    EXPECT_EQ(call(service, {{"cmd", "commitText"}, {"id", id}}),
              orvo::Answer(std::unexpected(std::string(t::kNoPending) + id.dump())));
    EXPECT_FALSE(fs::exists(root_ / "slow.txt"));
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(DialogServiceTest, ASaveBeyondTheSizeLimitIsRefusedAndDropped) {
    DialogService service(ui_, on_thread, nullptr, {}, SaveLimits{.max_mib = 1});
    ui_.answer_path = root_ / "big.txt";
    // 1 MiB is 1048576 bytes and half is 524288, so two halves reach the limit exactly.
    const std::string half(512 * 1024, 'x');
    // Exactly the limit is saved; one byte more is not.
    EXPECT_EQ(save_in_pieces(service, "big.txt", {half, half}), json((root_ / "big.txt").string()));
    EXPECT_EQ(fs::file_size(root_ / "big.txt"), 1u << 20);
    // big.txt exists from the first save, so without this yes the next beginText would answer null
    // and have no id.
    ui_.answer_replace = true;
    const json id = (*call(service, {{"cmd", "beginText"}, {"suggestedName", "big.txt"}}))["id"];
    for (int piece : {0, 1})
        EXPECT_EQ(call(service, {{"cmd", "appendText"}, {"id", id}, {"piece", piece}, {"text", half}}), json(nullptr));
    // The two halves before brought the total to 1048576, and this byte would make it 1048577. The
    // total is checked as a piece arrives, so the refusal does not wait for the commit.
    EXPECT_EQ(call(service, {{"cmd", "appendText"}, {"id", id}, {"piece", 2}, {"text", "y"}}),
              orvo::Answer(std::unexpected(std::string(dialog_texts::kTooLarge) + "1" +
                                           std::string(dialog_texts::kTooLargeMid) + id.dump())));
    EXPECT_EQ(call(service, {{"cmd", "commitText"}, {"id", id}}),
              orvo::Answer(std::unexpected(std::string(dialog_texts::kNoPending) + id.dump())));
    EXPECT_EQ(fs::file_size(root_ / "big.txt"), 1u << 20);
    EXPECT_TRUE(temporaries().empty());
}

TEST_F(DialogServiceTest, ReloadingThePageDropsEverySaveUnderWay) {
    // PageServices is built with a clipboard and a secret store; the messages in this test go to
    // the Dialog module, so these stubs just report success or no stored value.
    struct : Clipboard {
        std::expected<void, std::string> write_text(const std::string&) override { return {}; }
    } clipboard;
    struct : SecretStore {
        std::expected<std::optional<std::string>, std::string> get(const std::string&) override { return std::nullopt; }
        std::expected<void, std::string> set(const std::string&, const std::string&) override { return {}; }
        std::expected<void, std::string> clear(const std::string&) override { return {}; }
    } secrets;
    PageServices services({.app_data = std::nullopt, .clipboard = clipboard, .secrets = secrets, .dialogs = &ui_},
                          on_thread);
    // Does the work of call for the full page route: wraps the message with its module name, so
    // the dialog service is reached through PageServices. It reads the answer right after handle,
    // again relying on on_thread joining.
    const auto dialog = [&](json message) {
        std::optional<orvo::Answer> answer;
        services.handle({{"module", "Dialog"}, {"message", std::move(message)}}, [&](orvo::Answer a) { answer = std::move(a); });
        return answer.value_or(std::unexpected(std::string("no answer")));
    };
    ui_.answer_path = root_ / "left.txt";
    const json id = (*dialog({{"cmd", "beginText"}, {"suggestedName", "left.txt"}}))["id"];
    EXPECT_EQ(dialog({{"cmd", "appendText"}, {"id", id}, {"piece", 0}, {"text", "a"}}), json(nullptr));
    // Shows that a temporary exists before the reload; without this the empty check after it would
    // prove nothing.
    EXPECT_EQ(held(), std::vector<std::string>{"a"});
    services.page_loaded();
    EXPECT_TRUE(temporaries().empty());
    EXPECT_EQ(dialog({{"cmd", "commitText"}, {"id", id}}),
              orvo::Answer(std::unexpected(std::string(dialog_texts::kNoPending) + id.dump())));
    EXPECT_FALSE(fs::exists(root_ / "left.txt"));
}


// A transfer from the page touches only a local file the person chose for it: the chooser
// grants the path once, for its direction; any other path is refused before the backend.
TEST_F(DialogServiceTest, TransfersReachOnlyTheLocalFileChosenForThemOnce) {
    namespace h = orvo::host::texts;
    LocalGrants grants;
    DialogService service(ui_, on_thread, nullptr, {}, {}, &grants);
    const fs::path target = root_ / "syslog";
    const fs::path source = root_ / "app.conf";
    std::ofstream(source) << "x";
    // refuse_ungranted returns the refusal text or, when the call may go on, an empty optional;
    // this builds the expected refusal for a path.
    const auto refusal = [](std::string_view prefix, const fs::path& p) {
        return std::optional(std::string(prefix) + p.string() + std::string(h::kNotChosenSuffix));
    };
    const auto pull = [](const fs::path& p) { return json{{"remotePath", "/var/log/syslog"}, {"localPath", p.string()}}; };
    const auto push = [](const fs::path& p) { return json{{"localPath", p.string()}, {"remotePath", "/etc/app.conf"}}; };

    // Nothing chosen: refused, with the path named; other commands pass untouched.
    EXPECT_EQ(refuse_ungranted(grants, "pull_file", pull(target)), refusal(h::kNotChosenPull, target));
    EXPECT_EQ(refuse_ungranted(grants, "push_file", push(source)), refusal(h::kNotChosenPush, source));
    EXPECT_EQ(refuse_ungranted(grants, "send_ssh_command", json{{"command", "ls"}}), std::nullopt);

    // A cancelled chooser and a declined replace grant nothing.
    ui_.answer_path = std::nullopt;
    EXPECT_EQ(call(service, {{"cmd", "choosePullTarget"}, {"suggestedName", "syslog"}}), json(nullptr));
    EXPECT_EQ(call(service, {{"cmd", "choosePushSource"}}), json(nullptr));
    // source exists, so choosing it as a pull target raises the replace question, and
    // answer_replace is still false.
    ui_.answer_path = source;
    EXPECT_EQ(call(service, {{"cmd", "choosePullTarget"}, {"suggestedName", "app.conf"}}), json(nullptr));
    EXPECT_EQ(ui_.replace_questions, std::vector<std::vector<std::string>>{{"app.conf"}});
    EXPECT_EQ(refuse_ungranted(grants, "pull_file", pull(source)), refusal(h::kNotChosenPull, source));

    // Chosen: the path serves the next call of its direction only, once.
    ui_.answer_path = target;
    EXPECT_EQ(call(service, {{"cmd", "choosePullTarget"}, {"suggestedName", "syslog"}}), json(target.string()));
    // Asking in the wrong direction is refused and leaves the pull grant in place, since the pull
    // on the next line still passes. That pull uses it up: refuse_ungranted changes grants as well
    // as checking, so call it once per transfer.
    EXPECT_EQ(refuse_ungranted(grants, "push_file", push(target)), refusal(h::kNotChosenPush, target));
    EXPECT_EQ(refuse_ungranted(grants, "pull_file", pull(target)), std::nullopt);
    EXPECT_EQ(refuse_ungranted(grants, "pull_file", pull(target)), refusal(h::kNotChosenPull, target));
    ui_.answer_path = source;
    EXPECT_EQ(call(service, {{"cmd", "choosePushSource"}}), json(source.string()));
    // The path must match whole: a name that merely begins with the granted one is refused, and
    // the attempt does not use up the grant.
    EXPECT_EQ(refuse_ungranted(grants, "push_file", push(root_ / "app.conf.other")),
              refusal(h::kNotChosenPush, root_ / "app.conf.other"));
    EXPECT_EQ(refuse_ungranted(grants, "push_file", push(source)), std::nullopt);

    // A page loaded again loses what the one before was granted.
    EXPECT_EQ(call(service, {{"cmd", "choosePushSource"}}), json(source.string()));
    // A fresh grant for source was just made and not used, so the refusal after this can only come
    // from the reload.
    service.page_loaded();
    EXPECT_EQ(refuse_ungranted(grants, "push_file", push(source)), refusal(h::kNotChosenPush, source));

    // Without grants to record them in, the choosers are not offered at all.
    EXPECT_FALSE(call(service_, {{"cmd", "choosePushSource"}}).has_value());
}

}  // namespace
