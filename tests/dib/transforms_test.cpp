/*
 * Checks that rotating, mirroring, resampling and greying an image put the right pixels in a new
 * image of the right size and depth. A source is filled with a coded pattern, a Map predicts where
 * a source coordinate lands, and expect_moved compares the two images pixel by pixel through their
 * memory. Where no such one-to-one move exists, as in resampling to another size, the tests check
 * properties such as smooth steps, averages or the colour table instead.
 */
#include <gtest/gtest.h>

#include <functional>

#include "pixels.hpp"
#include "tavrine/image.hpp"

using namespace dibtest;

namespace {

using Map = std::function<std::pair<int, int>(int x, int y, int w, int h)>;

// Maps take the source's size and return a position in the target, whose sides are swapped for
// quarter turns. On a 200 x 100 source (0, 0) goes to (0, 199), which makes this turn
// anticlockwise.
const Map kTurn90 = [](int x, int y, int w, int) { return std::pair{y, w - 1 - x}; };
const Map kTurn180 = [](int x, int y, int w, int h) { return std::pair{w - 1 - x, h - 1 - y}; };
// The opposite quarter turn: on a 200 x 100 source (0, 0) goes to (99, 0), the top right.
const Map kTurn270 = [](int x, int y, int, int h) { return std::pair{h - 1 - y, x}; };
const Map kFlipRows = [](int x, int y, int, int h) { return std::pair{x, h - 1 - y}; };
const Map kFlipColumns = [](int x, int y, int w, int) { return std::pair{w - 1 - x, y}; };

// A w x h image filled with the coded pattern; palette depths get distinct colours.
std::unique_ptr<cImage> patterned(int w, int h, int bits) {
    auto img = std::make_unique<cImage>();
    // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be used
    // in a function that returns a pointer.
    EXPECT_TRUE(img->Create(w, h, std::int16_t(bits)));
    if (bits != 24) {
        // A 1 x 1 section serves just as a carrier for the colour table, since CopyPalletHDC reads
        // from a surface. Distinct colours let a copy that matches by colour keep the indices.
        Section colours(1, 1, bits, distinct_colours(1u << bits));
        EXPECT_TRUE(img->CopyPalletHDC(colours.dc));
    }
    fill_coded(view(*img));
    return img;
}

// View does no range checks, so `to` must stay inside `out`. The maps used here are one-to-one, so
// on a target of the matching size walking the source also covers each target pixel. A failed
// ASSERT leaves this helper but not the calling test.
void expect_moved(const cImage& src, const cImage& out, const Map& to) {
    const View s = view(src), o = view(out);
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const auto [tx, ty] = to(x, y, s.width, s.height);
            ASSERT_EQ(o.value(tx, ty), s.value(x, y)) << x << "," << y << " -> " << tx << "," << ty;
        }
}

}  // namespace

TEST(ImageRotate, QuarterTurnsMoveEveryPixel) {
    // Unequal sides expose a swap of width and height, and both stay below 256 so that no two
    // coded colours are equal.
    const auto src = patterned(200, 100, 24);
    const auto before = view(*src).values();
    struct Case {
        int degrees, width, height;
        Map to;
    } cases[] = {{90, 100, 200, kTurn90}, {180, 200, 100, kTurn180}, {270, 100, 200, kTurn270}};
    for (const Case& c : cases) {
        const auto out = src->Rotate(c.degrees);
        ASSERT_NE(out, nullptr) << c.degrees;
        EXPECT_EQ(out->Width(), c.width);
        EXPECT_EQ(out->Height(), c.height);
        EXPECT_EQ(out->BitCount(), 24);
        expect_moved(*src, *out, c.to);
    }
    // The source's top-left pixel lands at the bottom-left after a quarter turn.
    EXPECT_EQ(view(*src->Rotate(90)).value(0, 199), view(*src).value(0, 0));
    // Rotating must leave the source's pixels as they were.
    EXPECT_EQ(view(*src).values(), before);
}

