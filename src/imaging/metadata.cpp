#include "imaging/metadata.hpp"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "imaging/codecs/registry.hpp"
#include "imaging/io.hpp"
#include "imaging/load.hpp"
#include "imaging/orientation.hpp"
#include "imaging/paths.hpp"
#include "imaging/save.hpp"

namespace vellumo {
namespace {

// libexif reads and writes the block with the "Exif\0\0" of a JPEG segment in front.
constexpr std::uint8_t kExifMark[] = {'E', 'x', 'i', 'f', 0, 0};

struct ExifFree {
    void operator()(ExifData* d) const { exif_data_unref(d); }
};
using ExifPtr = std::unique_ptr<ExifData, ExifFree>;

// The block as libexif holds it, every tag kept as found: no tags dropped as unknown, none added or "fixed",
// the maker note left as it is.
ExifPtr load_exif(std::span<const std::uint8_t> block) {
    if (block.empty()) return nullptr;
    ExifPtr ed(exif_data_new());
    if (!ed) return nullptr;
    // Every loader option off (libexif starts with two on: unknown tags dropped, mandatory tags added or
    // "corrected"; the options are single bits up to the maker-note one), then the maker note kept as it is.
    for (unsigned bit = 1; bit <= EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE; bit <<= 1)
        exif_data_unset_option(ed.get(), static_cast<ExifDataOption>(bit));
    exif_data_set_option(ed.get(), EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE);
    std::vector<std::uint8_t> marked(kExifMark, kExifMark + sizeof kExifMark);
    marked.insert(marked.end(), block.begin(), block.end());
    exif_data_load_data(ed.get(), marked.data(), static_cast<unsigned>(marked.size()));
    if (!ed->ifd[EXIF_IFD_0] || ed->ifd[EXIF_IFD_0]->count == 0) return nullptr;  // nothing readable
    return ed;
}

ExifEntry* orientation_entry(ExifData* ed) {
    ExifEntry* e = exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_ORIENTATION);
    if (!e || e->format != EXIF_FORMAT_SHORT || e->components < 1 || !e->data || e->size < 2) return nullptr;
    return e;
}

// Formats that keep their metadata in front of the pixels (JPEG, PNG): a listing of large photos reads this
// much of each first, and the whole file only when the metadata reaches further (a large profile) or cannot
// be read.
constexpr std::size_t kFrontBytes = 256 * 1024;

Result<codecs::FileMetadata> read_and_parse(const ReadFile& f, const codecs::MetadataReader& reader) {
    if (reader.in_front && f.size() > kFrontBytes) {
        // A cut file fails to parse (libjpeg and libspng report the early end), never gives partial metadata.
        if (auto front = f.read_at(0, kFrontBytes))
            if (auto m = reader.bytes(*front)) return m;
    }
    auto whole = f.read_at(0, static_cast<std::size_t>(f.size()));
    if (!whole) return std::unexpected(whole.error());
    return reader.bytes(*whole);
}

Result<codecs::FileMetadata> file_metadata(const std::string& path) {
    auto f = ReadFile::open(path);
    if (!f) return std::unexpected(f.error());
    auto head = f->read_at(0, codecs::kSignatureBytes);
    if (!head) return std::unexpected(head.error());
    const codecs::Format* format = codecs::format_for_signature(*head);
    if (!format || !format->metadata.readable()) return codecs::FileMetadata{};
    // The same bound as for decoding: a file no image of its format can need is not read.
    if (auto ok = check_image_file_size(path, *head, f->size()); !ok) return std::unexpected(ok.error());
    if (format->metadata.file) return format->metadata.file(f->fd(), f->size());
    return read_and_parse(*f, format->metadata);
}

// "YYYY:MM:DD HH:MM:SS" as EXIF writes dates: the day as "YYYY-MM-DD", when it is one.
std::optional<std::string> day_of(const ExifEntry* e) {
    if (!e || e->format != EXIF_FORMAT_ASCII || !e->data || e->size < 10) return std::nullopt;
    const std::string_view v(reinterpret_cast<const char*>(e->data), 10);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const bool sep = i == 4 || i == 7;
        if (sep ? v[i] != ':' : (v[i] < '0' || v[i] > '9')) return std::nullopt;
    }
    const int month = (v[5] - '0') * 10 + (v[6] - '0');
    const int day = (v[8] - '0') * 10 + (v[9] - '0');
    if (v.substr(0, 4) == "0000" || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    std::string out(v);
    out[4] = out[7] = '-';
    return out;
}

}  // namespace

std::optional<std::string> exif_capture_day(std::span<const std::uint8_t> exif) {
    ExifPtr ed = load_exif(exif);
    if (!ed) return std::nullopt;
    if (ExifContent* sub = ed->ifd[EXIF_IFD_EXIF])
        if (auto d = day_of(exif_content_get_entry(sub, EXIF_TAG_DATE_TIME_ORIGINAL))) return d;
    return day_of(exif_content_get_entry(ed->ifd[EXIF_IFD_0], EXIF_TAG_DATE_TIME));
}

int exif_orientation(std::span<const std::uint8_t> exif) {
    ExifPtr ed = load_exif(exif);
    if (!ed) return 1;
    ExifEntry* e = orientation_entry(ed.get());
    if (!e) return 1;
    return valid_orientation(exif_get_short(e->data, exif_data_get_byte_order(ed.get())));
}

