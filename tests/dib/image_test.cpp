/*
 * Checks that cImage creates, copies and paints bitmaps with the right size, depth, colour table
 * and pixels. Tests run mostly from tables of cases, each with a new image so that one case cannot
 * affect the next. Sources are Sections, bitmaps selected into a surface of their own, and the
 * results are read back through a View over the image's memory or through its colour table. A View
 * holds a raw pointer, so it has to be taken after the Create or copy that made the memory, and
 * not used past the next one.
 */
#include "tavrine/image.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "pixels.hpp"
#include "tavrine/error.hpp"

using namespace dibtest;
using tavrine::Picture;

// Rows round up to whole 32-bit units. 33 pixels of 4 bits are 132 bits, so five units or 20
// bytes; 5 pixels of 24 bits are 120 bits, so four units or 16 bytes.
TEST(ImageCreate, RowSizeMatchesTheSectionsRows) {
    struct Case {
        int width, bits, bytes;
    } cases[] = {{1, 1, 4},  {1, 4, 4},   {1, 8, 4},   {1, 24, 4},  {5, 1, 4},    {5, 4, 4},
                 {5, 8, 8},  {5, 24, 16}, {33, 1, 8},  {33, 4, 20}, {33, 8, 36},  {33, 24, 100}};
    for (const Case& c : cases) {
        cImage img;
        ASSERT_TRUE(img.Create(c.width, 2, std::int16_t(c.bits))) << c.width << "/" << c.bits;
        EXPECT_EQ(img.BytesPerScanLine(), c.bytes) << c.width << "/" << c.bits;
        // The image's row size must equal the stride of the section itself, because View finds
        // rows by multiplying with BytesPerScanLine.
        EXPECT_EQ(selected_bitmap(img.hDC())->stride, std::uint32_t(c.bytes));
    }
}

TEST(ImageCreate, NewImageReportsItsSizeSurfaceAndMemory) {
    cImage img;
    // Before the first Create the size, surface and memory all read as zero.
    EXPECT_EQ(img.Width(), 0);
    EXPECT_EQ(img.hDC(), 0u);
    EXPECT_EQ(img.DIBitsPtr(), 0u);
    ASSERT_TRUE(img.Create(100, 50, 24));
    EXPECT_EQ(img.Width(), 100);
    EXPECT_EQ(img.Height(), 50);
    EXPECT_EQ(img.BitCount(), 24);
    auto section = selected_bitmap(img.hDC());
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->bit_count, 24);
    EXPECT_EQ(section->width, 100);
    // The pointer is handed out as an integer and must be the address of the section's own pixels,
    // not of a copy.
    EXPECT_EQ(img.DIBitsPtr(), reinterpret_cast<std::uintptr_t>(section->bits));
}

TEST(ImageCreate, EveryCreateReleasesThePreviousImage) {
    // Unsupported depths fail before the header is touched; a size the layer refuses fails
    // with the new header written.
    struct Case {
        int width, height, bits;
        bool ok;
        // 7 is the old image's width, left when the header was not written; the other values are
        // the width that was asked for.
        int width_after;
    } cases[] = {{10, 10, 16, false, 7}, {10, 10, 32, false, 7}, {10, 10, 0, false, 7},
                 {10, 10, 2, false, 7},  {0, 10, 24, false, 0},  {10, 0, 8, false, 10},
                 {9, 4, 8, true, 9}};
    for (const Case& c : cases) {
        cImage img;
        ASSERT_TRUE(img.Create(7, 3, 24));
        const Handle old_dc = img.hDC();
        // A weak pointer watches the old bitmap without owning it. A shared one held here would
        // keep the bitmap alive and expired() could not become true.
        std::weak_ptr<Bitmap> old_section = selected_bitmap(old_dc);
        EXPECT_EQ(img.Create(c.width, c.height, std::int16_t(c.bits)), c.ok) << c.bits;
        // The old surface must be gone whether or not the new Create succeeded, so a failed call
        // leaves an image without surface or memory.
        EXPECT_EQ(surface_of(old_dc), nullptr);
        EXPECT_TRUE(old_section.expired());
        EXPECT_EQ(img.hDC() != 0, c.ok);
        EXPECT_EQ(img.DIBitsPtr() != 0, c.ok);
        EXPECT_EQ(img.Width(), c.width_after);
        // Where the width stayed at 7 the depth must also be the old one, which shows the header
        // was left whole.
        if (c.width_after == 7) {
            EXPECT_EQ(img.BitCount(), 24);
        }
    }
}

