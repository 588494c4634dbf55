#include "app/commands.hpp"

#include <array>

#include "app/args.hpp"
#include "imaging/pixel_memory.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "ops/folders.hpp"
#include "ops/memory_budget.hpp"
#include "ops/preview.hpp"
#include "ops/reduce.hpp"
#include "ops/undo.hpp"
#include "ops/watermark.hpp"

namespace vellumo::app {
namespace {

Desktop* g_desktop = nullptr;

constexpr std::string_view kNoDesktop =
    "No desktop is attached: this command needs the Vellumo application window";

// What a handler gets: the argument object, the command's own name (argument errors name it) and the hooks of
// a bulk job.
struct Call {
    const Json& args;
    std::string_view name;
    const BatchHooks& hooks;
};

CommandResult argument_failure(const FieldReader& args) {
    return CommandResult::err(args.error());
}

template <class T>
CommandResult answer(Result<T>&& r) {
    if (!r) return CommandResult::err(std::move(r.error()));
    return CommandResult::ok(Json(std::move(*r)));
}

Json info_json(const ImageInfo& i) {
    Json j = Json::object();
    j["name"] = i.name;
    j["width"] = i.width;
    j["height"] = i.height;
    j["path"] = i.path;
    j["file_size"] = i.file_size;
    if (i.orientation) j["orientation"] = *i.orientation;
    if (i.relative_path) j["relative_path"] = *i.relative_path;
    return j;
}

// ---- the three operations: single and bulk forms ----

// `trash` may be left out (false): replaced originals are then overwritten, as callers without it expect.
template <class Task, class Job>
CommandResult single(const Call& c, std::string_view prefix, Job job) {
    FieldReader args(c.args, c.name);
    Task task;
    bool keep = false, trash = false;
    if (!args("task", task, decode_task<Task>)("keepOriginal", keep, decode_bool)("trash", trash,
                                                                                  decode_switch)
             .ok())
        return argument_failure(args);
    return answer(
        run_single(task, OutputRule(keep, trash), std::string(prefix) + source_path(task), job, c.hooks));
}

template <class Task, class Job>
CommandResult bulk(const Call& c, Job job) {
    FieldReader args(c.args, c.name);
    std::vector<Task> tasks;
    bool keep = false, trash = false;
    std::string folder;
    args("tasks", tasks, decode_tasks<Task>)("keepOriginal", keep, decode_bool)("outputFolder", folder,
                                                                                decode_string);
    if (!args("trash", trash, decode_switch).ok()) return argument_failure(args);
    return answer(run_bulk(tasks, OutputRule(keep, trash), folder, job, c.hooks));
}

CommandResult crop_single_cmd(const Call& c) {
    return single<CropTask>(c, "Failed to crop: ", crop_task);
}
CommandResult crop_bulk_cmd(const Call& c) {
    return bulk<CropTask>(c, crop_task);
}

CommandResult get_crop_preview_cmd(const Call& c) {
    FieldReader args(c.args, c.name);
    std::string path;
    std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::uint32_t max_w = 0, max_h = 0;
    args("path", path, decode_string)("x1", x1, decode_i64)("y1", y1, decode_i64)("x2", x2, decode_i64);
    bool upright = false;
    args("y2", y2, decode_i64)("maxW", max_w, decode_u32)("maxH", max_h, decode_u32)("upright", upright,
                                                                                     decode_switch);
    if (!args.ok()) return argument_failure(args);
    return answer(with_view_budget(crop_charge(path, x1, y1, x2, y2), [&] {
        return get_crop_preview(path, x1, y1, x2, y2, max_w, max_h, upright);
    }));
}

CommandResult merge_single_cmd(const Call& c) {
    return single<MergeTask>(c, "Failed to merge: ", merge_task);
}
CommandResult merge_bulk_cmd(const Call& c) {
    return bulk<MergeTask>(c, merge_task);
}

CommandResult get_merge_preview_cmd(const Call& c) {
    FieldReader args(c.args, c.name);
    MergeTask t;
    std::uint32_t max_w = 0, max_h = 0;
    read_merge_fields_as_arguments(args, t);
    args("maxW", max_w, decode_u32)("maxH", max_h, decode_u32);
    if (!args.ok()) return argument_failure(args);
    return answer(with_view_budget(merge_charge(t), [&] { return get_merge_preview(t, max_w, max_h); }));
}

CommandResult reduce_single_cmd(const Call& c) {
    return single<ReduceTask>(c, "Failed to reduce: ", reduce_task);
}
CommandResult reduce_bulk_cmd(const Call& c) {
    return bulk<ReduceTask>(c, reduce_task);
}

// {task} -> {width, height, bytes, kept}: what reduce_single would write, measured in memory.
CommandResult estimate_reduce_cmd(const Call& c) {
    FieldReader args(c.args, c.name);
    ReduceTask task;
    if (!args("task", task, decode_task<ReduceTask>).ok()) return argument_failure(args);
    auto e = estimate_reduce(task);
    if (!e) return CommandResult::err(e.error());
    return CommandResult::ok(
        Json{{"width", e->width}, {"height", e->height}, {"bytes", e->bytes}, {"kept", e->kept}});
}

// {tasks, save_path} -> the path written: one PDF with a page per task. A batch: its progress counts pages.
CommandResult reduce_to_pdf_cmd(const Call& c) {
    if (cancel_requested(c.hooks)) return CommandResult::err(std::string(kNotStartedText));
    FieldReader args(c.args, c.name);
    std::vector<ReduceTask> tasks;
    std::string save_path;
    if (!args("tasks", tasks, decode_tasks<ReduceTask>)("save_path", save_path, decode_string).ok())
        return argument_failure(args);
    return answer(reduce_to_pdf(tasks, save_path, c.hooks));
}

// The one argument of a command that takes a path (or folder) alone; the error is the argument error's text.
Result<std::string> path_argument(const Call& c, std::string_view key) {
    FieldReader args(c.args, c.name);
    std::string path;
    if (!args(key, path, decode_string).ok()) return fail(args.error());
    return path;
}

// A path (or folder) and the photo switch `upright`, for the commands that describe or show an image.
struct PathUpright {
    std::string path;
    bool upright = false;
};
Result<PathUpright> path_upright_arguments(const Call& c, std::string_view key) {
    FieldReader args(c.args, c.name);
    PathUpright a;
    if (!args(key, a.path, decode_string)("upright", a.upright, decode_switch).ok())
        return fail(args.error());
    return a;
}

CommandResult get_image_info_cmd(const Call& c) {
    auto a = path_upright_arguments(c, "path");
    if (!a) return CommandResult::err(a.error());
    auto info = get_image_info(a->path, a->upright);
    if (!info) return CommandResult::err(info.error());
    return CommandResult::ok(info_json(*info));
}

// A folder listing's arguments: the folder, `upright`, and `recursive` (the sub-folders too).
struct FolderArguments {
    std::string folder;
    bool upright = false;
    bool recursive = false;
};
Result<FolderArguments> folder_arguments(const Call& c) {
    FieldReader args(c.args, c.name);
    FolderArguments a;
    args("folder", a.folder, decode_string)("upright", a.upright, decode_switch);
    if (!args("recursive", a.recursive, decode_switch).ok()) return fail(args.error());
    return a;
}

CommandResult get_folder_images_cmd(const Call& c) {
    auto a = folder_arguments(c);
    if (!a) return CommandResult::err(a.error());
    auto list = get_folder_images(a->folder, a->upright, a->recursive);
    if (!list) return CommandResult::err(list.error());
    Json out = Json::array();
    for (const ImageInfo& i : *list) out.push_back(info_json(i));
    return CommandResult::ok(std::move(out));
}

CommandResult get_folder_stats_cmd(const Call& c) {
    auto a = folder_arguments(c);
    if (!a) return CommandResult::err(a.error());
    auto s = get_folder_stats(a->folder, a->upright, a->recursive);
    if (!s) return CommandResult::err(s.error());
    Json j = Json::object();
    j["min_width"] = s->min_width;
    j["min_height"] = s->min_height;
    j["max_width"] = s->max_width;
    j["max_height"] = s->max_height;
    j["count"] = s->count;
    j["unreadable"] = s->unreadable;
    j["unnamed"] = s->unnamed;
    return CommandResult::ok(std::move(j));
}

CommandResult get_image_thumbnail_cmd(const Call& c) {
    FieldReader args(c.args, c.name);
    std::string path;
    std::uint32_t max_w = 0, max_h = 0;
    bool upright = false;
    args("path", path, decode_string)("maxW", max_w, decode_u32)("maxH", max_h, decode_u32);
    if (!args("upright", upright, decode_switch).ok()) return argument_failure(args);
    return answer(with_view_budget(job_charge({decoded_bytes_of(path)}),
                                   [&] { return get_image_thumbnail(path, max_w, max_h, upright); }));
}

CommandResult get_image_data_url_cmd(const Call& c) {
    auto a = path_upright_arguments(c, "path");
    if (!a) return CommandResult::err(a.error());
    return answer(with_view_budget(job_charge({decoded_bytes_of(a->path)}),
                                   [&] { return get_image_data_url(a->path, a->upright); }));
}

CommandResult open_in_explorer_cmd(const Call& c) {
    auto path = path_argument(c, "path");
    if (!path) return CommandResult::err(path.error());
    if (!g_desktop) return CommandResult::err(std::string(kNoDesktop));
    if (auto r = g_desktop->open_in_explorer(*path); !r) return CommandResult::err(r.error());
    return CommandResult::ok(nullptr);
}

Result<std::optional<std::string>> dialog_dir(const Json& a) {
    FieldReader args(a, kOpenFileDialog);
    std::optional<std::string> dir;
    if (!args("dir", dir, decode_optional_string).ok()) return fail(args.error());
    return dir;
}

CommandResult open_file_dialog_cmd(const Call& c) {
    auto dir = dialog_dir(c.args);
    if (!dir) return CommandResult::err(dir.error());
    if (!g_desktop) return CommandResult::err(std::string(kNoDesktop));
    auto chosen = g_desktop->open_file_dialog(*dir);
    if (!chosen) return CommandResult::ok(nullptr);
    return CommandResult::ok(*chosen);
}

// ---- undo ----

CommandResult undo_last_batch_cmd(const Call& c) {
    // Cancelled while it waited behind a running batch: nothing is taken back.
    if (cancel_requested(c.hooks)) return CommandResult::err(std::string(kNotStartedText));
    return answer(undo_last_batch(c.hooks));
}

// The batch Undo would take back, or null when there is none.
CommandResult get_last_batch_cmd(const Call&) {
    const auto batch = last_batch();
    if (!batch) return CommandResult::ok(nullptr);
    Json j = Json::object();
    j["id"] = batch->id;
    j["started"] = batch->started;
    j["originals"] = batch->originals;
    return CommandResult::ok(std::move(j));
}

struct Command {
    std::string_view name;
    CommandResult (*run)(const Call& call);
    unsigned flags = 0;  // CommandFlag
};

constexpr unsigned kJob = kWritesFiles;
constexpr unsigned kBulkJob = kWritesFiles | kBatch;

// The command table: one row per command; adding a command is its handler and its row here, and its entry
// in the page's table (ui/src/host/commands.ts, checked against this one by the page's contract test).
constexpr Command kCommands[] = {
    {"crop_single", crop_single_cmd, kJob},
    {"crop_bulk", crop_bulk_cmd, kBulkJob},
    {"get_crop_preview", get_crop_preview_cmd},
    {"merge_single", merge_single_cmd, kJob},
    {"merge_bulk", merge_bulk_cmd, kBulkJob},
    {"get_merge_preview", get_merge_preview_cmd},
    {"reduce_single", reduce_single_cmd, kJob},
    {"reduce_bulk", reduce_bulk_cmd, kBulkJob},
    {"estimate_reduce", estimate_reduce_cmd},
    {"reduce_to_pdf", reduce_to_pdf_cmd, kBulkJob},
    {"get_image_info", get_image_info_cmd},
    {"get_folder_images", get_folder_images_cmd, kListsFolder},
    {"get_folder_stats", get_folder_stats_cmd},
    {"get_image_thumbnail", get_image_thumbnail_cmd},
    {"get_image_data_url", get_image_data_url_cmd},
    {"open_in_explorer", open_in_explorer_cmd},
    {kOpenFileDialog, open_file_dialog_cmd},
    {"undo_last_batch", undo_last_batch_cmd, kRestoresFiles},
    {"get_last_batch", get_last_batch_cmd},
};

// The flags by the names scripts and the page use for them.
constexpr std::pair<CommandFlag, std::string_view> kFlagNames[] = {
    {kWritesFiles, "writes_files"},
    {kListsFolder, "lists_folder"},
    {kBatch, "batch"},
    {kRestoresFiles, "restores_files"},
};

const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

constexpr auto kNames = [] {
    std::array<std::string_view, std::size(kCommands)> n{};
    for (std::size_t i = 0; i < n.size(); ++i) n[i] = kCommands[i].name;
    return n;
}();

}  // namespace

void set_desktop(Desktop* desktop) {
    g_desktop = desktop;
}

std::span<const std::string_view> command_names() {
    return kNames;
}

unsigned command_flags(std::string_view name) {
    const Command* c = find_command(name);
    return c ? c->flags : 0;
}

Json list_commands() {
    Json out = Json::array();
    for (const Command& c : kCommands) {
        Json flags = Json::array();
        for (const auto& [flag, flag_name] : kFlagNames)
            if (c.flags & flag) flags.push_back(flag_name);
        out.push_back(Json{{"name", c.name}, {"flags", std::move(flags)}});
    }
    return out;
}

CommandResult dispatch(std::string_view name, std::string_view args_json) {
    return dispatch(name, args_json, {});
}

CommandResult dispatch(std::string_view name, std::string_view args_json, const BatchHooks& hooks) {
    const Command* c = find_command(name);
    if (!c) return CommandResult::not_handled();
    // A cancel raised while a long argument is read stops the reading; a batch then answers as one cancelled
    // before it started (nothing written). A flag already up at the start is left to the command itself.
    const std::atomic<bool>* stop = cancel_requested(hooks) ? nullptr : hooks.cancel;
    auto args = parse_args(args_json.empty() ? std::string_view("{}") : args_json, stop);
    if (!args && (c->flags & kBatch) && cancel_requested(hooks)) {
        if (hooks.on_progress) hooks.on_progress({});  // its one report: nothing done
        return CommandResult::ok(0u);
    }
    if (!args) return CommandResult::err(args.error());
    // Idle pixel buffers kept for the command's next image go back to the system once it is done.
    struct TrimAfter {
        ~TrimAfter() { pixel_memory::trim(); }
    } trim_after;
    try {
        return c->run(Call{*args, c->name, hooks});
    } catch (const std::exception& e) {
        // Handlers report failures as values; this only guards against a library throwing (e.g. bad_alloc).
        return CommandResult::err(e.what());
    }
}

Result<std::optional<std::string>> decode_open_file_dialog_args(std::string_view args_json) {
    auto args = parse_args(args_json.empty() ? std::string_view("{}") : args_json);
    if (!args) return std::unexpected(args.error());
    return dialog_dir(*args);
}

}  // namespace vellumo::app
