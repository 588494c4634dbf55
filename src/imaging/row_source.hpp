// An image that arrives row by row, top to bottom: a decoder working through a file, read by consumers that
// need only a band of rows at a time (streamed resizing).
#pragma once

#include <cstdint>
#include <string>

#include "imaging/image.hpp"

namespace vellumo {

class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual std::uint32_t width() const = 0;
    virtual std::uint32_t height() const = 0;
    virtual Layout layout() const = 0;
    // Fills rows[0 .. n) with the next n rows (width × bytes per pixel each). False on failure, with error().
    virtual bool read(std::uint8_t* const* rows, std::uint32_t n) = 0;
    virtual std::string error() const = 0;
};

}  // namespace vellumo
