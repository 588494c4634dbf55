#include "imaging/codecs/heif_boxes.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "imaging/io.hpp"

namespace vellumo::codecs {
namespace {

using Fourcc = std::string_view;

constexpr std::array<Fourcc, 8> kHevcBrands = {"heic", "heix", "heim", "heis",
                                               "hevc", "hevx", "hevm", "hevs"};
constexpr std::array<Fourcc, 2> kAv1Brands = {"avif", "avis"};
constexpr std::array<Fourcc, 2> kGenericBrands = {"mif1", "msf1"};

template <std::size_t N>
bool among(Bytes brand, const std::array<Fourcc, N>& list) {
    return std::any_of(list.begin(), list.end(),
                       [&](Fourcc f) { return std::memcmp(brand.data(), f.data(), 4) == 0; });
}

HeifCoding coding_of(Bytes brand) {
    if (among(brand, kAv1Brands)) return HeifCoding::Av1;
    if (among(brand, kHevcBrands)) return HeifCoding::Hevc;
    return HeifCoding::None;
}

// One box: its type and its payload (after the header); `end` is where the next box starts.
struct Box {
    Bytes type;
    Bytes payload;
};

// The box at r.pos, within r.data; false when its header or its claimed size does not fit.
bool next_box(Reader& r, Box& box) {
    const std::size_t start = r.pos;
    std::uint32_t size32 = 0;
    if (!r.u32be(size32) || !r.bytes(4, box.type)) return false;
    std::uint64_t size = size32;
    if (size32 == 1) {  // a 64-bit size follows the type
        std::uint32_t hi = 0, lo = 0;
        if (!r.u32be(hi) || !r.u32be(lo)) return false;
        size = std::uint64_t{hi} << 32 | lo;
    } else if (size32 == 0) {  // the box runs to the end of the data
        size = r.data.size() - start;
    }
    const std::size_t header = r.pos - start;
    if (size < header || size - header > r.remaining()) return false;
    return r.bytes(static_cast<std::size_t>(size - header), box.payload);
}

bool is(const Box& b, Fourcc type) {
    return std::memcmp(b.type.data(), type.data(), 4) == 0;
}

// The first child of type `type` among the boxes of `payload`; false when there is none (or the list is
// damaged before it).
bool find_child(Bytes payload, Fourcc type, Box& out) {
    Reader r{payload};
    Box b;
    while (r.remaining() > 0 && next_box(r, b))
        if (is(b, type)) {
            out = b;
            return true;
        }
    return false;
}

// The 1-based property indices the 'ipma' box associates with `item`.
std::optional<std::vector<std::uint16_t>> associations(Bytes ipma, std::uint32_t item) {
    Reader r{ipma};
    std::uint8_t version = 0, f0 = 0, f1 = 0, f2 = 0;
    std::uint32_t entries = 0;
    if (!r.u8(version) || !r.u8(f0) || !r.u8(f1) || !r.u8(f2) || !r.u32be(entries)) return std::nullopt;
    const bool wide_index = (f2 & 1) != 0;
    for (std::uint32_t e = 0; e < entries; ++e) {
        std::uint32_t id = 0;
        if (version < 1) {
            std::uint16_t id16 = 0;
            if (!r.u16be(id16)) return std::nullopt;
            id = id16;
        } else if (!r.u32be(id)) {
            return std::nullopt;
        }
        std::uint8_t count = 0;
        if (!r.u8(count)) return std::nullopt;
        std::vector<std::uint16_t> found;
        for (unsigned a = 0; a < count; ++a) {
            std::uint16_t index = 0;
            if (wide_index) {
                if (!r.u16be(index)) return std::nullopt;
                index &= 0x7fff;  // the top bit marks the property essential
            } else {
                std::uint8_t i8 = 0;
                if (!r.u8(i8)) return std::nullopt;
                index = i8 & 0x7f;
            }
            found.push_back(index);
        }
        if (id == item) return found;
    }
    return std::vector<std::uint16_t>{};
}

std::optional<std::uint32_t> primary_item(Bytes meta_children) {
    Box pitm;
    if (!find_child(meta_children, "pitm", pitm)) return std::nullopt;
    Reader r{pitm.payload};
    std::uint8_t version = 0;
    if (!r.u8(version) || !r.skip(3)) return std::nullopt;
    if (version == 0) {
        std::uint16_t id = 0;
        if (!r.u16be(id)) return std::nullopt;
        return id;
    }
    std::uint32_t id = 0;
    if (!r.u32be(id)) return std::nullopt;
    return id;
}

// Whether a property box turns the picture: a rotation by a non-zero angle (its low two bits, in quarter
// turns), or any mirror.
bool turns(const Box& property) {
    if (is(property, "imir")) return true;
    return is(property, "irot") && !property.payload.empty() && (property.payload[0] & 3) != 0;
}

}  // namespace

HeifCoding heif_coding(Bytes head) {
    Reader r{head};
    std::uint32_t size = 0;
    Bytes type, major;
    if (!r.u32be(size) || !r.bytes(4, type) || std::memcmp(type.data(), "ftyp", 4) != 0 || size < 16 ||
        !r.bytes(4, major) || !r.skip(4))
        return HeifCoding::None;
    if (const HeifCoding c = coding_of(major); c != HeifCoding::None) return c;
    bool generic = among(major, kGenericBrands);
    // Compatible brands as far as both the box and the bytes we were given reach.
    const std::size_t end = std::min<std::size_t>(size, head.size());
    Bytes brand;
    while (r.pos + 4 <= end && r.bytes(4, brand)) {
        if (const HeifCoding c = coding_of(brand); c != HeifCoding::None) return c;
        generic = generic || among(brand, kGenericBrands);
    }
    return generic ? HeifCoding::Hevc : HeifCoding::None;
}

namespace {

// The children of the 'meta' box, and the item properties in order (index 1 is the first) with the box that
// associates them with items.
struct MetaBoxes {
    Bytes children;
    std::vector<Box> properties;
    Box ipma;
    bool has_properties = false;
};

std::optional<MetaBoxes> meta_boxes(Bytes data) {
    Box meta;
    if (!find_child(data, "meta", meta) || meta.payload.size() < 4) return std::nullopt;
    MetaBoxes m;
    m.children = meta.payload.subspan(4);  // after the full box's version and flags
    Box iprp, ipco;
    if (!find_child(m.children, "iprp", iprp)) return m;  // no properties at all
    if (!find_child(iprp.payload, "ipco", ipco) || !find_child(iprp.payload, "ipma", m.ipma))
        return std::nullopt;
    Reader r{ipco.payload};
    Box b;
    while (r.remaining() > 0 && next_box(r, b)) m.properties.push_back(b);
    m.has_properties = true;
    return m;
}

}  // namespace

std::optional<bool> heif_primary_turned(Bytes data) {
    const auto m = meta_boxes(data);
    if (!m) return std::nullopt;
    const auto primary = primary_item(m->children);
    if (!primary) return std::nullopt;
    if (!m->has_properties) return false;
    const auto indices = associations(m->ipma.payload, *primary);
    if (!indices) return std::nullopt;
    for (std::uint16_t i : *indices)
        if (i >= 1 && i <= m->properties.size() && turns(m->properties[i - 1])) return true;
    return false;
}

std::optional<HeifItemClaims> heif_item_claims(Bytes data) {
    const auto m = meta_boxes(data);
    if (!m) return std::nullopt;
    HeifItemClaims claims;
    for (const Box& b : m->properties) {
        Reader r{b.payload};
        std::uint32_t w = 0, h = 0;
        // 'ispe': version and flags, then width and height.
        if (!is(b, "ispe") || !r.skip(4) || !r.u32be(w) || !r.u32be(h)) continue;
        claims.pixels = std::max(claims.pixels, std::uint64_t{w} * h);
        claims.side = std::max({claims.side, w, h});
    }
    return claims;
}

std::optional<Buffer> heif_meta_box(int fd, std::uint64_t size) {
    // A 'meta' box holds item properties and locations, and at most small items; beyond this something is
    // wrong with the file.
    constexpr std::uint64_t kMaxMetaBytes = 16u << 20;
    auto read_at = [fd](std::uint64_t at, std::uint8_t* out, std::size_t n) {
        const auto got = read_at_offset(fd, at, out, n);
        return got && *got == n;
    };
    for (std::uint64_t at = 0; at + 8 <= size;) {
        std::uint8_t h[16];
        const std::size_t n = at + 16 <= size ? 16 : 8;
        if (!read_at(at, h, n)) return std::nullopt;
        std::uint64_t box = load_u32be(h);
        if (box == 1 && n == 16) box = std::uint64_t{load_u32be(h + 8)} << 32 | load_u32be(h + 12);
        if (box == 0) box = size - at;
        if (box < 8 || box > size - at) return std::nullopt;
        if (std::memcmp(h + 4, "meta", 4) == 0) {
            if (box > kMaxMetaBytes) return std::nullopt;
            Buffer meta(static_cast<std::size_t>(box));
            if (!read_at(at, meta.data(), meta.size())) return std::nullopt;
            return meta;
        }
        at += box;
    }
    return std::nullopt;
}

Buffer exif_box_block(Bytes payload) {
    Reader r{payload};
    std::uint32_t offset = 0;
    if (!r.u32be(offset) || offset > r.remaining()) return {};
    return Buffer(payload.begin() + 4 + offset, payload.end());
}

}  // namespace vellumo::codecs
