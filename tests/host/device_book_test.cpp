// The device book's changes, made by the host to the book as it is on disk: one change per
// call, members it does not know kept, a damaged book never written over, and two processes
// changing one book at once.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/device_book.h"
#include "host/host_texts.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using orvo::host::DeviceBookService;
using orvo::test::slurp;

// Checks DeviceBookService, which applies one change at a time to devices.json. The helpers build
// the JSON messages that the tests hand to record, rename, add and forget, and the result is
// mostly compared with the exact text of the file, so the order of devices and members counts too.
// Refused calls and damaged books must leave the file as it was. The last test has two processes
// change the same book and then looks for lost or doubled devices.
json device(const std::string& cmd, const std::string& address, int port = 22, const std::string& user = "orvo") {
    return {{"cmd", cmd}, {"address", address}, {"port", port}, {"user", user}};
}

// Takes the message by value, so the caller's copy stays as it is. Members already present are
// replaced and others added, at the top level only: a given `gateway` replaces the old one whole.
json with(json message, const json& members) {
    message.update(members);
    return message;
}

// Port and user stay at the defaults of device(), so two records with the same address mean the
// same device unless a gateway is added. Both members set here are required by the record call.
json record(const std::string& address, const std::string& when, bool remember = true) {
    json m = device("record", address);
    m["lastConnected"] = when;
    m["rememberPassword"] = remember;
    return m;
}

class DeviceBookTest : public ::testing::Test {
protected:
    // Only the folder is made, so a test starts without a book unless it writes one.
    void SetUp() override { fs::create_directories(app_data_ / "data"); }

    // Reads the file anew on each call, so the tests see what is on disk and not what the service
    // holds in memory.
    std::string book() const { return slurp(file_); }

    // The order of these members matters: each path is built from the one before it, and the
    // service from app_data_. The temporary folder comes first and so is also destroyed last.
    orvo::test::TempDir root_;
    fs::path app_data_ = root_.path() / "com.velmora.orvo-support-app";
    fs::path file_ = app_data_ / "data" / "devices.json";
    DeviceBookService books_{app_data_};
};

TEST_F(DeviceBookTest, EachChangeIsAppliedToTheBookOnDiskKeepingWhatItDoesNotKnow) {
    // Another window's devices and members of a later version, written as the page writes them.
    std::ofstream(file_) << R"({"v":2,"devices":[{"address":"b","port":22,"user":"orvo","colour":"red"},)"
                            R"({"address":"c","port":2222,"user":"tech","name":"Depot"}],"logins":{"x":1}})";

    // The entry expected for the new device; below it is spliced in ahead of the two that were in
    // the file.
    const std::string first = R"({"address":"a","port":22,"user":"orvo","lastConnected":"2026-12-18T04:00:00.000Z","rememberPassword":true})";
    auto answer = books_.record(record("a", "2026-12-18T04:00:00.000Z"));
    ASSERT_TRUE(answer) << answer.error();
    // json(book()) does not parse the file: it makes one JSON string of its text. The answer is
    // therefore the book as text, exactly as written to disk.
    EXPECT_EQ(*answer, json(book()));
    EXPECT_EQ(book(), R"({"v":2,"devices":[)" + first + R"(,{"address":"b","port":22,"user":"orvo","colour":"red"},)"
                      R"({"address":"c","port":2222,"user":"tech","name":"Depot"}],"logins":{"x":1}})");

    // Used again: first, its own members where they were, the time and choice updated.
    ASSERT_TRUE(books_.record(record("b", "2026-12-18T05:00:00.000Z", false)));
    // The devices now stand as b, a, c. Renaming leaves them in place, and the quotes in the name
    // have to be escaped in the file.
    ASSERT_TRUE(books_.rename(with(device("rename", "c", 2222, "tech"), {{"name", "Depot \"7\""}})));
    ASSERT_TRUE(books_.rename(with(device("rename", "b"), {{"name", "Bench"}})));
    ASSERT_TRUE(books_.rename(with(device("rename", "a"), {{"name", ""}})));
    // A known device is neither moved nor stripped of its name.
    ASSERT_TRUE(books_.add(device("add", "c", 2222, "tech")));  // there already
    // An added device goes to the end, while a recorded one goes to the front.
    ASSERT_TRUE(books_.add(device("add", "d")));
    ASSERT_TRUE(books_.forget(device("forget", "a")));
    ASSERT_TRUE(books_.forget(device("forget", "a")));  // gone already: nothing changes
    // In b, `colour` keeps its place and the new members follow in the order they were set: first
    // those of the record, then the name.
    EXPECT_EQ(book(), R"({"v":2,"devices":[{"address":"b","port":22,"user":"orvo","colour":"red",)"
                      R"("lastConnected":"2026-12-18T05:00:00.000Z","rememberPassword":false,"name":"Bench"},)"
                      R"({"address":"c","port":2222,"user":"tech","name":"Depot \"7\""},)"
                      R"({"address":"d","port":22,"user":"orvo"}],"logins":{"x":1}})");
}

