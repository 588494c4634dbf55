// The subcommands as a user and a script meet them: files and folders in, results where the options say,
// --json lines that say exactly what was written (checked with Pillow), the plan of --dry-run, the exit
// status of success, partial failure, wrong use and Ctrl-C.
#ifdef VELLUMO_CMD
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "photo_test_util.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;
using Json = nlohmann::json;

// The exit code, or -1 when the process did not exit normally, and the captured standard output
// and standard error.
struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs vellumo-cmd in `t` (paths in `args` may be relative to it), with the Trash and the undo journals
// inside it.
Ran vellumo_cmd(const TempDir& t, const std::string& args) {
    // XDG_DATA_HOME and XDG_STATE_HOME point into t, so the Trash and the undo journals land
    // there. Standard input is /dev/null so nothing waits for input, and both output streams go to
    // files in t that are read back after the run.
    const std::string cmd = "cd '" + t.path() + "' && XDG_DATA_HOME='" + (t / "data") + "' XDG_STATE_HOME='" +
                            (t / "state") + "' " + VELLUMO_CMD + " " + args + " </dev/null 2>'" +
                            (t / ".err") + "' >'" + (t / ".out") + "'";
    const int status = std::system(cmd.c_str());
    Ran r;
    // std::system answers a wait status; WEXITSTATUS extracts the code only for a normal exit.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const auto out = test::read_bytes(t / ".out"), err = test::read_bytes(t / ".err");
    r.out.assign(out.begin(), out.end());
    r.err.assign(err.begin(), err.end());
    return r;
}

// A w × h picture whose every pixel differs from its neighbours: (4x, 5y, 77), in the format of the name.
void make_image(const std::string& python, const std::string& path, int w, int h,
                const char* colour = nullptr) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // With a colour the picture is one flat colour; otherwise pixel (x, y) is (4x mod 256, 5y mod
    // 256, 77), so (10, 3) is (40, 15, 77). The script receives the path as sys.argv[1], and
    // Pillow picks the format from the extension.
    const std::string fill =
        colour ? std::string("im = Image.new('RGB', (w, h), '") + colour + "')"
               : "im = Image.new('RGB', (w, h)); im.putdata([(x * 4 % 256, y * 5 % 256, 77) "
                 "for y in range(h) for x in range(w)])";
    const auto r =
        test::run(python + " -c \"import sys; from PIL import Image; w, h = " + std::to_string(w) + ", " +
                  std::to_string(h) + "; " + fill + "; im.save(sys.argv[1])\" '" + path + "' 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
}

// Pillow's format name and size of a file: "WEBP 100 67".
std::string pillow_format(const std::string& python, const std::string& path) {
    const auto r = test::run(python +
                             " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                             "print(im.format, *im.size)\" '" +
                             path + "' 2>&1");
    // Only the first output line is kept; on failure the answer is "unreadable: " followed by
    // Pillow's output, so a mismatch shows the error.
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : "unreadable: " + r.out;
}

std::string text_of(const std::string& path) {
    const auto bytes = test::read_bytes(path);
    return {bytes.begin(), bytes.end()};
}

// Each line of out must be one JSON document.
std::vector<Json> json_lines(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(Json::parse(line));  // throws on any other text
    return lines;
}

std::pair<std::string, std::string> src_dst(const Json& line) {
    return {line["src"].get<std::string>(), line["dst"].get<std::string>()};
}

class CliCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        python_ = test::pillow_python();
        if (!python_) GTEST_SKIP() << "Pillow is not installed";
    }
    std::optional<std::string> python_;
    TempDir t_;
};

