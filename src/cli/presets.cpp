/*
 * Reads a preset file exported from the window, picks one preset of the subcommand's tab, and
 * passes each of its settings through the matching option's own value reader before applying it to
 * Settings. read_preset_file checks the file's size and shape, and choose_preset selects by tab
 * and optional name. apply_preset_file then walks options() in order, asking preset_value for each
 * option's key or key pair, while the anchor key decides whether the anchor or the free position
 * is read.
 */
#include "cli/presets.hpp"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vellumo::cli {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxPresetFile = 4 << 20;  // far above any export; a wrong file is not read whole

Result<Json> read_preset_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot read the preset file " + path);
    // One byte more than the limit is read, so a longer file shows as gcount above kMaxPresetFile:
    // a 5 MiB file stops at 4 MiB + 1 bytes and fails below.
    std::string text(kMaxPresetFile + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxPresetFile) return fail(path + " is too large for a preset file");
    // Parsing without exceptions returns a discarded value for broken JSON; the file must also be
    // an object with vellumo_presets equal to 1 and a presets array.
    Json j = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded() || !j.is_object() || j.value("vellumo_presets", Json()) != Json(1) ||
        !j.contains("presets") || !j["presets"].is_array())
        return fail(path + " is not a Vellumo preset file");
    return j;
}

// FILE:NAME is split at the last ":" only when FILE alone does not exist, so a path with a colon still works.
std::pair<std::string, std::string> file_and_preset(const std::string& arg) {
    const auto colon = arg.rfind(':');
    // With no colon, or when the whole argument names an existing file, there is no preset name;
    // "a.json:Web" becomes {"a.json", "Web"} unless a file called "a.json:Web" exists.
    if (colon == std::string::npos || std::ifstream(arg).good()) return {arg, ""};
    return {arg.substr(0, colon), arg.substr(colon + 1)};
}

Result<Json> choose_preset(const Json& file, std::string_view tab, const std::string& path,
                           const std::string& name) {
    std::vector<const Json*> of_tab;
    // Only object entries of this tab with a string name are candidates, so later reads of name as
    // a string hold.
    for (const Json& p : file["presets"])
        if (p.is_object() && p.value("tab", "") == tab && p.contains("name") && p["name"].is_string())
            of_tab.push_back(&p);
    for (const Json* p : of_tab)
        if (!name.empty() && (*p)["name"] == name) return *p;
    if (!name.empty()) return fail(path + " has no " + std::string(tab) + " preset \"" + name + "\"");
    // Without a name, a single candidate is taken; none is an error, and several is an error
    // listing each candidate's name. With a name, the first match in file order wins.
    if (of_tab.size() == 1) return *of_tab.front();
    if (of_tab.empty()) return fail(path + " has no " + std::string(tab) + " preset");
    std::string names;
    for (const Json* p : of_tab)
        names += (names.empty() ? "\"" : ", \"") + (*p)["name"].get<std::string>() + "\"";
    return fail(path + " has several " + std::string(tab) + " presets (" + names +
                "): choose one with --preset " + path + ":NAME");
}

// One key, or two split at the first comma: "x,y" gives {"x", "y"}.
std::vector<std::string> keys_of(std::string_view preset) {
    std::vector<std::string> keys;
    const auto comma = preset.find(',');
    keys.emplace_back(preset.substr(0, comma));
    if (comma != std::string_view::npos) keys.emplace_back(preset.substr(comma + 1));
    return keys;
}

