// The dialog service with the questions answered by a script: what is written where, when it
// asks before replacing, what a cancel leaves, and the refusals.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "file_calls.h"
#include "host/dialog_texts.h"
#include "host/dialogs.h"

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
    void confirm_replace(const fs::path&, const std::vector<std::string>&, Confirmed done) override {
        ++asked, done(false);
    }
};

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
    void confirm_replace(const fs::path&, const std::vector<std::string>& names, Confirmed done) override {
        replace_questions.push_back(names);
        done(answer_replace);
    }
};

class DialogServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/orvo-dialogs-XXXXXX";
        root_ = mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }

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

    static void on_thread(std::function<void()> task) { std::thread(std::move(task)).join(); }

    fs::path root_;
    RecordingUi ui_;
    DialogService service_{ui_, on_thread};
};

TEST_F(DialogServiceTest, SaveTextWritesThePathChosenAndAsksBeforeReplacing) {
    ui_.answer_path = root_ / "report.txt";
    EXPECT_EQ(call(service_, {{"cmd", "saveText"}, {"suggestedName", "result.txt"}, {"text", "one\n"}}),
              json((root_ / "report.txt").string()));
    EXPECT_EQ(ui_.suggested, std::vector<std::string>{"result.txt"});
    EXPECT_EQ(slurp(root_ / "report.txt"), "one\n");
    EXPECT_TRUE(ui_.replace_questions.empty());

    // Declining keeps the file; accepting replaces it whole.
    EXPECT_EQ(call(service_, {{"cmd", "saveText"}, {"suggestedName", "r.txt"}, {"text", "two"}}), json(nullptr));
    EXPECT_EQ(ui_.replace_questions, std::vector<std::vector<std::string>>{{"report.txt"}});
    EXPECT_EQ(slurp(root_ / "report.txt"), "one\n");
    ui_.answer_replace = true;
    EXPECT_EQ(call(service_, {{"cmd", "saveText"}, {"suggestedName", "r.txt"}, {"text", "two"}}),
              json((root_ / "report.txt").string()));
    EXPECT_EQ(slurp(root_ / "report.txt"), "two");

    // Cancelled: nothing written.
    ui_.answer_path.reset();
    EXPECT_EQ(call(service_, {{"cmd", "saveText"}, {"suggestedName", "r.txt"}, {"text", "three"}}), json(nullptr));
    EXPECT_EQ(slurp(root_ / "report.txt"), "two");
}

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
    for (const char* piece : {"one\n", "", "two ", "three\n"})
        EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", id}, {"piece", n++}, {"text", piece}}), json(nullptr));
    EXPECT_EQ(slurp(target), "old");  // nothing written before the commit
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", id}}), json(target.string()));
    EXPECT_EQ(slurp(target), "one\ntwo three\n");
    EXPECT_EQ(ui_.suggested, (std::vector<std::string>{"result.txt", "result.txt"}));

    // A committed id is gone; a discarded one writes nothing.
    const orvo::Answer gone = std::unexpected(std::string(t::kNoPending) + id.dump());
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", id}, {"piece", 4}, {"text", "x"}}), gone);
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", id}}), gone);
    const fs::path other = root_ / "other.txt";
    ui_.answer_path = other;
    const json second = (*call(service_, {{"cmd", "beginText"}, {"suggestedName", "x.txt"}}))["id"];
    EXPECT_NE(second, id);
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", second}, {"piece", 0}, {"text", "x"}}), json(nullptr));
    EXPECT_EQ(call(service_, {{"cmd", "discardText"}, {"id", second}}), json(nullptr));
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", second}}),
              orvo::Answer(std::unexpected(std::string(t::kNoPending) + second.dump())));
    EXPECT_FALSE(fs::exists(other));

    // A piece out of turn (lost, or overtaken by the next) ends the save: nothing is written.
    const json third = (*call(service_, {{"cmd", "beginText"}, {"suggestedName", "x.txt"}}))["id"];
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", third}, {"piece", 0}, {"text", "a"}}), json(nullptr));
    EXPECT_EQ(call(service_, {{"cmd", "appendText"}, {"id", third}, {"piece", 2}, {"text", "c"}}),
              orvo::Answer(std::unexpected(std::string(t::kBadPiece) + third.dump())));
    EXPECT_EQ(call(service_, {{"cmd", "commitText"}, {"id", third}}),
              orvo::Answer(std::unexpected(std::string(t::kNoPending) + third.dump())));
    EXPECT_FALSE(fs::exists(other));

    // Cancelled at the question: null.
    ui_.answer_path.reset();
    EXPECT_EQ(call(service_, {{"cmd", "beginText"}, {"suggestedName", "x.txt"}}), json(nullptr));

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
    const struct {
        json message;
        std::string error;
    } cases[] = {
        {{{"cmd", "saveText"}, {"suggestedName", "../x"}, {"text", ""}}, std::string(t::kBadName) + "../x"},
        {{{"cmd", "saveText"}, {"suggestedName", "a/b"}, {"text", ""}}, std::string(t::kBadName) + "a/b"},
        {{{"cmd", "saveText"}, {"suggestedName", "x"}}, "invalid dialog call: `text` must be a text"},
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
    DialogService service(preset, on_thread, &preset);
    std::ofstream(root_ / "a.txt") << "old";
    EXPECT_EQ(call(service, {{"cmd", "preset"}, {"answers", {(root_ / "a.txt").string(), true, nullptr}}}),
              json(nullptr));
    EXPECT_EQ(call(service, {{"cmd", "saveText"}, {"suggestedName", "a.txt"}, {"text", "new"}}),
              json((root_ / "a.txt").string()));
    EXPECT_EQ(slurp(root_ / "a.txt"), "new");
    EXPECT_EQ(call(service, {{"cmd", "saveFiles"}, {"files", {{{"name", "b"}, {"text", ""}}}}}), json(nullptr));
    EXPECT_EQ(real.asked, 0);
    EXPECT_EQ(call(service, {{"cmd", "saveText"}, {"suggestedName", "a.txt"}, {"text", "x"}}), json(nullptr));
    EXPECT_EQ(real.asked, 1);
    EXPECT_EQ(call(service, {{"cmd", "preset"}, {"answers", {"relative/path"}}}),
              orvo::Answer(std::unexpected(std::string(dialog_texts::kBadPreset))));
}

TEST_F(DialogServiceTest, AWriteFailureIsAnsweredWithThePath) {
    ui_.answer_path = root_ / "missing" / "out.txt";
    const auto answer = call(service_, {{"cmd", "saveText"}, {"suggestedName", "out.txt"}, {"text", "x"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "path: " + (root_ / "missing" / "out.txt").string() +
                                  ": No such file or directory (os error 2)");
}

}  // namespace