TEST_F(CliCommand, JsonLinesSayExactlyWhatWasWritten) {
    make_image(*python_, t_ / "src/a.jpg", 300, 200);
    make_image(*python_, t_ / "src/sub/b.png", 120, 160);
    make_image(*python_, t_ / "src/sub/deeper/c.jpg", 50, 40);
    test::write_text(t_ / "bad.jpg", "not a picture");
    test::write_text(t_ / "src/sub/empty.png", "");  // inside a folder argument: reported, not passed by
    // bad.jpg is a named file that is not a picture, and the empty PNG sits inside the -r folder;
    // both fail, so the exit status is 1 while the three pictures are still written.
    const Ran r = vellumo_cmd(t_, "reduce --long-edge 100 --format webp -r src bad.jpg -o out --json");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("failed: bad.jpg: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: src/sub/empty.png: "), std::string::npos) << r.err;

    const auto lines = json_lines(r.out);
    // Five per-file lines, then one summary line last.
    ASSERT_EQ(lines.size(), 6u) << r.out;
    // 300×200 reduced to a long edge of 100 gives 100×67 (200/3 ≈ 66.7); 120×160 gives 75×100;
    // 50×40 gives 100×80, so a long edge above the source size scales up.
    const std::map<std::string, std::pair<std::string, std::string>> wanted = {
        {"src/a.jpg", {"out/a.webp", "WEBP 100 67"}},
        {"src/sub/b.png", {"out/sub/b.webp", "WEBP 75 100"}},
        {"src/sub/deeper/c.jpg", {"out/sub/deeper/c.webp", "WEBP 100 80"}},
    };
    std::set<std::string> seen;
    for (const Json& j : std::span(lines).first(5)) {
        SCOPED_TRACE(j.dump());
        std::vector<std::string> keys;
        for (const auto& [k, v] : j.items()) keys.push_back(k);
        // nlohmann::json keeps object keys in sorted order by default, so the expected list is
        // alphabetical.
        EXPECT_EQ(keys, (std::vector<std::string>{"bytes_in", "bytes_out", "dst", "error", "height", "ms",
                                                  "ok", "src", "width"}));
        const std::string src = j["src"];
        seen.insert(src);
        if (src == "bad.jpg" || src == "src/sub/empty.png") {
            EXPECT_EQ(j["ok"], false);
            EXPECT_TRUE(j["dst"].is_null());
            EXPECT_FALSE(j["error"].get<std::string>().empty());
            continue;
        }
        ASSERT_TRUE(wanted.contains(src));
        EXPECT_EQ(j["ok"], true);
        EXPECT_TRUE(j["error"].is_null());
        EXPECT_EQ(j["dst"], wanted.at(src).first);
        const std::string dst = t_ / j["dst"].get<std::string>();
        // The JSON width and height must equal what Pillow reads from the written file.
        EXPECT_EQ(pillow_format(*python_, dst), "WEBP " + std::to_string(j["width"].get<int>()) + " " +
                                                    std::to_string(j["height"].get<int>()));
        EXPECT_EQ(pillow_format(*python_, dst), wanted.at(src).second);
        // bytes_out and bytes_in must equal the sizes on disk of the result and the source.
        EXPECT_EQ(j["bytes_out"], std::filesystem::file_size(dst));
        EXPECT_EQ(j["bytes_in"], std::filesystem::file_size(t_ / src));
        EXPECT_GE(j["ms"].get<double>(), 0);
    }
    EXPECT_EQ(seen.size(), 5u);
    const Json& summary = lines.back()["summary"];
    EXPECT_EQ(summary["reduced"], 3);
    EXPECT_EQ(summary["failed"], 2);
    EXPECT_EQ(summary["cancelled"], false);
}

TEST_F(CliCommand, DryRunPrintsThePlannedNamesAndWritesNothing) {
    make_image(*python_, t_ / "src/a.jpg", 40, 30);
    make_image(*python_, t_ / "src/a.png", 40, 30);
    // Because out/a.png exists, the two sources that both want a.png get a_1.png and a_2.png, in
    // source order.
    make_image(*python_, t_ / "out/a.png", 8, 8);  // taken: the results get the next free names
    const Ran plan = vellumo_cmd(t_, "reduce --format png --dry-run src -o out");
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_EQ(plan.out, "src/a.jpg -> out/a_1.png\nsrc/a.png -> out/a_2.png\n");
    // The dry run leaves out holding only the file that was already there.
    EXPECT_EQ(test::names_in(t_ / "out"), std::vector<std::string>{"a.png"});

    const Ran planned_json = vellumo_cmd(t_, "reduce --format png --dry-run --json src -o out");
    const auto lines = json_lines(planned_json.out);
    ASSERT_EQ(lines.size(), 3u);
    // Two planned lines come first, then the summary at index 2.
    EXPECT_EQ(lines[2]["summary"]["planned"], 2);
    EXPECT_EQ(lines[2]["summary"]["dry_run"], true);

    // The real run writes exactly the plan.
    const Ran done = vellumo_cmd(t_, "reduce --format png --json src -o out");
    ASSERT_EQ(done.status, 0) << done.err;
    std::set<std::pair<std::string, std::string>> planned, written;
    for (const Json& j : lines)
        if (j.contains("src")) planned.insert(src_dst(j));
    for (const Json& j : json_lines(done.out))
        if (j.contains("src")) written.insert(src_dst(j));
    // Equal sets of (src, dst) pairs show that the real run chose the same names as the plan.
    EXPECT_EQ(written, planned);
    EXPECT_EQ(pillow_format(*python_, t_ / "out/a_2.png"), "PNG 40 30");
}

