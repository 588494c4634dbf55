// The format table is the one list of extensions: the folder listing, the open dialog and the local-file
// scheme read their columns from it, so these checks keep the columns consistent with the codecs.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imaging/codecs/registry.hpp"
#include "imaging/folders.hpp"

namespace vellumo::codecs {
namespace {

TEST(FormatTable, EveryExtensionBelongsToOneFormat) {
    std::set<std::string_view> seen;
    for (const Format& f : formats()) {
        ASSERT_FALSE(f.extensions.empty()) << f.name;
        for (const Extension& e : f.extensions) {
            EXPECT_TRUE(seen.insert(e.name).second) << e.name << " is claimed twice";
            EXPECT_EQ(format_for_extension(e.name), &f) << e.name;
        }
    }
}

// A file the listing shows, the dialog offers or the scheme serves must be one the codecs can read; and what
// the listing shows or the dialog offers the page must be able to display through the scheme.
TEST(FormatTable, ListedOfferedAndServedExtensionsAreReadable) {
    for (const Format& f : formats())
        for (const Extension& e : f.extensions) {
            if (e.listed || e.offered || !e.mime.empty()) {
                EXPECT_TRUE(f.readable()) << e.name;
            }
            if (e.listed || e.offered) {
                EXPECT_FALSE(e.mime.empty()) << e.name << " is shown but not served";
            }
            if (!e.mime.empty()) {
                EXPECT_TRUE(e.mime.starts_with("image/")) << e.name;
            }
        }
}

// The five common types, and the photos phones and the web make: HEIC/HEIF (".hif" from cameras), AVIF and
// JPEG XL.
TEST(FormatTable, ListingAndDialogShowTheCommonAndPhoneTypes) {
    std::set<std::string_view> listed;
    for (const Format& f : formats())
        for (const Extension& e : f.extensions)
            if (e.listed) listed.insert(e.name);
    EXPECT_EQ(listed, (std::set<std::string_view>{"png", "jpg", "jpeg", "bmp", "webp", "heic", "heif", "hif",
                                                  "avif", "jxl"}));
    // The dialog's order is the table's.
    EXPECT_EQ(offered_extensions(), (std::vector<std::string_view>{"png", "jpg", "jpeg", "bmp", "webp",
                                                                   "heic", "heif", "hif", "avif", "jxl"}));

    for (const char* yes : {"a.png", "B.PNG", "c.JpG", "d.jpeg", "f.bmp", "g.WebP", "IMG_0001.HEIC", "h.heif",
                            "DSC_0001.HIF", "i.avif", "j.JXL"})
        EXPECT_TRUE(is_listed_image_name(yes)) << yes;
    for (const char* no : {"a.gif", "b.tif", "c.apng", "d.jfif", "e.dib", "f.ff", ".png", "png", "x.png.txt"})
        EXPECT_FALSE(is_listed_image_name(no)) << no;
}

}  // namespace
}  // namespace vellumo::codecs
