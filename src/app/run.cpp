/*
 * Reads the one flag it knows, runs the host, and on a restart request replaces this process with
 * a fresh run of its own executable, with the same arguments.
 */
#include "app/run.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "host/host.hpp"
#include "imaging/pixel_memory.hpp"

namespace vellumo::app {

int run(int argc, char** argv) {
    pixel_memory::tune_malloc();
    host::HostOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;

    host::HostOutcome outcome = host::run_host(options);
    if (outcome.restart) {
        // Flushes every output stream first, because execv replaces the process and would drop
        // buffered output.
        std::fflush(nullptr);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "vellumo: cannot restart: %s\n", std::strerror(errno));
        return 1;
    }
    return outcome.exit_code;
}

}  // namespace vellumo::app
