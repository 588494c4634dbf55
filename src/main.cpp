// The desktop application: the host with the compiled-in configuration and the command table. Its command
// line is `vellumo [--tab crop|watermark|reduce] [PATH...]` (host/launch_args.hpp); "--automation" is for
// WebDriver runs. When the page asked for a restart, the installed program starts again once this process
// has ended.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/config.hpp"
#include "host/host.hpp"
#include "host/launch_args.hpp"
#include "host/relaunch.hpp"
#include "imaging/pixel_memory.hpp"

namespace {

std::string working_folder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vellumo;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    host::HostOptions options;
    options.launch = host::parse_launch_args(args, working_folder());
    // Both answer without a display.
    if (options.launch.help) {
        std::fputs(host::launch_usage().c_str(), stdout);
        return 0;
    }
    if (options.launch.version) {
        std::printf("%s %s\n", std::string(app::kIdentity.name).c_str(),
                    std::string(app::kIdentity.version).c_str());
        return 0;
    }
    options.automation = options.launch.automation;

    pixel_memory::tune_malloc();
    // Where we were started from, before an update can replace that file.
    host::installed_executable();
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
