// vellumo-cmd on bulk work: arguments from standard input, the progress bar on a terminal only, failed tasks
// on standard error, and SIGINT / SIGTERM stopping a batch with only complete files left.
#ifdef VELLUMO_CMD
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "app/commands.hpp"
#include "app/events.hpp"
#include "imaging/save.hpp"
#include "photo_test_util.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

// Crops nearly the whole of each photograph into `out_dir`, keeping the originals.
std::string crop_bulk_args(const std::vector<std::string>& sources, const std::string& out_dir) {
    std::string tasks;
    for (const auto& s : sources) {
        const std::string name = std::filesystem::path(s).filename().string();
        if (!tasks.empty()) tasks += ",";
        tasks += R"({"src_path":")" + s + R"(","x1":16,"y1":16,"x2":2000,"y2":1300,"save_path":")" + out_dir +
                 "/" + name + R"("})";
    }
    return R"({"tasks":[)" + tasks + R"(],"keepOriginal":true,"outputFolder":")" + out_dir + R"("})";
}

struct CmdRun {
    int exit_code = -1;
    std::string out, err;
};

// Runs vellumo-cmd with `stdin_file` as standard input and standard output, standard error to pipes.
CmdRun run_piped(const std::string& args, const std::string& stdin_file) {
    TempDir t;
    const std::string cmd = std::string(VELLUMO_CMD) + " " + args + " <'" + stdin_file + "' 2>'" +
                            (t / "err") + "' >'" + (t / "out") + "'";
    CmdRun r;
    const int status = std::system(cmd.c_str());
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto out = test::read_bytes(t / "out"), err = test::read_bytes(t / "err");
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

// The listings the page's contract test reads: the table this tool dispatches, and the host's event names.
TEST(VellumoCmdListings, CommandsAndEventsAsJson) {
    TempDir t;
    test::write_text(t / "in", "");
    const CmdRun commands = run_piped("--list-commands", t / "in");
    ASSERT_EQ(commands.exit_code, 0) << commands.err;
    EXPECT_EQ(nlohmann::ordered_json::parse(commands.out), app::list_commands());

    const CmdRun events = run_piped("--list-events", t / "in");
    ASSERT_EQ(events.exit_code, 0) << events.err;
    const auto names = nlohmann::json::parse(events.out);
    ASSERT_EQ(names.size(), std::size(app::kEvents));
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(names[i], app::kEvents[i]);

    // Only alone: with arguments the option is a command name, and no command has it.
    const CmdRun extra = run_piped("--list-commands '{}'", t / "in");
    EXPECT_EQ(extra.exit_code, 2);
    EXPECT_EQ(extra.out, "");
}

TEST(VellumoCmdBulk, ArgumentsFromStandardInputAndFailuresOnStandardError) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(40, 30, Layout::Rgb8), "a.png", t / "a.png"));
    const std::string args = R"({"tasks":[{"src_path":")" + (t / "a.png") +
                             R"(","x1":0,"y1":0,"x2":8,"y2":8,"save_path":")" + (t / "out/a.png") +
                             R"("},{"src_path":")" + (t / "gone.png") +
                             R"(","x1":0,"y1":0,"x2":8,"y2":8,"save_path":")" + (t / "out/gone.png") +
                             R"("}],"keepOriginal":true,"outputFolder":")" + (t / "out") + R"("})";
    test::write_text(t / "args.json", args);

    const CmdRun r = run_piped("crop_bulk -", t / "args.json");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "1\n");
    // Standard error is not a terminal: the failed task's line and nothing else (no progress bar).
    EXPECT_EQ(r.err, "failed: " + (t / "gone.png") + ": No such file or directory (os error 2)\n");
    EXPECT_TRUE(std::filesystem::exists(t / "out/a.png"));

    test::write_text(t / "stats.json", R"({"folder":")" + (t / "out") + R"("})");
    const CmdRun stats = run_piped("get_folder_stats -", t / "stats.json");
    EXPECT_EQ(stats.exit_code, 0) << stats.err;
    EXPECT_EQ(
        stats.out,
        R"({"min_width":8,"min_height":8,"max_width":8,"max_height":8,"count":1,"unreadable":0,"unnamed":0})"
        "\n");
}

// Starts vellumo-cmd with standard error on a pseudo-terminal (so it draws its bar), standard input and
// output on files, on two processors whatever the machine (the worker pool sizes itself by them), so the
// images in flight when the signal comes are few against the batch. Returns the child's pid and the
// terminal's master side.
pid_t start_on_terminal(const std::string& args_file, const std::string& out_file, int& master) {
    const std::string cmd = VELLUMO_CMD;
    cpu_set_t two;
    CPU_ZERO(&two);
    if (cpu_set_t allowed; ::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
            if (CPU_ISSET(cpu, &allowed)) CPU_SET(cpu, &two), ++taken;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        ::sched_setaffinity(0, sizeof two, &two);
        const int in = ::open(args_file.c_str(), O_RDONLY);
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::execl(cmd.c_str(), cmd.c_str(), "crop_bulk", "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Reads what the terminal shows until `until` matches (with none: until the child closes it), or the time is
// up; answers everything read.
std::string read_terminal(int master, const std::regex* until, std::chrono::seconds limit) {
    std::string seen;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;  // the child closed the terminal
        seen.append(buf, static_cast<std::size_t>(n));
        if (until && std::regex_search(seen, *until)) break;
    }
    return seen;
}

TEST(VellumoCmdBulk, SignalStopsTheBatchWithOnlyCompleteFiles) {
    const auto python = test::pillow_python();
    if (!python) GTEST_SKIP() << "Pillow is not installed";
    TempDir t;
    // Enough photographs that each of the two workers has several to do when the signal comes.
    constexpr int count = 16;
    const auto photos = test::make_photos(*python, t / "src", count, 2048, 1400);
    ASSERT_EQ(photos.size(), std::size_t(count));

    for (const auto& [sig, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(sig == SIGINT ? "SIGINT" : "SIGTERM");
        const std::string out_dir = t / ("out" + std::to_string(sig));
        test::write_text(t / "args.json", crop_bulk_args(photos, out_dir));
        int master = -1;
        const pid_t pid = start_on_terminal(t / "args.json", t / "answer", master);
        ASSERT_GT(pid, 0);
        // The bar shows the first image done ("  1 / N [###---]  0.8 images/s  0:20 left"), then the signal.
        const std::regex first_done("  [1-9][0-9]* / " + std::to_string(count) + " .*images/s");
        const std::string bar = read_terminal(master, &first_done, std::chrono::seconds(120));
        EXPECT_TRUE(std::regex_search(bar, first_done)) << bar;
        ::kill(pid, sig);
        read_terminal(master, nullptr, std::chrono::seconds(120));
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(master);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), code);

        // The answer is the number of images written; they are all there, whole, and nothing else is.
        const auto answer = test::read_bytes(t / "answer");
        const int written = std::stoi(std::string(answer.begin(), answer.end()));
        EXPECT_GE(written, 1);
        EXPECT_LT(written, count);
        const auto folder = test::check_folder(*python, out_dir);
        EXPECT_EQ(folder.complete, written);
        EXPECT_TRUE(folder.broken.empty()) << folder.broken.front();
        EXPECT_TRUE(folder.temporary.empty()) << folder.temporary.front();
    }
}

}  // namespace
}  // namespace vellumo
#endif
