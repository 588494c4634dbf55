// Restarting the program: the process facility's restart ends this process and starts the installed program
// again with the same arguments. No GTK here.
#pragma once

#include <string>

#include "common/result.hpp"

namespace vellumo::host {

// The installed program's path, read once at the first call (call it at start, before an update can replace
// the file: afterwards the kernel names the running image "... (deleted)"). Empty when it cannot be read.
const std::string& installed_executable();

// Arranges for `path` to start with `argv` once this process has ended. A child process waits until this one
// is gone - the kernel closes a pipe that only this process holds, after releasing every lock, socket and
// name this process had - then drops every descriptor it inherited except standard input, output and error,
// resets signal handling, and becomes the program. So a second-instance check in the new program never sees
// this one. `argv` is null-terminated; both must stay valid until this process ends.
Status start_after_exit(const char* path, char* const* argv);

}  // namespace vellumo::host
