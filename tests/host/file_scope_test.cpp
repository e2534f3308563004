// What the page may change: files in data/ only (and data/ itself, which start-up creates),
// never through a link below the application-data folder; reading is as wide as before.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "file_calls.h"
#include "host/file_service.h"
#include "host/host_texts.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::host::FileService;
using orvo::test::file_call;
using orvo::test::slurp;
using orvo::test::write_call;
namespace texts = orvo::host::texts;

// Takes the message by value, so the caller's copy stays as it was. update() sets each top-level
// member and replaces one of the same name; the cmd, path and options that file_call made stay in
// place.
json with(json message, const json& members) {
    message.update(members);
    return message;
}

// Here `contents` is one text, while write_call sends a list of byte numbers; the two commands are
// not interchangeable.
json append_call(const std::string& path, const std::string& text) {
    return with(file_call("appendTextFile", path), {{"contents", text}});
}

// `path` is the file to move and `newPath` where it goes; the cases below show that both ends are
// checked.
json rename_call(const std::string& from, const std::string& to) {
    return with(file_call("rename", from), {{"newPath", to}});
}

// Members are built in the order they are declared: app_data_ reads root_ and files_ reads
// app_data_, so moving either one up would use a folder not yet made.
class FileScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // known_hosts lies beside data/, inside the application-data folder: the page may read it
        // but not change it.
        fs::create_directories(app_data_ / "data" / "history");
        std::ofstream(app_data_ / "known_hosts") << "pins\n";
    }

    orvo::test::TempDir root_;
    orvo::test::TempDir outside_;
    fs::path app_data_ = root_.path() / "com.velmora.orvo-support-app";
    FileService files_{app_data_};
};

TEST_F(FileScopeTest, ChangesOutsideTheDataFolderAreRefusedAndReadingStaysAsItWas) {
    // The expected text repeats the path as the page gave it, joined to the folder but not tidied:
    // "data/" keeps its slash.
    const auto refused = [&](const std::string& path) { return std::string(texts::kOutOfScope) + (app_data_ / path).string(); };
    // The first two cases fail at opposite ends of a rename, and the error names the end that is
    // out of scope. "datax" begins with the letters of "data", so a plain text comparison of
    // prefixes would let it through.
    const struct {
        json message;
        std::string error;
    } cases[] = {
        {rename_call("known_hosts", "data/known_hosts"), refused("known_hosts")},
        {rename_call("data/history", "history"), refused("history")},
        {write_call("known_hosts", ""), refused("known_hosts")},
        {append_call("known_hosts", "x"), refused("known_hosts")},
        {write_call("webview/x", "x"), refused("webview/x")},
        {write_call("data", "x"), refused("data")},
        {append_call("data/", "x"), refused("data/")},
        {file_call("createDir", "webview", {{"recursive", true}}), refused("webview")},
        {file_call("createDir", "datax"), refused("datax")},
    };
    for (const auto& c : cases) {
        auto answer = files_.handle(c.message);
        ASSERT_FALSE(answer) << c.message.dump();
        EXPECT_EQ(answer.error(), c.error) << c.message.dump();
    }
    // The refused write carried an empty text and the refused append an "x"; either one would show
    // here had it reached the file.
    EXPECT_EQ(slurp(app_data_ / "known_hosts"), "pins\n");
    EXPECT_FALSE(fs::exists(app_data_ / "webview"));
    EXPECT_FALSE(fs::exists(app_data_ / "data" / "known_hosts"));
    // Comparing an answer with a json value is false when it holds an error, so this checks
    // success and value together.
    EXPECT_EQ(files_.handle(file_call("readTextFile", "known_hosts")), json("pins\n"));
    EXPECT_EQ(files_.handle(file_call("exists", "known_hosts")), json(true));
    // data/ itself is created at start-up, and what is in it is the page's.
    EXPECT_EQ(files_.handle(file_call("createDir", "data", {{"recursive", true}})), json(nullptr));
    EXPECT_EQ(files_.handle(file_call("createDir", "data/history/x")), json(nullptr));
}

