/*
 * Reads a release's JSON manifest and picks out the package for the running build. build_target
 * joins two strings chosen at compile time from the platform's predefined macros. read_manifest
 * parses without exceptions, validates `version` and compares it with the running one before it
 * looks at `platforms`. A manifest that is not newer therefore answers nullopt even when its
 * `platforms` part is broken. Only an entry for this target that is present but malformed, or not
 * HTTPS, is an error.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

#include "update/version.hpp"

namespace vellumo::update {

namespace {

#if defined(__linux__)
#define VELLUMO_TARGET_OS "linux"
#elif defined(__APPLE__)
#define VELLUMO_TARGET_OS "darwin"
#elif defined(_WIN32)
#define VELLUMO_TARGET_OS "windows"
#else
#define VELLUMO_TARGET_OS "unknown"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define VELLUMO_TARGET_CPU "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define VELLUMO_TARGET_CPU "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define VELLUMO_TARGET_CPU "i686"
#elif defined(__arm__)
#define VELLUMO_TARGET_CPU "armv7"
#elif defined(__riscv) && __riscv_xlen == 64
#define VELLUMO_TARGET_CPU "riscv64"
#else
#define VELLUMO_TARGET_CPU "unknown"
#endif

}  // namespace

std::string_view build_target() {
    // The adjacent literals join at compile time into one static string, such as "linux" "-"
    // "x86_64", so the returned view never dangles; a platform that matches no check gives
    // "unknown-unknown".
    return VELLUMO_TARGET_OS "-" VELLUMO_TARGET_CPU;
}

Result<std::optional<Update>> read_manifest(std::string_view text, std::string_view current,
                                            std::string_view target) {
    // With no callback and exceptions turned off, bad text yields a discarded value instead of
    // throwing, which the next line tests.
    nlohmann::json m = nlohmann::json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object()) return fail("The update manifest is not a JSON object");
    auto version = m.find("version");
    if (version == m.end() || !version->is_string() || !parse_version(version->get<std::string>()))
        return fail("The update manifest has no valid version");
    // Checked before `platforms`, so an equal or older release ends the check as "no update"
    // however the rest of the manifest looks.
    if (!is_newer(version->get<std::string>(), current)) return std::nullopt;

    auto platforms = m.find("platforms");
    if (platforms == m.end() || !platforms->is_object()) return fail("The update manifest has no platforms");
    auto entry = platforms->find(std::string(target));
    // A missing entry answers nullopt rather than an error.
    if (entry == platforms->end()) return std::nullopt;  // published, but not for this build
    if (!entry->is_object())
        return fail("The update manifest's entry for " + std::string(target) + " is malformed");
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
        return fail("The update manifest's entry for " + std::string(target) + " is malformed");
    if (!url->get<std::string>().starts_with("https://"))
        return fail("The update manifest's package address is not an HTTPS address");
    return Update{version->get<std::string>(), url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace vellumo::update
