/*
 * Checks the configured manifest endpoints for a newer release, then downloads, verifies and
 * installs its package. check asks each endpoint in turn with a 30-second total limit and returns
 * the first manifest that read_manifest accepts; if none is accepted, it returns every failure
 * together. download_and_install parses the public key and the signature and refuses
 * package-managed installs. It then confirms that the signed trusted comment is authentic, names
 * the offered version and is newer than the running one, all before any byte is fetched. The
 * download runs inside install_package through a source callback that streams fetch_stream's
 * chunks into install_package's writer and forwards the started, progress and finished events.
 */
#include "update/updater.hpp"

#include <algorithm>

#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/transport.hpp"
#include "update/version.hpp"

namespace vellumo::update {

namespace {

// Copies only what every request shares; time-outs keep TransportOptions' defaults, so a caller
// that wants a total limit sets it itself, as check does, while the package download relies on the
// stall limit.
TransportOptions transport_for(const Settings& s) {
    TransportOptions o;
    o.ca_file = s.ca_file;
    o.user_agent = "Vellumo/" + s.version;
    o.cancel = s.cancel;
    return o;
}

}  // namespace

// Scans words separated by spaces or tabs and answers the rest of the first word that starts with
// "version:". Example: "timestamp:1 version:1.2.3 file:x" gives "1.2.3". Runs of separators
// produce empty words, which never match the key. A bare "version:" gives an empty string, which
// then fails in check_signed_version.
std::optional<std::string> signed_version(std::string_view comment) {
    constexpr std::string_view kKey = "version:";
    std::size_t at = 0;
    while (at < comment.size()) {
        const std::size_t end = std::min(comment.find_first_of(" \t", at), comment.size());
        const std::string_view word = comment.substr(at, end - at);
        if (word.starts_with(kKey)) return std::string(word.substr(kKey.size()));
        // When no separator remains, end equals comment.size(), so at moves one past the end and
        // the loop stops.
        at = end + 1;
    }
    return std::nullopt;
}

Status check_signed_version(const minisign::Signature& signature, const Update& update,
                            std::string_view running) {
    constexpr std::string_view kNothing = "; nothing was installed";
    const auto named = signed_version(signature.trusted_comment);
    if (!named) return fail("The update package's signature names no version" + std::string(kNothing));
    if (*named != update.version)
        return fail("The update package is signed as version " + *named + " but offered as " +
                    update.version + std::string(kNothing));
    // The offer already equals the signed version here, so testing the signed one is enough; a
    // version that does not parse also fails, because is_newer answers false for invalid input.
    if (!is_newer(*named, running))
        return fail("The update package's version " + *named + " is not newer than the running " +
                    std::string(running) + std::string(kNothing));
    return {};
}

Result<std::optional<Update>> check(const Settings& settings) {
    if (settings.endpoints.empty()) return fail("No update endpoint is configured");
    TransportOptions options = transport_for(settings);
    options.total_timeout_s = 30;
    std::string failures;
    for (const auto& endpoint : settings.endpoints) {
        // A transport error is appended as it stands, while a manifest error gets the endpoint
        // prefixed; in both cases the next endpoint is tried.
        auto text = fetch_text(endpoint, kMaxManifestBytes, options);
        if (!text) {
            failures += (failures.empty() ? "" : "\n") + text.error();
            continue;
        }
        auto update = read_manifest(*text, settings.version, settings.target);
        if (!update) {
            failures += (failures.empty() ? "" : "\n") + endpoint + ": " + update.error();
            continue;
        }
        // A readable manifest ends the search even when it offers no update, since the optional
        // inside the result may be empty; later endpoints are then never asked.
        return *update;
    }
    // Reached only when every endpoint failed; failures then holds one line per endpoint, joined
    // by newlines.
    return fail(failures);
}

Status download_and_install(const Settings& settings, const Update& update, const DownloadEvents& events) {
    // Nothing is downloaded unless it can be verified.
    auto key = minisign::parse_public_key(settings.pubkey);
    // The key and the signature are parsed first, so a malformed pubkey or manifest signature
    // fails before the executable is examined or anything is fetched.
    if (!key) return std::unexpected(key.error());
    auto signature = minisign::parse_signature(update.signature);
    if (!signature) return std::unexpected(signature.error());
    if (settings.executable.empty()) return fail("The installed program cannot be found");
    // An install owned by a package manager is refused, with package_manager_text's message naming
    // the offered version.
    if (package_managed(settings.executable)) return fail(package_manager_text(update.version));
    // The manifest itself is not signed: the version that counts is the one in the signed trusted comment,
    // checked (authentic, equal to the offer, newer than ours) before anything is fetched.
    if (auto v = minisign::verify_trusted_comment(*key, *signature); !v) return v;
    if (auto v = check_signed_version(*signature, update, settings.version); !v) return v;

    TransportOptions options = transport_for(settings);
    // source is handed to install_package, which calls it with its own writer; the lambdas capture
    // events, options and update by reference, which holds while install_package uses source
    // before it returns.
    auto source = [&](const ChunkWriter& write) -> Status {
        BodySink sink;
        sink.started = [&](std::optional<std::uint64_t> length) {
            if (events.started) events.started(length);
        };
        sink.chunk = [&](std::span<const unsigned char> chunk) -> Status {
            if (auto w = write(chunk); !w) return w;
            if (events.progress) events.progress(chunk.size());
            return {};
        };
        // The same max_package_bytes caps both the stream and install_package; finished fires only
        // after the whole body arrived without error, and a writer error stops the stream and
        // becomes the answer.
        if (auto s = fetch_stream(update.url, settings.max_package_bytes, options, sink); !s) return s;
        if (events.finished) events.finished();
        return {};
    };
    return install_package(settings.executable, settings.max_package_bytes, *key, *signature, source);
}

}  // namespace vellumo::update
