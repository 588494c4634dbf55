#include "host/relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "imaging/io.hpp"

namespace vellumo::host {

const std::string& installed_executable() {
    static const std::string path = [] {
        char buf[PATH_MAX];
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }();
    return path;
}

Status start_after_exit(const char* path, char* const* argv) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        return fail(os_error_text(e));
    }
    if (child == 0) {
        // Only async-signal-safe calls from here: the parent has other threads.
        ::close(ends[1]);
        char byte;
        while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::close_range(3, ~0U, 0);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(path, argv);
        ::_exit(127);
    }
    // The write end stays open in this process until it ends; the child's read then returns.
    ::close(ends[0]);
    return {};
}

}  // namespace vellumo::host
