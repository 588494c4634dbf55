/*
 * Tests the command table through dispatch, which takes a command name, an argument text and
 * optional hooks and returns a CommandResult. The tests check that names match exactly, that flags
 * agree with the arguments each command reads, and that argument errors name the first bad field
 * in a set wording. NUL characters and duplicate keys must be refused before any handler runs, and
 * handler errors and hook reports must pass through unchanged. Tests that touch files write into
 * their own TempDir. A test built only with VELLUMO_CMD runs the command-line program and checks
 * its exit codes and output.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <vector>

#include "app/args.hpp"
#include "app/commands.hpp"
#include "imaging/save.hpp"
#include "test_util.hpp"

namespace vellumo::app {
namespace {

using test::TempDir;
using Kind = CommandResult::Kind;

// Returns the error text of a call that is expected to fail. The check is non-fatal, so on an
// unexpected success the mismatch is reported with the returned value, and the (likely empty)
// error member is still returned for the caller's comparison.
std::string error_of(std::string_view name, std::string_view args) {
    const auto r = dispatch(name, args);
    EXPECT_EQ(r.kind, Kind::Error) << name << " " << args << " -> " << r.value.dump();
    return r.error;
}

// The names themselves are the page's contract, checked against the page's own table by its contract test;
// here: each is matched exactly, and nothing near one is.
TEST(CommandTable, EveryNameMatchedExactly) {
    // An empty table would make every loop below pass without checking anything.
    ASSERT_FALSE(command_names().empty());
    std::set<std::string_view> seen;
    for (std::string_view n : command_names()) {
        // insert returns false as its second member when the name was already seen.
        EXPECT_TRUE(seen.insert(n).second) << n << " is in the table twice";
        // Any kind but NotHandled counts, including an error for missing fields: it shows the name
        // reached a handler.
        EXPECT_NE(dispatch(n, "{}").kind, Kind::NotHandled) << n;
        std::string upper(n);
        for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Near misses are the upper-case name, the name with a space added on either side, the
        // name with its last character dropped, and the name with a trailing s. For example,
        // crop_single gives CROP_SINGLE, crop_singl and crop_singles.
        const std::string near[] = {upper, std::string(n) + " ", " " + std::string(n),
                                    std::string(n.substr(0, n.size() - 1)), std::string(n) + "s"};
        for (const std::string& other : near)
            EXPECT_EQ(dispatch(other, "{}").kind, Kind::NotHandled) << other;
    }
    // These cover a prefix of real names, the empty name and a longer shared prefix.
    for (std::string_view n : {"crop", "", "get_image"})
        EXPECT_EQ(dispatch(n, "{}").kind, Kind::NotHandled) << n;
}

// The flags the host acts on agree with the arguments each command reads: a command that writes files reads
// task records (`tasks` when it is a bulk job, `task` otherwise), one that lists a folder reads `folder`.
TEST(CommandTable, FlagsAgreeWithTheArgumentsRead) {
    std::set<std::string_view> flagged;
    for (std::string_view n : command_names()) {
        SCOPED_TRACE(n);
        const unsigned flags = command_flags(n);
        // Only asked of commands whose flags say they read arguments: others may take none.
        const auto missing = [&] { return error_of(n, "{}"); };
        if (flags & kWritesFiles) {
            flagged.insert(n);
            // A batch command must first miss tasks and any other file-writing command must first
            // miss task. The message wording is fixed character for character.
            const char* key = flags & kBatch ? "tasks" : "task";
            EXPECT_EQ(missing(), "invalid args `" + std::string(key) + "` for command `" + std::string(n) +
                                     "`: missing field `" + key + "`");
        } else {
            // kBatch without kWritesFiles is a table error.
            EXPECT_FALSE(flags & kBatch) << "a bulk job writes files";
        }
        if (flags & kListsFolder) {
            // A folder-listing command must first miss folder. A command with both flags would
            // need both messages, so the flags and fields must agree.
            EXPECT_EQ(missing(),
                      "invalid args `folder` for command `" + std::string(n) + "`: missing field `folder`");
        }
    }
    EXPECT_FALSE(flagged.empty());
    // Unknown names get no flags, so the host takes no action for them.
    EXPECT_EQ(command_flags("no_such_command"), 0u);

    // The listing scripts read names each row with its flags, in table order.
    const auto listed = list_commands();
    // One listed row per table name, in the same order, so row i is compared with name i.
    ASSERT_EQ(listed.size(), command_names().size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const std::string_view n = command_names()[i];
        EXPECT_EQ(listed[i]["name"].get<std::string>(), n);
        const auto& names = listed[i]["flags"];
        // Maps each flag bit to the text the listing uses for it.
        const std::pair<unsigned, const char*> each[] = {{kWritesFiles, "writes_files"},
                                                         {kListsFolder, "lists_folder"},
                                                         {kBatch, "batch"},
                                                         {kRestoresFiles, "restores_files"}};
        unsigned seen_flags = 0;
        for (const auto& [flag, name] : each)
            if (std::find(names.begin(), names.end(), name) != names.end()) seen_flags |= flag;
        // The names found must rebuild the exact bitmask.
        EXPECT_EQ(seen_flags, command_flags(n)) << n;
        // The count must equal the number of set bits, so no unknown or repeated name can sit in
        // the list. For example, kWritesFiles with kBatch means exactly two names.
        EXPECT_EQ(names.size(), static_cast<std::size_t>(std::popcount(command_flags(n)))) << n;
    }
}

TEST(CommandTable, ArgumentErrorsNameTheFirstBadArgument) {
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    };
    // Numbers must fit the field's type exactly. 1.5 and even 10.0 are refused for integers, -1
    // and 4294967296 (one past the u32 maximum) for u32, and 2147483648 for i32. In the case with
    // only maxW, path is named although maxW is also bad, so fields are checked in a fixed order.
    // Errors inside task or tasks name the outer argument and put the inner field in the message.
    const Case cases[] = {
        {"get_image_thumbnail", R"({"path":"a.png","maxW":1.5,"maxH":2})",
         "invalid args `maxW` for command `get_image_thumbnail`: invalid type: floating point `1.5`, "
         "expected u32"},
        {"get_image_thumbnail", R"({"path":"a.png","maxW":-1,"maxH":2})",
         "invalid args `maxW` for command `get_image_thumbnail`: invalid value: integer `-1`, expected u32"},
        {"get_image_thumbnail", R"({"path":"a.png","maxW":4294967296,"maxH":2})",
         "invalid args `maxW` for command `get_image_thumbnail`: invalid value: integer `4294967296`, "
         "expected u32"},
        {"get_image_thumbnail", R"({"maxW":"x"})",
         "invalid args `path` for command `get_image_thumbnail`: missing field `path`"},
        {"get_image_info", R"({"path":null})",
         "invalid args `path` for command `get_image_info`: invalid type: null, expected a string"},
        {"crop_bulk", R"({"tasks":[],"keepOriginal":true,"outputFolder":null})",
         "invalid args `outputFolder` for command `crop_bulk`: invalid type: null, expected a string"},
        {"crop_bulk", R"({"tasks":[],"keepOriginal":"yes","outputFolder":""})",
         "invalid args `keepOriginal` for command `crop_bulk`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"crop_bulk", R"({"tasks":{},"keepOriginal":true,"outputFolder":""})",
         "invalid args `tasks` for command `crop_bulk`: invalid type: map, expected a sequence"},
        {"get_merge_preview",
         R"({"basePath":"a","wmPath":"b","wmW":1,"wmH":1,"x":2147483648,"y":0,"opacity":1,"rotateZ":0,"rotateX":0,"rotateY":0,"mirror":false,"perspective":4,"maxW":1,"maxH":1})",
         "invalid args `x` for command `get_merge_preview`: invalid value: integer `2147483648`, expected "
         "i32"},
        {"get_crop_preview", R"({"path":"a","x1":0,"y1":10.0,"x2":1,"y2":1,"maxW":1,"maxH":1})",
         "invalid args `y1` for command `get_crop_preview`: invalid type: floating point `10.0`, expected "
         "i64"},
        {"crop_single",
         R"({"task":{"src_path":"a","x1":1,"x1":2,"y1":0,"x2":3,"y2":3,"save_path":"b"},"keepOriginal":true})",
         "invalid args `task` for command `crop_single`: duplicate field `x1`"},
        {"crop_single",
         R"({"task":{"src_path":"a","x1":1,"y1":0,"x2":3,"save_path":"b"},"keepOriginal":true})",
         "invalid args `task` for command `crop_single`: missing field `y2`"},
        {"reduce_single",
         R"({"task":{"src_path":"a","save_path":"b","resize_pct":0,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":12.5,"output_format":"jpg"},"keepOriginal":true})",
         "invalid args `task` for command `reduce_single`: invalid type: floating point `12.5`, expected "
         "u32"},
        {"reduce_single",
         R"({"task":{"src_path":"a","save_path":"b","resize_pct":0,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":0,"output_format":"jpg","long_edge":-1},"keepOriginal":true})",
         "invalid args `task` for command `reduce_single`: invalid value: integer `-1`, expected u32"},
        {"reduce_single",
         R"({"task":{"src_path":"a","save_path":"b","resize_pct":0,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":0,"output_format":"jpg","shrink_only":1},"keepOriginal":true})",
         "invalid args `task` for command `reduce_single`: invalid type: integer `1`, expected a boolean"},
        {"crop_single",
         R"({"task":{"src_path":"a","x1":1,"y1":0,"x2":3,"y2":3,"save_path":"b","name_pattern":"{x}"},"keepOriginal":true})",
         "invalid args `task` for command `crop_single`: unknown field `{x}` in the file-name pattern "
         "(fields are "
         "{name}, {n}, {w}, {h}, {date})"},
        {"get_folder_images", R"({"folder":"/tmp","recursive":"yes"})",
         "invalid args `recursive` for command `get_folder_images`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"reduce_to_pdf", R"({"tasks":[]})",
         "invalid args `save_path` for command `reduce_to_pdf`: missing field "
         "`save_path`"},
        {"reduce_bulk",
         R"({"tasks":[{"src_path":"a","save_path":"b","resize_pct":0,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":1}],"keepOriginal":true,"outputFolder":""})",
         "invalid args `tasks` for command `reduce_bulk`: missing field `output_format`"},
        {"merge_single", R"({"task":[],"keepOriginal":true})",
         "invalid args `task` for command `merge_single`: invalid type: sequence, expected struct MergeTask"},
        {"open_file_dialog", R"({"dir":5})",
         "invalid args `dir` for command `open_file_dialog`: invalid type: integer `5`, expected a string"},
    };
    // The extra args in the failure message show which case went wrong.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.name, c.args), c.error) << c.args;
}

// Texts that would be cut short or read two ways are refused before any handler runs.
TEST(CommandTable, NulCharactersAndDuplicateKeysAreRefused) {
    struct Case {
        const char* name;
        std::string args;
        const char* error;
    };
    // A NUL is refused in a value, in a key and inside a nested task. Because every NUL is
    // refused, a key that starts with NUL, such as the duplicate marker, can't come from the page
    // either.
    const Case cases[] = {
        {"get_image_info", R"({"path":"/tmp/a.png\u0000.txt"})", "the arguments hold a NUL character"},
        {"get_image_info", R"({"path\u0000x":"/tmp/a.png"})", "the arguments hold a NUL character"},
        {"crop_single",
         R"({"task":{"src_path":"a","x1":0,"y1":0,"x2":1,"y2":1,"save_path":"b\u0000"},"keepOriginal":true})",
         "the arguments hold a NUL character"},
        // The marker that records a duplicate cannot be sent by the page.
        {"crop_single",
         R"({"task":{"\u0000duplicate":5,"src_path":"a","x1":0,"y1":0,"x2":1,"y2":1,"save_path":"b"},"keepOriginal":true})",
         "the arguments hold a NUL character"},
        {"get_image_info", R"({"path":"/a.png","path":"/b.png"})",
         "invalid args `path` for command `get_image_info`: duplicate field `path`"},
        {"get_image_info", R"({"path":"/a.png","extra":1,"extra":2})",
         "invalid args `extra` for command `get_image_info`: duplicate field `extra`"},
        {"crop_bulk", R"({"tasks":[],"keepOriginal":true,"keepOriginal":false,"outputFolder":""})",
         "invalid args `keepOriginal` for command `crop_bulk`: duplicate field `keepOriginal`"},
        {"open_file_dialog", R"({"dir":"/a","dir":"/b"})",
         "invalid args `dir` for command `open_file_dialog`: duplicate field `dir`"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(c.name, c.args), c.error) << c.args;
    // The dialog's own argument decoder gives the same text as dispatch.
    EXPECT_EQ(decode_open_file_dialog_args(R"({"dir":"/a","dir":"/b"})").error(),
              "invalid args `dir` for command `open_file_dialog`: duplicate field `dir`");
    // A name with a NUL inside is no command, whatever comes before the NUL.
    EXPECT_EQ(dispatch(std::string_view("get_image_info\0x", 16), R"({"path":"/a.png"})").kind,
              Kind::NotHandled);
}

// The argument reader builds the same value the plain JSON reader does, keeps the later of two values for a
// key (the object is refused anyway), and ends early once its stop flag is up.
TEST(CommandTable, ArgumentReaderBuildsTheDocumentAndStops) {
    const std::string text =
        R"({"tasks":[{"a":1,"b":[true,null,-2,3.5,"s"]},{"c":{"d":[]}},[],{}],"u":18446744073709551615,"e":"\u00e9"})";
    auto parsed = parse_args(text);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(*parsed, Json::parse(text));
    // Comparing the dumped text as well as the value pins the key order.
    EXPECT_EQ(parsed->dump(), Json::parse(text).dump());  // member order kept

    auto dup = parse_args(R"({"x":{"k":1,"j":2,"k":3}})");
    ASSERT_TRUE(dup);
    // duplicate_key looks only at the object it is given. The outer object has no repeat of its
    // own, so it yields nullopt, and the later value 3 is kept.
    EXPECT_EQ(duplicate_key((*dup)["x"]), "k");
    EXPECT_EQ((*dup)["x"]["k"], 3);
    EXPECT_EQ(duplicate_key(*dup), std::nullopt);

    // Empty text, an unclosed object, a trailing comma, a missing comma, two documents and
    // trailing text all give the same message. The last one holds a NUL escape, but the JSON error
    // wins.
    for (const char* bad : {"", "{", R"({"a":1,})", "[1 2]", "{} {}", R"({"a":"\u0000"} x)"})
        EXPECT_EQ(parse_args(bad).error(), "the arguments are not valid JSON") << bad;

    // A stop flag already raised cancels the read before it finishes, and a lowered flag lets the
    // same text parse.
    std::atomic<bool> stop = true;
    EXPECT_EQ(parse_args(R"({"tasks":[1,2,3]})", &stop).error(), "Cancelled before the arguments were read");
    stop = false;
    EXPECT_TRUE(parse_args(R"({"tasks":[1,2,3]})", &stop));
}

TEST(CommandTable, AcceptedForms) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(40, 30, Layout::Rgb8), "a.png", t / "a.png"));
    const std::string a = t / "a.png";

    // maxW 0 is fine; a 1 × 1 thumbnail comes back.
    auto thumb = dispatch("get_image_thumbnail", R"({"path":")" + a + R"(","maxW":0,"maxH":0})");
    ASSERT_EQ(thumb.kind, Kind::Value) << thumb.error;
    EXPECT_EQ(test::decode_data_url(thumb.value.get<std::string>()).width(), 1u);

    // Unknown keys are ignored; f32 takes integers and fractions.
    auto preview = dispatch(
        "get_merge_preview",
        R"({"basePath":")" + a + R"(","wmPath":")" + a +
            R"(","wmW":10,"wmH":10,"x":0,"y":0,"opacity":1,"rotateZ":0.5,"rotateX":0,"rotateY":0,"mirror":false,"perspective":4,"maxW":20,"maxH":20,"extra":true})");
    ASSERT_EQ(preview.kind, Kind::Value) << preview.error;

    // Empty outputFolder: runs and creates nothing.
    auto bulk = dispatch("crop_bulk", R"({"tasks":[],"keepOriginal":true,"outputFolder":""})");
    ASSERT_EQ(bulk.kind, Kind::Value) << bulk.error;
    // An empty task list with an empty output folder succeeds with value 0.
    EXPECT_EQ(bulk.value, 0);

    // ImageInfo members in their order.
    auto info = dispatch("get_image_info", R"({"path":")" + a + R"("})");
    ASSERT_EQ(info.kind, Kind::Value);
    // Comparing the whole dump fixes the member order. file_size is copied from the result because
    // its text is not checked here.
    EXPECT_EQ(info.value.dump(), R"({"name":"a.png","width":40,"height":30,"path":")" + a +
                                     R"(","file_size":")" + info.value["file_size"].get<std::string>() +
                                     R"("})");
    auto stats = dispatch("get_folder_stats", R"({"folder":")" + t.path() + R"("})");
    ASSERT_EQ(stats.kind, Kind::Value);
    // With one 40 × 30 image, the minimum and maximum sizes are equal, and no files are counted as
    // unreadable or unnamed.
    EXPECT_EQ(
        stats.value.dump(),
        R"({"min_width":40,"min_height":30,"max_width":40,"max_height":30,"count":1,"unreadable":0,"unnamed":0})");

    // Dialog argument forms.
    EXPECT_EQ(*decode_open_file_dialog_args("{}"), std::nullopt);
    EXPECT_EQ(*decode_open_file_dialog_args(""), std::nullopt);
    EXPECT_EQ(*decode_open_file_dialog_args(R"({"dir":null})"), std::nullopt);
    EXPECT_EQ(*decode_open_file_dialog_args(R"({"dir":"/tmp"})"), std::optional<std::string>("/tmp"));
}

TEST(CommandTable, HandlerErrorsPassThroughUnchanged) {
    TempDir t;
    EXPECT_EQ(error_of("get_image_info", R"({"path":"/no/such.png"})"), "Cannot read image dimensions");
    EXPECT_EQ(error_of("crop_single",
                       R"({"task":{"src_path":"/no/such.png","x1":0,"y1":0,"x2":1,"y2":1,"save_path":")" +
                           (t / "o.png") + R"("},"keepOriginal":false})"),
              "Failed to crop: /no/such.png");
    // The temp folder is empty, so stats has nothing to measure.
    EXPECT_EQ(error_of("get_folder_stats", R"({"folder":")" + t.path() + R"("})"),
              "No images found in folder");
    // Only the start is fixed, so the rest of the text may vary with the machine.
    EXPECT_TRUE(error_of("open_in_explorer", R"({"path":"/tmp"})").starts_with("No desktop is attached"));
}

// The six single and bulk commands report to the caller's hooks; their answers stay exactly as without them.
TEST(CommandTable, HooksGetTheCausesWhileAnswersKeepTheirText) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(8, 8, Layout::Rgb8), "a.png", t / "a.png"));
    const std::string a = t / "a.png";
    // A folder named like the output file makes each write fail with the system's "Is a directory"
    // cause.
    std::filesystem::create_directories(t / "taken.png");  // a folder where the result should go
    const std::string dest = t / "taken.png";

    std::vector<TaskFailure> failures;
    std::vector<BatchProgress> reports;
    BatchHooks hooks;
    hooks.on_failure = [&](const TaskFailure& f) { failures.push_back(f); };
    hooks.on_progress = [&](const BatchProgress& p) { reports.push_back(p); };

    const std::string crop =
        R"({"src_path":")" + a + R"(","x1":0,"y1":0,"x2":4,"y2":4,"save_path":")" + dest + R"("})";
    const std::string merge =
        R"({"base_path":")" + a + R"(","wm_path":")" + a +
        R"(","wm_w":2,"wm_h":2,"x":0,"y":0,"opacity":1,"rotate_z":0,"rotate_x":0,"rotate_y":0,"mirror":false,"perspective":4,"save_path":")" +
        dest + R"("})";
    const std::string reduce =
        R"({"src_path":")" + a + R"(","save_path":")" + dest +
        R"(","resize_pct":50,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":0,"output_format":"png"})";
    struct Case {
        const char* name;
        std::string task;
        const char* text;
    };
    // Each name gets _single and _bulk added to form the two commands tested.
    const Case cases[] = {{"crop", crop, "Failed to crop: "},
                          {"merge", merge, "Failed to merge: "},
                          {"reduce", reduce, "Failed to reduce: "}};
    for (const Case& c : cases) {
        failures.clear();
        const auto single = dispatch(std::string(c.name) + "_single",
                                     R"({"task":)" + c.task + R"(,"keepOriginal":false})", hooks);
        ASSERT_EQ(single.kind, Kind::Error) << c.name;
        // The single command's error names the source path only, while the system cause goes to
        // the hook.
        EXPECT_EQ(single.error, c.text + a);
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0].path, a);
        EXPECT_EQ(failures[0].reason, "Is a directory (os error 21)");

        failures.clear();
        reports.clear();
        const auto bulk =
            dispatch(std::string(c.name) + "_bulk",
                     R"({"tasks":[)" + c.task + R"(],"keepOriginal":false,"outputFolder":""})", hooks);
        // The bulk command does not fail as a whole: it returns a value, and the failure reaches
        // the hook.
        ASSERT_EQ(bulk.kind, Kind::Value) << bulk.error;
        EXPECT_EQ(bulk.value.dump(), "0");
        ASSERT_EQ(failures.size(), 1u) << c.name;
        EXPECT_EQ(failures[0].reason, "Is a directory (os error 21)");
        ASSERT_FALSE(reports.empty());
        // The last progress report must count the one failed task out of one.
        EXPECT_EQ(reports.back().failed, 1u);
        EXPECT_EQ(reports.back().total, 1u);
    }
    // Other commands take the hooks and ignore them.
    failures.clear();
    // Hooks passed to a command that doesn't use them get no calls.
    EXPECT_EQ(dispatch("get_image_info", R"({"path":"/no/such.png"})", hooks).error,
              "Cannot read image dimensions");
    EXPECT_TRUE(failures.empty());
}

TEST(CommandTable, AbsurdValuesNeverCrash) {
    TempDir t;
    ASSERT_TRUE(save_image(test::pattern(8, 8, Layout::Rgb8), "a.png", t / "a.png"));
    const std::string a = t / "a.png";
    // The FIFO, the folder as path (case three) and the empty path test reads of things that
    // aren't image files.
    mkfifo((t / "fifo.png").c_str(), 0600);
    // Crop corners of ±2^40 (1099511627776) and the full i64 range with x1 above x2. Only the kind
    // is checked, so any answer passes as long as dispatch returns.
    const std::string cases[] = {
        R"({"path":")" + a +
            R"(","x1":-1099511627776,"y1":-1099511627776,"x2":1099511627776,"y2":1099511627776,"maxW":10,"maxH":10})",
        R"({"path":")" + a +
            R"(","x1":9223372036854775807,"y1":0,"x2":-9223372036854775808,"y2":5,"maxW":10,"maxH":10})",
        R"({"path":")" + t.path() + R"(","x1":0,"y1":0,"x2":5,"y2":5,"maxW":10,"maxH":10})",
        R"({"path":")" + (t / "fifo.png") + R"(","x1":0,"y1":0,"x2":5,"y2":5,"maxW":10,"maxH":10})",
        R"({"path":"","x1":0,"y1":0,"x2":5,"y2":5,"maxW":10,"maxH":10})",
    };
    for (const auto& args : cases) {
        const auto r = dispatch("get_crop_preview", args);
        EXPECT_NE(r.kind, Kind::NotHandled);
    }
    // Watermark sizes at the u32 maximum, opacity 1e300, perspective 0 or 1e9, huge rotations and
    // the i32 limits for x and y.
    const std::string merge_cases[] = {
        R"({"basePath":")" + a + R"(","wmPath":")" + a +
            R"(","wmW":4294967295,"wmH":4294967295,"x":0,"y":0,"opacity":1,"rotateZ":0,"rotateX":0,"rotateY":0,"mirror":false,"perspective":4,"maxW":10,"maxH":10})",
        R"({"basePath":")" + a + R"(","wmPath":")" + a +
            R"(","wmW":4,"wmH":4,"x":0,"y":0,"opacity":1e300,"rotateZ":30,"rotateX":10,"rotateY":10,"mirror":true,"perspective":0,"maxW":10,"maxH":10})",
        R"({"basePath":")" + a + R"(","wmPath":")" + a +
            R"(","wmW":4,"wmH":4,"x":-2147483648,"y":2147483647,"opacity":0.5,"rotateZ":1e30,"rotateX":-1e30,"rotateY":0,"mirror":false,"perspective":1e9,"maxW":10,"maxH":10})",
    };
    for (const auto& args : merge_cases)
        EXPECT_NE(dispatch("get_merge_preview", args).kind, Kind::NotHandled);
    // Resize percentages of ±1e30, and width, height and quality at the u32 maximum.
    const std::string reduce_cases[] = {
        R"({"task":{"src_path":")" + a + R"(","save_path":")" + (t / "r1.png") +
            R"(","resize_pct":1e30,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":0,"output_format":"png"},"keepOriginal":false})",
        R"({"task":{"src_path":")" + a + R"(","save_path":")" + (t / "r2.png") +
            R"(","resize_pct":-1e30,"resize_w":0,"resize_h":0,"keep_ratio":true,"quality_pct":0,"output_format":"png"},"keepOriginal":false})",
        R"({"task":{"src_path":")" + a + R"(","save_path":")" + (t / "r3.jpg") +
            R"(","resize_pct":0,"resize_w":4294967295,"resize_h":4294967295,"keep_ratio":false,"quality_pct":4294967295,"output_format":"jpg"},"keepOriginal":false})",
    };
    for (const auto& args : reduce_cases) EXPECT_NE(dispatch("reduce_single", args).kind, Kind::NotHandled);
}

#ifdef VELLUMO_CMD
// The command-line door: value on stdout with 0, error on stderr with 1, unknown name 2.
TEST(VellumoCmd, ExitCodesAndStreams) {
    auto run = [](const std::string& args, std::string& out) {
        // 2>&1 merges stderr into the pipe, so out holds whichever stream the program wrote.
        const std::string cmd = std::string(VELLUMO_CMD) + " " + args + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        out.clear();
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        return WEXITSTATUS(::pclose(p));
    };
    std::string out;
    EXPECT_EQ(run(R"(get_folder_stats '{"folder":")" + std::string(VELLUMO_FIXTURES) + R"(/core"}')", out),
              0);
    EXPECT_TRUE(out.starts_with(R"({"min_width":)")) << out;
    EXPECT_EQ(run(R"(get_image_info '{"path":"/no/such"}')", out), 1);
    EXPECT_EQ(out, "Cannot read image dimensions\n");
    // A name that differs only in case is unknown, which gives exit code 2.
    EXPECT_EQ(run("Get_image_info '{}'", out), 2);
    EXPECT_EQ(
        run(R"(get_image_info '{"path":")" + std::string(VELLUMO_FIXTURES) + R"(/core/tall.png\u0000x"}')",
            out),
        1);
    EXPECT_EQ(out, "the arguments hold a NUL character\n");
}
#endif

}  // namespace
}  // namespace vellumo::app