TEST_F(DeviceBookTest, AConnectRecordsHowTheDeviceWasLoggedInToAndKeepsItOtherwise) {
    ASSERT_TRUE(books_.record(with(record("a", "t1"), {{"login", "key"}, {"keyFile", "/k/id_ed25519"}})));
    // Only the time changes; `login` and `keyFile` from the first record stay, as the message does
    // not mention them.
    ASSERT_TRUE(books_.record(record("a", "t2")));  // a connect that says nothing of the login
    EXPECT_EQ(book(), R"({"devices":[{"address":"a","port":22,"user":"orvo","lastConnected":"t2","rememberPassword":true,)"
                      R"("login":"key","keyFile":"/k/id_ed25519"}]})");
    // An empty `keyFile` removes the member, unlike leaving it out, which keeps it. `login` is
    // replaced where it stands and `identity` goes to the end.
    ASSERT_TRUE(books_.record(with(record("a", "t3"), {{"login", "agent"}, {"keyFile", ""}, {"identity", "SHA256:x"}})));
    EXPECT_EQ(book(), R"({"devices":[{"address":"a","port":22,"user":"orvo","lastConnected":"t3","rememberPassword":true,)"
                      R"("login":"agent","identity":"SHA256:x"}]})");

    const std::string before = book();
    const std::string method_text = R"(invalid device book call: `login` must be "password", "key" or "agent")";
    // Each case adds one bad member to an otherwise good record, so the error can only come from
    // that member.
    const struct {
        json members;
        std::string error;
    } bad[] = {
        {{{"login", "kerberos"}}, method_text},
        {{{"login", 1}}, method_text},
        {{{"keyFile", 7}}, "invalid device book call: `keyFile` must be a text"},
        {{{"identity", nullptr}}, "invalid device book call: `identity` must be a text"},
    };
    for (const auto& c : bad) {
        auto answer = books_.record(with(record("a", "t4"), c.members));
        ASSERT_FALSE(answer) << c.members.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    // One comparison is enough for all cases: had a call been written, the time "t4" would show in
    // the book.
    EXPECT_EQ(book(), before);
}

// A device is told apart by address, port, user and gateway together. The three records below
// share the first three and still make three entries, each new one at the front: gw2, gw1, then
// the one without a gateway.
TEST_F(DeviceBookTest, TheSameAddressBehindAnotherGatewayIsAnotherDevice) {
    const json gw1 = {{"address", "gw1"}, {"port", 22}, {"user", "tech"}};
    const json gw2 = {{"address", "gw2"}, {"port", 2222}, {"user", "tech"}};
    ASSERT_TRUE(books_.record(record("10.0.0.5", "t1")));
    ASSERT_TRUE(books_.record(with(record("10.0.0.5", "t2"), {{"gateway", gw1}})));
    ASSERT_TRUE(books_.record(with(record("10.0.0.5", "t3"), {{"gateway", gw2}, {"login", "key"}})));
    // Names only the entry behind gw1; the other two with this address stay without a name.
    ASSERT_TRUE(books_.rename(with(device("rename", "10.0.0.5"), {{"gateway", gw1}, {"name", "Site 1"}})));
    ASSERT_TRUE(books_.add(with(device("add", "10.0.0.5"), {{"gateway", gw1}})));  // there already
    // Removes the entry behind gw2 alone, which leaves gw1 and the direct one in that order.
    ASSERT_TRUE(books_.forget(with(device("forget", "10.0.0.5"), {{"gateway", gw2}})));
    EXPECT_EQ(book(), R"({"devices":[{"address":"10.0.0.5","port":22,"user":"orvo","gateway":{"address":"gw1","port":22,"user":"tech"},)"
                      R"("lastConnected":"t2","rememberPassword":true,"name":"Site 1"},)"
                      R"({"address":"10.0.0.5","port":22,"user":"orvo","lastConnected":"t1","rememberPassword":true}]})");

    const std::string before = book();
    const std::string shape = "invalid device book call: a `gateway` is a non-empty `address` and `user` and a `port` from 1 to 65535";
    // In turn: a gateway equal to the device itself in address, port and user, a gateway with its
    // own gateway, a text instead of an object, a port out of range, and a missing user.
    const struct {
        json gateway;
        std::string error;
    } bad[] = {
        {{{"address", "10.0.0.5"}, {"port", 22}, {"user", "orvo"}},
         "invalid device book call: " + std::string(orvo::host::texts::kGatewayItself)},
        {with(gw1, {{"gateway", gw2}}), "invalid device book call: " + std::string(orvo::host::texts::kGatewayBehindGateway)},
        {"gw1", shape},
        {{{"address", "gw1"}, {"port", 0}, {"user", "tech"}}, shape},
        {{{"address", "gw1"}, {"port", 22}}, shape},
    };
    for (const auto& c : bad) {
        auto answer = books_.record(with(record("10.0.0.5", "t4"), {{"gateway", c.gateway}}));
        ASSERT_FALSE(answer) << c.gateway.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_EQ(book(), before);
}

TEST_F(DeviceBookTest, ADamagedBookIsNeverWrittenOverAndBadCallsAreRefused) {
    namespace texts = orvo::host::texts;
    // Errors about the book begin with its path, unlike those about a bad call, so a user can find
    // the file.
    const std::string at = "path: " + file_.string() + ": ";
    // Entries are counted from 1: in the sample with devices b and a, b is good and a names itself
    // as its gateway, so the error speaks of entry 2. One bad entry is enough to refuse the whole
    // book.
    const struct {
        std::string content;
        std::string error;
    } damaged[] = {
        {"{\"devices\":[", at + std::string(texts::kNotABook) + "not JSON text"},
        {"[1,2]", at + std::string(texts::kNotABook) + "no list \"devices\""},
        {R"({"devices":[{"address":"a","port":"22","user":"u"}]})", at + std::string(texts::kNotABook) + "entry 1 is not a device"},
        {R"({"devices":[{"address":"a","port":22,"user":"u","gateway":{"address":"g","user":"u"}}]})",
         at + std::string(texts::kNotABook) + "entry 1 is not a device"},
        {R"({"devices":[{"address":"b","port":22,"user":"u"},{"address":"a","port":22,"user":"u","gateway":{"address":"a","port":22,"user":"u"}}]})",
         at + std::string(texts::kNotABook) + "entry 2: " + std::string(texts::kGatewayItself)},
        {R"({"devices":[{"address":"a","port":22,"user":"u","gateway":{"address":"g","port":22,"user":"u","gateway":{"address":"h","port":22,"user":"u"}}}]})",
         at + std::string(texts::kNotABook) + "entry 1: " + std::string(texts::kGatewayBehindGateway)},
        {"{\"devices\":[],\"n\":\"\xff\"}", at + std::string(texts::kNotUtf8)},
    };
    for (const auto& c : damaged) {
        // Binary mode and truncation put exactly these bytes in the file, including the lone \xff
        // that is not UTF-8.
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << c.content;
        // The call itself is valid, so the refusal can only be due to the file.
        auto answer = books_.record(record("a", "t"));
        ASSERT_FALSE(answer) << c.content;
        EXPECT_EQ(answer.error(), c.error);
        EXPECT_EQ(book(), c.content);
    }

    // With no book on disk, a bad call that was carried out after all would show as a new file.
    fs::remove(file_);
    const std::string device_text =
        "invalid device book call: a device is a non-empty `address` and `user` and a `port` from 1 to 65535";
    // A missing `address` gets its own text, while an empty one, an empty user or a bad port gets
    // the general device text. A record lacking both its members is told of `lastConnected` first.
    const struct {
        json message;
        std::string error;
    } bad[] = {
        {device("forget", ""), device_text},
        {device("forget", "a", 0), device_text},
        {device("forget", "a", 22, ""), device_text},
        {{{"cmd", "forget"}, {"address", "a"}, {"port", "22"}, {"user", "u"}}, device_text},
        {{{"cmd", "forget"}, {"port", 22}, {"user", "u"}}, "invalid device book call: `address` must be a text"},
        {device("record", "a"), "invalid device book call: `lastConnected` must be a text"},
        {with(device("record", "a"), {{"lastConnected", "t"}}),
         "invalid device book call: `rememberPassword` must be true or false"},
        {device("rename", "a"), "invalid device book call: `name` must be a text"},
    };
    for (const auto& c : bad) {
        const std::string cmd = c.message["cmd"];
        // Whatever is neither a record nor a rename goes to forget, so a case with another command
        // needs its own branch here.
        auto answer = cmd == "record" ? books_.record(c.message) : cmd == "rename" ? books_.rename(c.message) : books_.forget(c.message);
        ASSERT_FALSE(answer) << c.message.dump();
        EXPECT_EQ(answer.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(file_));
    // Without a base folder even a well-formed call fails, since there is no place for a book.
    EXPECT_EQ(DeviceBookService(std::nullopt).forget(device("forget", "a")).error(), texts::kNoBaseFolder);
}

TEST_F(DeviceBookTest, TheBooksFolderIsNeverReachedThroughALink) {
    orvo::test::TempDir elsewhere;
    // Removes only an empty folder, which holds here because no book has been written yet; the
    // link then takes its name.
    fs::remove(app_data_ / "data");
    fs::create_directory_symlink(elsewhere.path(), app_data_ / "data");
    auto answer = books_.add(device("add", "a"));
    ASSERT_FALSE(answer);
    // The text of ELOOP, which is 40 on Linux: the link is refused, not followed.
    EXPECT_EQ(answer.error(), "path: " + file_.string() + ": Too many levels of symbolic links (os error 40)");
    // Nothing at all may be created behind the link, not even a helper file.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST_F(DeviceBookTest, TwoProcessesChangingTheBookKeepEachOthersDevices) {
    // Keep this a multiple of 15. The sum at the end uses integer division and would be wrong for
    // some other values: 48 gives 13 named devices per process where 12 remain.
    constexpr int kDevices = 60;
    ASSERT_TRUE(orvo::test::in_two_processes([&](int process) {
        // Each process builds its own service, so the two have only the files on disk in common.
        const DeviceBookService books(app_data_);
        for (int i = 0; i < kDevices; ++i) {
            const std::string address = "10." + std::to_string(process) + ".0." + std::to_string(i);
            if (!books.record(record(address, "2026-12-18T04:00:00.000Z"))) return false;
            // Some devices are both renamed and forgotten: 0, 15, 30 and 45. Their names must
            // vanish with them.
            if (i % 3 == 0 && !books.rename(with(device("rename", address), {{"name", "n" + address}}))) return false;
            if (i % 5 == 0 && !books.forget(device("forget", address))) return false;
        }
        return true;
    }));
    // Parsing throws on broken JSON, so a half-written book fails the test here.
    const json written = json::parse(book());
    std::size_t named = 0;
    for (int process : {0, 1})
        for (int i = 0; i < kDevices; ++i) {
            const std::string address = "10." + std::to_string(process) + ".0." + std::to_string(i);
            // Counts instead of searching, because a device entered twice is as wrong as one that
            // was lost.
            const auto count = std::count_if(written["devices"].begin(), written["devices"].end(),
                                             [&](const json& d) { return d["address"] == address; });
            EXPECT_EQ(count, i % 5 == 0 ? 0 : 1) << address;
            for (const auto& d : written["devices"])
                if (d["address"] == address && d.contains("name")) ++named;
        }
    // Per process 60 / 3 = 20 devices are renamed and 60 / 15 = 4 of these forgotten again, which
    // leaves 16, or 32 for both.
    EXPECT_EQ(named, 2u * (kDevices / 3 - kDevices / 15));
}

}  // namespace
