// Decoding of command arguments from JSON: one accepted JSON form per kind, errors worded like a JSON
// reader's.
#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ops/tasks.hpp"

namespace vellumo::app {

using Json = nlohmann::ordered_json;

// Parses argument text. Every object that held a key twice gets a marker member naming the first such key, so
// decoding can refuse it (the reader itself keeps only one value per key). A NUL character in any key or
// string is refused: it would cut a path or name short. Time and memory are linear in the text; a set `stop`
// flag ends the parse early with an error.
Result<Json> parse_args(std::string_view text, const std::atomic<bool>* stop = nullptr);

// The first key `object` held twice, as parse_args marked it.
std::optional<std::string> duplicate_key(const Json& object);

// Each decoder answers the value or the reader's description of the problem ("missing field `x`",
// "invalid type: floating point `1.5`, expected u32", ...). `v` is nullptr when the member is missing.
Result<std::string> decode_string(const Json* v);
Result<std::optional<std::string>> decode_optional_string(const Json* v);
Result<bool> decode_bool(const Json* v);

// A boolean that may be left out, false then: the photo switches, which calls made without them never send.
struct DecodeSwitch {
    static constexpr bool kMayBeMissing = true;
    Result<bool> operator()(const Json* v) const { return v ? decode_bool(v) : Result<bool>(false); }
};
inline constexpr DecodeSwitch decode_switch{};
Result<std::uint32_t> decode_u32(const Json* v);
Result<std::int32_t> decode_i32(const Json* v);

// A count that may be left out, 0 then: task fields added later, which older callers never send.
struct DecodeU32Or0 {
    static constexpr bool kMayBeMissing = true;
    Result<std::uint32_t> operator()(const Json* v) const {
        return v ? decode_u32(v) : Result<std::uint32_t>(0);
    }
};
inline constexpr DecodeU32Or0 decode_u32_or_0{};
Result<std::int64_t> decode_i64(const Json* v);
Result<float> decode_f32(const Json* v);

template <class Task>
Result<Task> decode_task(const Json* v);
template <class Task>
Result<std::vector<Task>> decode_tasks(const Json* v);

// "invalid args `KEY` for command `NAME`: " + description
std::string argument_error(std::string_view key, std::string_view command, std::string_view description);

// Whether a field may be missing: the std::optional ones, and those whose decoder gives a value for none.
template <class T>
inline constexpr bool kOptionalField = false;
template <class T>
inline constexpr bool kOptionalField<std::optional<T>> = true;
template <class T, class Decode>
inline constexpr bool kFieldMayBeMissing = kOptionalField<T> || requires {
    Decode::kMayBeMissing;
};

// Reads the members of one JSON object in order, each with its decoder. The first failure is kept and later
// reads do nothing. A missing member is an error ("missing field `x`"), except for an optional one (its
// decoder takes the null pointer and gives nullopt).
class FieldReader {
  public:
    // A command's argument object: failures read "invalid args `KEY` for command `NAME`: ...", and the object
    // itself is checked at the first read (a key given twice, or arguments that are not an object, fail it).
    FieldReader(const Json& args, std::string_view command) : obj_(args), command_(command) {}
    // A task record's fields (record_object has checked it): failures are the bare description.
    explicit FieldReader(const Json& record) : obj_(record) {}

    template <class T, class Decode>
    FieldReader& operator()(std::string_view key, T& out, Decode decode) {
        if (!error_.empty()) return *this;
        if (auto bad = object_problem(key)) {
            error_ = std::move(*bad);
            return *this;
        }
        const Json* v = member(key);
        Result<T> r = !v && !kFieldMayBeMissing<T, Decode> ? missing(key) : decode(v);
        if (!r)
            error_ = worded(key, r.error());
        else
            out = std::move(*r);
        return *this;
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

  private:
    std::optional<std::string> object_problem(std::string_view key) const;
    const Json* member(std::string_view key) const;
    static std::unexpected<std::string> missing(std::string_view key);
    std::string worded(std::string_view key, std::string_view description) const;

    const Json& obj_;
    std::optional<std::string_view> command_;  // none for a task record
    std::string error_;
};

// Reads a MergeTask's fields as a command's arguments: every field but save_path, in the record's order,
// under its camel-case key (wm_path is `wmPath`), and of the photo switches `upright` alone (a preview writes
// no file to keep data in). The watermark preview takes its arguments this way.
void read_merge_fields_as_arguments(FieldReader& args, MergeTask& t);

}  // namespace vellumo::app
