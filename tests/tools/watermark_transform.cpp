// Runs the watermark's 3-D transform on raw pixels, for the page's tests that compare its own drawing with
// it:
//   vellumo-wm-transform IN.rgba WIDTH HEIGHT ROTATE_Z ROTATE_X ROTATE_Y PERSPECTIVE MIRROR OUT.rgba
// IN holds WIDTH × HEIGHT 8-bit RGBA pixels; MIRROR is 0 or 1 (flip left-right first, as a merge does).
// Writes the transformed pixels to OUT and prints "width height cx cy". Exit 2 on wrong use, 1 on failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/image.hpp"
#include "imaging/pixel_ops.hpp"
#include "ops/watermark.hpp"

namespace {

int usage() {
    std::fprintf(
        stderr,
        "usage: vellumo-wm-transform IN.rgba WIDTH HEIGHT ROTATE_Z ROTATE_X ROTATE_Y PERSPECTIVE MIRROR "
        "OUT.rgba\n");
    return 2;
}

bool parse_side(const char* text, std::uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*text == '\0' || *end != '\0' || v == 0 || v > 16384) return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool parse_float(const char* text, float& out) {
    char* end = nullptr;
    out = std::strtof(text, &end);
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 10) return usage();
    std::uint32_t w = 0, h = 0;
    float rz = 0, rx = 0, ry = 0, persp = 0;
    if (!parse_side(argv[2], w) || !parse_side(argv[3], h) || !parse_float(argv[4], rz) ||
        !parse_float(argv[5], rx) || !parse_float(argv[6], ry) || !parse_float(argv[7], persp))
        return usage();
    const std::string mirror = argv[8];
    if (mirror != "0" && mirror != "1") return usage();

    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto img = vellumo::Image::create(w, h, vellumo::Layout::Rgba8);
    if (!img) return std::fprintf(stderr, "%s\n", img.error().c_str()), 1;
    if (bytes.size() != img->byte_size()) {
        std::fprintf(stderr, "%s holds %zu bytes, not %zu\n", argv[1], bytes.size(), img->byte_size());
        return 1;
    }
    std::memcpy(img->data(), bytes.data(), bytes.size());
    if (mirror == "1") vellumo::flip_horizontal(*img);

    auto t = vellumo::transform_watermark_3d(*img, rz, rx, ry, persp);
    if (!t) return std::fprintf(stderr, "%s\n", t.error().c_str()), 1;
    std::ofstream out(argv[9], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(t->image.data()),
              static_cast<std::streamsize>(t->image.byte_size()));
    if (!out) return std::fprintf(stderr, "cannot write %s\n", argv[9]), 1;
    std::printf("%u %u %d %d\n", t->image.width(), t->image.height(), t->cx, t->cy);
    return 0;
}
