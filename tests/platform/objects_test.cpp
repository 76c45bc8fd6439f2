#include <gtest/gtest.h>

#include "platform/gdi.hpp"

using namespace tavrine::gdi;

TEST(Handles, ReleasedAndInventedHandlesAreRefused) {
    Handle dc = CreateCompatibleDC(0);
    ASSERT_NE(dc, 0u);
    Handle bmp = CreateCompatibleBitmap(dc, 4, 4);
    ASSERT_NE(bmp, 0u);
    EXPECT_NE(SelectObject(dc, bmp), 0u);
    EXPECT_TRUE(DeleteObject(bmp));
    EXPECT_TRUE(DeleteDC(dc));
    BitmapDesc d;
    for (Handle h : {dc, bmp, Handle(0), Handle(0xDEADBEEF), Handle(12345)}) {
        EXPECT_EQ(GetObject(h, &d), 0) << h;
        EXPECT_EQ(SelectObject(h, bmp), 0u) << h;
        EXPECT_FALSE(DeleteDC(h)) << h;
        EXPECT_EQ(SetStretchBltMode(h, HALFTONE), 0) << h;
    }
    // A new object in a reused slot does not answer to the old handle.
    Handle dc2 = CreateCompatibleDC(0);
    EXPECT_NE(dc2, dc);
    EXPECT_EQ(surface_of(dc), nullptr);
    DeleteDC(dc2);
}

TEST(Surfaces, SelectReturnsPreviousAndNewSurfaceHoldsOneByOne) {
    Handle dc = CreateCompatibleDC(0);
    Handle def = SelectObject(dc, CreateCompatibleBitmap(0, 3, 2));
    ASSERT_EQ(def, GetStockObject(DEFAULT_BITMAP));
    BitmapDesc d;
    ASSERT_EQ(GetObject(def, &d), 24);
    EXPECT_EQ(d.width, 1);
    EXPECT_EQ(d.height, 1);
    Handle mine = SelectObject(dc, def);
    ASSERT_EQ(GetObject(mine, &d), 24);
    EXPECT_EQ(d.width, 3);
    EXPECT_EQ(d.bits_pixel, 32);
    EXPECT_EQ(d.width_bytes, 12);
    EXPECT_EQ(selected_bitmap(dc)->width, 1);
    EXPECT_TRUE(DeleteObject(mine));
    EXPECT_TRUE(DeleteDC(dc));
}

TEST(Bitmaps, SectionLayoutAndRefusedFormats) {
    BitmapInfo bi{};
    bi.header.width = 5;
    bi.header.height = 3;
    bi.header.bit_count = 24;
    void* bits = nullptr;
    Handle h = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits);
    ASSERT_NE(h, 0u);
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(bitmap_of(h)->stride, 16u);
    DeleteObject(h);
    for (int bc : {0, 2, 7, 64}) {
        bi.header.bit_count = std::uint16_t(bc);
        EXPECT_EQ(CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits), 0u) << bc;
        EXPECT_EQ(bits, nullptr);
    }
    bi.header.bit_count = 24;
    bi.header.width = 0;
    EXPECT_EQ(CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits), 0u);
    // More memory than a bitmap may take is refused, not attempted.
    bi.header.width = 60000;
    bi.header.height = 60000;
    EXPECT_EQ(CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits), 0u);
}
