// Files far larger than any image they could hold are refused before they are read, and header reads take
// only what the header needs, wherever it lies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "app/commands.hpp"
#include "imaging/load.hpp"
#include "imaging/save.hpp"
#include "ops/folders.hpp"
#include "test_util.hpp"

namespace vellumo {
namespace {

using test::TempDir;

constexpr std::uint64_t k2GiB = 2ull << 30;

// Extends `path` with zeros (a hole: no disk space is taken) to `size` bytes.
void extend_sparse(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

// A folder with a normal 64 × 48 picture and two sparse 2 GiB files: a real PNG header followed by zeros, and
// zeros alone.
class SparseFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(save_image(test::pattern(64, 48, Layout::Rgb8), "x.png", dir / "small.png"));
        ASSERT_TRUE(save_image(test::pattern(64, 48, Layout::Rgb8), "x.png", dir / "header.png"));
        extend_sparse(dir / "header.png", k2GiB);
        extend_sparse(dir / "zeros.png", k2GiB);
    }
    TempDir dir;
};

TEST_F(SparseFiles, RefusedByListingInfoAndDecoding) {
    auto list = get_folder_images(dir.path());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].name, "small.png");
    auto stats = get_folder_stats(dir.path());
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->count, 1u);

    for (const char* name : {"header.png", "zeros.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(get_image_info(dir / name).error(), "Cannot read image dimensions");
        const auto r =
            app::dispatch("get_image_thumbnail", R"({"path":")" + (dir / name) + R"(","maxW":8,"maxH":8})");
        ASSERT_EQ(r.kind, app::CommandResult::Kind::Error);
        EXPECT_EQ(
            r.error,
            "The file is too large for a PNG image: 2048 MiB, while an image within the 512 MiB decoding "
            "limit takes at most 1088 MiB");
    }
}

#ifdef VELLUMO_CMD
// The same through the command-line tool with its address space capped at 1 GiB: nothing tries to read a
// 2 GiB file into memory.
TEST_F(SparseFiles, RefusedUnderAOneGibAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit a 1 GiB address space";
#endif
    auto run = [](const std::string& args, std::string& out) {
        const std::string cmd = "prlimit --as=1073741824 " + std::string(VELLUMO_CMD) + " " + args + " 2>&1";
        FILE* p = ::popen(cmd.c_str(), "r");
        char buf[4096];
        out.clear();
        while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        return WEXITSTATUS(::pclose(p));
    };
    std::string out;
    ASSERT_EQ(run(R"(get_folder_images '{"folder":")" + dir.path() + R"("}')", out), 0) << out;
    EXPECT_NE(out.find("small.png"), std::string::npos) << out;
    EXPECT_EQ(out.find("header.png"), std::string::npos) << out;
    EXPECT_EQ(out.find("zeros.png"), std::string::npos) << out;
    for (const char* name : {"header.png", "zeros.png"}) {
        EXPECT_EQ(run(R"(get_image_info '{"path":")" + (dir / name) + R"("}')", out), 1);
        EXPECT_EQ(out, "Cannot read image dimensions\n");
        EXPECT_EQ(run(R"(get_image_thumbnail '{"path":")" + (dir / name) + R"(","maxW":8,"maxH":8}')", out),
                  1);
        EXPECT_TRUE(out.starts_with("The file is too large for a PNG image")) << out;
    }
}
#endif

// A file just within its format's bound is still read: the bound refuses nothing an image could need.
TEST(FileSizeBound, StatedPerFormat) {
    const std::uint8_t png_head[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const std::uint64_t png_limit = 1088ull
                                    << 20;  // 2 bytes per decoded byte (a filter byte per row) + 64 MiB
    EXPECT_TRUE(check_image_file_size("/a.png", png_head, png_limit));
    EXPECT_FALSE(check_image_file_size("/a.png", png_head, png_limit + 1));
    // The content decides the format, as for loading: a PNG named .jpg has PNG's bound.
    EXPECT_FALSE(check_image_file_size("/a.jpg", png_head, png_limit + 1));
    // JPEG allows four bytes per decoded byte, QOI (like most) one and a half.
    EXPECT_TRUE(check_image_file_size("/a.jpg", {}, 2112ull << 20));
    EXPECT_FALSE(check_image_file_size("/a.jpg", {}, (2112ull << 20) + 1));
    EXPECT_TRUE(check_image_file_size("/a.qoi", {}, 832ull << 20));
    EXPECT_FALSE(check_image_file_size("/a.qoi", {}, (832ull << 20) + 1));
    // A format nobody claims gets the largest bound of all.
    EXPECT_TRUE(check_image_file_size("/a.xyz", {}, 2112ull << 20));
    EXPECT_FALSE(check_image_file_size("/a.xyz", {}, (2112ull << 20) + 1));
}

// An uncompressed 8-bit RGB TIFF whose directory comes after the pixels, as many writers lay it out.
std::vector<std::uint8_t> tiff_with_directory_last(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&b](std::uint16_t v) { b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto put32 = [&](std::uint32_t v) { put16(std::uint16_t(v)), put16(std::uint16_t(v >> 16)); };
    const std::uint32_t pixels = w * h * 3;
    b.resize(8 + pixels, 0x80);
    const std::uint32_t ifd = static_cast<std::uint32_t>(b.size());
    for (int i = 0; i < 4; ++i) b[4 + i] = std::uint8_t(ifd >> (8 * i));
    const std::uint32_t bps_at = ifd + 2 + 10 * 12 + 4;  // three shorts right after the directory
    const std::uint32_t entries[][4] = {
        {256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 3, bps_at}, {259, 3, 1, 1},      {262, 3, 1, 2},
        {273, 4, 1, 8}, {277, 3, 1, 3}, {278, 4, 1, h},      {279, 4, 1, pixels}, {284, 3, 1, 1},
    };
    put16(10);
    for (const auto& e : entries) {
        put16(std::uint16_t(e[0]));
        put16(std::uint16_t(e[1]));
        put32(e[2]);
        put32(e[3]);
    }
    put32(0);
    put16(8), put16(8), put16(8);
    return b;
}

// Headers that do not sit in the first 256 KiB: a TIFF directory written after the image data, and a JPEG
// frame behind half a megabyte of metadata segments.
TEST(ReadDimensions, HeadersBeyondTheFirstBlock) {
    TempDir t;
    test::write_bytes(t / "late.tif", tiff_with_directory_last(700, 400));
    auto img = open_image(t / "late.tif");  // a well-formed file, by the full decoder
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ(img->width(), 700u);
    auto dims = read_dimensions(t / "late.tif");
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, std::make_pair(700u, 400u));

    ASSERT_TRUE(save_image(test::pattern(90, 70, Layout::Rgb8), "x.jpg", t / "plain.jpg"));
    auto jpeg = test::read_bytes(t / "plain.jpg");
    std::vector<std::uint8_t> padded(jpeg.begin(), jpeg.begin() + 2);  // SOI
    for (int i = 0; i < 9; ++i) {
        // APP15 segments of 64 KiB each, the largest a segment can be.
        padded.insert(padded.end(), {0xff, 0xef, 0xff, 0xff});
        padded.insert(padded.end(), 0xffff - 2, std::uint8_t(i));
    }
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    test::write_bytes(t / "metadata.jpg", padded);
    dims = read_dimensions(t / "metadata.jpg");
    ASSERT_TRUE(dims);
    EXPECT_EQ(*dims, std::make_pair(90u, 70u));
}

}  // namespace
}  // namespace vellumo
