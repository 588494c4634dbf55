#include "app/args.hpp"

#include <cctype>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "ops/name_pattern.hpp"

namespace vellumo::app {
namespace {

// Member added to an object that held a key twice. parse_args refuses every key and string holding a NUL, so
// the page cannot send a member of this name itself.
constexpr std::string_view kDuplicateMarker{"\0duplicate", 10};

// How a JSON value is named in an "invalid type" text.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            char buf[64];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
            std::string s(buf, ec == std::errc() ? end : buf);
            if (std::isfinite(d) && s.find_first_of(".e") == std::string::npos) s += ".0";
            return "floating point `" + s + "`";
        }
        case Json::value_t::string:
            return "string " + Json(v.get<std::string>()).dump();
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
    return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// An integer member within [lo, hi]; floats are refused even when integral (10.0 is not an integer).
template <class T>
Result<T> decode_integer(const Json* v, std::string_view name) {
    if (!v) return fail(std::string("missing value, expected ") + std::string(name));
    if (v->is_number_unsigned()) {
        const std::uint64_t u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fail("invalid value: integer `" + std::to_string(u) + "`, expected " + std::string(name));
        return static_cast<T>(u);
    }
    if (v->is_number_integer()) {
        const std::int64_t i = v->get<std::int64_t>();
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            (i > 0 &&
             static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(std::numeric_limits<T>::max())))
            return fail("invalid value: integer `" + std::to_string(i) + "`, expected " + std::string(name));
        return static_cast<T>(i);
    }
    return invalid_type(*v, name);
}