TEST_F(CliCommand, ExitStatusAndMessages) {
    make_image(*python_, t_ / "a.jpg", 40, 30);
    struct Case {
        std::string args;
        int status;
        std::string out_starts;  // what standard output begins with
        std::string err_has;
    };
    // Status 0 means success, 1 means some files failed, 2 means wrong use; err_has may appear
    // anywhere in standard error, and --list-values prints one value per line.
    const Case cases[] = {
        {"reduce --format png a.jpg -o out", 0, "", "1 reduced, 0 failed, "},
        {"reduce --format png a.jpg missing.jpg -o out2", 1, "",
         "failed: missing.jpg: No such file or directory (os error 2)\n1 reduced, 1 failed, "},
        {"reduce --long-edge x a.jpg", 2, "",
         "vellumo-cmd reduce: --long-edge must be a whole number from 0 to 9999, not \"x\"\n"
         "Try 'vellumo-cmd reduce --help'.\n"},
        {"crop a.jpg", 2, "", "vellumo-cmd crop: crop needs --size WxH\n"},
        {"watermark --mark missing.png a.jpg", 2, "",
         "vellumo-cmd watermark: cannot read the watermark missing.png: "},
        {"crop --help", 0, "Usage: vellumo-cmd crop [OPTIONS] PATH...\n", ""},
        {"--help", 0, "Usage: vellumo-cmd SUBCOMMAND", ""},
        {"info a.jpg", 0, "a.jpg\t40 x 30\t", "1 read, 0 failed"},
        {"--list-values reduce --format", 0, "original\njpeg\npng\nwebp\navif\njxl\npdf\n", ""},
        {"not_a_command", 2, "", "command not_a_command not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Ran r = vellumo_cmd(t_, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out;
        // Wrong use says so on standard error alone.
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << r.err;
    }
}

TEST_F(CliCommand, CropAndWatermarkPlaceAsTheTabsDo) {
    make_image(*python_, t_ / "base.png", 64, 48);
    // A bottom-right 20×10 crop of 64×48 starts at x = 64 − 20 = 44 and y = 48 − 10 = 38, the
    // offsets used in the comparison below.
    const Ran crop = vellumo_cmd(t_, "crop --size 20x10 --anchor bottom-right base.png -o out");
    ASSERT_EQ(crop.status, 0) << crop.err;
    const auto source = test::pillow_read(t_ / "base.png");
    const auto cut = test::pillow_read(t_ / "out/base.png");
    ASSERT_TRUE(source && cut);
    ASSERT_EQ(cut->width, 20u);
    ASSERT_EQ(cut->height, 10u);
    // Every RGBA channel of each result pixel must equal the source's channel at (44 + x, 38 + y).
    for (std::uint32_t y = 0; y < 10; ++y)
        for (std::uint32_t x = 0; x < 20; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(cut->rgba[(y * 20 + x) * 4 + c], source->rgba[((38 + y) * 64 + 44 + x) * 4 + c])
                    << x << "," << y;

    // The padding is set on the first image and scaled by the shorter side on the next (100 -> 200: twice).
    make_image(*python_, t_ / "w1.png", 200, 100, "white");
    make_image(*python_, t_ / "w2.png", 400, 200, "white");
    make_image(*python_, t_ / "mark.png", 40, 20, "red");
    // With --width-pct 10 the mark is 20 wide on the 200-pixel image and 40 on the 400-pixel one,
    // and its 2:1 shape gives heights 10 and 20. The pad 6,4 becomes 12,8 on the second image
    // because its shorter side doubles from 100 to 200.
    const Ran mark = vellumo_cmd(
        t_, "watermark --mark mark.png --width-pct 10 --anchor top-left --pad 6,4 w1.png w2.png -o marked");
    ASSERT_EQ(mark.status, 0) << mark.err;
    struct Box {
        std::string file;
        std::uint32_t x, y, w, h;
    };
    // Each box is checked at two opposite corners and one pixel outside each edge, so both its
    // size and its offset must be exact.
    for (const Box& b : {Box{"marked/w1.png", 6, 4, 20, 10}, Box{"marked/w2.png", 12, 8, 40, 20}}) {
        SCOPED_TRACE(b.file);
        const auto im = test::pillow_read(t_ / b.file);
        ASSERT_TRUE(im);
        const auto red = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint8_t* p = &im->rgba[(y * im->width + x) * 4];
            return p[0] > 200 && p[1] < 60 && p[2] < 60;
        };
        EXPECT_TRUE(red(b.x, b.y));
        EXPECT_TRUE(red(b.x + b.w - 1, b.y + b.h - 1));
        EXPECT_FALSE(red(b.x - 1, b.y));
        EXPECT_FALSE(red(b.x, b.y - 1));
        EXPECT_FALSE(red(b.x + b.w, b.y));
        EXPECT_FALSE(red(b.x, b.y + b.h));
    }
}

TEST_F(CliCommand, InPlaceSendsTheOriginalsToTheTrash) {
    make_image(*python_, t_ / "p/a.png", 80, 60);
    const auto before = std::filesystem::file_size(t_ / "p/a.png");
    // --in-place writes the result over p/a.png and moves the original into the Trash under
    // XDG_DATA_HOME, where its size must match the size taken before.
    const Ran r = vellumo_cmd(t_, "crop --size 10x10 --in-place --json p/a.png");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pillow_format(*python_, t_ / "p/a.png"), "PNG 10 10");
    EXPECT_EQ(std::filesystem::file_size(t_ / "data/Trash/files/a.png"), before);
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    // dst is the source path itself, and bytes_in is the original's size.
    EXPECT_EQ(lines[0]["dst"], "p/a.png");
    EXPECT_EQ(lines[0]["bytes_in"], before);
}