// Angles are brought into 0 to 359 first: -450 + 720 = 270 and 450 - 360 = 90.
TEST(ImageRotate, AnglesReduceModuloFullTurns) {
    const auto src = patterned(30, 20, 24);
    struct Case {
        int degrees, same_as;
    } cases[] = {{450, 90}, {-90, 270}, {-450, 270}, {-270, 90}, {540, 180}, {-180, 180}};
    for (const Case& c : cases) {
        const auto a = src->Rotate(c.degrees), b = src->Rotate(c.same_as);
        ASSERT_NE(a, nullptr) << c.degrees;
        EXPECT_EQ(a->Width(), b->Width());
        EXPECT_EQ(view(*a).values(), view(*b).values()) << c.degrees;
    }
    // Whole turns give null rather than a copy, as do angles that are not multiples of 90.
    for (int degrees : {0, 360, -360, 720, 45, -45, 1, 89, 91})
        EXPECT_EQ(src->Rotate(degrees), nullptr) << degrees;
}

TEST(ImageMirror, FlipsRowsOrColumns) {
    // With odd sides the middle row and column map onto themselves, so the centre of the loops is
    // covered as well.
    const auto src = patterned(13, 9, 24);
    expect_moved(*src, *src->Mirror(true), kFlipRows);
    expect_moved(*src, *src->Mirror(false), kFlipColumns);

    // Red top row, blue bottom row: flipped top to bottom the top row is blue.
    cImage bands;
    ASSERT_TRUE(bands.Create(3, 2, 24));
    for (int x = 0; x < 3; ++x) {
        view(bands).set_rgb(x, 0, Rgb{255, 0, 0});
        view(bands).set_rgb(x, 1, Rgb{0, 0, 255});
    }
    EXPECT_EQ(view(*bands.Mirror(true)).rgb(1, 0), (Rgb{0, 0, 255}));
}

TEST(ImageResample, SameSizeIsAnExactCopy) {
    const auto src = patterned(37, 23, 24);
    const auto out = src->Resample(37, 23);
    EXPECT_EQ(out->BitCount(), 24);
    EXPECT_EQ(view(*out).values(), view(*src).values());
}

TEST(ImageResample, EnlargingIsSmoothAndReducingAverages) {
    // Left half black, right half white.
    cImage edge;
    ASSERT_TRUE(edge.Create(8, 8, 24));
    // Columns 4 to 7 become white; the rest relies on the new image being black.
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x) view(edge).set_rgb(x, y, Rgb{255, 255, 255});
    const auto big = edge.Resample(16, 16);
    ASSERT_EQ(big->Width(), 16);
    ASSERT_EQ(big->Height(), 16);
    // The result's surface is left in the smoothing stretch mode.
    EXPECT_EQ(GetStretchBltMode(big->hDC()), HALFTONE);
    const View v = view(*big);
    int between = 0;
    for (int y = 0; y < 16; ++y) {
        EXPECT_EQ(v.rgb(0, y), (Rgb{0, 0, 0}));
        EXPECT_EQ(v.rgb(15, y), (Rgb{255, 255, 255}));
        // From left to right the grey may rise or stay level but not fall, and the three channels
        // must remain equal.
        for (int x = 1; x < 16; ++x) {
            const Rgb a = v.rgb(x - 1, y), b = v.rgb(x, y);
            EXPECT_LE(a.g, b.g) << x << "," << y;
            EXPECT_EQ(b.r, b.g);
            EXPECT_EQ(b.b, b.g);
            between += b.g > 0 && b.g < 255;
        }
    }
    // `between` counts pixels that are neither black nor white. 16 over 16 rows means an average
    // of at least one blended pixel per row at the edge.
    EXPECT_GE(between, 16) << "an enlargement that only repeats pixels is not smooth";

    // A one-pixel checkerboard halved: every target pixel averages two black and two white.
    cImage board;
    ASSERT_TRUE(board.Create(8, 8, 24));
    // Starting at y & 1 makes the pixels white where x + y is even.
    for (int y = 0; y < 8; ++y)
        for (int x = (y & 1); x < 8; x += 2) view(board).set_rgb(x, y, Rgb{255, 255, 255});
    const auto small = board.Resample(4, 4);
    for (std::uint32_t p : view(*small).values()) {
        // The average is (0 + 0 + 255 + 255) / 4 = 127.5, and the margin of 2 leaves room for
        // rounding.
        EXPECT_NEAR(int(p & 0xFF), 128, 2);
        EXPECT_EQ(p, (p & 0xFF) * 0x010101u);
    }
}

