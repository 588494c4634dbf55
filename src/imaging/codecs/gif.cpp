// GIF through giflib's record-level API. Decoding stops after the first image: an animation is shown by its
// first frame, and never walking the other frames keeps a file of many huge frames from costing anything.
// Encoding quantises to a palette of our own (giflib has no usable quantiser).
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "imaging/codecs/codec.hpp"
#include "imaging/convert.hpp"

namespace vellumo::codecs {
namespace {

constexpr std::string_view kName = "GIF";

// ---------------------------------------------------------------- decoding

struct MemoryInput {
    Bytes data;
    // Never passes data.size(), because read_memory advances it only by the bytes it actually
    // copied.
    std::size_t pos = 0;
};

// giflib's input callback. It copies up to n bytes and returns fewer only at the end of the data,
// which giflib then reports as a read failure or an early end.
int read_memory(GifFileType* gif, GifByteType* out, int n) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    if (n <= 0) return 0;
    // Cannot wrap, since pos never exceeds the data size.
    const std::size_t left = in->data.size() - in->pos;
    const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), left);
    if (take) std::memcpy(out, in->data.data() + in->pos, take);
    in->pos += take;
    return static_cast<int>(take);
}

// Turns a giflib error code into text. Short reads from read_memory only happen at the end of the
// data.
std::string gif_error_text(int code) {
    // Our reader only comes up short at the end of the data, so say that rather than "failed to read".
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) return "Unexpected end of file";
    // A null string from GifErrorString falls back to a generic message.
    const char* s = GifErrorString(code);
    return s ? s : "Unknown error";
}

