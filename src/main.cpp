// The desktop application: the host with the compiled-in configuration and the command table. The only
// argument it knows is "--automation" (WebDriver runs). When the page asked for a restart, the installed
// program starts again once this process has ended.
#include <cstdio>
#include <string_view>

#include "host/host.hpp"
#include "host/relaunch.hpp"
#include "imaging/pixel_memory.hpp"

int main(int argc, char** argv) {
    using namespace vellumo;
    pixel_memory::tune_malloc();
    // Where we were started from, before an update can replace that file.
    host::installed_executable();
    host::HostOptions options;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation") options.automation = true;

    host::HostOutcome outcome = host::run_host(options);
    if (outcome.restart) {
        // The installed program (perhaps just updated) starts once this process has ended.
        const std::string& exe = host::installed_executable();
        if (auto started = host::start_after_exit(exe.empty() ? "/proc/self/exe" : exe.c_str(), argv);
            !started) {
            std::fprintf(stderr, "vellumo: cannot restart: %s\n", started.error().c_str());
            return 1;
        }
    }
    return outcome.exit_code;
}
