// The open dialog's "Images" filter: the format table's listed extensions, any letter case.
#if VELLUMO_HOST_CORE
#include <gtest/gtest.h>

#include "host/dialog_filter.hpp"

namespace vellumo::host {
namespace {

// any_case_pattern turns each letter of an extension into a bracket pair of its lower and upper
// case, so "png" becomes "*.[pP][nN][gG]" and a case-sensitive glob still matches "PNG" or "Png".
TEST(HostDialog, FilterPatterns) {
    EXPECT_EQ(any_case_pattern("png"), "*.[pP][nN][gG]");
    EXPECT_EQ(any_case_pattern("webp"), "*.[wW][eE][bB][pP]");
    EXPECT_EQ(kDialogFilterName, "Images");
}

TEST(HostDialog, FilterOffersTheCommonAndPhoneTypesInOrder) {
    // The comparison is of a vector, so the list's order matters as well as its contents.
    EXPECT_EQ(dialog_extensions(),
              (std::vector<std::string_view>{"png", "jpg", "jpeg", "bmp", "webp", "gif", "tif", "tiff",
                                             "heic", "heif", "hif", "avif", "jxl"}));
}

TEST(HostDialog, FilterAcceptsAnyCase) {
    for (const char* yes : {"a.png", "B.PNG", "c.JpG", "d.jpeg", "e.JPEG", "f.bmp", "g.WebP", "x.y.png",
                            "a b.jpg", "IMG_0001.HEIC", "h.Avif", "i.jxl", "j.GIF", "k.tif", "l.TIFF"})
        EXPECT_TRUE(dialog_filter_accepts(yes)) << yes;
    // None of these end in a listed extension: "c.png.txt" ends in "txt", "d.pngx" and "e.jpe" are
    // not in the list, and a bare "png" has no dot before it.
    for (const char* no : {"a.xpm", "b.ico", "c.png.txt", "png", "d.pngx", "e.jpe", "f.svg", "g.webm"})
        EXPECT_FALSE(dialog_filter_accepts(no)) << no;
}

}  // namespace
}  // namespace vellumo::host
#endif