// Lets a GifHandle close the decoder on every return path. The close error is dropped, because by
// then the result has already been decided.
struct GifCloser {
    void operator()(GifFileType* g) const {
        int err = 0;
        DGifCloseFile(g, &err);
    }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// DGifOpen keeps &in as its user data, so in must outlive the handle. Both callers declare in
// before the handle, which makes the handle close first.
Result<GifHandle> open_gif(Bytes data, MemoryInput& in) {
    in = MemoryInput{data, 0};
    int err = 0;
    GifHandle gif(DGifOpen(&in, read_memory, &err));
    if (!gif) return fail(format_error(kName, gif_error_text(err)));
    // The decoded canvas is the size of the logical screen, so a non-positive size is refused
    // before anything is allocated.
    if (gif->SWidth <= 0 || gif->SHeight <= 0)
        return fail(format_error(kName, "The logical screen is empty"));
    return gif;
}

// Row of the frame that the n-th transmitted line belongs to (interlaced frames send rows in four passes).
std::vector<std::uint32_t> row_order(std::uint32_t height, bool interlaced) {
    std::vector<std::uint32_t> order;
    order.reserve(height);
    if (!interlaced) {
        for (std::uint32_t y = 0; y < height; ++y) order.push_back(y);
        return order;
    }
    // For an interlaced height of 10 the passes give 0,8 then 4 then 2,6 then 1,3,5,7,9. Every row
    // appears exactly once, so order always has height entries.
    constexpr std::uint32_t start[] = {0, 4, 2, 1};
    constexpr std::uint32_t step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (std::uint32_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
    return order;
}

// ---------------------------------------------------------------- quantisation

struct Rgb {
    // An opaque palette colour; alpha is carried only by the transparent index.
    std::uint8_t r, g, b;
};

struct Indexed {
    std::vector<Rgb> palette;  // at most 256 entries, the transparent slot included
    int transparent = -1;      // palette index for pixels with alpha < 128, or -1
    // One palette index per pixel, row-major, width × height entries.
    std::vector<std::uint8_t> indices;
};

// GIF transparency is on or off, so alpha is cut at half: below 128 a pixel becomes the
// transparent index and its colour is dropped.
constexpr std::uint8_t kAlphaCut = 128;

// Packs RGB into a 24-bit key that ignores alpha; for example (1, 2, 3) becomes 0x010203.
std::uint32_t pack(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// The exact palette when the picture has few enough colours; false otherwise.
bool exact_palette(const Image& img, Indexed& out) {
    // Expects four bytes per pixel (Rgba8). The first pass collects the distinct opaque colours,
    // and the second maps the pixels.
    const std::size_t n = std::size_t{img.width()} * img.height();
    const std::uint8_t* px = img.data();
    // Maps each packed colour to its palette slot, in order of first appearance.
    std::unordered_map<std::uint32_t, std::uint8_t> index;
    index.reserve(512);
    bool transparent = false;
    std::vector<Rgb> colours;
    for (std::size_t i = 0; i < n; ++i, px += 4) {
        if (px[3] < kAlphaCut) {
            transparent = true;
            continue;
        }
        const std::uint32_t key = pack(px);
        if (index.contains(key)) continue;
        // Gives up as soon as a 257th distinct opaque colour shows up, without growing the map any
        // further.
        if (colours.size() == 256) return false;
        index.emplace(key, static_cast<std::uint8_t>(colours.size()));
        colours.push_back({px[0], px[1], px[2]});
    }
    // The transparent slot needs a palette entry of its own: 256 opaque colours plus transparency
    // do not fit, and the image goes to quantise instead.
    if (colours.size() + (transparent ? 1 : 0) > 256) return false;

    if (transparent) {
        // The transparent slot is always the last entry, after the opaque colours, and it is
        // black.
        out.transparent = static_cast<int>(colours.size());
        colours.push_back({0, 0, 0});
    }
    out.palette = std::move(colours);
    out.indices.resize(n);
    px = img.data();
    // 0xffffffff can never equal a 24-bit key, so the first opaque pixel always looks its colour
    // up.
    std::uint32_t last_key = 0xffffffff;
    std::uint8_t last_index = 0;
    for (std::size_t i = 0; i < n; ++i, px += 4) {
        if (px[3] < kAlphaCut) {
            out.indices[i] = static_cast<std::uint8_t>(out.transparent);
            continue;
        }
        const std::uint32_t key = pack(px);
        // The lookup always succeeds, because the first pass inserted every opaque colour. Runs of
        // equal colour skip the hash lookup.
        if (key != last_key) last_key = key, last_index = index.find(key)->second;
        out.indices[i] = last_index;
    }
    return true;
}

// Colour histogram on a 32×32×32 grid with the moments a box needs for its squared error.
class Histogram {
  public:
    // 32 bins per axis keeps the top five bits of each channel, so a value is binned by v >> 3.
    static constexpr int kSide = 32;
    struct Bin {
        // Count and channel sums of the pixels that fall in the bin; together with sq they give
        // the bin's mean and spread.
        std::uint64_t n = 0;
        std::uint64_t r = 0, g = 0, b = 0;
        double sq = 0;  // sum of r² + g² + b²
    };

    // Only opaque pixels are counted, so transparent areas do not pull the palette.
    explicit Histogram(const Image& img) : bins_(kSide * kSide * kSide) {
        const std::size_t n = std::size_t{img.width()} * img.height();
        const std::uint8_t* px = img.data();
        for (std::size_t i = 0; i < n; ++i, px += 4) {
            if (px[3] < kAlphaCut) continue;
            // For example (200, 100, 7) lands in bin (25, 12, 0).
            Bin& b = bins_[index(px[0] >> 3, px[1] >> 3, px[2] >> 3)];
            b.n++;
            b.r += px[0], b.g += px[1], b.b += px[2];
            b.sq += double(px[0]) * px[0] + double(px[1]) * px[1] + double(px[2]) * px[2];
        }
    }
    // Red is the slowest axis and blue the fastest, in a flat 32³ array.
    static int index(int r, int g, int b) { return (r * kSide + g) * kSide + b; }
    const Bin& at(int r, int g, int b) const { return bins_[index(r, g, b)]; }
    const std::vector<Bin>& bins() const { return bins_; }

  private:
    std::vector<Bin> bins_;
};

// Held in doubles so that one box's moments can be subtracted from another's.
struct Moments {
    double n = 0, r = 0, g = 0, b = 0, sq = 0;
    void add(const Histogram::Bin& x) {
        n += double(x.n), r += double(x.r), g += double(x.g), b += double(x.b), sq += x.sq;
    }
    void add(const Moments& x) { n += x.n, r += x.r, g += x.g, b += x.b, sq += x.sq; }
    Moments minus(const Moments& o) const { return {n - o.n, r - o.r, g - o.g, b - o.b, sq - o.sq}; }
    // The sum of squared distances to the mean, computed as sq − |sum|²/n. For two samples 0 and 2
    // on one channel: 4 − 2²/2 = 2, which is 1² + 1². An empty box has no error.
    double error() const { return n > 0 ? sq - (r * r + g * g + b * b) / n : 0; }
};

struct Box {
    int lo[3], hi[3];  // inclusive bin ranges per axis
    Moments m;
    // Cleared once split_box finds no cut, so the loop in build_palette does not pick this box
    // again.
    bool splittable = true;
};

// Sums every bin inside the box. This is only needed for the starting cube, since split boxes get
// their moments from split_box.
Moments box_moments(const Histogram& h, const Box& box) {
    Moments m;
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) m.add(h.at(r, g, b));
    return m;
}

// Cuts the box where the two halves' summed squared error is least, over all three axes. False when every
// cut leaves one side empty.
bool split_box(const Histogram& h, const Box& box, Box& left, Box& right) {
    // A negative value marks that no valid cut has been found yet.
    double best = -1;
    int best_axis = -1, best_cut = -1;
    Moments best_left;
    for (int axis = 0; axis < 3; ++axis) {
        const int len = box.hi[axis] - box.lo[axis] + 1;
        // An axis that spans a single bin cannot be cut.
        if (len < 2) continue;
        // slice[k] holds the moments of the plane at lo + k along the axis. 32 entries are enough
        // because no box is longer than the grid.
        std::array<Moments, Histogram::kSide> slice{};
        for (int r = box.lo[0]; r <= box.hi[0]; ++r)
            for (int g = box.lo[1]; g <= box.hi[1]; ++g)
                for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                    const int c[3] = {r, g, b};
                    slice[c[axis] - box.lo[axis]].add(h.at(r, g, b));
                }
        Moments acc;
        // A cut after slice k keeps at least one slice on the right side. acc is the left side and
        // the rest is found by subtraction.
        for (int k = 0; k + 1 < len; ++k) {
            acc.add(slice[k]);
            const Moments rest = box.m.minus(acc);
            // A cut that leaves all the pixels on one side does not split anything.
            if (acc.n <= 0 || rest.n <= 0) continue;
            const double cost = acc.error() + rest.error();
            if (best < 0 || cost < best)
                best = cost, best_axis = axis, best_cut = box.lo[axis] + k, best_left = acc;
        }
    }
    if (best_axis < 0) return false;
    // The left box keeps lo..cut and the right box cut+1..hi. The right box's moments come from
    // subtraction, not from a second sum over the bins.
    left = box, right = box;
    left.hi[best_axis] = best_cut;
    right.lo[best_axis] = best_cut + 1;
    left.m = best_left;
    right.m = box.m.minus(best_left);
    left.splittable = right.splittable = true;
    return true;
}

// Greedy variance-minimising splits of the colour cube, then a few k-means rounds over the histogram bins to
// pull each palette entry to the centre of the colours it ends up serving.
std::vector<Rgb> build_palette(const Image& img, std::size_t max_colours) {
    const Histogram hist(img);
    std::vector<Box> boxes;
    Box all{{0, 0, 0}, {Histogram::kSide - 1, Histogram::kSide - 1, Histogram::kSide - 1}, {}, true};
    all.m = box_moments(hist, all);
    // With no opaque pixel there is nothing to place; quantise then falls back to a single black
    // entry.
    if (all.m.n <= 0) return {};
    boxes.push_back(all);
    // Each step splits the box with the largest error. worst starts at 0 and the test is strict,
    // so a box of one exact colour is never picked, and the loop ends early once no box has any
    // error left.
    while (boxes.size() < max_colours) {
        int pick = -1;
        double worst = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].splittable && boxes[i].m.error() > worst) worst = boxes[i].m.error(), pick = int(i);
        if (pick < 0) break;
        Box a, b;
        if (!split_box(hist, boxes[pick], a, b)) {
            boxes[pick].splittable = false;
            continue;
        }
        boxes[pick] = a;
        boxes.push_back(b);
    }

    std::vector<std::array<double, 3>> centre;
    // Each box's mean colour. n is positive for every box: the full cube has opaque pixels, and
    // split_box never makes an empty side.
    for (const Box& b : boxes) centre.push_back({b.m.r / b.m.n, b.m.g / b.m.n, b.m.b / b.m.n});

    struct Cell {
        double r, g, b, n;
    };
    std::vector<Cell> cells;
    // Each non-empty bin becomes one cell at its mean colour, weighted by its pixel count, so
    // k-means costs per bin rather than per pixel.
    for (const Histogram::Bin& bin : hist.bins())
        if (bin.n)
            cells.push_back({double(bin.r) / double(bin.n), double(bin.g) / double(bin.n),
                             double(bin.b) / double(bin.n), double(bin.n)});
    // Three rounds: each cell goes to its nearest centre, then each centre moves to the weighted
    // mean of its cells. A centre that wins no cell keeps its place.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::array<double, 4>> sum(centre.size(), {0, 0, 0, 0});
        for (const Cell& c : cells) {
            std::size_t best = 0;
            double best_d = 1e300;
            for (std::size_t k = 0; k < centre.size(); ++k) {
                const double dr = c.r - centre[k][0], dg = c.g - centre[k][1], db = c.b - centre[k][2];
                const double d = dr * dr + dg * dg + db * db;
                if (d < best_d) best_d = d, best = k;
            }
            sum[best][0] += c.r * c.n, sum[best][1] += c.g * c.n, sum[best][2] += c.b * c.n,
                sum[best][3] += c.n;
        }
        for (std::size_t k = 0; k < centre.size(); ++k)
            if (sum[k][3] > 0)
                centre[k] = {sum[k][0] / sum[k][3], sum[k][1] / sum[k][3], sum[k][2] / sum[k][3]};
    }

    std::vector<Rgb> palette;
    for (const auto& c : centre) {
        // Rounds to the nearest integer and clamps to 0..255.
        auto q = [](double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); };
        palette.push_back({q(c[0]), q(c[1]), q(c[2])});
    }
    return palette;
}

