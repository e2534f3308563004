// The page's file operations against a real temporary application-data folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/file_service.h"
#include "host/host_texts.h"
#include "file_calls.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::host::FileService;
namespace texts = orvo::host::texts;

using orvo::test::slurp;
using orvo::test::write_call;

// Shortens file_call for this file. The `dir` option is added there, so the options given here
// hold only what a test is about.
json call(const std::string& cmd, const std::string& path, json options = json::object()) {
    return orvo::test::file_call(cmd, path, std::move(options));
}

// Each test gets a new temporary root. The application-data folder inside it starts out missing,
// so a test that needs it has to create it, through the service or directly.
class FileServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/orvo-files-XXXXXX";
        root_ = mkdtemp(pattern);
        app_data_ = root_ / "com.velmora.orvo-support-app";  // not created: the page creates it
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    fs::path app_data_;

    // Built on demand because app_data_ has its value only once SetUp has run.
    FileService service() const { return FileService(app_data_); }
};

TEST_F(FileServiceTest, DataFolderLifecycleFromNothing) {
    auto files = service();
    // A missing path is a normal answer of false, not an error, even while the application-data
    // folder itself is missing.
    EXPECT_EQ(files.exists(call("exists", "data")), json(false));
    // Neither the application-data folder nor data/ exists yet; `recursive` lets one call make
    // both.
    EXPECT_EQ(files.create_dir(call("createDir", "data", {{"recursive", true}})), json(nullptr));
    EXPECT_TRUE(fs::is_directory(app_data_ / "data"));
    EXPECT_EQ(files.exists(call("exists", "data")), json(true));
    // Again: an existing folder is success and changes nothing.
    std::ofstream(app_data_ / "data" / "keep.txt") << "x";
    EXPECT_EQ(files.create_dir(call("createDir", "data", {{"recursive", true}})), json(nullptr));
    EXPECT_EQ(slurp(app_data_ / "data" / "keep.txt"), "x");
}

TEST_F(FileServiceTest, WriteReplacesTheWholeFileAndReadGivesItBack) {
    auto files = service();
    ASSERT_TRUE(files.create_dir(call("createDir", "data", {{"recursive", true}})));
    // The longer text goes first on purpose: if the second write did not cut the file, the tail of
    // this one would remain after the shorter text.
    const std::string long_text = R"({"host":"10.0.0.1","port":"22","user":"orvo"})";
    // The é is two bytes in UTF-8, 195 and 169, and write_call sends them as two numbers. Reading
    // must join them into the same text again.
    const std::string short_text = R"({"a":"é"})";
    ASSERT_TRUE(files.write_file(write_call("data/config.json", long_text)));
    ASSERT_TRUE(files.write_file(write_call("data/config.json", short_text)));
    EXPECT_EQ(slurp(app_data_ / "data" / "config.json"), short_text);
    EXPECT_EQ(files.read_text_file(call("readTextFile", "data/config.json")), json(short_text));
    // "/" separators and an absolute path inside the folder both resolve there.
    EXPECT_EQ(files.read_text_file(call("readTextFile", (app_data_ / "data/config.json").string())),
              json(short_text));
}

TEST_F(FileServiceTest, RefusalsComeBeforeTheDiskIsTouched) {
    auto files = service();
    struct Case {
        json message;
        std::string error;
    };
    // Any ".." part is refused, even where the path would still end inside the folder, as
    // "data/.." does, and a backslash counts as a separator too. The "-other" folder shares its
    // first letters with the application-data folder, so the scope check must compare whole path
    // parts. An empty path means the folder itself; joining it adds the final "/" seen in the
    // error.
    const Case cases[] = {
        {call("readTextFile", "../secret.txt"), std::string(texts::kTraversal)},
        {call("exists", "data/../../x"), std::string(texts::kTraversal)},
        {call("createDir", "..\\x", {{"recursive", true}}), std::string(texts::kTraversal)},
        {write_call("data/..", "x"), std::string(texts::kTraversal)},
        {call("readTextFile", "/etc/passwd"), std::string(texts::kOutOfScope) + "/etc/passwd"},
        {call("exists", (root_ / "com.velmora.orvo-support-app-other/x").string()),
         std::string(texts::kOutOfScope) + (root_ / "com.velmora.orvo-support-app-other/x").string()},
        {call("createDir", "", {{"recursive", true}}),
         std::string(texts::kOutOfScope) + app_data_.string() + "/"},
    };
    for (const auto& c : cases) {
        auto answer = files.handle(c.message);
        ASSERT_FALSE(answer) << c.message.dump();
        EXPECT_EQ(answer.error(), c.error) << c.message.dump();
    }
    // The recursive createDir calls among the cases would have created this folder if a refusal
    // had come too late.
    EXPECT_FALSE(fs::exists(app_data_));
}

