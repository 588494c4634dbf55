// The updater's deployment data, fixed when the program is built (CMake: VELLUMO_UPDATE_ENDPOINTS,
// VELLUMO_UPDATE_PUBKEY, VELLUMO_UPDATE_CA_FILE). Nothing at run time can change them. Defined in a
// translation unit CMake generates per executable.
#pragma once

#include <span>
#include <string_view>

namespace vellumo::update {

struct BuildConfig {
    std::span<const std::string_view> endpoints;
    std::string_view pubkey;   // Base64 text of the minisign public-key file
    std::string_view ca_file;  // empty in a normal build
};

const BuildConfig& build_config();

}  // namespace vellumo::update