PhotoMetadata read_photo_metadata(const std::string& path) {
    auto m = file_metadata(path);
    if (!m) return {};
    PhotoMetadata out;
    out.orientation = m->orientation ? valid_orientation(m->orientation) : exif_orientation(m->exif);
    // The orientation is taken first; an oversized block goes at once rather than through every later copy.
    if (m->icc.size() > kMaxMetadataBytes)
        out.icc_left_out = m->icc.size();
    else
        out.icc = std::move(m->icc);
    if (m->exif.size() > kMaxMetadataBytes)
        out.exif_left_out = m->exif.size();
    else
        out.exif = std::move(m->exif);
    return out;
}

std::vector<std::uint8_t> exif_for_result(std::span<const std::uint8_t> exif, int orientation) {
    ExifPtr ed = load_exif(exif);
    if (!ed) return {};
    // The thumbnail: its pixels and the directory that describes them.
    std::free(ed->data);  // libexif's default allocator is malloc's
    ed->data = nullptr;
    ed->size = 0;
    if (ExifContent* ifd1 = ed->ifd[EXIF_IFD_1])
        while (ifd1->count > 0) exif_content_remove_entry(ifd1, ifd1->entries[0]);
    // Rewritten only when it says another valid orientation: an unreadable value the pixels did not follow
    // either stays as found.
    if (ExifEntry* e = orientation_entry(ed.get())) {
        const ExifByteOrder order = exif_data_get_byte_order(ed.get());
        if (valid_orientation(exif_get_short(e->data, order)) != valid_orientation(orientation))
            exif_set_short(e->data, order, static_cast<ExifShort>(valid_orientation(orientation)));
    }
    unsigned char* saved = nullptr;
    unsigned size = 0;
    exif_data_save_data(ed.get(), &saved, &size);
    std::unique_ptr<unsigned char, decltype(&std::free)> hold(saved, &std::free);
    if (!saved || size <= sizeof kExifMark || std::memcmp(saved, kExifMark, sizeof kExifMark) != 0) return {};
    return std::vector<std::uint8_t>(saved + sizeof kExifMark, saved + size);
}

namespace {

// "60.0 MB", "70 KB": sizes in the notes, to the unit a reader compares with the limit.
std::string bytes_text(std::uint64_t n) {
    char buf[32];
    if (n >= (1u << 20))
        std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(n) / (1u << 20));
    else
        std::snprintf(buf, sizeof buf, "%llu KB", static_cast<unsigned long long>((n + 1023) / 1024));
    return buf;
}

// Keeps `block` when it fits both limits; otherwise notes why it was left out and answers nothing.
std::vector<std::uint8_t> within_room(std::vector<std::uint8_t> block, std::uint64_t left_out,
                                      std::uint64_t room, std::string_view what, std::string_view format,
                                      std::vector<std::string>& notes) {
    const std::uint64_t size = left_out ? left_out : block.size();
    if (size <= kMaxMetadataBytes && size <= room) return block;
    std::string why = size > room && room < kMaxMetadataBytes
                          ? "a " + std::string(format) + " file holds at most " + bytes_text(room)
                          : "a result keeps at most " + bytes_text(kMaxMetadataBytes);
    notes.push_back(std::string(what) + " (" + bytes_text(size) + ") was left out: " + why);
    return {};
}

}  // namespace

ResultMetadata result_metadata(const PhotoMetadata& source, bool keep, bool upright, std::string_view dest) {
    if (!keep) return {};
    const auto ext = path_extension(dest);
    const codecs::Format* f = ext ? codecs::format_for_extension(*ext) : nullptr;
    const std::uint64_t icc_room = f ? f->metadata.icc_room : UINT64_MAX;
    const std::uint64_t exif_room = f ? f->metadata.exif_room : UINT64_MAX;
    const std::string_view format = f ? f->name : std::string_view();
    ResultMetadata out;
    out.icc = within_room(source.icc, source.icc_left_out, icc_room, "The colour profile", format, out.notes);
    // The room is checked on the block as written: without its thumbnail it may well fit.
    std::vector<std::uint8_t> exif;
    if (!source.exif_left_out) exif = exif_for_result(source.exif, upright ? 1 : source.orientation);
    out.exif =
        within_room(std::move(exif), source.exif_left_out, exif_room, "The EXIF data", format, out.notes);
    return out;
}

Result<std::vector<std::uint8_t>> encode_for_path_with(const Image& img, const std::string& dest,
                                                       const ResultMetadata& meta) {
    const auto ext = path_extension(dest);
    const codecs::Format* f = ext ? codecs::format_for_extension(*ext) : nullptr;
    if (meta.empty() || !f || !f->encode || !f->encode_with) return encode_for_path(img, dest);
    const codecs::MetadataOut out = meta.out();
    return f->encode_with(img, &out);
}

int orientation_to_apply(const std::string& path, bool upright) {
    return upright ? read_photo_metadata(path).orientation : 1;
}

Result<Image> open_image_turned(const std::string& path, int orientation) {
    auto img = open_image(path);
    if (!img || valid_orientation(orientation) == 1) return img;
    return orient(std::move(*img), orientation);
}

bool icc_matches_components(std::span<const std::uint8_t> icc, unsigned components) {
    // The profile header names its data colour space in bytes 16..19 ("RGB ", "GRAY", "CMYK", ...).
    if (icc.size() < 128) return false;
    const char* space = reinterpret_cast<const char*>(icc.data()) + 16;
    if (components == 3) return std::memcmp(space, "RGB ", 4) == 0;
    if (components == 1) return std::memcmp(space, "GRAY", 4) == 0;
    return false;
}

}  // namespace vellumo