// 715827883 pixels of 3 bytes are 2147483649 bytes, two more than INT_MAX. INT_MAX pixels of 1
// byte round up to 2147483648, one more. 600000000 pixels give a row of 1800000000 bytes, which
// would fit, but four such rows are 7200000000 bytes and 14400000000 bits per row do not fit
// either.
TEST(ImageCreate, RowSizeOutsideThirtyTwoBitsRaisesOverflow) {
    struct Case {
        int width, height, bits;
    } cases[] = {{715827883, 1, 24}, {600000000, 4, 24}, {INT_MIN, 1, 1}, {INT_MAX, 1, 8}};
    for (const Case& c : cases) {
        cImage img;
        ASSERT_TRUE(img.Create(2, 2, 24));
        try {
            img.Create(c.width, c.height, std::int16_t(c.bits));
            // Reached when Create returns normally. It records a failure without leaving the loop,
            // so the remaining cases still run.
            ADD_FAILURE() << c.width << " did not raise";
        } catch (const tavrine::Error& e) {
            EXPECT_EQ(e.number, 6);
        }
        // The old surface is already released when the error is raised, while the header still
        // holds the old width of 2.
        EXPECT_EQ(img.hDC(), 0u);
        EXPECT_EQ(img.Width(), 2);
    }
}

TEST(ImageCreate, PaletteDepthsStartWithAGreyRamp) {
    struct Case {
        // The step is 255 / (2^bits - 1), so that the last entry is white: at 4 bits, 15 * 17 =
        // 255.
        int bits, step;
    } cases[] = {{1, 255}, {4, 17}, {8, 1}};
    for (const Case& c : cases) {
        cImage img;
        ASSERT_TRUE(img.Create(16, 16, std::int16_t(c.bits)));
        const auto table = table_of(img.hDC());
        ASSERT_EQ(table.size(), 1u << c.bits);
        for (unsigned i = 0; i < table.size(); ++i) {
            const std::uint8_t grey = std::uint8_t(i * unsigned(c.step));
            EXPECT_EQ(table[i], (RGBQuad{grey, grey, grey, 0})) << c.bits << ":" << i;
        }
    }
}

TEST(ImageCopyHDC, DepthFollowsTheSourcesColourTable) {
    struct Case {
        int source_bits, bits;
    } cases[] = {{24, 24}, {32, 24}, {1, 1}, {4, 4}, {8, 8}};
    for (const Case& c : cases) {
        // Sources above 8 bits have no colour table, so they get an empty list.
        const auto colours = c.source_bits <= 8 ? distinct_colours(1u << c.source_bits)
                                                : std::vector<RGBQuad>{};
        Section src(8, 6, c.source_bits, colours);
        // fill_coded writes 24-bit pixels or palette indices, so a 32-bit source is filled here as
        // whole words, 0x00RRGGBB with the top byte zero.
        if (c.source_bits == 32) {
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x)
                    reinterpret_cast<std::uint32_t*>(src.pixels.row(y))[x] = coded(x, y, 24);
        } else {
            fill_coded(src.pixels);
        }
        cImage img;
        // Asks for 5 x 3 pixels from source point (2, 1), with depth 0 leaving the choice to the
        // image. The rectangle ends at (7, 4), inside the 8 x 6 source.
        ASSERT_TRUE(img.CopyHDC(src.dc, 5, 3, 0, 2, 1)) << c.source_bits;
        ASSERT_EQ(img.BitCount(), c.bits);
        EXPECT_EQ(img.Width(), 5);
        EXPECT_EQ(img.Height(), 3);
        if (c.bits != 24) {
            EXPECT_EQ(table_of(img.hDC()), colours);
        }
        // Image pixel (0, 0) must be source pixel (2, 1). At 4 bits that is index (2 * 3 + 1 * 5)
        // % 16 = 11.
        const View v = view(img);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                ASSERT_EQ(v.value(x, y), coded(x + 2, y + 1, c.bits)) << c.source_bits << " " << x << "," << y;
    }
}

