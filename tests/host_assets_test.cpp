// Asset lookup rule and the embedded files' compression round trip.
#if VELLUMO_HOST_CORE
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/assets.hpp"

namespace vellumo::host {
namespace {

// Each table entry points at this one byte with size 0, so the lookup tests depend only on paths
// and never read any content.
const std::uint8_t kNone[1] = {0};

// Sorted by path, as the generator writes it.
const Asset kTable[] = {
    {"/a b.txt", kNone, 0},    {"/assets/main-1a2b.js", kNone, 0}, {"/docs.html", kNone, 0},
    {"/index.html", kNone, 0}, {"/preview.html", kNone, 0},        {"/été.png", kNone, 0},
};

// A request is percent-decoded, stripped of one trailing slash, and then tried as given and with
// ".html" appended. Anything unmatched falls back to "/index.html". For example, "/previe%77"
// decodes to "/preview", which is not in the table, so "/preview.html" is found instead.
TEST(HostAssets, LookupRule) {
    struct Case {
        const char* request;
        const char* expected;
    } cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"/index.html", "/index.html"},
        {"/preview", "/preview.html"},
        {"/preview/", "/preview.html"},
        {"/preview.html", "/preview.html"},
        {"/docs", "/docs.html"},
        {"/assets/main-1a2b.js", "/assets/main-1a2b.js"},
        {"/assets/main-1a2b.js/", "/assets/main-1a2b.js"},  // one trailing slash dropped
        {"/assets/missing.js", "/index.html"},
        {"/nothing/here", "/index.html"},
        {"/a%20b.txt", "/a b.txt"},
        {"/%C3%A9t%C3%A9.png", "/été.png"},
        {"/previe%77", "/preview.html"},  // escapes decoded before the ".html" rule
        {"/bad%zzescape", "/index.html"},
        {"/preview//", "/index.html"},  // only one slash is dropped
    };
    for (const auto& c : cases) {
        const Asset* a = find_asset(kTable, c.request);
        // Every case here resolves to some entry, if only the main page, so a null result is a
        // failure.
        ASSERT_NE(a, nullptr) << c.request;
        EXPECT_EQ(a->path, c.expected) << "request " << c.request;
    }
}

// Without "/index.html" in the table, a miss yields null rather than a fallback, while the ".html"
// rule still finds "/preview.html".
TEST(HostAssets, NoMainPageMeansNoAnswer) {
    const Asset only[] = {{"/preview.html", kNone, 0}};
    EXPECT_EQ(find_asset(only, "/missing"), nullptr);
    EXPECT_EQ(find_asset(only, "/preview")->path, "/preview.html");
}

TEST(HostAssets, ContentTypesScriptsCanRead) {
    EXPECT_EQ(content_type_for("/index.html"), "text/html; charset=utf-8");
    // The extension is matched regardless of case, and the dot in "dir.v2" is not taken as an
    // extension of "README".
    EXPECT_EQ(content_type_for("/assets/x.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(content_type_for("/assets/x.css"), "text/css; charset=utf-8");
    EXPECT_EQ(content_type_for("/icon.png"), "image/png");
    EXPECT_EQ(content_type_for("/fonts/a.woff2"), "font/woff2");
    EXPECT_EQ(content_type_for("/dir.v2/README"), "application/octet-stream");
}

TEST(HostAssets, DecompressRoundTripAndDamage) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i) + "\n";  // larger than one output chunk
    // The buffer is sized to the encoder's upper bound, and `size` comes back as the real
    // compressed length.
    std::vector<std::uint8_t> packed(BrotliEncoderMaxCompressedSize(text.size()));
    std::size_t size = packed.size();
    ASSERT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      packed.data()));
    Asset a{"/big.txt", packed.data(), size};
    auto out = decompress(a);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(std::string(out->begin(), out->end()), text);

    // Half of a valid stream must come back as an error, not as a shorter success.
    Asset cut{"/big.txt", packed.data(), size / 2};
    EXPECT_FALSE(decompress(cut));
}

}  // namespace
}  // namespace vellumo::host
#endif
