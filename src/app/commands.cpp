#include "app/commands.hpp"

#include <array>

#include "app/args.hpp"
#include "imaging/data_url.hpp"
#include "imaging/folders.hpp"
#include "imaging/pixel_memory.hpp"
#include "ops/batch.hpp"
#include "ops/crop.hpp"
#include "ops/reduce.hpp"
#include "ops/watermark.hpp"

namespace vellumo::app {
namespace {

Desktop* g_desktop = nullptr;

constexpr std::string_view kNoDesktop = "No desktop is attached: this command needs the Vellumo application window";

// Decodes the arguments of one command in order; the first bad one ends the command with its text.
class Args {
public:
    Args(const Json& obj, std::string_view command) : obj_(obj), command_(command) {}

    template <class T, class Decode>
    bool get(std::string_view key, T& out, Decode decode) {
        // A key given twice is refused before any argument is read: which of the two values counts would be a
        // guess.
        if (auto dup = duplicate_key(obj_)) {
            error_ = argument_error(*dup, command_, "duplicate field `" + *dup + "`");
            return false;
        }
        const Json* v = obj_.is_object() ? find(key) : nullptr;
        Result<T> r = [&]() -> Result<T> {
            if (!obj_.is_object()) {
                if (obj_.is_null()) return fail("missing field `" + std::string(key) + "`");
                return fail("invalid type: expected a map of arguments");
            }
            if (!v && !optional_kind<T>()) return fail("missing field `" + std::string(key) + "`");
            return decode(v);
        }();
        if (!r) {
            error_ = argument_error(key, command_, r.error());
            return false;
        }
        out = std::move(*r);
        return true;
    }

    // An argument that may be left out: `out` keeps its default then.
    template <class T, class Decode>
    bool optional(std::string_view key, T& out, Decode decode) {
        if (obj_.is_object() && !find(key) && !duplicate_key(obj_)) return true;
        return get(key, out, decode);
    }

    CommandResult error() const { return CommandResult::err(error_); }

private:
    template <class T>
    static constexpr bool optional_kind() {
        return std::is_same_v<T, std::optional<std::string>>;
    }
    const Json* find(std::string_view key) const {
        auto it = obj_.find(key);
        return it == obj_.end() ? nullptr : &*it;
    }

