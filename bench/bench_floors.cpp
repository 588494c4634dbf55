// Floors: each bulk workload of peers/run.sh done by the codec libraries' own calls alone, on the same files,
// two files at a time on two threads as the tools there run. What is left is what no program built on these
// libraries can avoid: the decode and the encode at the settings the rows use, without resampling, blending,
// metadata, the output file or anything else of ours. The distance from Vellumo's time to this one is the
// most any change of ours can still win.
//
//   peers/run.sh runs them as the tool "floor"; alone:
//   VELLUMO_BENCH_PEERS=bench/peers/work build-release/vellumo_bench --benchmark_filter='^floor/'
//
// Each benchmark is one pass over the batch (PEERS_PHOTOS files, default all; the JPEG photos photo_NN.jpg
// and the RGBA PNGs pngs/png_NN.png that run.sh makes):
//   floor/reduce-jpg   libjpeg-turbo decode of the whole photo, encode of a half-size picture at Q75 4:4:4
//   floor/reduce-webp  the same decode, libwebp's encode of the half-size picture at Q75 (default method)
//   floor/crop         decode of the centre 2000 × 1500 only (rows above skipped, columns cropped, nothing
//                      below read), encode at Q90 4:4:4
//   floor/merge        decode of the whole photo, encode of the whole photo at Q90 4:4:4
//   floor/png-crop     libspng row decode down to the centre quarter's last row, encode of the quarter at
//                      zlib level 2, run-length matching only, each row handed over with its filter already
//                      chosen (by best_png_filter, as ours: libspng's own choice of all five is twice as slow
//                      for the same file, so it is no floor)
// The half-size picture is the mean of each 2 × 2 block: photo content at the output's size, for the encoder,
// without the cost of a resampler. Rows stream from the decoder to the encoder as in the bulk
// commands, and each thread reuses its buffers, so neither a photo-sized buffer nor fresh pages are paid for.
#include <benchmark/benchmark.h>

#include <cstdio>  // jpeglib.h needs FILE and size_t first
#include <cstdlib>

#include <jpeglib.h>
#include <spng.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codecs/png_filter.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string peers_dir() {
    const char* d = std::getenv("VELLUMO_BENCH_PEERS");
    return d && *d ? d : "bench/peers/work";
}

// The batch's files in name order, at most PEERS_PHOTOS of them.
std::vector<std::string> batch(const std::string& dir, const std::string& prefix, const std::string& ext) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(ext) && name.size() == prefix.size() + 2 + ext.size())
            files.push_back(e.path().string());
    }
    std::ranges::sort(files);
    if (const char* n = std::getenv("PEERS_PHOTOS"); n && std::atoi(n) > 0)
        files.resize(std::min<std::size_t>(files.size(), static_cast<std::size_t>(std::atoi(n))));
    return files;
}

