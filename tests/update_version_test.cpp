// Versions and manifests: when the updater offers a published version, and which package it takes.
#include <gtest/gtest.h>

#include <string>

#include "update/build_config.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/version.hpp"

namespace vellumo::update {
namespace {

// The table covers equal versions, each part compared as a number rather than as text, pre-release
// ordering, ignored build metadata, and malformed text on either side. A malformed candidate or
// current version gives false rather than an error. A bad manifest or a bad own version therefore
// offers no update.
TEST(UpdateVersion, NewerOnlyWhenStrictlyAboveOurs) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    // Worked row: "0.10.0" against "0.9.0" is newer because the minor parts compare as 10 > 9.
    // Compared as text, '1' sorts before '9' and the answer would flip, which is what the
    // "numbers, not text" rows pin down.
    const Case cases[] = {
        {"0.1.0", "0.1.0", false},
        {"0.1.1", "0.1.0", true},
        {"0.2.0", "0.1.9", true},
        {"1.0.0", "0.99.99", true},
        {"0.0.9", "0.1.0", false},
        // numbers, not text
        {"0.10.0", "0.9.0", true},
        {"0.9.0", "0.10.0", false},
        {"1.0.10", "1.0.9", true},
        // pre-releases come before their release, and are ordered among themselves
        {"1.0.0", "1.0.0-rc.1", true},
        {"1.0.0-rc.1", "1.0.0", false},
        {"1.0.0-rc.1", "0.9.0", true},
        {"1.0.0-alpha.1", "1.0.0-alpha", true},
        {"1.0.0-alpha.beta", "1.0.0-alpha.1", true},  // text above numbers
        {"1.0.0-beta", "1.0.0-alpha.beta", true},
        {"1.0.0-beta.11", "1.0.0-beta.2", true},  // numeric identifiers by value
        {"1.0.0-rc.1", "1.0.0-beta.11", true},
        {"1.0.0-rc.1", "1.0.0-rc.1", false},
        // build metadata takes no part
        {"1.0.0+build.2", "1.0.0+build.1", false},
        {"1.0.1+x", "1.0.0", true},
        // invalid text is never newer, and an invalid own version offers nothing
        {"v1.0.0", "0.1.0", false},
        {"1.0", "0.1.0", false},
        {"1.0.0.0", "0.1.0", false},
        {"01.0.0", "0.1.0", false},
        {"1.0.0-", "0.1.0", false},
        {"1.0.0-rc..1", "0.1.0", false},
        {"1.0.0-01", "0.1.0", false},
        {"1.0.0+", "0.1.0", false},
        {"1.0.0 ", "0.1.0", false},
        {"", "0.1.0", false},
        {"latest", "0.1.0", false},
        {"99999999999999999999.0.0", "0.1.0", false},
        {"1.0.0", "", false},
        {"1.0.0", "one", false},
    };
    // Both strings go into the failure message, so a failing row can be found in the table.
    for (const auto& c : cases)
        EXPECT_EQ(is_newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// Every ordered pair is compared, including each entry with itself. The result of compare must
// match the spaceship comparison of the two indices: less when i < j, equal when i == j, greater
// when i > j. That checks reflexivity, antisymmetry and order along the whole chain at once.
TEST(UpdateVersion, PrecedenceIsATotalOrder) {
    // The ordering example of the semantic-versioning rules, each strictly below the next.
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
    for (std::size_t i = 0; i < std::size(chain); ++i)
        for (std::size_t j = 0; j < std::size(chain); ++j) {
            auto a = parse_version(chain[i]), b = parse_version(chain[j]);
            // ASSERT stops this pair before either empty parse result is dereferenced.
            ASSERT_TRUE(a && b);
            EXPECT_EQ(compare(*a, *b), i <=> j) << chain[i] << " vs " << chain[j];
        }
}

// The version is placed inside quotes, but `platforms` is inserted raw. It must therefore already
// be JSON text, such as an object, "{}" or "[]". Notes and pub_date are fixed filler.
std::string manifest(const std::string& version, const std::string& platforms) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2025-01-01T00:00:00Z","platforms":)" +
           platforms + "}";
}

// Two targets with different urls and signatures, so a test can tell which entry read_manifest
// picked.
const std::string kOurs = R"({"linux-x86_64":{"url":"https://u.example/vellumo","signature":"SIG"},)"
                          R"("darwin-aarch64":{"url":"https://u.example/mac","signature":"MAC"}})";

TEST(UpdateManifest, OffersTheNewerVersionsPackageForOurTarget) {
    // read_manifest answers in two layers: the outer result fails only when the manifest is
    // unreadable, and the inner optional is empty when nothing applies to us. Both layers are
    // asserted before the package fields are read.
    auto r = read_manifest(manifest("0.2.0", kOurs), "0.1.0", "linux-x86_64");
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->version, "0.2.0");
    EXPECT_EQ((*r)->url, "https://u.example/vellumo");
    EXPECT_EQ((*r)->signature, "SIG");
}

// A readable manifest that offers nothing is a success holding an empty optional, not an error.
// The rows are: the same version, an older version, a target not listed, and an empty platform
// table.
TEST(UpdateManifest, NothingNewerOrNothingForUsIsNoUpdate) {
    for (const auto& [text, target] : std::initializer_list<std::pair<std::string, const char*>>{
             {manifest("0.1.0", kOurs), "linux-x86_64"},
             {manifest("0.0.9", kOurs), "linux-x86_64"},
             {manifest("0.2.0", kOurs), "linux-aarch64"},
             {manifest("0.2.0", "{}"), "linux-x86_64"},
         }) {
        auto r = read_manifest(text, "0.1.0", target);
        ASSERT_TRUE(r) << text << ": " << r.error();
        EXPECT_FALSE(r->has_value()) << text;
    }
}

// Unlike the rows above, these fail to read at all. The causes are: not JSON, not an object, no
// version, a malformed or non-string version, platforms not an object, a platform entry that is a
// bare string or lacks a signature, and a plain http url.
TEST(UpdateManifest, UnreadableManifestsAreErrors) {
    for (const std::string& text : {
             std::string("not json"),
             std::string("[1,2]"),
             std::string(R"({"platforms":{}})"),
             manifest("v0.2.0", kOurs),
             std::string(R"({"version":2,"platforms":{}})"),
             manifest("0.2.0", "[]"),
             manifest("0.2.0", R"({"linux-x86_64":"https://u.example/vellumo"})"),
             manifest("0.2.0", R"({"linux-x86_64":{"url":"https://u.example/vellumo"}})"),
             manifest("0.2.0", R"({"linux-x86_64":{"url":"http://u.example/vellumo","signature":"S"}})"),
         })
        EXPECT_FALSE(read_manifest(text, "0.1.0", "linux-x86_64")) << text;
}

// Only a Linux x86-64 build checks the exact string; every build checks that no part of its target
// is reported as "unknown".
TEST(UpdateManifest, TargetIsThisBuildsSystemAndProcessor) {
#if defined(__linux__) && defined(__x86_64__)
    EXPECT_EQ(build_target(), "linux-x86_64");
#endif
    EXPECT_EQ(build_target().find("unknown"), std::string_view::npos) << build_target();
}

// The compiled-in configuration must list at least one endpoint, each endpoint must use https, and
// the public key must parse as a minisign key.
TEST(UpdateBuildConfig, TheBuiltInKeyAndEndpointsAreUsable) {
    const auto& config = build_config();
    ASSERT_FALSE(config.endpoints.empty());
    for (auto url : config.endpoints) EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_TRUE(minisign::parse_public_key(config.pubkey)) << config.pubkey;
}

}  // namespace
}  // namespace vellumo::update
