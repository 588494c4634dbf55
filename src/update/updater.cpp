#include "update/updater.hpp"

#include "update/install.hpp"
#include "update/minisign.hpp"
#include "update/transport.hpp"

namespace vellumo::update {

namespace {

TransportOptions transport_for(const Settings& s) {
    TransportOptions o;
    o.ca_file = s.ca_file;
    o.user_agent = "Vellumo/" + s.version;
    o.cancel = s.cancel;
    return o;
}

}  // namespace

Result<std::optional<Update>> check(const Settings& settings) {
    if (settings.endpoints.empty()) return fail("No update endpoint is configured");
    TransportOptions options = transport_for(settings);
    options.total_timeout_s = 30;
    std::string failures;
    for (const auto& endpoint : settings.endpoints) {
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
        return *update;
    }
    return fail(failures);
}

Status download_and_install(const Settings& settings, const Update& update, const DownloadEvents& events) {
    // Nothing is downloaded unless it can be verified.
    auto key = minisign::parse_public_key(settings.pubkey);
    if (!key) return std::unexpected(key.error());
    auto signature = minisign::parse_signature(update.signature);
    if (!signature) return std::unexpected(signature.error());
    if (settings.executable.empty()) return fail("The installed program cannot be found");

    TransportOptions options = transport_for(settings);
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
        if (auto s = fetch_stream(update.url, settings.max_package_bytes, options, sink); !s) return s;
        if (events.finished) events.finished();
        return {};
    };
    return install_package(settings.executable, settings.max_package_bytes, *key, *signature, source);
}

}  // namespace vellumo::update