    const Json& obj_;
    std::string_view command_;
    std::string error_;
};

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
    return j;
}

// ---- the three operations: single and bulk forms ----

template <class Task, class Job>
CommandResult single(const Json& a, const BatchHooks& hooks, std::string_view name, std::string_view prefix,
                     Job job) {
    Args args(a, name);
    Task task;
    bool keep = false;
    if (!args.get("task", task, decode_task<Task>) || !args.get("keepOriginal", keep, decode_bool))
        return args.error();
    return answer(run_single(task, keep, std::string(prefix) + source_path(task), job, hooks));
}

template <class Task, class Job>
CommandResult bulk(const Json& a, const BatchHooks& hooks, std::string_view name, Job job) {
    Args args(a, name);
    std::vector<Task> tasks;
    bool keep = false;
    std::string folder;
    if (!args.get("tasks", tasks, decode_tasks<Task>) || !args.get("keepOriginal", keep, decode_bool) ||
        !args.get("outputFolder", folder, decode_string))
        return args.error();
    return answer(run_bulk(tasks, keep, folder, job, hooks));
}

CommandResult crop_single_cmd(const Json& a, const BatchHooks& h) {
    return single<CropTask>(a, h, "crop_single", "Failed to crop: ", crop_job);
}
CommandResult crop_bulk_cmd(const Json& a, const BatchHooks& h) {
    return bulk<CropTask>(a, h, "crop_bulk", crop_job);
}

CommandResult get_crop_preview_cmd(const Json& a) {
    Args args(a, "get_crop_preview");
    std::string path;
    std::int64_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    std::uint32_t max_w = 0, max_h = 0;
    bool upright = false;
    if (!args.get("path", path, decode_string) || !args.get("x1", x1, decode_i64) ||
        !args.get("y1", y1, decode_i64) || !args.get("x2", x2, decode_i64) ||
        !args.get("y2", y2, decode_i64) || !args.get("maxW", max_w, decode_u32) ||
        !args.get("maxH", max_h, decode_u32) || !args.optional("upright", upright, decode_bool))
        return args.error();
    return answer(get_crop_preview(path, x1, y1, x2, y2, max_w, max_h, upright));
}

CommandResult merge_single_cmd(const Json& a, const BatchHooks& h) {
    return single<MergeTask>(a, h, "merge_single", "Failed to merge: ", merge_job);
}
CommandResult merge_bulk_cmd(const Json& a, const BatchHooks& h) {
    return bulk<MergeTask>(a, h, "merge_bulk", merge_job);
}

CommandResult get_merge_preview_cmd(const Json& a) {
    Args args(a, "get_merge_preview");
    MergeTask t;
    std::uint32_t max_w = 0, max_h = 0;
    if (!args.get("basePath", t.base_path, decode_string) || !args.get("wmPath", t.wm_path, decode_string) ||
        !args.get("wmW", t.wm_w, decode_u32) || !args.get("wmH", t.wm_h, decode_u32) ||
        !args.get("x", t.x, decode_i32) || !args.get("y", t.y, decode_i32) ||
        !args.get("opacity", t.opacity, decode_f32) || !args.get("rotateZ", t.rotate_z, decode_f32) ||
        !args.get("rotateX", t.rotate_x, decode_f32) || !args.get("rotateY", t.rotate_y, decode_f32) ||
        !args.get("mirror", t.mirror, decode_bool) || !args.get("perspective", t.perspective, decode_f32) ||
        !args.get("maxW", max_w, decode_u32) || !args.get("maxH", max_h, decode_u32) ||
        !args.optional("upright", t.photo.upright, decode_bool))
        return args.error();
    return answer(get_merge_preview(t, max_w, max_h));
}

CommandResult reduce_single_cmd(const Json& a, const BatchHooks& h) {
    return single<ReduceTask>(a, h, "reduce_single", "Failed to reduce: ", reduce_job);
}
CommandResult reduce_bulk_cmd(const Json& a, const BatchHooks& h) {
    return bulk<ReduceTask>(a, h, "reduce_bulk", reduce_job);
}

CommandResult get_image_info_cmd(const Json& a) {
    Args args(a, "get_image_info");
    std::string path;
    bool upright = false;
    if (!args.get("path", path, decode_string) || !args.optional("upright", upright, decode_bool))
        return args.error();
    auto info = get_image_info(path, upright);
    if (!info) return CommandResult::err(info.error());
    return CommandResult::ok(info_json(*info));
}

CommandResult get_folder_images_cmd(const Json& a) {
    Args args(a, "get_folder_images");
    std::string folder;
    bool upright = false;
    if (!args.get("folder", folder, decode_string) || !args.optional("upright", upright, decode_bool))
        return args.error();
    auto list = get_folder_images(folder, upright);
    if (!list) return CommandResult::err(list.error());
    Json out = Json::array();
    for (const ImageInfo& i : *list) out.push_back(info_json(i));
    return CommandResult::ok(std::move(out));
}

CommandResult get_folder_stats_cmd(const Json& a) {
    Args args(a, "get_folder_stats");
    std::string folder;
    bool upright = false;
    if (!args.get("folder", folder, decode_string) || !args.optional("upright", upright, decode_bool))
        return args.error();
    auto s = get_folder_stats(folder, upright);
    if (!s) return CommandResult::err(s.error());
    Json j = Json::object();
    j["min_width"] = s->min_width;
    j["min_height"] = s->min_height;
    j["max_width"] = s->max_width;
    j["max_height"] = s->max_height;
    j["count"] = s->count;
    return CommandResult::ok(std::move(j));
}

CommandResult get_image_thumbnail_cmd(const Json& a) {
    Args args(a, "get_image_thumbnail");
    std::string path;
    std::uint32_t max_w = 0, max_h = 0;
    bool upright = false;
    if (!args.get("path", path, decode_string) || !args.get("maxW", max_w, decode_u32) ||
        !args.get("maxH", max_h, decode_u32) || !args.optional("upright", upright, decode_bool))
        return args.error();
    return answer(get_image_thumbnail(path, max_w, max_h, upright));
}

CommandResult get_image_data_url_cmd(const Json& a) {
    Args args(a, "get_image_data_url");
    std::string path;
    bool upright = false;
    if (!args.get("path", path, decode_string) || !args.optional("upright", upright, decode_bool))
        return args.error();
    return answer(get_image_data_url(path, upright));
}

CommandResult open_in_explorer_cmd(const Json& a) {
    Args args(a, "open_in_explorer");
    std::string path;
    if (!args.get("path", path, decode_string)) return args.error();
    if (!g_desktop) return CommandResult::err(std::string(kNoDesktop));
    if (auto r = g_desktop->open_in_explorer(path); !r) return CommandResult::err(r.error());
    return CommandResult::ok(nullptr);
}

Result<std::optional<std::string>> dialog_dir(const Json& a) {
    Args args(a, "open_file_dialog");
    std::optional<std::string> dir;
    if (!args.get("dir", dir, decode_optional_string)) return fail(args.error().error);
    return dir;
}

CommandResult open_file_dialog_cmd(const Json& a) {
    auto dir = dialog_dir(a);
    if (!dir) return CommandResult::err(dir.error());
    if (!g_desktop) return CommandResult::err(std::string(kNoDesktop));
    auto chosen = g_desktop->open_file_dialog(*dir);
    if (!chosen) return CommandResult::ok(nullptr);
    return CommandResult::ok(*chosen);
}

struct Command {
    std::string_view name;
    CommandResult (*run)(const Json& args, const BatchHooks& hooks);
};

// A command that neither reports progress nor can be cancelled.
template <CommandResult (*Run)(const Json&)>
CommandResult plain(const Json& args, const BatchHooks&) {
    return Run(args);
}

constexpr std::array<Command, 15> kCommands = {{
    {"crop_single", crop_single_cmd},
    {"crop_bulk", crop_bulk_cmd},
    {"get_crop_preview", plain<get_crop_preview_cmd>},
    {"merge_single", merge_single_cmd},
    {"merge_bulk", merge_bulk_cmd},
    {"get_merge_preview", plain<get_merge_preview_cmd>},
    {"reduce_single", reduce_single_cmd},
    {"reduce_bulk", reduce_bulk_cmd},
    {"get_image_info", plain<get_image_info_cmd>},
    {"get_folder_images", plain<get_folder_images_cmd>},
    {"get_folder_stats", plain<get_folder_stats_cmd>},
    {"get_image_thumbnail", plain<get_image_thumbnail_cmd>},
    {"get_image_data_url", plain<get_image_data_url_cmd>},
    {"open_in_explorer", plain<open_in_explorer_cmd>},
    {"open_file_dialog", plain<open_file_dialog_cmd>},
}};

constexpr auto kNames = [] {
    std::array<std::string_view, kCommands.size()> n{};
    for (std::size_t i = 0; i < kCommands.size(); ++i) n[i] = kCommands[i].name;
    return n;
}();

}  // namespace