TEST(ImageGreyscale, EightBitsOnTheGreyRamp) {
    cImage src;
    ASSERT_TRUE(src.Create(16, 2, 24));
    for (int x = 0; x < 16; ++x) {
        // 16 greys in steps of 17 run from 0 to 255. A pixel that is already grey must come out
        // with its own value as index.
        const std::uint8_t g = std::uint8_t(x * 17);
        view(src).set_rgb(x, 0, Rgb{g, g, g});
        view(src).set_rgb(x, 1, Rgb{std::uint8_t(x * 16), 200, 30});
    }
    const auto grey = src.Greyscale();
    ASSERT_EQ(grey->BitCount(), 8);
    EXPECT_EQ(grey->Width(), 16);
    EXPECT_EQ(table_of(grey->hDC()), grey_ramp(8));
    for (int x = 0; x < 16; ++x) EXPECT_EQ(view(*grey).index(x, 0), unsigned(x * 17)) << x;
    EXPECT_EQ(src.BitCount(), 24);
}

TEST(ImageTransforms, PaletteImagesKeepTheirColourTable) {
    for (int bits : {1, 4, 8}) {
        const auto src = patterned(12, 7, bits);
        const auto colours = distinct_colours(1u << bits);
        struct Case {
            const char* name;
            // The transforms run while the table of cases is being built, all from the same
            // source.
            std::unique_ptr<cImage> out;
            Map to;  // null: only the table is compared
        } cases[] = {{"resample same", src->Resample(12, 7), [](int x, int y, int, int) { return std::pair{x, y}; }},
                     {"resample twice", src->Resample(24, 14), nullptr},
                     {"mirror rows", src->Mirror(true), kFlipRows},
                     {"mirror columns", src->Mirror(false), kFlipColumns},
                     {"rotate 90", src->Rotate(90), kTurn90},
                     {"rotate 270", src->Rotate(270), kTurn270}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(bits) + " bits, " + c.name);
            ASSERT_EQ(c.out->BitCount(), bits);
            EXPECT_EQ(table_of(c.out->hDC()), colours);
            // An empty std::function tests as false, which skips the pixel comparison for the
            // doubled size.
            if (c.to) expect_moved(*src, *c.out, c.to);
        }
    }
}

TEST(ImageTransforms, EmptyImagesGiveEmptyOrBlankImages) {
    cImage never;
    // An image that was never created still yields an object, but one without a surface. Rotate(0)
    // below is null for the same reason as with a filled image.
    EXPECT_EQ(never.Greyscale()->hDC(), 0u);
    EXPECT_EQ(never.Resample(4, 4)->hDC(), 0u);
    EXPECT_EQ(never.Mirror(true)->hDC(), 0u);
    EXPECT_EQ(never.Rotate(0), nullptr);

    // After a failed Create the header still describes the old image: blank copies of its size.
    cImage emptied;
    ASSERT_TRUE(emptied.Create(6, 4, 24));
    // Depth 16 is refused before the header is written, but the old surface is released, so 6 x 4
    // at 24 bits remains as a description without pixels.
    ASSERT_FALSE(emptied.Create(6, 4, 16));
    const auto turned = emptied.Rotate(90);
    // The turned copy gets a surface of its own with the sides swapped to 4 x 6, and its pixels
    // stay zero as there was nothing to copy.
    ASSERT_NE(turned->hDC(), 0u);
    EXPECT_EQ(turned->Width(), 4);
    EXPECT_EQ(turned->Height(), 6);
    for (std::uint32_t p : view(*turned).values()) EXPECT_EQ(p, 0u);
}