// Nearest palette entry, remembered per 6-bit cell: dithering feeds the error back, so the cell's small
// imprecision is corrected by the next pixels.
class NearestCache {
  public:
    // One slot per 6-bit cell, 64³ = 2¹⁸, with −1 meaning not yet computed. Only a reference to
    // the palette vector is kept.
    explicit NearestCache(const std::vector<Rgb>& palette) : palette_(palette), cache_(1u << 18, -1) {}
    std::uint8_t find(int r, int g, int b) {
        // The top six bits of each channel; for example (200, 100, 7) gives cell (50, 25, 1).
        const std::size_t key = std::size_t(r >> 2) << 12 | std::size_t(g >> 2) << 6 | std::size_t(b >> 2);
        if (cache_[key] < 0) {
            // The search measures from the middle of the cell, so 200 becomes 202. Every value in
            // the cell then shares one answer.
            const int cr = (r & ~3) | 2, cg = (g & ~3) | 2, cb = (b & ~3) | 2;
            // The starting distance is above any possible one, since 3 × 255² is 195075.
            int best = 0, best_d = 1 << 30;
            for (std::size_t k = 0; k < palette_.size(); ++k) {
                const int dr = cr - palette_[k].r, dg = cg - palette_[k].g, db = cb - palette_[k].b;
                const int d = dr * dr + dg * dg + db * db;
                if (d < best_d) best_d = d, best = int(k);
            }
            cache_[key] = static_cast<std::int16_t>(best);
        }
        return static_cast<std::uint8_t>(cache_[key]);
    }

