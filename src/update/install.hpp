// Replacing the installed program with a downloaded package: the package goes into a temporary file in the
// program's own folder, is verified there, takes the program's permissions and is renamed over it in one
// step. Any failure leaves the program byte for byte as it was and removes the temporary file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "update/minisign.hpp"

namespace vellumo::update {

// Receives the package's bytes in order; an error ends the download.
using ChunkWriter = std::function<Status(std::span<const unsigned char>)>;
// Fetches the whole package into the writer.
using PackageSource = std::function<Status(const ChunkWriter&)>;

// `target` is the installed file (a path without symbolic links). More than `max_bytes` fails the install.
Status install_package(const std::string& target, std::uint64_t max_bytes, const minisign::PublicKey& key,
                       const minisign::Signature& signature, const PackageSource& source);

// Whether the program at `executable` belongs to a package manager, which alone replaces it: installed under
// /usr, or in a folder (or a file) the user may not write. A build run from its build folder, or a copy in
// any user-writable place, updates itself.
bool package_managed(const std::string& executable);

// What the Update card says, and the install answers, for a package-managed program.
std::string package_manager_text(std::string_view version);

// Removes the staged packages (".NAME.update-PID-XXXXXX" beside `target`) a download killed midway left
// behind: those whose process is gone. A download in progress keeps its file.
void remove_leftover_packages(const std::string& target);

}  // namespace vellumo::update
