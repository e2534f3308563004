// Serving the embedded page files: lookups, fallbacks, content types, and that the build
// tool's table holds exactly the bytes of the folder it was made from.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "assets/asset_server.h"

namespace orvo::assets {
// Declared by hand here, so the names and the namespace must match the definitions of the built
// tables, or the test program does not link.
AssetTable fixture_page_assets();
AssetTable fixture_no_index_assets();
}  // namespace orvo::assets

namespace {

using orvo::assets::serve_asset;

// Binary mode keeps line ends as they are, since the results are compared byte for byte. A file
// that cannot be opened reads as an empty string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// FIXTURE_DIR has to be a string literal, as it is joined with "/page" at compile time.
const std::filesystem::path kFixture = FIXTURE_DIR "/page";

// Works in both directions: each file on disk must be found in the table with equal bytes, and the
// final count catches entries that have no file.
TEST(EmbeddedTable, HoldsEveryFileOfTheFolderByteForByte) {
    const auto table = orvo::assets::fixture_page_assets();
    std::size_t on_disk = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kFixture)) {
        // The iterator also yields the folders themselves, which are not counted as files.
        if (!entry.is_regular_file()) continue;
        ++on_disk;
        // Table paths start with a slash and use forward slashes, so _app/version.json in the
        // folder is looked up as "/_app/version.json".
        const std::string path = std::string("/").append(entry.path().lexically_relative(kFixture).generic_string());
        auto asset = table.find(path);
        // ASSERT leaves the test here, before a missing asset would be dereferenced.
        ASSERT_TRUE(asset) << path;
        auto bytes = orvo::assets::decompress(*asset);
        ASSERT_TRUE(bytes) << bytes.error();
        EXPECT_EQ(*bytes, read_file(entry.path())) << path;
    }
    EXPECT_EQ(table.entries().size(), on_disk);
}

TEST(ServeAsset, AnswersTheRequestedFileWithoutDiagnostics) {
    const auto table = orvo::assets::fixture_page_assets();
    struct Case {
        const char* request;
        const char* served;
        const char* type;
    };
    // Query and fragment are cut off, an empty path means the index, a trailing slash is dropped
    // and %20 is decoded. An unknown extension gets the octet-stream type, and an empty file still
    // counts as found.
    const Case cases[] = {
        {"/_app/version.json", "/_app/version.json", "application/json"},
        {"/_app/version.json?x=1#top", "/_app/version.json", "application/json"},
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/docs.html/", "/docs.html", "text/html"},
        {"/fonts/open-sans/Apache%20License.txt", "/fonts/open-sans/Apache License.txt", "text/plain"},
        {"/bytes.bin", "/bytes.bin", "application/octet-stream"},
        {"/empty.css", "/empty.css", "text/css"},
    };
    for (const auto& c : cases) {
        // A fresh stream for each case, so that a line written for one request cannot show up in
        // the next.
        std::ostringstream diag;
        auto served = serve_asset(table, c.request, diag);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
        // Joined as strings because `served` begins with a slash; the path operator / would take
        // it as absolute and drop the folder.
        EXPECT_EQ(served->body, read_file(kFixture.string() + c.served)) << c.request;
        EXPECT_EQ(diag.str(), "") << c.request;
    }
    std::ostringstream diag;
    // Pins the literal content, independent of read_file and the folder on disk.
    EXPECT_EQ(serve_asset(table, "/_app/version.json", diag)->body, R"({"version":"1715877926172"})");
}

TEST(ServeAsset, FallsBackToHtmlThenIndexAfterTheDiagnosticLine) {
    const auto table = orvo::assets::fixture_page_assets();
    struct Case {
        const char* request;
        const char* served;
        const char* line;
    };
    // The line names the .html attempt even when that fails too and the index is served, as for
    // "/about". Query and trailing slash are gone before the line is written, so "/about/?tab=2"
    // reports the same text.
    const Case cases[] = {
        {"/docs", "/docs.html", "Asset `/docs` not found; fallback to /docs.html\n"},
        {"/about", "/index.html", "Asset `/about` not found; fallback to /about.html\n"},
        {"/about/?tab=2", "/index.html", "Asset `/about` not found; fallback to /about.html\n"},
        // Lookups are case-sensitive.
        {"/INDEX.HTML", "/index.html", "Asset `/INDEX.HTML` not found; fallback to /INDEX.HTML.html\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream diag;
        auto served = serve_asset(table, c.request, diag);
        ASSERT_TRUE(served) << c.request;
        EXPECT_EQ(served->path, c.served) << c.request;
        EXPECT_EQ(served->body, read_file(kFixture.string() + c.served));
        EXPECT_EQ(diag.str(), c.line);
    }
}

// With both fallbacks failing, the error names the path asked for, not the .html attempt, and the
// diagnostic line is still written.
TEST(ServeAsset, WithoutIndexAMissingPathIsA404) {
    const auto table = orvo::assets::fixture_no_index_assets();
    std::ostringstream diag;
    auto served = serve_asset(table, "/missing", diag);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().status, 404);
    EXPECT_EQ(served.error().message, "asset not found: /missing");
    EXPECT_EQ(diag.str(), "Asset `/missing` not found; fallback to /missing.html\n");
    // A file that exists is served from the same table, so the 404 above is due to the path and
    // not to an unusable table.
    EXPECT_TRUE(serve_asset(table, "/a.txt", diag));
}

// The lookup succeeds and only the decompression fails, which must give 500 rather than a 404 or
// an empty body.
TEST(ServeAsset, DamagedEntryIsAServerErrorNotAnEmptyPage) {
    static const char garbage[] = "not a brotli stream at all";
    // The size leaves out the literal's terminating null. The array is static, so the span made
    // from it stays valid throughout the test.
    static const orvo::assets::Asset entries[] = {{"/index.html", garbage, sizeof garbage - 1, 100}};
    const orvo::assets::AssetTable table{std::span<const orvo::assets::Asset>(entries)};
    std::ostringstream diag;
    auto served = serve_asset(table, "/", diag);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().status, 500);
}

TEST(ContentType, ByExtensionCaseInsensitively) {
    EXPECT_EQ(orvo::assets::content_type_for("/a/b.JS"), "text/javascript");
    EXPECT_EQ(orvo::assets::content_type_for("/fonts/x.otf"), "font/otf");
    EXPECT_EQ(orvo::assets::content_type_for("/fonts/x.ttf"), "font/ttf");
    EXPECT_EQ(orvo::assets::content_type_for("/favicon.png"), "image/png");
    // The only dot belongs to the folder, so the file has no extension and gets the fallback type.
    EXPECT_EQ(orvo::assets::content_type_for("/dir.v2/README"), "application/octet-stream");
}

}  // namespace