  private:
    const std::vector<Rgb>& palette_;
    std::vector<std::int16_t> cache_;
};

// Palette from the histogram, pixels mapped with Floyd–Steinberg error diffusion in serpentine order.
void quantise(const Image& img, Indexed& out) {
    bool transparent = false;
    {
        const std::size_t n = std::size_t{img.width()} * img.height();
        // Stops at the first pixel below the alpha cut.
        for (std::size_t i = 0; i < n && !transparent; ++i) transparent = img.data()[i * 4 + 3] < kAlphaCut;
    }
    // With transparency, one of the 256 slots is kept back for the transparent entry.
    out.palette = build_palette(img, transparent ? 255 : 256);
    // Makes sure the palette is never empty, so find always has an entry to return.
    if (out.palette.empty()) out.palette.push_back({0, 0, 0});
    NearestCache nearest(out.palette);
    if (transparent) {
        out.transparent = static_cast<int>(out.palette.size());
        out.palette.push_back({0, 0, 0});
    }

    const std::uint32_t w = img.width(), h = img.height();
    out.indices.resize(std::size_t{w} * h);
    // Errors in 1/16 units, with one spare pixel on each side.
    std::vector<int> cur((w + 2) * 3, 0), next((w + 2) * 3, 0);
    for (std::uint32_t y = 0; y < h; ++y) {
        // Serpentine order: even rows run left to right and odd rows right to left, and the ahead
        // and behind neighbours flip with the direction.
        const bool forward = (y % 2) == 0;
        // next receives only this row's spread, so it is cleared before each row.
        std::fill(next.begin(), next.end(), 0);
        for (std::uint32_t i = 0; i < w; ++i) {
            const std::uint32_t x = forward ? i : w - 1 - i;
            const std::uint8_t* px = img.row(y) + std::size_t{x} * 4;
            std::uint8_t* dst = &out.indices[std::size_t{y} * w + x];
            // A transparent pixel takes no error and passes none on; whatever had reached it is
            // dropped.
            if (px[3] < kAlphaCut) {
                *dst = static_cast<std::uint8_t>(out.transparent);
                continue;
            }
            const std::size_t e = (x + 1) * 3;
            int v[3];
            for (int c = 0; c < 3; ++c) {
                const int err = cur[e + c];
                // Divides by 16 with rounding half away from zero: 24 becomes 2 and −24 becomes
                // −2. The result is clamped so it stays in the cache's range.
                v[c] = std::clamp(px[c] + (err >= 0 ? (err + 8) / 16 : -((-err + 8) / 16)), 0, 255);
            }
            const std::uint8_t k = nearest.find(v[0], v[1], v[2]);
            *dst = k;
            const Rgb& p = out.palette[k];
            const int diff[3] = {v[0] - p.r, v[1] - p.g, v[2] - p.b};
            // The weights are 7 ahead on this row, and 3 behind, 5 below and 1 ahead-below on the
            // next row. They sum to 16, which matches the 1/16 units.
            const std::size_t ahead = forward ? e + 3 : e - 3;
            const std::size_t behind = forward ? e - 3 : e + 3;
            for (int c = 0; c < 3; ++c) {
                cur[ahead + c] += diff[c] * 7;
                next[behind + c] += diff[c] * 3;
                next[e + c] += diff[c] * 5;
                next[ahead + c] += diff[c];
            }
        }
        // The errors gathered for the next row become the current ones.
        std::swap(cur, next);
    }
}