TEST_F(FileScopeTest, ALinkBelowTheApplicationDataFolderIsNeverFollowedByAChange) {
    // A folder and a file of data/ made links to places outside.
    fs::remove(app_data_ / "data" / "history");
    // The real folder has to be removed first, since a link cannot be made under a name that is
    // taken.
    fs::create_directory_symlink(outside_.path(), app_data_ / "data" / "history");
    std::ofstream(outside_.path() / "target.txt") << "outside";
    fs::create_symlink(outside_.path() / "target.txt", app_data_ / "data" / "linked.jsonl");

    // Nothing here is a real loop: 40 is ELOOP on Linux, the code these refusals carry for a link
    // in the path.
    const std::string loop = ": Too many levels of symbolic links (os error 40)";
    const auto at = [&](const std::string& path) { return "path: " + (app_data_ / path).string(); };
    // The link stands in the middle of some paths (data/history/d.jsonl) and at the end of others
    // (data/linked.jsonl, data/history). createDir on data/history must fail although the link
    // leads to an existing folder, which a recursive call would otherwise take as success. The
    // rename source does exist behind the link, so a missing file cannot be the cause.
    const struct {
        json message;
        std::string error;
    } cases[] = {
        {append_call("data/history/d.jsonl", "x"), at("data/history/d.jsonl") + loop},
        {write_call("data/history/d.jsonl", "x"), at("data/history/d.jsonl") + loop},
        {file_call("createDir", "data/history/sub", {{"recursive", true}}), at("data/history/sub") + loop},
        {file_call("createDir", "data/history", {{"recursive", true}}), at("data/history") + loop},
        {rename_call("data/history/target.txt", "data/moved.txt"), at("data/history/target.txt") + loop},
        {append_call("data/linked.jsonl", "x"), at("data/linked.jsonl") + loop},
    };
    for (const auto& c : cases) {
        auto answer = files_.handle(c.message);
        ASSERT_FALSE(answer) << c.message.dump();
        EXPECT_EQ(answer.error(), c.error) << c.message.dump();
    }
    // An append that followed linked.jsonl would have made this "outsidex".
    EXPECT_EQ(slurp(outside_.path() / "target.txt"), "outside");
    EXPECT_FALSE(fs::exists(outside_.path() / "d.jsonl"));
    EXPECT_FALSE(fs::exists(outside_.path() / "sub"));
    // Reading follows links as before.
    EXPECT_EQ(files_.handle(file_call("readTextFile", "data/history/target.txt")), json("outside"));
}

TEST_F(FileScopeTest, LinksAboveTheApplicationDataFolderStillWork) {
    // ~/.local/share linked to another disk: the application-data folder is reached through it.
    const fs::path share = outside_.path() / "share";
    fs::create_directory_symlink(root_.path(), share);
    // A second service whose base path runs through the link. It reaches the same folder as
    // app_data_, so the refusal of links must begin below the base folder and not at the root of
    // the disk.
    const FileService files(share / "com.velmora.orvo-support-app");
    EXPECT_EQ(files.handle(append_call("data/history/d.jsonl", "a\n")), json(nullptr));
    EXPECT_EQ(files.handle(write_call("data/config.json", "{}")), json(nullptr));
    EXPECT_EQ(files.handle(rename_call("data/config.json", "data/config.old.json")), json(nullptr));
    EXPECT_EQ(files.handle(file_call("createDir", "data/more", {{"recursive", true}})), json(nullptr));
    // Read back by the direct path, which shows that the changes landed in the real folder.
    // d.jsonl did not exist before, so the append also created it.
    EXPECT_EQ(slurp(app_data_ / "data" / "history" / "d.jsonl"), "a\n");
    EXPECT_EQ(slurp(app_data_ / "data" / "config.old.json"), "{}");
    EXPECT_TRUE(fs::is_directory(app_data_ / "data" / "more"));
}

}  // namespace
