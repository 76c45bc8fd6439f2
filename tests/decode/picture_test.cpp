// Picture's read-only view of its bitmap: size, depth, rows in the bitmap's layout and as RGB,
// and the coverage plane, on bitmaps made here with known pixels.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/gdi.hpp"
#include "tavrine/picture.hpp"

namespace gdi = tavrine::gdi;
using tavrine::Picture;

namespace {

Picture picture_of(std::shared_ptr<gdi::Bitmap> b) {
    return Picture(gdi::register_object(std::move(b)), "bmp");
}

// The 0xEE fill makes bytes that ReadRowRGB leaves unwritten show up in the caller's comparison.
// EXPECT_TRUE doesn't stop the test, so a refused row comes back as that fill.
std::vector<std::uint8_t> rgb_row(const Picture& p, std::int32_t y) {
    std::vector<std::uint8_t> out(std::size_t(p.Width()) * 3, 0xEE);
    EXPECT_TRUE(p.ReadRowRGB(y, out.data()));
    return out;
}

TEST(PictureView, TwentyFourBitRowsCountFromTheTop) {
    auto b = gdi::make_bitmap(2, 3, 24);
    ASSERT_TRUE(b);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            std::uint8_t* p = b->row(y) + 3 * x;
            // Blue differs for each pixel and red for each row, so a flipped row order or swapped
            // channels would change the values: row 2 holds blue 20 and 21, red 202.
            p[0] = std::uint8_t(10 * y + x);  // blue
            p[1] = 100;
            p[2] = std::uint8_t(200 + y);     // red
        }
    const Picture pic = picture_of(b);
    EXPECT_EQ(pic.Width(), 2);
    EXPECT_EQ(pic.Height(), 3);
    EXPECT_EQ(pic.BitCount(), 24);
    EXPECT_FALSE(pic.HasAlpha());
    EXPECT_EQ(pic.AlphaRow(0), nullptr);
    EXPECT_EQ(pic.Row(2)[0], 20);
    // Byte 3 is the blue of the second pixel, at three bytes a pixel.
    EXPECT_EQ(pic.Row(2)[3], 21);
    EXPECT_EQ(rgb_row(pic, 2), (std::vector<std::uint8_t>{202, 100, 20, 202, 100, 21}));
    // The rows just outside the valid 0 to 2, one on each side.
    for (std::int32_t y : {-1, 3}) {
        std::uint8_t rgb[6] = {};
        EXPECT_EQ(pic.Row(y), nullptr) << y;
        EXPECT_FALSE(pic.ReadRowRGB(y, rgb)) << y;
    }
}

TEST(PictureView, ColourTableRowsReadAsTheirColours) {
    auto b = gdi::make_bitmap(3, 1, 8);
    ASSERT_TRUE(b);
    b->palette[0] = {255, 0, 0, 0};  // B, G, R: blue
    // Blue 0, green 128, red 64, so index 7 must read back as 64, 128, 0 in RGB order.
    b->palette[7] = {0, 128, 64, 0};
    b->row(0)[0] = 7;
    b->row(0)[1] = 0;
    b->row(0)[2] = 7;
    const Picture pic = picture_of(b);
    EXPECT_EQ(pic.BitCount(), 8);
    EXPECT_EQ(pic.Row(0)[0], 7);  // the index, as the bitmap holds it
    EXPECT_EQ(rgb_row(pic, 0), (std::vector<std::uint8_t>{64, 128, 0, 0, 0, 255, 64, 128, 0}));
}

TEST(PictureView, CoverageRowsAreTopDownAndAHandleThatIsNoBitmapReadsEmpty) {
    auto b = gdi::make_bitmap(2, 2, 32);
    ASSERT_TRUE(b);
    // One byte a pixel with no row padding: at width 2, row 1 starts at index 2, giving 200 and
    // 255.
    b->alpha = {0, 10, 200, 255};
    const Picture pic = picture_of(b);
    EXPECT_TRUE(pic.HasAlpha());
    EXPECT_EQ(pic.AlphaRow(1)[0], 200);
    EXPECT_EQ(pic.AlphaRow(1)[1], 255);
    EXPECT_EQ(pic.AlphaRow(2), nullptr);

    // Handle 0 stands for no bitmap, so sizes must read as 0 and rows as null or false.
    const Picture none(0, "");
    std::uint8_t rgb[3];
    EXPECT_EQ(none.Width(), 0);
    EXPECT_EQ(none.BitCount(), 0);
    EXPECT_FALSE(none.HasAlpha());
    EXPECT_EQ(none.Row(0), nullptr);
    EXPECT_FALSE(none.ReadRowRGB(0, rgb));
}

}  // namespace
