// Starts the application: the desktop host with the compiled-in configuration and the command table.
#pragma once

namespace vellumo::app {

// Runs the host until its event loop ends and answers the process's exit status. The only argument it knows
// is "--automation" (WebDriver runs). When the page asked for a restart, the installed program starts again
// once this process has ended.
int run(int argc, char** argv);

}  // namespace vellumo::app
