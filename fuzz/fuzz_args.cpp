// Feeds arbitrary text to the command argument decoding: parsing with duplicate-key detection, every scalar
// kind and the three task records and lists. Handlers are not run (they would touch the file system).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/args.hpp"

using namespace vellumo::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_args(text);
    if (!parsed) return 0;
    const Json& j = *parsed;
    const Json* members[] = {&j, j.is_object() && j.contains("a") ? &j["a"] : nullptr};
    for (const Json* v : members) {
        (void)decode_string(v);
        (void)decode_optional_string(v);
        (void)decode_bool(v);
        (void)decode_u32(v);
        (void)decode_i32(v);
        (void)decode_i64(v);
        (void)decode_f32(v);
        (void)decode_task<vellumo::CropTask>(v);
        (void)decode_task<vellumo::MergeTask>(v);
        (void)decode_task<vellumo::ReduceTask>(v);
        (void)decode_tasks<vellumo::CropTask>(v);
        (void)decode_tasks<vellumo::MergeTask>(v);
        (void)decode_tasks<vellumo::ReduceTask>(v);
    }
    return 0;
}