TEST_F(FileServiceTest, SystemFailuresNameTheResolvedPath) {
    auto files = service();
    const std::string config = (app_data_ / "data" / "config.json").string();
    const std::string nested = (app_data_ / "data" / "a" / "b").string();

    auto missing = files.read_text_file(call("readTextFile", "data/config.json"));
    EXPECT_EQ(missing.error(), "path: " + config + ": No such file or directory (os error 2)");
    // Writing does not create missing parent folders; the page has to call createDir first.
    auto no_folder = files.write_file(write_call("data/config.json", "{}"));
    EXPECT_EQ(no_folder.error(), "path: " + config + ": No such file or directory (os error 2)");
    // Without the option createDir makes one level only. data/a is missing, so this fails, and the
    // error text marks the call as non recursive.
    auto no_parent = files.create_dir(call("createDir", "data/a/b"));
    EXPECT_EQ(no_parent.error(), "path: " + nested + " (non recursive): No such file or directory (os error 2)");

    ASSERT_TRUE(files.create_dir(call("createDir", "data/a", {{"recursive", true}})));
    EXPECT_TRUE(files.create_dir(call("createDir", "data/a/b")));
    // An explicit false acts like leaving the option out. An existing folder is then an error,
    // whereas a recursive call on one succeeds.
    auto twice = files.create_dir(call("createDir", "data/a/b", {{"recursive", false}}));
    EXPECT_EQ(twice.error(), "path: " + nested + " (non recursive): File exists (os error 17)");

    ASSERT_TRUE(files.write_file(write_call("data/a/file", "x")));
    // `recursive` forgives an existing folder but not a file of that name. Only the start of the
    // text is compared, so the system's reason is left open.
    auto file_in_the_way = files.create_dir(call("createDir", "data/a/file", {{"recursive", true}}));
    ASSERT_FALSE(file_in_the_way);
    EXPECT_TRUE(file_in_the_way.error().starts_with("path: " + (app_data_ / "data/a/file").string() + ": "));
}

TEST_F(FileServiceTest, BadArgumentsAreClearErrorsAndLeaveTheFileAlone) {
    auto files = service();
    ASSERT_TRUE(files.create_dir(call("createDir", "data", {{"recursive", true}})));
    ASSERT_TRUE(files.write_file(write_call("data/config.json", "keep")));

    // The three bytes of "new" are valid and only the added 256 is one past the largest byte. A
    // service that wrote while still checking the list would already have changed the file.
    json bad_byte = write_call("data/config.json", "new");
    bad_byte["contents"].push_back(256);
    json not_list = call("writeFile", "data/config.json");
    not_list["contents"] = "new";
    // Written out by hand because file_call always sets `dir`, which this message must lack.
    json no_dir = {{"cmd", "exists"}, {"path", "data"}, {"options", json::object()}};
    json other_dir = call("exists", "data");
    other_dir["options"]["dir"] = 7;
    json no_path = {{"cmd", "exists"}, {"options", {{"dir", 22}}}};
    // These go through handle, as a message from the page does, and each must fail with the shared
    // prefix before the file is opened for writing.
    for (const json& m : {bad_byte, not_list, no_dir, other_dir, no_path}) {
        auto answer = files.handle(m);
        ASSERT_FALSE(answer) << m.dump();
        EXPECT_TRUE(answer.error().starts_with("invalid file call: ")) << answer.error();
    }
    EXPECT_EQ(slurp(app_data_ / "data" / "config.json"), "keep");
}

TEST_F(FileServiceTest, ReadingBytesThatAreNotUtf8IsAnError) {
    auto files = service();
    fs::create_directories(app_data_);
    // The byte 0xff never occurs in UTF-8. The file is written directly because it lies outside
    // data/, where the service refuses writes. The answer would be a json text, and nlohmann::json
    // by default throws when it dumps one that is not UTF-8.
    std::ofstream(app_data_ / "bin", std::ios::binary) << std::string("\xff\xfe", 2);
    auto answer = files.read_text_file(call("readTextFile", "bin"));
    EXPECT_EQ(answer.error(), "path: " + (app_data_ / "bin").string() + ": " + std::string(texts::kNotUtf8));
}

TEST_F(FileServiceTest, WithoutABaseFolderEveryCallFails) {
    // With no base folder there is nothing to resolve a path against, so even exists gives an
    // error here and not false.
    FileService files(std::nullopt);
    EXPECT_EQ(files.handle(call("exists", "data")).error(), texts::kNoBaseFolder);
}

// The POSIX rename call silently replaces an existing target file, so refusing a taken name is a
// rule the service has to add.
TEST_F(FileServiceTest, RenameMovesWithinTheScopeAndNeverReplaces) {
    auto files = service();
    ASSERT_TRUE(files.create_dir(call("createDir", "data", {{"recursive", true}})));
    std::ofstream(app_data_ / "data" / "devices.json") << "not json";
    std::ofstream(app_data_ / "data" / "taken.json") << "keep";
    auto rename = [](const std::string& from, const std::string& to) {
        json m = call("rename", from);
        m["newPath"] = to;
        return m;
    };
    EXPECT_EQ(files.handle(rename("data/devices.json", "data/devices.damaged-1.json")), json(nullptr));
    EXPECT_EQ(slurp(app_data_ / "data" / "devices.damaged-1.json"), "not json");
    EXPECT_FALSE(fs::exists(app_data_ / "data" / "devices.json"));

    const auto data = (app_data_ / "data").string();
    // A taken target is named by its own path, and a missing source by the source. The new path
    // passes the same traversal and scope checks as the old one, and leaving it out is a bad call.
    const struct {
        json message;
        std::string error;
    } refused[] = {
        {rename("data/devices.damaged-1.json", "data/taken.json"),
         "path: " + data + "/taken.json: File exists (os error 17)"},
        {rename("data/none.json", "data/x.json"), "path: " + data + "/none.json: No such file or directory (os error 2)"},
        {rename("data/taken.json", "../x.json"), std::string(texts::kTraversal)},
        {rename("data/taken.json", "/tmp/x.json"), std::string(texts::kOutOfScope) + "/tmp/x.json"},
        {call("rename", "data/taken.json"), "invalid file call: `newPath` must be a text"},
    };
    for (const auto& c : refused) EXPECT_EQ(files.handle(c.message).error(), c.error) << c.message.dump();
    // After the refusals both files still hold their own text, so neither the source nor the
    // target of the first case was touched.
    EXPECT_EQ(slurp(app_data_ / "data" / "taken.json"), "keep");
    EXPECT_EQ(slurp(app_data_ / "data" / "devices.damaged-1.json"), "not json");
}

}  // namespace
