/*
 * Checks PlgBlt, which maps a source rectangle onto a parallelogram given by where its top-left,
 * top-right and bottom-left corners go. Each test fills canvases with known or seeded pixels,
 * makes one call and compares the result pixel by pixel with a mapping worked out by hand, using
 * the readers in pixel_ref.hpp. Where the call may leave pixels alone or draws onto its own
 * source, the old contents are saved first, because the expected values depend on them.
 */
#include <gtest/gtest.h>

#include <functional>

#include "pixel_ref.hpp"

using namespace tavrine::gdi;
using namespace tavrine::gdi::test;

TEST(PlgBlt, MirrorsAndQuarterTurnsArePermutations) {
    // Unequal sides, so that swapping width and height in a quarter turn shows up. Corners are
    // pixel edges, which is why they use W and H while the pixel formulas use W - 1 and H - 1.
    constexpr int W = 5, H = 3;
    const struct {
        const char* name;
        Point p[3];
        int w, h;
        std::function<std::pair<int, int>(int, int)> to;  // source (x, y) -> destination
    } cases[] = {
        {"identity",
         {{0, 0}, {W, 0}, {0, H}},
         W,
         H,
         [](int x, int y) {
             return std::pair{x, y};
         }},
        {"90",
         {{0, W}, {0, 0}, {H, W}},
         H,
         W,
         [](int x, int y) {
             // The source's top edge runs up the left side: pixel (0, 0) lands on (0, 4) and pixel
             // (4, 0) on (0, 0).
             return std::pair{y, W - 1 - x};
         }},
        {"180",
         {{W, H}, {0, H}, {W, 0}},
         W,
         H,
         [](int x, int y) {
             return std::pair{W - 1 - x, H - 1 - y};
         }},
        {"270",
         {{H, 0}, {H, W}, {0, 0}},
         H,
         W,
         [](int x, int y) {
             return std::pair{H - 1 - y, x};
         }},
        {"flip rows",
         {{0, H}, {W, H}, {0, 0}},
         W,
         H,
         [](int x, int y) {
             return std::pair{x, H - 1 - y};
         }},
        {"flip columns",
         {{W, 0}, {0, 0}, {W, H}},
         W,
         H,
         [](int x, int y) {
             return std::pair{W - 1 - x, y};
         }},
    };
    for (int bits : {1, 4, 8, 24, 32})
        for (const auto& c : cases) {
            // Both canvases get the same palette, so raw values can be compared without a colour
            // conversion.
            const auto pal = random_palette(bits <= 8 ? bits : 1, 2);
            Canvas src(W, H, bits, pal), dst(c.w, c.h, bits, pal);
            fill_random(*src.b, 31);
            ASSERT_TRUE(PlgBlt(dst.dc, c.p, src.dc, 0, 0, W, H));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const auto [dx, dy] = c.to(x, y);
                    ASSERT_EQ(raw_at(*dst.b, dx, dy), raw_at(*src.b, x, y))
                        << bits << " " << c.name << " " << x << "," << y;
                }
        }
}

TEST(PlgBlt, SamplesTheNearestPixelAndClips) {
    Canvas src(4, 3, 24);
    fill_random(*src.b, 5);
    // Doubling with the source's corner at (-3, 1): destination (X, Y) shows source
    // ((X + 3) / 2, (Y - 1) / 2); pixels outside the parallelogram keep their value.
    Canvas dst(6, 8, 24);
    fill_random(*dst.b, 6);
    Canvas before(6, 8, 24);
    std::memcpy(before.b->bits, dst.b->bits, dst.b->byte_size());
    const Point p[3] = {{-3, 1}, {5, 1}, {-3, 7}};
    ASSERT_TRUE(PlgBlt(dst.dc, p, src.dc, 0, 0, 4, 3));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 6; ++x) {
            // The parallelogram covers x from -3 to 4 and y from 1 to 6, and the surface cuts off
            // x below 0. Destination (0, 1) shows source (1, 0).
            const bool inside = x < 5 && y >= 1 && y < 7;
            EXPECT_EQ(rgb_at(*dst.b, x, y),
                      inside ? rgb_at(*src.b, (x + 3) / 2, (y - 1) / 2) : rgb_at(*before.b, x, y))
                << x << "," << y;
        }
    // A source rectangle reaching past its bitmap draws only the part that exists.
    Canvas part(4, 3, 24);
    fill_random(*part.b, 7);
    Canvas kept(4, 3, 24);
    std::memcpy(kept.b->bits, part.b->bits, part.b->byte_size());
    const Point q[3] = {{0, 0}, {4, 0}, {0, 3}};
    // Only source columns 2 and 3 and rows 1 and 2 exist, so a 2 x 2 block is drawn at the top
    // left.
    ASSERT_TRUE(PlgBlt(part.dc, q, src.dc, 2, 1, 4, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(rgb_at(*part.b, x, y),
                      x < 2 && y < 2 ? rgb_at(*src.b, x + 2, y + 1) : rgb_at(*kept.b, x, y));
}

TEST(PlgBlt, ConvertsDepthsAndTurnsWithinOneSurface) {
    Canvas src(3, 2, 24), dst(2, 3, 8, grey_ramp(8));
    // Greys of at most 120. Entry v of the 8-bit grey ramp is grey v, so the index expected in the
    // destination is the grey itself.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            set_raw(*src.b, x, y, 0x010101u * std::uint32_t(10 * x + 100 * y));
    const Point p[3] = {{0, 3}, {0, 0}, {2, 3}};  // quarter turn counter-clockwise
    ASSERT_TRUE(PlgBlt(dst.dc, p, src.dc, 0, 0, 3, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(raw_at(*dst.b, y, 2 - x), std::uint32_t(10 * x + 100 * y));
    // Onto itself: a half turn of the whole surface.
    Canvas self(4, 3, 24), copy(4, 3, 24);
    fill_random(*self.b, 3);
    std::memcpy(copy.b->bits, self.b->bits, self.b->byte_size());
    const Point half[3] = {{4, 3}, {0, 3}, {4, 0}};
    // A half turn swaps pixels in pairs, so writing in place without reading ahead would copy
    // pixels that were already replaced.
    ASSERT_TRUE(PlgBlt(self.dc, half, self.dc, 0, 0, 4, 3));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb_at(*self.b, 3 - x, 2 - y), rgb_at(*copy.b, x, y));
}

TEST(PlgBlt, RefusesAMaskItWouldNotApply) {
    Canvas src(4, 3, 24), dst(4, 3, 24), mask(4, 3, 1);
    fill_random(*src.b, 5);
    const auto kept = pixels(*dst.b);
    const Point p[3] = {{0, 0}, {4, 0}, {0, 3}};
    // Expects a refusal before any drawing: the destination must keep its bytes, padding included.
    EXPECT_FALSE(PlgBlt(dst.dc, p, src.dc, 0, 0, 4, 3, mask.bmp));
    EXPECT_EQ(pixels(*dst.b), kept);
}