// With a depth named by the caller the source's red and blue table is not taken over, unlike the
// calls above that pass 0.
TEST(ImageCopyHDC, GivenPaletteDepthKeepsTheGreyRamp) {
    Section src(4, 4, 1, {RGBQuad{0, 0, 255, 0}, RGBQuad{255, 0, 0, 0}});
    cImage img;
    ASSERT_TRUE(img.CopyHDC(src.dc, 4, 4, 8));
    EXPECT_EQ(img.BitCount(), 8);
    EXPECT_EQ(table_of(img.hDC()), grey_ramp(8));
}

TEST(ImageCopyHDC, RefusedSourceIsNoCopy) {
    cImage img;
    EXPECT_FALSE(img.CopyHDC(0xDEADBEEF, 4, 4));
    // Here the handle is null and 16 is also a depth that Create refuses.
    EXPECT_FALSE(img.CopyHDC(0, 4, 4, 16));
    EXPECT_EQ(img.hDC(), 0u);
}

TEST(ImageCopyStdPicture, SixteenBitPictureBecomesTwentyFourBits) {
    Section src(4, 2, 16);
    ASSERT_NE(src.pixels.bits, nullptr);
    // 5-5-5 pixels of the top row: red, green, blue, white; bottom row black.
    const std::uint16_t top[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    std::memcpy(src.pixels.row(0), top, sizeof top);
    // The picture now owns the bitmap and the section's handle is zeroed, so the section's
    // destructor does not delete the bitmap a second time.
    const auto picture = take_picture(src);

    cImage img;
    std::int16_t bit_count = 0;
    ASSERT_TRUE(img.CopyStdPicture(*picture, bit_count));
    EXPECT_EQ(bit_count, 24);
    EXPECT_EQ(img.BitCount(), 24);
    const View v = view(img);
    const Rgb expected[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int x = 0; x < 4; ++x) {
        const Rgb got = v.rgb(x, 0);
        // Five bits widen to eight in more than one way: 31 becomes 248 by shifting or 255 by
        // repeating the high bits. Both lie within 8 of 255.
        EXPECT_NEAR(got.r, expected[x].r, 8) << x;
        EXPECT_NEAR(got.g, expected[x].g, 8) << x;
        EXPECT_NEAR(got.b, expected[x].b, 8) << x;
        EXPECT_EQ(v.rgb(x, 1), (Rgb{0, 0, 0}));
    }
}

TEST(ImageCopyStdPicture, DepthChoiceAndColourTable) {
    // bits given 0 takes the picture's depth and its colour table; a given palette depth keeps
    // the grey ramp; 32 bits is no depth of the object.
    struct Case {
        // `given` goes in through bit_count and `chosen` is what must come back in the same
        // variable.
        int picture_bits, given, chosen;
        bool ok;
    } cases[] = {{1, 0, 1, true},  {4, 0, 4, true},   {8, 0, 8, true},  {24, 0, 24, true},
                 {32, 0, 32, false}, {32, 24, 24, true}, {8, 24, 24, true}, {4, 8, 8, true}};
    for (const Case& c : cases) {
        const auto colours = c.picture_bits <= 8 ? distinct_colours(1u << c.picture_bits)
                                                 : std::vector<RGBQuad>{};
        Section src(6, 3, c.picture_bits, colours);
        if (c.picture_bits <= 8) fill_coded(src.pixels);
        const auto picture = take_picture(src);

        cImage img;
        std::int16_t bit_count = std::int16_t(c.given);
        EXPECT_EQ(img.CopyStdPicture(*picture, bit_count), c.ok) << c.picture_bits;
        // The depth is written back even on refusal: a 32-bit picture with 0 given returns false
        // and leaves 32 here.
        EXPECT_EQ(bit_count, c.chosen);
        if (!c.ok) {
            EXPECT_EQ(img.hDC(), 0u);
            continue;
        }
        EXPECT_EQ(img.Width(), 6);
        // 24-bit results have no colour table to compare.
        if (c.chosen == 24 || c.picture_bits > 8) continue;
        const auto expected = c.given == 0 ? colours : grey_ramp(c.chosen);
        EXPECT_EQ(table_of(img.hDC()), expected) << c.picture_bits;
        // Indices are compared just when the table came along too. Against a grey ramp the same
        // colours may land on other indices. The section's view is still readable because
        // `picture` is alive.
        if (c.given == 0) {
            EXPECT_EQ(view(img).values(), src.pixels.values());
        }
    }
}

TEST(ImageCopyStdPicture, PictureWithoutBitmapIsRefused) {
    // A brush is a valid GDI object but not a bitmap, so there is no depth to take and bit_count
    // stays 0.
    Picture picture(CreateSolidBrush(0x123456), "bmp");
    cImage img;
    std::int16_t bit_count = 0;
    EXPECT_FALSE(img.CopyStdPicture(picture, bit_count));
    EXPECT_EQ(bit_count, 0);
    EXPECT_EQ(img.hDC(), 0u);
}

TEST(ImageCopyPalletHDC, CopiesWhatTheImageCanHold) {
    struct Case {
        int image_bits, source_bits;
        bool ok;
        // The smaller of the two tables decides: a 1-bit image takes 2 of 256 entries, and an
        // 8-bit image takes 2 from a 1-bit source and keeps its ramp from entry 2 on.
        std::size_t copied;
    } cases[] = {{4, 4, true, 16}, {8, 1, true, 2},  {1, 8, true, 2},
                 {24, 4, false, 0}, {4, 24, false, 0}};
    for (const Case& c : cases) {
        const auto colours = c.source_bits <= 8 ? distinct_colours(1u << c.source_bits)
                                                : std::vector<RGBQuad>{};
        Section src(2, 2, c.source_bits, colours);
        cImage img;
        ASSERT_TRUE(img.Create(3, 3, std::int16_t(c.image_bits)));
        EXPECT_EQ(img.CopyPalletHDC(src.dc), c.ok) << c.image_bits << "<-" << c.source_bits;
        if (c.image_bits == 24) continue;
        auto expected = grey_ramp(c.image_bits);
        // For the 24-bit source `copied` is 0, so the expected table is the untouched ramp.
        std::copy_n(colours.begin(), c.copied, expected.begin());
        EXPECT_EQ(table_of(img.hDC()), expected);
    }
    cImage img;
    ASSERT_TRUE(img.Create(3, 3, 4));
    EXPECT_FALSE(img.CopyPalletHDC(0xDEADBEEF));
}

TEST(ImagePaintHDC, RasterOperationsAtTheGivenPoint) {
    struct Case {
        std::uint32_t rop;
        int left, top;
        // Model of the raster operation on one channel byte; a case without a destination term
        // ignores the second argument.
        std::uint8_t (*op)(std::uint8_t src, std::uint8_t dst);
    } cases[] = {
        {SRCCOPY, 0, 0, [](std::uint8_t s, std::uint8_t) { return s; }},
        {SRCCOPY, 5, 6, [](std::uint8_t s, std::uint8_t) { return s; }},
        {SRCINVERT, 2, 1, [](std::uint8_t s, std::uint8_t d) { return std::uint8_t(s ^ d); }},
        {SRCAND, 0, 0, [](std::uint8_t s, std::uint8_t d) { return std::uint8_t(s & d); }},
        {NOTSRCCOPY, 1, 1, [](std::uint8_t s, std::uint8_t) { return std::uint8_t(~s); }},
    };
    cImage img;
    ASSERT_TRUE(img.Create(4, 3, 24));
    fill_coded(view(img));
    for (const Case& c : cases) {
        Section dst(10, 10, 24);
        // The ground has mixed bits in each channel, so that copying, inverting and masking leave
        // different results.
        const Rgb ground{0x3C, 0xA5, 0x0F};
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) dst.pixels.set_rgb(x, y, ground);
        // The first case leaves out the optional arguments, which checks that they default to the
        // origin and SRCCOPY.
        if (c.left == 0 && c.top == 0 && c.rop == SRCCOPY)
            img.PaintHDC(dst.dc);
        else
            img.PaintHDC(dst.dc, c.left, c.top, c.rop);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                const int sx = x - c.left, sy = y - c.top;
                Rgb want = ground;
                // Outside the 4 x 3 image the ground must survive. Inside, for SRCINVERT at (2,
                // 1), target (2, 1) takes source (0, 0), which is 00 00 5A; with the ground 3C A5
                // 0F that gives 3C A5 55.
                if (sx >= 0 && sx < 4 && sy >= 0 && sy < 3) {
                    const Rgb s = view(img).rgb(sx, sy);
                    want = {c.op(s.r, ground.r), c.op(s.g, ground.g), c.op(s.b, ground.b)};
                }
                ASSERT_EQ(dst.pixels.rgb(x, y), want) << std::hex << c.rop << " " << x << "," << y;
            }
    }
}
