// JPEG files made by libjpeg in the test itself, for every sampling layout, progressive and restart-marked
// files, grey and CMYK: textured content, so that upsampling and block edges show.
#pragma once

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>

#include <jpeglib.h>

#include <cstdint>
#include <vector>

namespace vellumo::test {

struct Encoding {
    const char* name;
    int components;  // 1 grey, 3 YCbCr, 4 CMYK
    int h, v;        // sampling factors of the first component (the others 1 × 1)
    bool progressive;
    unsigned restart_rows;
};

// Textured content (gradients plus deterministic noise) so that upsampling and IDCT edges show.
inline std::vector<std::uint8_t> samples(std::uint32_t w, std::uint32_t h, int comps) {
    std::vector<std::uint8_t> px(std::size_t{w} * h * comps);
    std::uint32_t seed = 12345;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < comps; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int v =
                    static_cast<int>((x * (3 + c) + y * (5 - c)) % 256) / 2 + static_cast<int>(seed >> 26);
                px[(std::size_t{y} * w + x) * comps + c] = static_cast<std::uint8_t>(v);
            }
    return px;
}

// `px` (w × h, e.components samples each) coded as `e` says at the IJG quality.
inline std::vector<std::uint8_t> encode_pixels(const Encoding& e, const std::uint8_t* px, std::uint32_t w,
                                               std::uint32_t h, int quality) {
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = w;
    c.image_height = h;
    c.input_components = e.components;
    c.in_color_space = e.components == 1 ? JCS_GRAYSCALE : e.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = e.h;
    c.comp_info[0].v_samp_factor = e.v;
    for (int i = 1; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    if (e.progressive) jpeg_simple_progression(&c);
    c.restart_in_rows = static_cast<int>(e.restart_rows);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        JSAMPROW row = const_cast<JSAMPROW>(px + std::size_t{c.next_scanline} * w * e.components);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

inline std::vector<std::uint8_t> encode(const Encoding& e, std::uint32_t w, std::uint32_t h,
                                        int quality = 85) {
    return encode_pixels(e, samples(w, h, e.components).data(), w, h, quality);
}

}  // namespace vellumo::test
