// Local-file URLs: the page's encoding and the host's decoding agree for awkward paths.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "host/url_codec.hpp"

namespace vellumo::host {
namespace {

// Each path must survive the trip to a URL and back byte for byte. This includes "50%25.png",
// whose literal "%25" must itself be escaped (to "%2525") and so must not be decoded twice.
TEST(HostUrl, RoundTripForAwkwardPaths) {
    const char* paths[] = {
        "/home/me/My Pictures/a b.png",
        "/tmp/#hash/#1.jpg",
        "/tmp/100%/50%25.png",
        "/tmp/what?/q?v=1.png",
        "/home/zoë/Фото/写真 2024/été.webp",
        "/tmp/plus+and&amp;=semi;colon.bmp",
        "/tmp/emoji 😀.png",
        "/tmp/back\\slash and 'quotes\".png",
        "/",
    };
    for (const char* p : paths) {
        std::string url = file_url_for(p);
        // Only the encoded path after kFilePrefix is searched, because a raw '?', '#' or space
        // there would cut the path short or break the URL.
        std::string tail = url.substr(kFilePrefix.size());
        // Nothing in the encoded path may be read as a query, fragment or space.
        EXPECT_EQ(tail.find_first_of("?# "), std::string::npos) << url;
        auto back = path_from_file_url(url);
        ASSERT_TRUE(back) << url;
        EXPECT_EQ(*back, p);
        // The page appends its reload counter; the host ignores it.
        EXPECT_EQ(path_from_file_url(url + "?v=17").value_or(""), p);
    }
}

// Spaces become %20, '#' becomes %23 and '%' becomes %25. Each UTF-8 byte of "é" gets its own
// upper-case escape, two per letter. The '/' separators stay literal.
TEST(HostUrl, ExactEncoding) {
    EXPECT_EQ(file_url_for("/a b/#1 100%/été.png"),
              "vellumo-file://localhost/a%20b/%231%20100%25/%C3%A9t%C3%A9.png");
}

TEST(HostUrl, DecodesTheBrowsersLighterEncoding) {
    // encodeURIComponent leaves ! ' ( ) * as they are.
    EXPECT_EQ(path_from_file_url("vellumo-file://localhost/x/(copy)%20!'*.png").value_or(""),
              "/x/(copy) !'*.png");
    EXPECT_EQ(path_from_file_url("vellumo-file:///x/a%2fb.png").value_or(""), "/x/a/b.png");
}

// Each entry must be refused: a malformed or cut escape, an escaped NUL a C path could not hold, a
// host other than localhost (even one that only begins with it), no path at all, and other
// schemes.
TEST(HostUrl, RefusesWhatIsNotALocalPath) {
    const char* bad[] = {
        "vellumo-file://localhost/a%zz.png",  // malformed escape
        "vellumo-file://localhost/a%2.png",   // cut escape
        "vellumo-file://localhost/a%00.png",  // NUL
        "vellumo-file://otherhost/a.png",     // not this machine
        "vellumo-file://localhostx/a.png",
        "vellumo-file://localhost",  // no path
        "vellumo-file://localhostrelative.png",
        "file:///etc/passwd",
        "vellumo://app/index.html",
    };
    for (const char* u : bad) EXPECT_FALSE(path_from_file_url(u)) << u;
}

// Only the path is kept. Query and fragment are dropped, an empty path becomes "/", and escapes
// stay as they are, as "%20" in the last case shows.
TEST(HostUrl, AppUrlPath) {
    EXPECT_EQ(app_url_path("vellumo://app/preview?x=1#top"), "/preview");
    EXPECT_EQ(app_url_path("vellumo://app"), "/");
    EXPECT_EQ(app_url_path("vellumo://app/"), "/");
    EXPECT_EQ(app_url_path("vellumo://app/assets/a%20b.js"), "/assets/a%20b.js");
}

// The fit side is read only from the query, as plain decimal digits from 256 through 16384. Values
// just outside (255, 16385), an overflowing number, exponent or sign forms, an empty value and a
// key that merely ends in "fit" all give nullopt. A fragment after the number is ignored.
TEST(HostUrl, FitSideFromTheQuery) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"vellumo-file://localhost/a.jpg?v=3&fit=2560", 2560},
        {"vellumo-file://localhost/a.jpg?fit=256", 256},
        {"vellumo-file://localhost/a.jpg?fit=16384#x", 16384},
        {"vellumo-file://localhost/a.jpg?v=3", std::nullopt},
        {"vellumo-file://localhost/a.jpg", std::nullopt},
        {"vellumo-file://localhost/fit=900.jpg", std::nullopt},  // in the path, not the query
        {"vellumo-file://localhost/a.jpg?fit=255", std::nullopt},
        {"vellumo-file://localhost/a.jpg?fit=16385", std::nullopt},
        {"vellumo-file://localhost/a.jpg?fit=99999999999", std::nullopt},
        {"vellumo-file://localhost/a.jpg?fit=2e3", std::nullopt},
        {"vellumo-file://localhost/a.jpg?fit=-300", std::nullopt},
        {"vellumo-file://localhost/a.jpg?fit=", std::nullopt},
        {"vellumo-file://localhost/a.jpg?xfit=900", std::nullopt},
    };
    for (const auto& [url, side] : cases) EXPECT_EQ(fit_side_from_file_url(url), side) << url;
}

}  // namespace
}  // namespace vellumo::host
#endif
