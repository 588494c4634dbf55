#include "cli/tasks.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "app/args.hpp"
#include "imaging/paths.hpp"
#include "ops/batch.hpp"

namespace vellumo::cli {
namespace {

using Json = nlohmann::ordered_json;

// The folder part of a relative path, "" for a bare name.
std::string folder_of(const std::string& relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string::npos ? "" : relative.substr(0, slash);
}

std::string within(const std::string& folder, const std::string& sub) {
    if (sub.empty()) return folder;
    return folder.empty() ? sub : folder + "/" + sub;
}

// Where the result of a crop or watermark goes: its place below the output folder, or over the source.
std::string save_path_of(const Settings& s, const Source& src) {
    return s.in_place ? src.info.path : within(src.output_folder, src.relative);
}

// The reduce tab's names: the stem with the output format's extension (jpeg as "jpg"); the name's own
// extension in any letter case for "original".
std::string reduced_name(const std::string& name, const std::string& format) {
    const auto dot = name.rfind('.');
    std::string ext = dot == std::string::npos ? name : name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string out_ext = format == "original" ? ext : format == "jpeg" ? "jpg" : format;
    return stem + "." + out_ext;
}

std::string reduce_save_path(const Settings& s, const Source& src) {
    const std::string folder = s.in_place ? path_parent(src.info.path).value_or(".")
                                          : within(src.output_folder, folder_of(src.relative));
    return within(folder, reduced_name(src.info.name, s.format));
}

// The JPEG block switch of the crop and watermark records, sent only when on (as the window sends it).
void add_lossless_jpeg(Json& t, const Settings& s) {
    if (s.lossless_jpeg) t["lossless_jpeg"] = true;
}

void add_common(Json& t, const Settings& s) {
    t["upright"] = s.upright;
    t["keep_metadata"] = s.keep_metadata;
    if (!s.name_pattern.empty()) t["name_pattern"] = s.name_pattern;
    t["keep_dates"] = s.keep_dates;
}

// As the reduce tab sends it: a long edge overrides the percentage, a percentage the pixel sizes, and the
// height counts only without keep ratio.
Json reduce_record(const Settings& s, const Source& src) {
    const bool width_live = s.long_edge == 0 && s.resize_pct == 0;
    Json t;
    t["src_path"] = src.info.path;
    t["save_path"] = reduce_save_path(s, src);
    t["resize_pct"] = s.long_edge == 0 ? s.resize_pct : 0.0;
    t["resize_w"] = width_live ? s.width : 0u;
    t["resize_h"] = width_live && !s.keep_ratio ? s.height : 0u;
    t["keep_ratio"] = s.keep_ratio;
    t["quality_pct"] = s.quality_drop;
    t["output_format"] = s.format;
    t["long_edge"] = s.long_edge;
    t["shrink_only"] = s.shrink_only;
    t["skip_if_larger"] = s.skip_if_larger;
    add_common(t, s);
    return t;
}

// The crop tab's rectangle: at a corner or the centre (rounded down), or at the given upper-left corner.
Json crop_record(const Settings& s, const Source& src) {
    const std::int64_t w = s.size->first, h = s.size->second;
    const std::int64_t W = src.info.width, H = src.info.height;
    std::int64_t x = 0, y = 0;
    if (s.at) {
        std::tie(x, y) = *s.at;
    } else {
        switch (s.crop_anchor.value_or(Anchor::TopLeft)) {
            case Anchor::TopLeft:
                break;
            case Anchor::TopRight:
                x = W - w;
                break;
            case Anchor::BottomLeft:
                y = H - h;
                break;
            case Anchor::BottomRight:
                x = W - w, y = H - h;
                break;
            // floor(W/2 - w/2) on whole numbers: halves of odd sides round down, negative ones too.
            case Anchor::Center:
                x = static_cast<std::int64_t>(std::floor(W / 2.0 - w / 2.0));
                y = static_cast<std::int64_t>(std::floor(H / 2.0 - h / 2.0));
                break;
        }
    }
    Json t;
    t["src_path"] = src.info.path;
    t["x1"] = x;
    t["y1"] = y;
    t["x2"] = x + w;
    t["y2"] = y + h;
    t["save_path"] = save_path_of(s, src);
    add_lossless_jpeg(t, s);
    add_common(t, s);
    return t;
}

Json merge_record(const Settings& s, const Source& src, Size2 mark, std::optional<Size2> master) {
    const Size2 image{double(src.info.width), double(src.info.height)};
    const Placement p = place_watermark(image, mark, s.placement, master);
    Json t;
    t["base_path"] = src.info.path;
    t["wm_path"] = s.mark;
    t["wm_w"] = std::max<std::int64_t>(p.w, 0);
    t["wm_h"] = std::max<std::int64_t>(p.h, 0);
    t["x"] = p.x;
    t["y"] = p.y;
    t["opacity"] = s.opacity / 100.0;
    t["rotate_z"] = s.placement.rotate_z;
    t["rotate_x"] = s.placement.rotate_x;
    t["rotate_y"] = s.placement.rotate_y;
    t["mirror"] = s.mirror;
    t["perspective"] = s.placement.depth;
    t["save_path"] = save_path_of(s, src);
    add_lossless_jpeg(t, s);
    add_common(t, s);
    return t;
}

std::string_view command_of(Subcommand s) {
    switch (s) {
        case Subcommand::Crop:
            return "crop_bulk";
        case Subcommand::Watermark:
            return "merge_bulk";
        default:
            break;
    }
    return "reduce_bulk";
}

}  // namespace

std::vector<BulkCall> bulk_calls(const Settings& s, const std::vector<Source>& images, Size2 mark) {
    std::vector<BulkCall> calls;
    std::map<std::string, std::size_t> by_folder;
    for (std::size_t i = 0; i < images.size(); ++i) {
        const Source& src = images[i];
        auto [at, fresh] = by_folder.try_emplace(src.output_folder, calls.size());
        if (fresh) {
            BulkCall c{std::string(command_of(s.subcommand)), Json::object(), {}, {}};
            c.args["tasks"] = Json::array();
            c.args["keepOriginal"] = !s.in_place;
            c.args["outputFolder"] = src.output_folder;
            c.args["trash"] = s.in_place && !s.no_trash;
            calls.push_back(std::move(c));
        }
        BulkCall& c = calls[at->second];
        // The padding is set on the list's first image and scaled on the others, as in the window.
        const auto master =
            i == 0 ? std::nullopt
                   : std::optional(Size2{double(images[0].info.width), double(images[0].info.height)});
        switch (s.subcommand) {
            case Subcommand::Crop:
                c.args["tasks"].push_back(crop_record(s, src));
                break;
            case Subcommand::Watermark:
                c.args["tasks"].push_back(merge_record(s, src, mark, master));
                break;
            default:
                c.args["tasks"].push_back(reduce_record(s, src));
                break;
        }
        c.sources.push_back(src.info.path);
    }
    return calls;
}

namespace {

template <class Task>
std::vector<std::string> destinations_of(const BulkCall& call) {
    const Json& records = call.args["tasks"];
    auto tasks = app::decode_tasks<Task>(&records);
    if (!tasks) return std::vector<std::string>(call.sources.size());
    std::vector<std::string> out;
    for (const Destination& d : vellumo::plan_destinations(wanted_outputs(std::span<const Task>(*tasks)),
                                                           call.args["keepOriginal"].get<bool>()))
        out.push_back(d.path);
    return out;
}

}  // namespace

void plan_destinations(BulkCall& call) {
    if (call.command == "crop_bulk")
        call.planned = destinations_of<CropTask>(call);
    else if (call.command == "merge_bulk")
        call.planned = destinations_of<MergeTask>(call);
    else
        call.planned = destinations_of<ReduceTask>(call);
}

}  // namespace vellumo::cli