// The file's bytes in a buffer each thread keeps, so that no file after the first costs fresh pages.
const Bytes& read_file(const std::string& path) {
    thread_local Bytes buf;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return buf = {};
    std::fseek(f, 0, SEEK_END);
    buf.resize(static_cast<std::size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    buf.resize(std::fread(buf.data(), 1, buf.size(), f));
    std::fclose(f);
    return buf;
}

// A decoder and an encoder side by side: rows go from one to the other in batches, as the bulk commands
// stream them, so no photo-sized buffer is made.
struct JpegPair {
    jpeg_decompress_struct d{};
    jpeg_compress_struct e{};
    jpeg_error_mgr derr{}, eerr{};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    bool encoding = false;

    explicit JpegPair(const Bytes& file) {
        d.err = jpeg_std_error(&derr);
        jpeg_create_decompress(&d);
        jpeg_mem_src(&d, file.data(), file.size());
        jpeg_read_header(&d, TRUE);
        d.out_color_space = JCS_RGB;
        e.err = jpeg_std_error(&eerr);
        jpeg_create_compress(&e);
        jpeg_mem_dest(&e, &out, &size);
    }
    // The encoder for w × h RGB at `quality`, 4:4:4.
    void start_encoder(std::uint32_t w, std::uint32_t h, int quality) {
        e.image_width = w;
        e.image_height = h;
        e.input_components = 3;
        e.in_color_space = JCS_RGB;
        jpeg_set_defaults(&e);
        jpeg_set_quality(&e, quality, TRUE);
        for (int i = 0; i < e.num_components; ++i)
            e.comp_info[i].h_samp_factor = e.comp_info[i].v_samp_factor = 1;
        jpeg_start_compress(&e, TRUE);
        encoding = true;
    }
    std::size_t finish() {
        if (encoding) jpeg_finish_compress(&e);
        jpeg_abort_decompress(&d);  // rows below a window are never decoded
        const std::size_t n = size;
        jpeg_destroy_compress(&e);
        jpeg_destroy_decompress(&d);
        std::free(out);
        return n;
    }
};

// Up to 16 decoded rows of `width` RGB pixels, in a buffer each thread keeps.
struct Batch {
    JSAMPROW rows[16];
    explicit Batch(std::size_t width) {
        thread_local Bytes buf;
        buf.resize(width * 3 * 16);
        for (int i = 0; i < 16; ++i) rows[i] = buf.data() + i * width * 3;
    }
};

// The whole photo decoded and re-encoded at `quality`, row batch by row batch.
std::size_t jpeg_transcode(const Bytes& file, int quality) {
    JpegPair p(file);
    jpeg_start_decompress(&p.d);
    p.start_encoder(p.d.output_width, p.d.output_height, quality);
    Batch b(p.d.output_width);
    while (p.d.output_scanline < p.d.output_height) {
        const JDIMENSION n = jpeg_read_scanlines(&p.d, b.rows, 16);
        jpeg_write_scanlines(&p.e, b.rows, n);
    }
    return p.finish();
}

// The centre w × h of the photo: rows above skipped, columns outside cropped, the window's rows encoded.
std::size_t jpeg_crop(const Bytes& file, std::uint32_t w, std::uint32_t h, int quality) {
    JpegPair p(file);
    jpeg_start_decompress(&p.d);
    const std::uint32_t x0 = (p.d.output_width - w) / 2, y0 = (p.d.output_height - h) / 2;
    JDIMENSION left = x0, width = w;
    jpeg_crop_scanline(&p.d, &left, &width);
    jpeg_skip_scanlines(&p.d, y0);
    p.start_encoder(w, h, quality);
    Batch b(width);
    JSAMPROW from[16];
    for (std::uint32_t y = 0; y < h;) {
        const JDIMENSION n = jpeg_read_scanlines(&p.d, b.rows, std::min<JDIMENSION>(16, h - y));
        for (JDIMENSION i = 0; i < n; ++i) from[i] = b.rows[i] + std::size_t{x0 - left} * 3;
        jpeg_write_scanlines(&p.e, from, n);
        y += n;
    }
    return p.finish();
}

// The half-size picture the encoders get, each pixel the mean of a 2 × 2 block: photo content at the
// output's size and about as smooth as the resampled one (the encoders' time depends on it: every other pixel
// alone keeps the grain and took libwebp a third longer for three times the bytes), for far less than a
// resampler costs. Rows go to `row` as they are made.
template <class Row>
void half_rows(jpeg_decompress_struct& d, Row&& row) {
    const std::uint32_t w = d.output_width / 2, h = d.output_height / 2;
    Batch b(d.output_width);
    thread_local Bytes above, line;
    above.resize(std::size_t{d.output_width} * 3);
    line.resize(std::size_t{w} * 3);
    for (std::uint32_t sy = 0; sy < 2 * h;) {
        const JDIMENSION n = jpeg_read_scanlines(&d, b.rows, 16);
        for (JDIMENSION i = 0; i < n && sy < 2 * h; ++i, ++sy) {
            if (sy % 2 == 0) {
                std::copy_n(b.rows[i], above.size(), above.data());
                continue;
            }
            const std::uint8_t *a = above.data(), *c = b.rows[i];
            for (std::size_t k = 0; k < line.size(); ++k) {
                const std::size_t x = k / 3 * 6 + k % 3;
                line[k] = static_cast<std::uint8_t>((a[x] + a[x + 3] + c[x] + c[x + 3] + 2) / 4);
            }
            row(line.data());
        }
    }
}

std::size_t jpeg_reduce(const Bytes& file, int quality) {
    JpegPair p(file);
    jpeg_start_decompress(&p.d);
    p.start_encoder(p.d.output_width / 2, p.d.output_height / 2, quality);
    half_rows(p.d, [&](std::uint8_t* r) { jpeg_write_scanlines(&p.e, &r, 1); });
    return p.finish();
}

std::size_t webp_reduce(const Bytes& file, int quality) {
    JpegPair p(file);
    jpeg_start_decompress(&p.d);
    const std::uint32_t w = p.d.output_width / 2, h = p.d.output_height / 2;
    thread_local Bytes px;
    px.resize(std::size_t{w} * h * 3);
    std::uint8_t* to = px.data();
    half_rows(p.d, [&](std::uint8_t* r) { to = std::copy_n(r, std::size_t{w} * 3, to); });
    p.finish();

    WebPConfig config;
    WebPConfigInit(&config);
    config.quality = static_cast<float>(quality);
    WebPPicture pic;
    WebPPictureInit(&pic);
    pic.width = static_cast<int>(w);
    pic.height = static_cast<int>(h);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    WebPPictureImportRGB(&pic, px.data(), static_cast<int>(w * 3));
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    WebPEncode(&config, &pic);
    const std::size_t size = writer.size;
    WebPPictureFree(&pic);
    WebPMemoryWriterClear(&writer);
    return size;
}

// The centre quarter of an 8-bit RGBA PNG: rows decoded one by one down to its last, then encoded.
std::size_t png_crop(const Bytes& file) {
    spng_ctx* d = spng_ctx_new(0);
    spng_set_png_buffer(d, file.data(), file.size());
    spng_ihdr ih{};
    spng_get_ihdr(d, &ih);
    const std::uint32_t w = ih.width / 2, h = ih.height / 2, x0 = w / 2, y0 = h / 2;
    thread_local Bytes q, line;
    q.resize(std::size_t{w} * h * 4);
    line.resize(std::size_t{ih.width} * 4);
    spng_decode_image(d, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE);
    for (std::uint32_t y = 0; y < y0 + h; ++y) {
        spng_decode_row(d, line.data(), line.size());
        if (y >= y0)
            std::copy_n(line.data() + std::size_t{x0} * 4, std::size_t{w} * 4,
                        q.data() + std::size_t{y - y0} * w * 4);
    }
    spng_ctx_free(d);

    spng_ctx* e = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(e, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(e, SPNG_IMG_COMPRESSION_LEVEL, 2);
    spng_set_option(e, SPNG_IMG_COMPRESSION_STRATEGY, Z_RLE);
    spng_ihdr out{};
    out.width = w;
    out.height = h;
    out.bit_depth = 8;
    out.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(e, &out);
    spng_encode_image(e, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    const std::size_t row = std::size_t{w} * 4;
    line.assign(row, 0);  // the row above the first
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* r = q.data() + y * row;
        const auto f =
            static_cast<int>(vellumo::codecs::best_png_filter(r, y ? r - row : line.data(), row, 4));
        spng_set_option(e, SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_NONE << f);
        spng_encode_row(e, r, row);
    }
    std::size_t len = 0;
    int err = 0;
    void* buf = spng_get_png_buffer(e, &len, &err);
    std::free(buf);
    spng_ctx_free(e);
    return len;
}

// One pass over the files, two threads taking the next file as they finish one (as the peers' pools do).
void over_batch(benchmark::State& state, const std::vector<std::string>& files,
                const std::function<std::size_t(const Bytes&)>& work) {
    if (files.empty()) {
        state.SkipWithError("no files: run bench/peers/run.sh once, or set VELLUMO_BENCH_PEERS");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::atomic<std::size_t> next{0}, out{0};
        std::vector<std::thread> pool;
        for (int t = 0; t < 2; ++t)
            pool.emplace_back([&] {
                for (std::size_t i; (i = next.fetch_add(1)) < files.size();) out += work(read_file(files[i]));
            });
        for (auto& th : pool) th.join();
        bytes = out;
    }
    state.counters["files"] = static_cast<double>(files.size());
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
}

std::vector<std::string> photos() {
    return batch(peers_dir() + "/photos", "photo_", ".jpg");
}

void floor_reduce_jpg(benchmark::State& state) {
    over_batch(state, photos(), [](const Bytes& f) { return jpeg_reduce(f, 75); });
}

void floor_reduce_webp(benchmark::State& state) {
    over_batch(state, photos(), [](const Bytes& f) { return webp_reduce(f, 75); });
}

void floor_crop(benchmark::State& state) {
    over_batch(state, photos(), [](const Bytes& f) { return jpeg_crop(f, 2000, 1500, 90); });
}

void floor_merge(benchmark::State& state) {
    over_batch(state, photos(), [](const Bytes& f) { return jpeg_transcode(f, 90); });
}

void floor_png_crop(benchmark::State& state) {
    over_batch(state, batch(peers_dir() + "/pngs", "png_", ".png"), png_crop);
}

}  // namespace

BENCHMARK(floor_reduce_jpg)
    ->Name("floor/reduce-jpg")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(floor_reduce_webp)
    ->Name("floor/reduce-webp")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(floor_crop)->Name("floor/crop")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(floor_merge)->Name("floor/merge")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(floor_png_crop)
    ->Name("floor/png-crop")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