// ---------------------------------------------------------------- encoding

int write_memory(GifFileType* gif, const GifByteType* bytes, int n) {
    // giflib's output callback. It appends to the Buffer passed to EGifOpen and reports the whole
    // write as done.
    auto* out = static_cast<Buffer*>(gif->UserData);
    if (n > 0) out->insert(out->end(), bytes, bytes + n);
    return n;
}

std::string giflib_error(int code) {
    const char* s = GifErrorString(code);
    return std::string("GIF encoding failed: ") + (s ? s : "unknown error");
}

}  // namespace

// Both the 87a and the 89a versions are accepted.
bool gif_signature(Bytes head) {
    return head.size() >= 6 &&
           (std::memcmp(head.data(), "GIF87a", 6) == 0 || std::memcmp(head.data(), "GIF89a", 6) == 0);
}

// Reports the logical screen size and always Rgba8, without reading any frame.
Result<Header> gif_header(Bytes data) {
    MemoryInput in;
    auto gif = open_gif(data, in);
    if (!gif) return fail(gif.error());
    return Header{static_cast<std::uint32_t>((*gif)->SWidth), static_cast<std::uint32_t>((*gif)->SHeight),
                  Layout::Rgba8};
}

Result<Image> gif_decode(Bytes data, const DecodeOptions& options) {
    MemoryInput in;
    auto opened = open_gif(data, in);
    if (!opened) return fail(opened.error());
    GifFileType* gif = opened->get();
    // Casting to unsigned is fine, since open_gif has refused non-positive sizes.
    const auto screen_w = static_cast<std::uint32_t>(gif->SWidth);
    const auto screen_h = static_cast<std::uint32_t>(gif->SHeight);

    // Replaced by the transparent colour of any valid graphic control block that comes before the
    // image.
    int transparent_index = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR)
            return fail(format_error(kName, gif_error_text(gif->Error)));
        // The trailer came before any image descriptor.
        if (type == TERMINATE_RECORD_TYPE) return fail(format_error(kName, "The file holds no image"));
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR)
                return fail(format_error(kName, gif_error_text(gif->Error)));
            // The last graphic control block before the image applies to it; a malformed one is ignored.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
                GraphicsControlBlock gcb{};
                // A block that giflib cannot decode leaves the transparent index unchanged.
                if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK)
                    transparent_index = gcb.TransparentColor;
            }
            // The remaining sub-blocks must be consumed before the next record can be read; giflib
            // sets block to null after the last one.
            while (block) {
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR)
                    return fail(format_error(kName, gif_error_text(gif->Error)));
            }
            continue;
        }
        // Anything other than an extension, an image or the trailer is refused.
        if (type != IMAGE_DESC_RECORD_TYPE) return fail(format_error(kName, "Unexpected record"));
        break;
    }

    // Reads the frame's position, size, interlace flag and optional local colour table.
    if (DGifGetImageDesc(gif) == GIF_ERROR) return fail(format_error(kName, gif_error_text(gif->Error)));
    const GifImageDesc& frame = gif->Image;
    // A local colour table takes precedence over the global one.
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!map || !map->Colors || map->ColorCount <= 0)
        return fail(format_error(kName, "The image has no colour table"));
    // Negative fields are refused before the casts to unsigned below.
    if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0)
        return fail(format_error(kName, "Invalid image position"));

    auto canvas = new_decoded_image(screen_w, screen_h, Layout::Rgba8, options);
    if (!canvas) return fail(canvas.error());
    // The whole screen starts as transparent black, so any area the frame does not cover stays
    // transparent.
    std::memset(canvas->data(), 0, canvas->byte_size());

    // Palette as RGBA; indices past the table and the transparent index stay fully transparent.
    std::array<std::array<std::uint8_t, 4>, 256> lut{};
    // Entries past the table stay zero, so an index beyond a four-colour table comes out fully
    // transparent.
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i)
        lut[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 255};
    if (transparent_index >= 0 && transparent_index < 256) lut[transparent_index] = {0, 0, 0, 0};

    const auto fw = static_cast<std::uint32_t>(frame.Width), fh = static_cast<std::uint32_t>(frame.Height);
    const auto left = static_cast<std::uint32_t>(frame.Left), top = static_cast<std::uint32_t>(frame.Top);
    // An empty frame, or one that starts off the screen, gives the cleared canvas.
    if (fw == 0 || fh == 0 || left >= screen_w || top >= screen_h) return std::move(*canvas);

    // Only the visible part is decoded: stop once every row that lands on the screen has been read.
    const std::uint32_t visible_w = std::min(fw, screen_w - left);
    // Counts down the rows still to be placed on the canvas.
    std::uint32_t visible_rows = std::min(fh, screen_h - top);
    const std::vector<std::uint32_t> order = row_order(fh, frame.Interlace);
    std::vector<GifPixelType> line(fw);
    // Stops once every visible row has been read. For an interlaced 10-row frame with top 0 on a
    // 5-row screen, it reads rows 0, 8, 4, 2, 6, 1, 3 and stops after 3, which is the seventh
    // line.
    for (std::uint32_t n = 0; n < fh && visible_rows > 0; ++n) {
        if (DGifGetLine(gif, line.data(), static_cast<int>(fw)) == GIF_ERROR)
            return fail(format_error(kName, gif_error_text(gif->Error)));
        // Rows below the screen are still read, because the line data has to be consumed in order,
        // but they are not stored.
        const std::uint32_t y = top + order[n];
        if (y >= screen_h) continue;
        --visible_rows;
        std::uint8_t* dst = canvas->row(y) + std::size_t{left} * 4;
        // Only the part inside the screen is copied. lut has an entry for every byte value, so any
        // index maps to something.
        for (std::uint32_t x = 0; x < visible_w; ++x, dst += 4) std::memcpy(dst, lut[line[x]].data(), 4);
    }
    return std::move(*canvas);
}

