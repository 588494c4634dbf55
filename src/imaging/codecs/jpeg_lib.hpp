// What the JPEG codec and the block-level JPEG edits share around libjpeg: error handling that turns the
// library's fatal errors into a return value, the decompressor and compressor objects with their teardown,
// and the encoder's memory sink and metadata segments.
//
// libjpeg reports fatal errors through error_exit, which must not return: ours longjmps back to the guard
// that started the library call. Every call that can fail runs inside `guarded`, whose body holds nothing
// with a destructor, so the jump never skips one; the objects that own memory live in the caller's frame.
#pragma once

#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <cstdint>
#include <string>

#include "imaging/codecs/codec.hpp"

namespace vellumo::codecs::jpeg_lib {

inline constexpr std::string_view kName = "JPEG";

// An APP1 segment holding EXIF starts with this mark; a segment's data is at most 65533 bytes.
inline constexpr std::uint8_t kExifMark[] = {'E', 'x', 'i', 'f', 0, 0};
inline constexpr std::size_t kMaxSegment = 65533;

struct ErrorState {
    jpeg_error_mgr pub;  // first member: libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Fatal errors jump to the guard; warnings never print, except that a file ending before its data does is an
// error (libjpeg would fill the rest with grey and call it a success).
void init_errors(ErrorState& e);

// Runs body with error_exit aimed here. Returns false when libjpeg gave up; the message is in `e`.
template <class Body>
[[gnu::noinline]] bool guarded(ErrorState& e, Body&& body) {
    if (setjmp(e.jump)) return false;
    body();
    return true;
}

// The decompressor and everything it points to, torn down in one place whatever happened.
struct Decoder {
    ErrorState err;
    jpeg_progress_mgr progress{};
    jpeg_decompress_struct cinfo{};
    bool created = false;
    bool keep_metadata = false;  // save the APP1 and APP2 segments for jpeg_metadata

    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }

    std::string error() const { return format_error(kName, err.message); }

    // Creates the decompressor and reads the markers up to the first scan; libjpeg's buffers are bounded by
    // `max_bytes` where its memory manager honours the bound.
    bool read_header(Bytes data, std::uint64_t max_bytes);
};

// The bytes of a whole-image coefficient buffer: 128 per 8 × 8 block of each component, the block rows and
// columns rounded up to the component's sampling factors as libjpeg allocates them.
std::uint64_t coefficient_bytes(const jpeg_decompress_struct& c);

// Encoder output into one malloc'd block, grown by doubling. Our own rather than jpeg_mem_dest: when that
// one grows its buffer it frees the block it handed out, and after an error the caller cannot tell which
// block is still alive.
struct Sink {
    jpeg_destination_mgr pub;  // first member, as libjpeg passes a pointer to it
    std::uint8_t* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
};

struct Encoder {
    ErrorState err;
    Sink sink{};
    jpeg_compress_struct cinfo{};
    bool created = false;

    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();

    // Creates the compressor writing into the sink. False when libjpeg gave up (the message is in `err`).
    bool create();
    std::string error() const { return encode_error(kName, err.message); }
    // What the finished compressor wrote.
    Buffer bytes() const { return Buffer(sink.data, sink.data + sink.size); }
};

// The metadata segments of a result: the APP1 segment ("Exif\0\0" and the block, left out when it does not
// fit a segment's 16-bit length) and the profile (left out when larger than the APP2 segments' one-byte
// count allows: every reader rejects a wrapped count). Built outside the guard, as it owns memory.
struct Segments {
    Buffer exif;
    Bytes icc;
};
Segments segments_of(const MetadataOut* meta);
// Inside the guard, after the compressor has started: writes the segments.
void write_segments(jpeg_compress_struct& c, const Segments& s);

}  // namespace vellumo::codecs::jpeg_lib
