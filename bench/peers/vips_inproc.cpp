// libvips called in-process: the peer a C++ program embedding libvips would be. One file per thread, N
// threads, each pipeline evaluated with VIPS_CONCURRENCY 1 so the threads do not oversubscribe the cores.
//
//   vips_inproc reduce-jpg|reduce-webp|crop|merge|png-crop THREADS OUT_DIR [WATERMARK.png] FILE...
//
// Settings match the bulk commands: Lanczos3 to 50 % then JPEG Q75 4:4:4 or WebP Q75; centre 2000 × 1500 crop
// at JPEG Q90; the centre quarter of a PNG as PNG at zlib level 2; a watermark scaled to 30 % of the base
// width at 50 % opacity in the bottom-right corner, JPEG Q90.
#include <vips/vips8>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using vips::VImage;

namespace {

std::string out_path(const std::string& dir, const std::string& src, const char* ext) {
    std::string name = src.substr(src.find_last_of('/') + 1);
    name = name.substr(0, name.find_last_of('.'));
    return dir + "/" + name + ext;
}

bool process(const std::string& mode, const std::string& out_dir, const std::string& wm_path,
             const std::string& src) {
    try {
        VImage in =
            VImage::new_from_file(src.c_str(), VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        if (mode == "reduce-jpg" || mode == "reduce-webp") {
            VImage out = in.resize(0.5, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
            if (mode == "reduce-jpg")
                out.jpegsave(
                    out_path(out_dir, src, ".jpg").c_str(),
                    VImage::option()->set("Q", 75)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
            else
                out.webpsave(out_path(out_dir, src, ".webp").c_str(), VImage::option()->set("Q", 75));
        } else if (mode == "crop") {
            const int w = 2000, h = 1500;
            VImage out = in.extract_area((in.width() - w) / 2, (in.height() - h) / 2, w, h);
            out.jpegsave(out_path(out_dir, src, ".jpg").c_str(),
                         VImage::option()->set("Q", 90)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
        } else if (mode == "png-crop") {
            // The centre quarter, written as the bulk command writes PNG: zlib level 2, filter chosen per
            // row.
            const int w = in.width() / 2, h = in.height() / 2;
            VImage out = in.extract_area(w / 2, h / 2, w, h);
            out.pngsave(out_path(out_dir, src, ".png").c_str(),
                        VImage::option()->set("compression", 2)->set("filter", VIPS_FOREIGN_PNG_FILTER_ALL));
        } else if (mode == "merge") {
            VImage wm = VImage::new_from_file(wm_path.c_str());
            const int wm_w = in.width() * 3 / 10;
            const double scale = double(wm_w) / wm.width();
            wm = wm.resize(scale, VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
            // Halve alpha only; colour bands stay.
            wm = wm.extract_band(0, VImage::option()->set("n", 3))
                     .bandjoin(wm[3] * 0.5)
                     .cast(VIPS_FORMAT_UCHAR);
            VImage out = in.composite2(
                wm, VIPS_BLEND_MODE_OVER,
                VImage::option()->set("x", in.width() - wm.width())->set("y", in.height() - wm.height()));
            out.jpegsave(out_path(out_dir, src, ".jpg").c_str(),
                         VImage::option()->set("Q", 90)->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_OFF));
        } else {
            std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
            return false;
        }
        return true;
    } catch (const vips::VError& e) {
        std::fprintf(stderr, "%s: %s\n", src.c_str(), e.what());
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (VIPS_INIT(argv[0])) vips_error_exit(nullptr);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s MODE THREADS OUT_DIR [WATERMARK] FILE...\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const int threads = std::atoi(argv[2]);
    const std::string out_dir = argv[3];
    int first = 4;
    std::string wm;
    if (mode == "merge") wm = argv[first++];
    std::vector<std::string> files(argv + first, argv + argc);

    vips_concurrency_set(1);
    // Every image is read once; the operation cache would only hold memory.
    vips_cache_set_max(0);

    std::atomic<std::size_t> next{0};
    std::atomic<int> ok{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
                if (process(mode, out_dir, wm, files[i])) ++ok;
            vips_thread_shutdown();
        });
    for (auto& th : pool) th.join();
    std::printf("%d\n", ok.load());
    vips_shutdown();
    return ok.load() == int(files.size()) ? 0 : 1;
}