Result<Buffer> gif_encode(const Image& img) {
    // GIF stores its dimensions in 16 bits.
    if (img.width() > 65535 || img.height() > 65535)
        return fail("GIF cannot hold an image wider or taller than 65535 pixels");
    if (img.empty()) return fail("GIF cannot hold an empty image");
    auto rgba = InLayout::of(img, Layout::Rgba8);
    if (!rgba) return fail(rgba.error());

    Indexed idx;
    // The exact palette is tried first; images with too many colours are dithered against a built
    // palette.
    if (!exact_palette(**rgba, idx)) quantise(**rgba, idx);

    // giflib wants a power-of-two table of at least two entries.
    int bits = 1;
    while ((std::size_t{1} << bits) < idx.palette.size()) ++bits;
    // The table is padded to a power of two with black. Five colours give bits = 3 and eight
    // slots, and a single colour still gets two.
    std::vector<GifColorType> colours(std::size_t{1} << bits, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < idx.palette.size(); ++i)
        colours[i] = {idx.palette[i].r, idx.palette[i].g, idx.palette[i].b};
    ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
    if (!map) return fail(giflib_error(E_GIF_ERR_NOT_ENOUGH_MEM));

    Buffer out;
    int err = 0;
    // Output goes straight into out through write_memory.
    GifFileType* gif = EGifOpen(&out, write_memory, &err);
    if (!gif) {
        GifFreeMapObject(map);
        return fail(giflib_error(err));
    }
    const int w = static_cast<int>(img.width()), h = static_cast<int>(img.height());
    bool ok = true;
    // A true flag selects GIF89a, which the graphic control block requires.
    EGifSetGifVersion(gif, idx.transparent >= 0);  // the transparency block needs GIF89a
    // The screen is the image size, with 8-bit colour resolution, background index 0 and the
    // global table.
    ok = EGifPutScreenDesc(gif, w, h, 8, 0, map) == GIF_OK;
    if (ok && idx.transparent >= 0) {
        // No disposal, no wait for user input, zero delay, plus the transparent index.
        GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 0, idx.transparent};
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    // One full-screen, non-interlaced frame with no local table, so it uses the global one.
    ok = ok && EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < h; ++y)
        ok = EGifPutLine(gif, idx.indices.data() + std::size_t(y) * std::size_t(w), w) == GIF_OK;
    // The error code is saved before closing, because the close frees the handle.
    const int put_error = ok ? 0 : gif->Error;
    GifFreeMapObject(map);
    // Closing writes the trailer. A close error is reported only when every earlier write
    // succeeded; otherwise the first put error is reported instead.
    if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) return fail(giflib_error(err));
    if (!ok) return fail(giflib_error(put_error));
    return out;
}

}  // namespace vellumo::codecs