void set_desktop(Desktop* desktop) { g_desktop = desktop; }

std::span<const std::string_view> command_names() { return kNames; }

CommandResult dispatch(std::string_view name, std::string_view args_json) {
    return dispatch(name, args_json, {});
}

CommandResult dispatch(std::string_view name, std::string_view args_json, const BatchHooks& hooks) {
    for (const Command& c : kCommands) {
        if (c.name != name) continue;
        auto args = parse_args(args_json.empty() ? std::string_view("{}") : args_json);
        if (!args) return CommandResult::err(args.error());
        // Idle pixel buffers kept for the command's next image go back to the system once it is done.
        struct TrimAfter {
            ~TrimAfter() { pixel_memory::trim(); }
        } trim_after;
        try {
            return c.run(*args, hooks);
        } catch (const std::exception& e) {
            // Handlers report failures as values; this only guards against a library throwing (e.g. bad_alloc).
            return CommandResult::err(e.what());
        }
    }
    return CommandResult::not_handled();
}

Result<std::optional<std::string>> decode_open_file_dialog_args(std::string_view args_json) {
    auto args = parse_args(args_json.empty() ? std::string_view("{}") : args_json);
    if (!args) return std::unexpected(args.error());
    return dialog_dir(*args);
}

}  // namespace vellumo::app