// The README's "Large archives" recipe, run here on two shards with GNU parallel: the plan's results are
// exactly what the shards write, each shard's lines say so, and the tree below -o is kept.
TEST_F(CliCommand, LargeArchivesRecipeOnTwoShards) {
    if (!test::have_command("parallel") || !test::have_command("jq"))
        GTEST_SKIP() << "GNU parallel or jq missing";
    make_image(*python_, t_ / "archive/2024/May/a.jpg", 90, 60);
    make_image(*python_, t_ / "archive/2024/June/b.png", 60, 90);
    make_image(*python_, t_ / "archive/2023/d.jpg", 30, 30);
    make_image(*python_, t_ / "archive/c.jpg", 120, 40);
    // The recipe as the README has it, with -o beside the archive and a long edge small enough for the test.
    test::write_text(t_ / "recipe.sh", R"(set -e
cd archive
vellumo-cmd reduce --long-edge 48 --format webp -r . -o ../web --dry-run --json > ../plan.json
jq -r 'select(.ok) | .src' ../plan.json > ../files.txt
split -n l/2 -d ../files.txt ../shard.
parallel --joblog ../jobs.log 'xargs -d "\n" -a {} vellumo-cmd reduce --long-edge 48 --format webp \
  -o ../web --json > {}.json' ::: ../shard.??
)");
    // The recipe calls vellumo-cmd by name, so the tool's folder goes first on PATH; HOME and
    // XDG_STATE_HOME also point into the temporary folder.
    const std::string tool_dir = std::filesystem::path(VELLUMO_CMD).parent_path().string();
    const auto ran = test::run("cd '" + t_.path() + "' && PATH='" + tool_dir + "':\"$PATH\" HOME='" +
                               t_.path() + "' XDG_STATE_HOME='" + (t_ / "state") + "' bash recipe.sh 2>&1");
    ASSERT_EQ(ran.status, 0) << ran.out;

    std::set<std::pair<std::string, std::string>> planned, written;
    for (const Json& j : json_lines(text_of(t_ / "plan.json")))
        if (j.contains("src")) planned.insert(src_dst(j));
    int shards = 0;
    // split -n l/2 -d makes shard.00 and shard.01, and parallel writes each shard's output to the
    // shard's name plus .json, giving exactly these two files.
    for (const std::string shard : {"shard.00.json", "shard.01.json"}) {
        const auto lines = json_lines(text_of(t_ / shard));
        ASSERT_FALSE(lines.empty()) << shard;
        ++shards;
        EXPECT_EQ(lines.back()["summary"]["failed"], 0);
        for (const Json& j : lines)
            if (j.contains("src")) {
                EXPECT_EQ(j["ok"], true) << j.dump();
                written.insert(src_dst(j));
            }
    }
    EXPECT_EQ(shards, 2);
    EXPECT_EQ(planned.size(), 4u);
    EXPECT_EQ(written, planned);
    // Sources are named as the tool saw them from inside archive, and results keep the same
    // subfolders below -o.
    EXPECT_TRUE(planned.contains({"./2024/May/a.jpg", "../web/2024/May/a.webp"}));
    // 60×90 at a long edge of 48 becomes 32×48 (60 × 48 / 90 = 32).
    EXPECT_EQ(pillow_format(*python_, t_ / "web/2024/June/b.webp"), "WEBP 32 48");
}

