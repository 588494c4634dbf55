#include "imaging/codecs/jpeg_lib.hpp"

#include <climits>
#include <cstdlib>

#include <jerror.h>

#include <algorithm>

namespace vellumo::codecs::jpeg_lib {
namespace {

// A progressive file may repeat scans without end, and each one walks the whole coefficient buffer: a few
// KiB of such a file can keep a decoder busy for minutes. Encoders write about ten scans; beyond this the
// file is treated as broken.
constexpr int kMaxScans = 256;

[[noreturn]] void on_error(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<ErrorState*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    std::longjmp(e->jump, 1);
}

void on_message(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) on_error(cinfo);
}

void on_progress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto* e = reinterpret_cast<ErrorState*>(cinfo->err);
        std::snprintf(e->message, sizeof e->message, "more than %d scans", kMaxScans);
        std::longjmp(e->jump, 1);
    }
}

void sink_init(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<Sink*>(cinfo->dest);
    s->capacity = 64 * 1024;
    s->data = static_cast<std::uint8_t*>(std::malloc(s->capacity));
    if (!s->data) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    s->pub.next_output_byte = s->data;
    s->pub.free_in_buffer = s->capacity;
}

boolean sink_grow(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<Sink*>(cinfo->dest);
    const std::size_t used = s->capacity;  // libjpeg calls this only when the buffer is full
    auto* bigger = static_cast<std::uint8_t*>(std::realloc(s->data, s->capacity * 2));
    if (!bigger) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    s->data = bigger;
    s->capacity *= 2;
    s->pub.next_output_byte = s->data + used;
    s->pub.free_in_buffer = s->capacity - used;
    return TRUE;
}

void sink_term(j_compress_ptr cinfo) {
    auto* s = reinterpret_cast<Sink*>(cinfo->dest);
    s->size = s->capacity - s->pub.free_in_buffer;
}

}  // namespace

void init_errors(ErrorState& e) {
    jpeg_std_error(&e.pub);
    e.pub.error_exit = on_error;
    e.pub.emit_message = on_message;
    e.message[0] = '\0';
}

bool Decoder::read_header(Bytes data, std::uint64_t max_bytes) {
    init_errors(err);
    cinfo.err = &err.pub;
    progress.progress_monitor = on_progress;
    // One guard per step: the jump buffer is only valid while the function that filled it runs.
    if (!guarded(err, [&] { jpeg_create_decompress(&cinfo); })) return false;
    created = true;
    cinfo.progress = &progress;
    // Bounds the library's buffers by the caller's limit where its memory manager honours it (the
    // libjpeg-turbo 2.1 of Debian 12 does not for the coefficient buffer; see coefficient_bytes).
    cinfo.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(max_bytes, LONG_MAX));
    return guarded(err, [&] {
        jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
        if (keep_metadata) {
            jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
            jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        }
        jpeg_read_header(&cinfo, TRUE);
    });
}

std::uint64_t coefficient_bytes(const jpeg_decompress_struct& c) {
    std::uint64_t bytes = 0;
    for (int i = 0; i < c.num_components; ++i) {
        const jpeg_component_info& ci = c.comp_info[i];
        const auto round_up = [](std::uint64_t v, int m) { return m > 0 ? (v + m - 1) / m * m : v; };
        bytes += round_up(ci.width_in_blocks, ci.h_samp_factor) *
                 round_up(ci.height_in_blocks, ci.v_samp_factor) * DCTSIZE2 * sizeof(JCOEF);
    }
    return bytes;
}

Encoder::~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
    std::free(sink.data);
}

bool Encoder::create() {
    init_errors(err);
    cinfo.err = &err.pub;
    if (!guarded(err, [&] { jpeg_create_compress(&cinfo); })) return false;
    created = true;
    sink.pub.init_destination = sink_init;
    sink.pub.empty_output_buffer = sink_grow;
    sink.pub.term_destination = sink_term;
    cinfo.dest = &sink.pub;
    return true;
}

Segments segments_of(const MetadataOut* meta) {
    Segments s;
    if (meta && !meta->exif.empty() && meta->exif.size() + sizeof kExifMark <= kMaxSegment) {
        s.exif.assign(kExifMark, kExifMark + sizeof kExifMark);
        s.exif.insert(s.exif.end(), meta->exif.begin(), meta->exif.end());
    }
    if (meta && meta->icc.size() <= kJpegIccRoom) s.icc = meta->icc;
    return s;
}

void write_segments(jpeg_compress_struct& c, const Segments& s) {
    if (!s.exif.empty())
        jpeg_write_marker(&c, JPEG_APP0 + 1, s.exif.data(), static_cast<unsigned>(s.exif.size()));
    if (!s.icc.empty()) jpeg_write_icc_profile(&c, s.icc.data(), static_cast<unsigned>(s.icc.size()));
}

}  // namespace vellumo::codecs::jpeg_lib
