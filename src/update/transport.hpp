// HTTPS requests for the updater (libcurl): HTTPS only, also after redirects; connect and stall time-outs;
// proxies from the environment as libcurl reads them (https_proxy, no_proxy, ...); a size cap on every body.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/result.hpp"

namespace vellumo::update {

struct TransportOptions {
    std::string ca_file;     // PEM certificates trusted in addition to the system's; empty: the system's only
    std::string user_agent;  // "Vellumo/0.1.0"
    long connect_timeout_s = 15;
    long total_timeout_s = 0;  // 0: none (downloads rely on the stall limit instead)
    // A transfer slower than this many bytes per second for stall_seconds is given up.
    long stall_bytes_per_s = 512;
    long stall_seconds = 60;
    const std::atomic<bool>* cancel = nullptr;  // set: the transfer stops at its next progress check
};

// Fetches a small text (a manifest); more than `max_bytes` is an error.
Result<std::string> fetch_text(const std::string& url, std::size_t max_bytes,
                               const TransportOptions& options);

struct BodySink {
    // Once, before the first chunk (or at the end of an empty body): the announced size, when there is one.
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    // Each chunk as it arrives; an error stops the transfer and is the answer.
    std::function<Status(std::span<const unsigned char> chunk)> chunk;
};

// Streams a body into `sink`; more than `max_bytes` is an error.
Status fetch_stream(const std::string& url, std::uint64_t max_bytes, const TransportOptions& options,
                    const BodySink& sink);

}  // namespace vellumo::update
