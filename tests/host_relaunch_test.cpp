// Restart: the new program starts only once the old process has ended and released what a second-instance
// check would see (here a lock), with the same arguments.
#if VELLUMO_HOST_CORE
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "host/relaunch.hpp"
#include "test_util.hpp"

namespace vellumo::host {
namespace {

using namespace std::chrono_literals;

TEST(HostRelaunch, InstalledExecutableIsThisProgram) {
    const std::string& exe = installed_executable();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe.front(), '/');
    EXPECT_NE(exe.find("vellumo_tests"), std::string::npos) << exe;
}

TEST(HostRelaunch, NewProgramStartsAfterTheOldOneEndedWithItsArguments) {
    test::TempDir dir;
    const std::string lock = dir / "instance.lock", out = dir / "out";
    // The "new program" records whether the lock was free when it started, and its arguments.
    const std::string script =
        "if flock -n \"$0\" true; then s=free; else s=held; fi; printf '%s|%s|%s' \"$s\" \"$1\" \"$2\" > "
        "\"$3\"";
    std::string a0 = "sh", a1 = "-c", a3 = lock, a4 = "two words", a5 = "é", a6 = out;
    char* argv[] = {a0.data(), a1.data(), const_cast<char*>(script.c_str()), a3.data(), a4.data(), a5.data(),
                    a6.data(), nullptr};

    for (bool close_on_exec : {true, false}) {
        ::unlink(out.c_str());
        pid_t old = ::fork();
        ASSERT_GE(old, 0);
        if (old == 0) {
            // The old program: holds the instance lock until it ends (once through a descriptor closed on
            // exec, once through one that is not), asks for the restart, then lingers a little before ending.
            int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | (close_on_exec ? O_CLOEXEC : 0), 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(2);
            if (!start_after_exit("/bin/sh", argv)) ::_exit(3);
            ::usleep(300'000);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(old, &status, 0), old);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

        std::string got;
        for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
            auto bytes = test::read_bytes(out);
            got.assign(bytes.begin(), bytes.end());
            if (!got.empty()) break;
            std::this_thread::sleep_for(20ms);
        }
        EXPECT_EQ(got, "free|two words|é") << (close_on_exec ? "lock closed on exec" : "lock inherited");
    }
}

}  // namespace
}  // namespace vellumo::host
#endif
