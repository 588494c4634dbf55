// The updater against a loopback HTTPS server with a certificate made at test time: which endpoint serves,
// what is offered, the download's events, and that a failed install never changes the installed program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/install.hpp"
#include "update/updater.hpp"
#include "update_test_util.hpp"

namespace vellumo::update {
namespace {

using namespace std::chrono_literals;

// Lists the bare file names in `dir` in the directory iterator's unspecified order, so a
// comparison of more than one name needs sorting first, as the leftover test does; a single-entry
// comparison does not.
std::vector<std::string> folder_entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    return names;
}

// Builds a manifest with one platform entry keyed by `target`; passing a target other than the
// updater's yields a manifest that offers nothing for it.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& target = "linux-x86_64") {
    nlohmann::json m{{"version", version},
                     {"notes", "n"},
                     {"pub_date", "2025-01-01T00:00:00Z"},
                     {"platforms", {{target, {{"url", url}, {"signature", signature}}}}}};
    return m.dump();
}

// Each test gets a fresh temp folder, certificate, release key, running server and an installed
// program whose bytes and mode are kept for comparison; `refusing` holds a port where connections
// fail.
class UpdateOverHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion here ends SetUp, and the test body does not run.
        ASSERT_TRUE(test::have_tool("minisign")) << "minisign is missing (scripts/setup installs it)";
        ASSERT_TRUE(test::have_tool("openssl")) << "openssl is missing (scripts/setup installs it)";
        ::setenv("no_proxy", "127.0.0.1", 1);  // a proxy from the environment must not take loopback traffic
        // The certificate is made before the server because the server loads it in its
        // constructor.
        cert = test::make_certificate(dir.path());
        key = test::make_key(dir.path(), "release");
        server = std::make_unique<test::HttpsServer>(cert);

        install_dir = dir / "installed";
        std::filesystem::create_directory(install_dir);
        // This is the file the updater replaces; expect_untouched compares it with `old_program`
        // afterwards.
        executable = install_dir + "/vellumo";
        old_program = std::vector<std::uint8_t>(4096, 0x7f);
        test::write_bytes(executable, old_program);
        ::chmod(executable.c_str(), 0751);

        package.resize(1'000'000);
        // Fills a megabyte with a fixed pattern, large enough to be sent in several chunks; it is
        // signed once below and reused by every test.
        for (std::size_t i = 0; i < package.size(); ++i)
            package[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 9));
        test::write_bytes(dir / "package", package);
        // Signed with the default trusted comment "version:0.2.0", which matches the version that
        // offer() claims.
        signature = test::sign_file(key, dir / "package");

        // The self-signed certificate is given to the updater as its CA file so the loopback
        // server verifies; clearing it makes the check fail.
        settings.ca_file = cert.cert;
        settings.pubkey = key.pub_base64();
        // The running version; offers must be newer than 0.1.0.
        settings.version = "0.1.0";
        settings.target = "linux-x86_64";
        settings.executable = executable;
    }

    // Builds an Update of version, URL and signature; the version 0.2.0 agrees with the
    // signature's trusted comment, which the signed-version test shows must match.
    Update offer(const std::string& path = "/package") { return {"0.2.0", server->url(path), signature}; }

    // Checks both the bytes and the folder listing, so a staged file left beside the program also
    // fails.
    void expect_untouched() {
        EXPECT_EQ(test::read_bytes(executable), old_program);
        EXPECT_EQ(folder_entries(install_dir), std::vector<std::string>{"vellumo"});
    }

    test::TempDir dir;
    test::Certificate cert;
    test::SigningKey key;
    std::unique_ptr<test::HttpsServer> server;
    test::RefusingPort refusing;
    std::string install_dir, executable, signature;
    std::vector<std::uint8_t> old_program, package;
    // Shared by every case of a test; the loops reassign the fields they vary before each call.
    Settings settings;
};

