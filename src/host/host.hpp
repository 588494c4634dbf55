// The desktop host (GTK 3 + WebKitGTK 4.1): windows by label, the two URL schemes, the page's door to
// commands and host operations, and the host facilities. Only src/host/ includes GTK or WebKit headers.
#pragma once

#include "host/launch_args.hpp"

namespace vellumo::host {

struct HostOptions {
    // Set by the "--automation" argument (and only by it): WebDriver may then drive the web views.
    bool automation = false;
    // The tab and paths of the command line: opened in this window, or handed to the one already running.
    LaunchArgs launch;
};

// What the process does once the event loop has ended.
struct HostOutcome {
    int exit_code = 0;
    bool restart = false;  // the page asked for a restart: start the program again
};

// Builds the host, opens the main window on the embedded page, runs the event loop. A failure to start (no
// display, for example) is written to standard error and answered with a non-zero exit code.
HostOutcome run_host(const HostOptions& options);

}  // namespace vellumo::host
