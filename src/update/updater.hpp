// The updater's two operations, free of any window system: checking the endpoints for a newer version, and
// downloading, verifying and installing its package. Both block; the host runs them off its main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"

namespace vellumo::update {

inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{512} << 20;

struct Settings {
    std::vector<std::string> endpoints;  // manifest addresses, asked in order
    std::string pubkey;                  // Base64 text of the minisign public-key file
    std::string ca_file;                 // extra trusted certificates (PEM); empty: the system's only
    std::string version;                 // the running version
    std::string target{build_target()};
    std::string executable;  // the installed program, replaced by an install
    std::uint64_t max_package_bytes = kMaxPackageBytes;
    const std::atomic<bool>* cancel = nullptr;
};

// The first endpoint that yields a readable manifest decides. An error means none did (every failure is in
// the text, one endpoint a line).
Result<std::optional<Update>> check(const Settings& settings);

struct DownloadEvents {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;  // the whole package has arrived; verification and install follow
};

// The version a signature's trusted comment names: its word "version:X.Y.Z" (the release step signs with
// -t "version:X.Y.Z"); nullopt when it names none.
std::optional<std::string> signed_version(std::string_view comment);

// Whether the signed version allows the install: named, equal to the manifest's offer and newer than
// `running`. The error says which and that nothing was installed.
Status check_signed_version(const minisign::Signature& signature, const Update& update,
                            std::string_view running);

// Downloads `update`'s package, verifies it against `settings.pubkey` and installs it over
// `settings.executable`, once the signed version passes check_signed_version. Events come on the calling
// thread, in order.
Status download_and_install(const Settings& settings, const Update& update, const DownloadEvents& events);

}  // namespace vellumo::update
