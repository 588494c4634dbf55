// Decoding of command arguments from JSON: one accepted JSON form per kind, errors worded like a JSON reader's.
#pragma once

#include <nlohmann/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.hpp"
#include "ops/tasks.hpp"

namespace vellumo::app {

using Json = nlohmann::ordered_json;

// Parses argument text. Every object that held a key twice gets a marker member naming the first such key, so
// decoding can refuse it (the reader itself keeps only one value per key). A NUL character in any key or
// string is refused: it would cut a path or name short.
Result<Json> parse_args(std::string_view text);

// The first key `object` held twice, as parse_args marked it.
std::optional<std::string> duplicate_key(const Json& object);

// Each decoder answers the value or the reader's description of the problem ("missing field `x`",
// "invalid type: floating point `1.5`, expected u32", ...). `v` is nullptr when the member is missing.
Result<std::string> decode_string(const Json* v);
Result<std::optional<std::string>> decode_optional_string(const Json* v);
Result<bool> decode_bool(const Json* v);
Result<std::uint32_t> decode_u32(const Json* v);
Result<std::int32_t> decode_i32(const Json* v);
Result<std::int64_t> decode_i64(const Json* v);
Result<float> decode_f32(const Json* v);

template <class Task>
Result<Task> decode_task(const Json* v);
template <class Task>
Result<std::vector<Task>> decode_tasks(const Json* v);

// "invalid args `KEY` for command `NAME`: " + description
std::string argument_error(std::string_view key, std::string_view command, std::string_view description);

}  // namespace vellumo::app