const Json* member(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

Result<const Json*> record_object(const Json* v, std::string_view name) {
    if (!v) return fail("missing value, expected struct " + std::string(name));
    if (!v->is_object()) return invalid_type(*v, "struct " + std::string(name));
    if (auto dup = duplicate_key(*v)) return fail("duplicate field `" + *dup + "`");
    return v;
}

// The photo switches every task record may carry; absent means off.
template <class Field>
void read_photo_fields(Field&& f, PhotoOptions& p) {
    f("upright", p.upright, decode_switch);
    f("keep_metadata", p.keep_metadata, decode_switch);
}

// A file-name pattern, "" when left out; one with a field it does not know is refused here, before any task
// runs.
struct DecodeNamePattern {
    static constexpr bool kMayBeMissing = true;
    Result<std::string> operator()(const Json* v) const {
        if (!v) return std::string();
        auto pattern = decode_string(v);
        if (!pattern) return pattern;
        if (auto ok = check_name_pattern(*pattern); !ok) return std::unexpected(ok.error());
        return pattern;
    }
};
constexpr DecodeNamePattern decode_name_pattern{};

// How the result file is named and dated, on every task record; absent means as before.
template <class Field>
void read_result_file_fields(Field&& f, ResultFile& r) {
    f("name_pattern", r.name_pattern, decode_name_pattern);
    f("keep_dates", r.keep_dates, decode_switch);
}

// The field lists of the task records, each written once: key (snake case, as the record's JSON has it),
// member and decoder, in the order they are read.
template <class Field>
void task_fields(Field&& f, CropTask& t) {
    f("src_path", t.src_path, decode_string);
    f("x1", t.x1, decode_i64);
    f("y1", t.y1, decode_i64);
    f("x2", t.x2, decode_i64);
    f("y2", t.y2, decode_i64);
    f("save_path", t.save_path, decode_string);
    f("lossless_jpeg", t.lossless_jpeg, decode_switch);
    read_photo_fields(f, t.photo);
    read_result_file_fields(f, t.file);
}

template <class Field>
void task_fields(Field&& f, MergeTask& t) {
    f("base_path", t.base_path, decode_string);
    f("wm_path", t.wm_path, decode_string);
    f("wm_w", t.wm_w, decode_u32);
    f("wm_h", t.wm_h, decode_u32);
    f("x", t.x, decode_i32);
    f("y", t.y, decode_i32);
    f("opacity", t.opacity, decode_f32);
    f("rotate_z", t.rotate_z, decode_f32);
    f("rotate_x", t.rotate_x, decode_f32);
    f("rotate_y", t.rotate_y, decode_f32);
    f("mirror", t.mirror, decode_bool);
    f("perspective", t.perspective, decode_f32);
    f("save_path", t.save_path, decode_string);
    f("lossless_jpeg", t.lossless_jpeg, decode_switch);
    read_photo_fields(f, t.photo);
    read_result_file_fields(f, t.file);
}

template <class Field>
void task_fields(Field&& f, ReduceTask& t) {
    f("src_path", t.src_path, decode_string);
    f("save_path", t.save_path, decode_string);
    f("resize_pct", t.resize_pct, decode_f32);
    f("resize_w", t.resize_w, decode_u32);
    f("resize_h", t.resize_h, decode_u32);
    f("keep_ratio", t.keep_ratio, decode_bool);
    f("quality_pct", t.quality_pct, decode_u32);
    f("output_format", t.output_format, decode_string);
    f("long_edge", t.long_edge, decode_u32_or_0);
    f("shrink_only", t.shrink_only, decode_switch);
    f("skip_if_larger", t.skip_if_larger, decode_switch);
    read_photo_fields(f, t.photo);
    read_result_file_fields(f, t.file);
}

// "wm_path" -> "wmPath": command arguments are camel case where record fields are snake case.
std::string camel_case(std::string_view snake) {
    std::string out;
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

template <class Task>
constexpr std::string_view record_name();
template <>
constexpr std::string_view record_name<CropTask>() {
    return "CropTask";
}
template <>
constexpr std::string_view record_name<MergeTask>() {
    return "MergeTask";
}
template <>
constexpr std::string_view record_name<ReduceTask>() {
    return "ReduceTask";
}

}  // namespace

std::optional<std::string> FieldReader::object_problem(std::string_view key) const {
    if (!command_) return std::nullopt;
    // A key given twice is refused before any argument is read: which of the two values counts would be a
    // guess.
    if (auto dup = duplicate_key(obj_))
        return argument_error(*dup, *command_, "duplicate field `" + *dup + "`");
    if (obj_.is_object()) return std::nullopt;
    if (obj_.is_null()) return argument_error(key, *command_, missing(key).error());
    return argument_error(key, *command_, "invalid type: expected a map of arguments");
}

const Json* FieldReader::member(std::string_view key) const {
    return obj_.is_object() ? vellumo::app::member(obj_, key) : nullptr;
}

std::unexpected<std::string> FieldReader::missing(std::string_view key) {
    return fail("missing field `" + std::string(key) + "`");
}

std::string FieldReader::worded(std::string_view key, std::string_view description) const {
    return command_ ? argument_error(key, *command_, description) : std::string(description);
}

void read_merge_fields_as_arguments(FieldReader& args, MergeTask& t) {
    task_fields(
        [&args](std::string_view key, auto& out, auto decode) {
            if (key != "save_path" && key != "keep_metadata" && key != "name_pattern" &&
                key != "keep_dates" && key != "lossless_jpeg")
                args(camel_case(key), out, decode);
        },
        t);
}

std::optional<std::string> duplicate_key(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    const Json* dup = member(object, kDuplicateMarker);
    if (!dup || !dup->is_string()) return std::nullopt;
    return dup->get<std::string>();
}

namespace {

// Builds the value of parse_args event by event. The reader's own callback parser rescans an array for
// discarded members each time an object inside it closes, which makes a long task list quadratic; this
// builder does constant work per event, and its extra memory (the keys of the objects still open) is
// proportional to the input.
class ArgsBuilder : public nlohmann::json_sax<Json> {
  public:
    explicit ArgsBuilder(const std::atomic<bool>* stop) : stop_(stop) {}

    bool null() override { return add(nullptr); }
    bool boolean(bool b) override { return add(b); }
    bool number_integer(number_integer_t n) override { return add(n); }
    bool number_unsigned(number_unsigned_t n) override { return add(n); }
    bool number_float(number_float_t n, const string_t&) override { return add(n); }
    bool binary(binary_t&) override { return false; }  // never produced by a text reader
    bool string(string_t& s) override {
        // A NUL would cut a path or name short wherever it becomes a C string.
        has_nul_ = has_nul_ || s.find('\0') != std::string::npos;
        return add(std::move(s));
    }
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_array() override { return close(); }
    bool end_object() override {
        Open& o = open_.back();
        if (o.duplicate) members(o).emplace_back(std::string(kDuplicateMarker), *o.duplicate);
        return close();
    }
    bool key(string_t& k) override {
        has_nul_ = has_nul_ || k.find('\0') != std::string::npos;
        Open& o = open_.back();
        auto& members = this->members(o);
        // A key given twice keeps one member (the later value), and the object is marked for decoding to
        // refuse.
        auto [seen, fresh] = o.index.try_emplace(k, members.size());
        if (!fresh) {
            if (!o.duplicate) o.duplicate = k;
            member_ = &members[seen->second].second;
            return true;
        }
        members.emplace_back(std::move(k), nullptr);
        member_ = &members.back().second;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return refuse(kNotJson);
    }

    // The value, or why there is none: a stop, text that is not JSON, or a NUL in a key or string.
    Result<Json> result(bool parsed) && {
        if (!error_.empty()) return fail(std::move(error_));
        if (!parsed) return fail(std::string(kNotJson));
        if (has_nul_) return fail(std::string(kNulText));
        return std::move(root_);
    }

    static constexpr std::string_view kNotJson = "the arguments are not valid JSON";
    static constexpr std::string_view kNulText = "the arguments hold a NUL character";
    static constexpr std::string_view kStopped = "Cancelled before the arguments were read";

  private:
    struct Open {
        Json* value;
        std::unordered_map<std::string, std::size_t> index;  // an object's keys and their members
        std::optional<std::string> duplicate;                // the first key given twice
    };

    // An object's members as the plain list they are: appending there skips the linear search for the key
    // (the index has done that).
    static Json::object_t::Container& members(Open& o) {
        return static_cast<Json::object_t::Container&>(o.value->get_ref<Json::object_t&>());
    }

    // Places a finished value: the whole document, the next element of the open array, or the member whose
    // key came last. Answers where it went.
    Json* place(Json v) {
        if (open_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            auto& items = parent.get_ref<Json::array_t&>();
            items.push_back(std::move(v));
            return &items.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    bool add(Json v) {
        place(std::move(v));
        return !stopped();
    }
    bool open(Json v) {
        open_.push_back({place(std::move(v)), {}, std::nullopt});
        return !stopped();
    }
    bool close() {
        open_.pop_back();
        return !stopped();
    }
    // Checked at every value: a signal stops even a parse of a huge argument within a moment.
    bool stopped() {
        if (!stop_ || !stop_->load(std::memory_order_relaxed)) return false;
        return refuse(kStopped);
    }
    bool refuse(std::string_view why) {
        if (error_.empty()) error_ = why;
        return false;
    }

    const std::atomic<bool>* stop_;
    Json root_;
    std::vector<Open> open_;
    Json* member_ = nullptr;
    std::string error_;
    bool has_nul_ = false;
};

}  // namespace

Result<Json> parse_args(std::string_view text, const std::atomic<bool>* stop) {
    ArgsBuilder builder(stop);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                    /*strict=*/true);
    return std::move(builder).result(ok);
}

std::string argument_error(std::string_view key, std::string_view command, std::string_view description) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command;
    s += "`: ";
    s += description;
    return s;
}

Result<std::string> decode_string(const Json* v) {
    if (!v) return fail("missing value, expected a string");
    if (!v->is_string()) return invalid_type(*v, "a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> decode_optional_string(const Json* v) {
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return invalid_type(*v, "a string");
    return std::optional<std::string>{v->get<std::string>()};
}

Result<bool> decode_bool(const Json* v) {
    if (!v) return fail("missing value, expected a boolean");
    if (!v->is_boolean()) return invalid_type(*v, "a boolean");
    return v->get<bool>();
}

Result<std::uint32_t> decode_u32(const Json* v) {
    return decode_integer<std::uint32_t>(v, "u32");
}
Result<std::int32_t> decode_i32(const Json* v) {
    return decode_integer<std::int32_t>(v, "i32");
}
Result<std::int64_t> decode_i64(const Json* v) {
    return decode_integer<std::int64_t>(v, "i64");
}

Result<float> decode_f32(const Json* v) {
    if (!v) return fail("missing value, expected f32");
    if (!v->is_number()) return invalid_type(*v, "f32");
    const double d = v->get<double>();
    // Narrowing a double beyond the float range is undefined; such numbers become infinities.
    if (d > FLT_MAX) return HUGE_VALF;
    if (d < -FLT_MAX) return -HUGE_VALF;
    return static_cast<float>(d);
}

template <class Task>
Result<Task> decode_task(const Json* v) {
    auto obj = record_object(v, record_name<Task>());
    if (!obj) return std::unexpected(obj.error());
    Task t;
    FieldReader fields(**obj);
    task_fields(fields, t);
    if (!fields.ok()) return fail(fields.error());
    return t;
}

template <class Task>
Result<std::vector<Task>> decode_tasks(const Json* v) {
    if (!v) return fail("missing value, expected a sequence");
    if (!v->is_array()) return invalid_type(*v, "a sequence");
    std::vector<Task> out;
    out.reserve(v->size());
    for (const Json& item : *v) {
        auto t = decode_task<Task>(&item);
        if (!t) return std::unexpected(t.error());
        out.push_back(std::move(*t));
    }
    return out;
}

template Result<CropTask> decode_task<CropTask>(const Json*);
template Result<MergeTask> decode_task<MergeTask>(const Json*);
template Result<ReduceTask> decode_task<ReduceTask>(const Json*);
template Result<std::vector<CropTask>> decode_tasks<CropTask>(const Json*);
template Result<std::vector<MergeTask>> decode_tasks<MergeTask>(const Json*);
template Result<std::vector<ReduceTask>> decode_tasks<ReduceTask>(const Json*);

}  // namespace vellumo::app