// A preset's number as the option would read it typed: "2048", "12.5".
std::string number_as_typed(double v) {
    char buf[40];
    // Whole values print without a decimal point (2048.0 as "2048"), so an Int option's parser
    // accepts them.
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

// The value of one key through the option's own check: a switch takes a boolean, the others the text a
// user would type.
Result<double> one_number(const Option& o, const Json& v) {
    if (!v.is_number()) return fail("must be a number");
    // Pair and size options read each of their keys as one whole number, checked against the
    // option's range.
    Option half = o;
    half.kind = o.kind == ValueKind::Int || o.kind == ValueKind::Pair || o.kind == ValueKind::Size
                    ? ValueKind::Int
                    : ValueKind::Number;
    auto r = read_value(half, number_as_typed(v.get<double>()));
    if (!r) return fail("must be " + range_text(half));
    return r->a;
}

// The option's value from the preset's key(s); nullopt when the preset leaves them all out.
Result<std::optional<Value>> preset_value(const Option& o, const Json& settings) {
    const auto keys = keys_of(o.preset);
    const Json* first = settings.contains(keys[0]) ? &settings[keys[0]] : nullptr;
    if (keys.size() == 2) {
        const Json* second = settings.contains(keys[1]) ? &settings[keys[1]] : nullptr;
        if (!first && !second) return std::optional<Value>();
        // A key the preset leaves out stays NAN in its half: {"x": 10} alone gives a = 10, b =
        // NAN.
        Value v{NAN, NAN, {}};
        for (auto [j, out, key] : {std::tuple{first, &v.a, keys[0]}, std::tuple{second, &v.b, keys[1]}}) {
            if (!j) continue;
            auto n = one_number(o, *j);
            if (!n) return fail("\"" + key + "\" " + n.error());
            *out = *n;
        }
        return std::optional(v);
    }
    if (!first) return std::optional<Value>();
    const auto bad = [&](std::string why) { return fail("\"" + keys[0] + "\" " + why); };
    switch (o.kind) {
        case ValueKind::None:
            if (!first->is_boolean()) return bad("must be true or false");
            return std::optional(Value{first->get<bool>() ? 1.0 : 0.0, 0, {}});
        case ValueKind::Text:
        // Text and choices go through read_value as typed text, so a choice outside the option's
        // list fails.
        case ValueKind::Choice: {
            if (!first->is_string()) return bad("must be " + range_text(o));
            auto v = read_value(o, first->get<std::string>());
            if (!v) return bad("must be " + range_text(o));
            return std::optional(*v);
        }
        default: {
            auto n = one_number(o, *first);
            if (!n) return bad(n.error());
            return std::optional(Value{*n, 0, {}});
        }
    }
}

// An anchor of null means the free position (x, y or pos_x, pos_y) counts; a corner means those are ignored.
bool is_position(const Option& o) {
    return o.name == "--at" || o.name == "--at-pct";
}

}  // namespace

Status apply_preset_file(Settings& s, const std::string& file_and_name) {
    const auto [path, name] = file_and_preset(file_and_name);
    auto file = read_preset_file(path);
    if (!file) return std::unexpected(file.error());
    auto preset = choose_preset(*file, preset_tab(s.subcommand), path, name);
    if (!preset) return std::unexpected(preset.error());
    const std::string who = "Preset \"" + (*preset)["name"].get<std::string>() + "\": ";
    const Json settings = preset->value("settings", Json());
    if (!settings.is_object()) return fail(who + "\"settings\" must be an object");
    // Only an explicit null anchor frees the position; a missing anchor key lets both the anchor
    // and the position options be read.
    const bool free_position = settings.contains("anchor") && settings["anchor"].is_null();
    for (const Option& o : options()) {
        if (o.preset.empty() || !(o.subcommands & bit_of(s.subcommand))) continue;
        if (o.name == "--anchor" && free_position) continue;
        // A non-null anchor sets the position aside, so its keys are skipped even when present.
        if (is_position(o) && settings.contains("anchor") && !free_position) continue;
        auto v = preset_value(o, settings);
        // The first bad key ends with an error; options applied before it stay in s.
        if (!v) return fail(who + v.error());
        if (*v)
            o.apply(s, **v);
        else if (is_position(o) && free_position)
            o.apply(s, Value{NAN, NAN, {}});  // null anchor, no position given: the kept one (0,0 at first)
    }
    return {};
}

}  // namespace vellumo::cli