TEST_F(UpdateOverHttps, EndpointsAreAskedInOrderUntilOneHasAManifest) {
    const std::string newer = manifest("0.2.0", server->url("/package"), signature);
    server->serve_body("/newer.json", newer);
    server->serve_body("/equal.json", manifest("0.1.0", server->url("/package"), signature));
    server->serve_body("/other-target.json",
                       manifest("0.2.0", server->url("/package"), signature, "linux-aarch64"));
    // A truncated JSON document.
    server->serve_body("/broken.json", "{\"version\": ");
    // One byte over 1 MiB (1,048,577 spaces), so the size cap rejects it even though it is only
    // whitespace.
    server->serve_body("/huge.json", std::string((1 << 20) + 1, ' '));
    server->serve_body("/gone.json", "", 404);
    // A 302 whose Location is an HTTPS URL on the same server.
    server->serve_body("/moved.json", "", 302, "Location: " + server->url("/newer.json") + "\r\n");
    // Redirects to plain HTTP on the same port, which speaks only TLS; the case expects an error.
    server->serve_body("/to-http.json", "", 302,
                       "Location: http://127.0.0.1:" + std::to_string(server->port()) + "/newer.json\r\n");
    const std::string plain_http = "http://127.0.0.1:" + std::to_string(server->port()) + "/newer.json";

    struct Case {
        const char* what;
        std::vector<std::string> endpoints;
        std::optional<std::string> offered;  // nullopt: nothing newer
        bool error = false;                  // no endpoint yielded a manifest
    };
    // The equal-version and other-target cases list newer.json second yet expect no offer. The
    // first endpoint that yields a valid manifest ends the search, even when that manifest offers
    // nothing.
    const Case cases[] = {
        {"first refusing, second newer", {refusing.url("/x.json"), server->url("/newer.json")}, "0.2.0"},
        {"equal version", {server->url("/equal.json"), server->url("/newer.json")}, std::nullopt},
        {"no package for our target",
         {server->url("/other-target.json"), server->url("/newer.json")},
         std::nullopt},
        {"malformed, then newer", {server->url("/broken.json"), server->url("/newer.json")}, "0.2.0"},
        {"over 1 MiB, then newer", {server->url("/huge.json"), server->url("/newer.json")}, "0.2.0"},
        {"not found, then newer", {server->url("/gone.json"), server->url("/newer.json")}, "0.2.0"},
        {"redirect to HTTPS", {server->url("/moved.json")}, "0.2.0"},
        {"redirect to HTTP", {server->url("/to-http.json")}, std::nullopt, true},
        {"plain HTTP", {plain_http}, std::nullopt, true},
        {"nothing answers", {refusing.url("/x.json")}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        settings.endpoints = c.endpoints;
        // The outer result is false on error; the inner optional is empty when nothing newer is
        // offered.
        auto r = check(settings);
        if (c.error) {
            EXPECT_FALSE(r) << c.what;
            continue;
        }
        // A fatal assertion, so the first case that fails ends the whole loop.
        ASSERT_TRUE(r) << c.what << ": " << r.error();
        EXPECT_EQ(r->has_value(), c.offered.has_value()) << c.what;
        if (r->has_value() && c.offered) {
            EXPECT_EQ((*r)->version, *c.offered) << c.what;
            // The offered URL is the manifest's URL, passed through unchanged.
            EXPECT_EQ((*r)->url, server->url("/package")) << c.what;
        }
    }
}

TEST_F(UpdateOverHttps, AServerNotSignedByATrustedAuthorityIsRefused) {
    server->serve_body("/newer.json", manifest("0.2.0", server->url("/package"), signature));
    settings.endpoints = {server->url("/newer.json")};
    // Without the test's CA file the self-signed certificate is not trusted, and the error text
    // must mention the certificate.
    settings.ca_file.clear();
    auto r = check(settings);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

TEST_F(UpdateOverHttps, DownloadReportsProgressAsTheChunksArriveAndInstalls) {
    // The package goes out in the chunks 333333, 333333, 333333 and 1; after each the server waits until the
    // updater has reported every byte so far, so the page's percentages at those points are known.
    std::mutex m;
    std::condition_variable cv;
    // The bytes reported so far; it is written on the updater's thread and read on the server's
    // thread, always under `m`.
    std::uint64_t reported = 0;
    std::vector<std::uint64_t> at_chunk_ends;
    // Routes run on the server's thread while download_and_install runs on this one.
    server->route("/package", [&](const test::HttpsServer::Send& send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
        std::size_t offset = 0;
        // The chunks sum to 1,000,000, matching the Content-Length sent above.
        for (std::size_t size : {333333, 333333, 333333, 1}) {
            send(std::string_view(reinterpret_cast<const char*>(package.data()) + offset, size));
            offset += size;
            std::unique_lock lock(m);
            // Waits up to 20 s; on a timeout it records whatever was reported, so the percent
            // check fails instead of the test hanging.
            cv.wait_for(lock, 20s, [&] { return reported >= offset; });
            at_chunk_ends.push_back(reported);
        }
    });

    std::vector<std::string> order;
    std::optional<std::uint64_t> total;
    DownloadEvents events;
    events.started = [&](std::optional<std::uint64_t> length) {
        order.push_back("Started");
        total = length;
    };
    // Consecutive progress events collapse into one "Progress" entry, so `order` checks only the
    // sequence of event kinds.
    events.progress = [&](std::size_t n) {
        if (order.empty() || order.back() != "Progress") order.push_back("Progress");
        std::lock_guard lock(m);
        reported += n;
        cv.notify_all();
    };
    events.finished = [&] { order.push_back("Finished"); };

    auto installed = download_and_install(settings, offer(), events);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(order, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // The length comes from the Content-Length header.
    ASSERT_EQ(total, 1'000'000u);
    std::vector<long> percent;
    // 333333/1e6 is 33.33% and rounds to 33; 666666 rounds to 67; 999999 is 99.9999% and rounds to
    // 100; 1000000 gives 100.
    for (auto received : at_chunk_ends) percent.push_back(std::lround(received * 100.0 / *total));
    EXPECT_EQ(percent, (std::vector<long>{33, 67, 100, 100}));

    // Replaced by exactly the package, with the old program's permissions, and nothing left beside it.
    EXPECT_EQ(test::read_bytes(executable), package);
    struct stat st {};
    ASSERT_EQ(::stat(executable.c_str(), &st), 0);
    // The 07777 mask drops the file-type bits, leaving the 0751 set in SetUp.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // The only entry is the program, so no staged file remains.
    EXPECT_EQ(folder_entries(install_dir), std::vector<std::string>{"vellumo"});
}

TEST_F(UpdateOverHttps, AFailedDownloadOrVerificationInstallsNothing) {
    auto tampered = package;
    // One bit flipped at the middle byte.
    tampered[500000] ^= 1;
    server->serve_body("/tampered", std::string(tampered.begin(), tampered.end()));
    server->serve_body("/package", std::string(package.begin(), package.end()));
    // Promises 1,000,000 bytes but sends 400,000, and the connection closes when the route
    // returns.
    server->route("/cut-short", [&](const test::HttpsServer::Send& send) {
        send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
        send(std::string_view(reinterpret_cast<const char*>(package.data()), 400000));
    });
    // A second key's valid signature over the same package.
    const std::string other_signature = [&] {
        auto other = test::make_key(dir.path(), "other");
        return test::sign_file(other, dir / "package");
    }();

    struct Case {
        const char* what;
        Update update;
        // Defaults to the library's limit; only the size case lowers it.
        std::uint64_t max_bytes = kMaxPackageBytes;
    };
    const Case cases[] = {
        {"a changed byte", offer("/tampered")},
        {"signed by another key", {"0.2.0", server->url("/package"), other_signature}},
        {"cut short", offer("/cut-short")},
        {"not found", offer("/missing")},
        {"larger than allowed", offer("/package"), 999'999},
        {"signature unreadable", {"0.2.0", server->url("/package"), "garbage"}},
    };
    for (const auto& c : cases) {
        // Reset for every case because `settings` persists across iterations.
        settings.max_package_bytes = c.max_bytes;
        bool finished = false;
        DownloadEvents events;
        events.finished = [&] { finished = true; };
        auto r = download_and_install(settings, c.update, events);
        EXPECT_FALSE(r) << c.what;
        expect_untouched();
        // Only in this case do all the bytes arrive, so `finished` fires and the failure comes at
        // verification.
        if (std::string_view(c.what) == "a changed byte") {
            EXPECT_TRUE(finished) << "the download itself completed";
        }
    }
    // A folder the program cannot write to: nothing is downloaded at all.
    if (::geteuid() != 0) {
        ::chmod(install_dir.c_str(), 0555);
        // Reset because the last case left the limit at 999,999. This block is skipped as root
        // because root can write a 0555 folder.
        settings.max_package_bytes = kMaxPackageBytes;
        EXPECT_FALSE(download_and_install(settings, offer(), {}));
        ::chmod(install_dir.c_str(), 0755);
        expect_untouched();
    }
}

// A program the package manager installed (a read-only folder stands in for /usr/bin) is not replaced: the
// install answers the card's text and fetches nothing; once the folder is the user's again, it updates.
TEST_F(UpdateOverHttps, APackageManagedProgramIsLeftToThePackageManager) {
    // Counts the requests that reach /package; it is atomic because the route runs on the server's
    // thread.
    std::atomic<int> fetched = 0;
    server->route("/package", [&](const test::HttpsServer::Send& send) {
        ++fetched;
        send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) +
             "\r\nConnection: close\r\n\r\n");
        send(std::string_view(reinterpret_cast<const char*>(package.data()), package.size()));
    });
    ASSERT_EQ(::chmod(install_dir.c_str(), 0555), 0);
    // The read-only folder alone makes the program count as package-managed.
    EXPECT_TRUE(package_managed(executable));
    auto refused = download_and_install(settings, offer(), {});
    ASSERT_FALSE(refused);
    // The refusal carries the offered version in its exact text.
    EXPECT_EQ(refused.error(), "Version 0.2.0 is available. Install it through your package manager.");
    // The refusal comes before any request for the package.
    EXPECT_EQ(fetched, 0);
    ASSERT_EQ(::chmod(install_dir.c_str(), 0755), 0);
    expect_untouched();

    // With the folder at 0755 again the same path is no longer package-managed, and the install
    // fetches exactly once.
    EXPECT_FALSE(package_managed(executable));
    EXPECT_TRUE(download_and_install(settings, offer(), {}));
    EXPECT_EQ(fetched, 1);
    EXPECT_EQ(test::read_bytes(executable), package);
}

TEST(PackageManaged, ByPlaceAndPermission) {
    test::TempDir dir;
    const std::string own = dir / "vellumo";
    test::write_bytes(own, std::vector<std::uint8_t>(16, 1));
    EXPECT_FALSE(package_managed(own));
    // An empty path is not package-managed.
    EXPECT_FALSE(package_managed(""));
    // Whatever its permissions, a program under /usr is the package manager's.
    EXPECT_TRUE(package_managed("/usr/bin/vellumo"));
    EXPECT_TRUE(package_managed("/usr/local/bin/vellumo"));
}

// The manifest's version is not signed; the trusted comment's is. An offer whose signed version is missing,
// differs from the manifest's, or is not newer than ours downloads nothing and installs nothing.
TEST_F(UpdateOverHttps, TheSignedVersionMustMatchTheOfferAndBeNewer) {
    server->serve_body("/package", std::string(package.begin(), package.end()));
    // Each case gives the trusted comment signed, the version offered and the exact error
    // expected.
    struct Case {
        const char* trusted;
        const char* offered;
        const char* error;
    };
    // The 0.0.9/9.9.9 case reports the mismatch, not the age. "version:" gives an empty version,
    // hence the double space in its message.
    const Case cases[] = {
        {"version:0.0.9", "9.9.9",
         "The update package is signed as version 0.0.9 but offered as 9.9.9; nothing was installed"},
        {"version:0.1.0", "0.1.0",
         "The update package's version 0.1.0 is not newer than the running 0.1.0; nothing was installed"},
        {"version:0.0.9", "0.0.9",
         "The update package's version 0.0.9 is not newer than the running 0.1.0; nothing was installed"},
        {"vellumo test package", "0.2.0",
         "The update package's signature names no version; nothing was installed"},
        {"version:", "0.2.0",
         "The update package is signed as version  but offered as 0.2.0; nothing was installed"},
    };
    for (const auto& c : cases) {
        // Re-signs the same package each time, overwriting package.minisig with the case's trusted
        // comment.
        const std::string sig = test::sign_file(key, dir / "package", false, c.trusted);
        auto r = download_and_install(settings, {c.offered, server->url("/package"), sig}, {});
        ASSERT_FALSE(r) << c.trusted;
        EXPECT_EQ(r.error(), c.error);
        expect_untouched();
    }
    // All five refusals happen before any request, since the server logged no path.
    EXPECT_EQ(server->requests(), std::vector<std::string>{}) << "nothing was fetched";

    // Other words around the version are allowed, and the signed version then installs.
    const std::string sig =
        test::sign_file(key, dir / "package", false, "timestamp:1 version:0.2.0 file:vellumo");
    // The version word is found among other words, and that version installs.
    auto r = download_and_install(settings, {"0.2.0", server->url("/package"), sig}, {});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(test::read_bytes(executable), package);
}

// A download killed midway leaves its staged package; the next start removes it, and only it.
TEST(LeftoverPackages, ThoseOfAGoneProcessAreRemoved) {
    test::TempDir dir;
    const std::string program = dir / "vellumo";
    test::write_bytes(program, std::vector<std::uint8_t>(16, 1));
    // The child exits at once and is reaped below, so its pid names a process that has exited.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);
    // A staged name of the form prefix, pid, suffix, belonging to the exited child; it is the only
    // file expected to go.
    const std::string gone = ".vellumo.update-" + std::to_string(child) + "-a1B2c3";
    const std::string ours = ".vellumo.update-" + std::to_string(::getpid()) + "-a1B2c3";
    // These must all survive: the program, this process's own staged file, a non-numeric pid, a
    // name without a suffix, and another program's prefix.
    const std::vector<std::string> kept = {"vellumo", ours, ".vellumo.update-x-a1B2c3",
                                           ".vellumo.update-" + std::to_string(child),
                                           ".other.update-" + std::to_string(child) + "-a1B2c3"};
    for (const auto& name : kept) test::write_bytes(dir / name, {});
    test::write_bytes(dir / gone, {});
    remove_leftover_packages(program);
    auto left = folder_entries(dir.path());
    // Sorted because the directory order is unspecified.
    std::ranges::sort(left);
    auto expected = kept;
    std::ranges::sort(expected);
    EXPECT_EQ(left, expected);
}

TEST(SignedVersion, IsTheVersionWordOfTheTrustedComment) {
    EXPECT_EQ(signed_version("version:1.2.3"), "1.2.3");
    // A tab separates words as well as a space, and a hyphenated version is kept whole.
    EXPECT_EQ(signed_version("timestamp:5\tversion:1.2.3-rc.1 file:x"), "1.2.3-rc.1");
    // The version word need not come first.
    EXPECT_EQ(signed_version("the version:1.0.0"), "1.0.0");
    // "myversion:" does not start a word, so no version is found.
    EXPECT_EQ(signed_version("myversion:1.0.0"), std::nullopt);
    EXPECT_EQ(signed_version(""), std::nullopt);
}

}  // namespace
}  // namespace vellumo::update
