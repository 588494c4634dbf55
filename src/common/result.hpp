// The error type every layer shares: a value or the text the user reads. Nothing throws across a module
// boundary; failures travel as these.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace vellumo {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace vellumo