// Reads lines from `fd` until one is complete; "" at the end of the stream.
std::string read_line(int fd, std::string& pending) {
    // pending keeps the bytes read past a newline for the next call; at end of stream or on a read
    // error, whatever partial text remains is answered, which is "" when none remains.
    for (;;) {
        if (const auto nl = pending.find('\n'); nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return std::exchange(pending, "");
        pending.append(buf, static_cast<std::size_t>(n));
    }
}

TEST_F(CliCommand, CtrlCStopsWithWholeFilesAndTheirLines) {
    constexpr int count = 24;
    // 24 photographs of 1600×1200 give the tool enough work that the interrupt arrives while files
    // remain.
    ASSERT_EQ(test::make_photos(*python_, t_ / "src", count, 1600, 1200).size(), std::size_t(count));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its standard output into the pipe and runs the tool with one worker (-j 1);
    // _exit(127) runs only if execl fails.
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::setenv("XDG_STATE_HOME", (t_ / "state").c_str(), 1);
        const std::string src = t_ / "src", dst = t_ / "out";
        ::execl(VELLUMO_CMD, VELLUMO_CMD, "reduce", "--format", "png", "-j", "1", "--json", src.c_str(), "-o",
                dst.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string pending;
    // This blocks until the first JSON line arrives, so at least one file is done before SIGINT is
    // sent.
    std::vector<Json> lines{Json::parse(read_line(out[0], pending))};  // the first image is done
    ::kill(pid, SIGINT);
    // The remaining lines are read until the pipe reaches end of file, which comes once the child
    // exits, because the parent already closed its write end.
    for (std::string line; !(line = read_line(out[0], pending)).empty();) lines.push_back(Json::parse(line));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's signal number 2, the shell convention for a run ended by an
    // interrupt.
    EXPECT_EQ(WEXITSTATUS(status), 130);

    const Json summary = lines.back()["summary"];
    EXPECT_EQ(summary["cancelled"], true);
    // Every line except the summary is a file the tool reported; that many must be counted as
    // reduced, fewer than 24 in all, and exactly that many complete files must be in out.
    const int files = static_cast<int>(lines.size()) - 1;
    EXPECT_EQ(summary["reduced"], files);
    EXPECT_LT(files, count);
    const auto folder = test::check_folder(*python_, t_ / "out");
    EXPECT_EQ(folder.complete, files);
    EXPECT_TRUE(folder.broken.empty()) << folder.broken.front();
    EXPECT_TRUE(folder.temporary.empty()) << folder.temporary.front();
}

}  // namespace
}  // namespace vellumo
#endif
