/*
 * Checks the colour blend and the surface composite built on the same arithmetic. BlendColor is
 * first compared with a floating-point quotient over all channel pairs and opacities.
 * AlphaBlendTransparent is then compared with `expected`, a plain per-pixel model that itself
 * calls BlendColor, so the later tests rest on the earlier one. The model reads the canvases as
 * they stand, so it has to run before the composite changes them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "effects/effects.hpp"
#include "surface_fixture.hpp"

using fixture::Canvas;
using fixture::pattern;
using tavrine::mEffect::AlphaBlendTransparent;
using tavrine::mEffect::BlendColor;
using tavrine::mEffect::Coverage;

// First row: (10 * 128 + 20 * 127) / 255 = 3820 / 255, about 14.98. The upper two channels round
// down to 0x0E and the lowest rounds to 0x0F.
TEST(BlendColor, Examples) {
    struct Case {
        std::uint32_t bg, fg;
        std::uint8_t opacity;
        std::uint32_t want;
    } cases[] = {
        {0x0A0A0A, 0x141414, 127, 0x0E0E0F},
        {0x102030, 0xF0E0D0, 200, 0xBFB6AD},
        {0x000000, 0xFFFFFF, 128, 0x808080},
        // The ends hand back an input whole, top byte included.
        {0xFF123456, 0xAB654321, 0, 0xFF123456},
        {0xFF123456, 0xAB654321, 255, 0xAB654321},
        // In between the top byte is cleared.
        {0xFF000000, 0xFF000000, 1, 0x000000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlendColor(c.bg, c.fg, c.opacity), c.want)
            << std::hex << c.bg << " " << c.fg << " " << std::dec << int(c.opacity);
}

// Every channel value pair at every opacity, against the real quotient: the upper two
// channels rounded down, the lowest to nearest, and equal inputs give themselves back.
TEST(BlendColor, MatchesRealQuotientForEveryChannelAndOpacity) {
    // Opacities 0 and 255 are left out because they return an input unchanged, top byte included.
    for (int o = 1; o < 255; ++o)
        for (int b = 0; b < 256; ++b)
            for (int f = 0; f < 256; ++f) {
                // The numerator is a whole number that a double holds exactly. A quotient that is
                // not whole is at least 1/255 away from the next integer, so floating-point error
                // cannot push floor across it.
                const double v = (b * (255.0 - o) + f * double(o)) / 255.0;
                const auto down = std::uint32_t(std::floor(v));
                // Ties cannot occur: 255 is odd, so the fraction is never exactly one half.
                const auto near = std::uint32_t(std::floor(v + 0.5));
                // Multiplying by 0x010101 repeats the value in all three channels, so one call
                // tests both kinds of rounding.
                const std::uint32_t bg = std::uint32_t(b) * 0x010101;
                const std::uint32_t fg = std::uint32_t(f) * 0x010101;
                const std::uint32_t got = BlendColor(bg, fg, std::uint8_t(o));
                ASSERT_EQ(got, down << 16 | down << 8 | near) << b << " " << f << " " << o;
                if (b == f) {
                    ASSERT_EQ(got, bg);
                }
            }
}

namespace {

// What the composite must leave on a destination: the rectangle blended where the source
// pixel is not the key, everything else as it was.
std::vector<std::uint32_t> expected(const Canvas& dst, std::int32_t x, std::int32_t y,
                                    std::int32_t w, std::int32_t h, const Canvas& src,
                                    std::int32_t sx, std::int32_t sy, std::uint8_t opacity,
                                    std::optional<std::uint32_t> key,
                                    const std::vector<std::uint8_t>* alpha = nullptr) {
    // Blending goes into a copy while source pixels come from the canvas itself. When both are the
    // same canvas, the model therefore still reads unblended values.
    std::vector<std::uint32_t> out = dst.pixels();
    for (std::int32_t r = 0; r < h; ++r)
        for (std::int32_t c = 0; c < w; ++c) {
            const std::int32_t dx = x + c, dy = y + r, px = sx + c, py = sy + r;
            // Target positions outside the destination are dropped, while c and r keep counting,
            // so the source stays aligned with the rectangle's unclipped corner.
            if (dx < 0 || dy < 0 || dx >= dst.width() || dy >= dst.height()) continue;
            const bool on_src = px >= 0 && py >= 0 && px < src.width() && py < src.height();
            // Positions beyond the source count as black and take part in the blend, unless the
            // key is black or a coverage is given.
            const std::uint32_t s = on_src ? src.get(px, py) : 0;
            if (key && s == *key) continue;
            std::uint8_t o = opacity;
            if (alpha) {
                // The coverage is indexed with the source's width, so it must have one byte per
                // source pixel, top row first. Beyond the source it is 0 and the pixel is left
                // out.
                const unsigned a = on_src ? (*alpha)[std::size_t(py * src.width() + px)] : 0;
                if (a == 0) continue;
                // Coverage scales opacity, rounded to nearest: 180 at coverage 128 gives (23040 +
                // 127) / 255 = 90. Coverage 255 gives the opacity back unchanged.
                o = std::uint8_t((opacity * a + 127) / 255);
            }
            auto& d = out[std::size_t(dy * dst.width() + dx)];
            d = BlendColor(d, s, o);
        }
    return out;
}

}  // namespace

TEST(AlphaBlendTransparent, ClipsAtEveryEdgeAndNegativePositions) {
    struct Case {
        std::int32_t x, y, w, h, sx, sy;
    } cases[] = {
        {3, 2, 5, 4, 0, 0},      // inside
        {-2, 3, 5, 4, 0, 0},     // left edge
        {2, -3, 5, 4, 0, 0},     // top edge
        {9, 2, 5, 4, 0, 0},      // right edge
        {3, 7, 5, 4, 0, 0},      // bottom edge
        {-3, -2, 5, 4, 0, 0},    // top-left corner
        {10, 8, 5, 4, 0, 0},     // bottom-right corner
        {-4, -4, 20, 16, 0, 0},  // larger than the destination on every side
        {20, 3, 5, 4, 0, 0},     // wholly outside
        {1, 1, 5, 4, 2, 1},      // source offset
    };
    // Both destination depths run through the same positions. Some rectangles reach past the 5 x 4
    // source, such as the 20 x 16 one, and so also cover the black beyond its edge.
    for (int bits : {24, 32})
        for (const auto& c : cases) {
            Canvas dst(12, 10, bits), src(5, 4);
            dst.fill([](int x, int y) { return pattern(x, y); });
            src.fill([](int x, int y) { return pattern(y + 40, x + 40); });
            // One pixel in the key colour, away from the source's border, must leave the
            // destination showing through.
            src.set(1, 1, 0x00FF00);
            const auto want = expected(dst, c.x, c.y, c.w, c.h, src, c.sx, c.sy, 140, 0x00FF00);
            AlphaBlendTransparent(dst.dc(), c.x, c.y, c.w, c.h, src.dc(), c.sx, c.sy, 140,
                                  0x00FF00);
            // The whole surface is compared, so a write outside the clipped rectangle is caught
            // too.
            EXPECT_EQ(dst.pixels(), want) << bits << " bits at " << c.x << "," << c.y;
        }
}

// Large rectangles go through in bands of rows, and a surface may be laid over itself.
TEST(AlphaBlendTransparent, LargeAndSelfOverlappingRectanglesActAsOnePass) {
    // The rectangle holds 1,500,000 pixels, and placing it at x = -30 adds clipping on the left.
    Canvas dst(1600, 1400), src(1500, 1000);
    dst.fill([](int x, int y) { return pattern(x & 0xFF, y & 0xFF); });
    src.fill([](int x, int y) { return pattern((x * 3) & 0xFF, (y * 5) & 0xFF); });
    // Key pixels along a diagonal, in each seventh row, spread the left-out pixels over the full
    // height.
    for (int y = 0; y < 1000; y += 7) src.set(y, y, 0x00FF00);
    auto want = expected(dst, -30, 250, 1500, 1000, src, 0, 0, 99, 0x00FF00);
    AlphaBlendTransparent(dst.dc(), -30, 250, 1500, 1000, src.dc(), 0, 0, 99, 0x00FF00);
    EXPECT_EQ(dst.pixels(), want);

    Canvas self(1300, 1200);
    self.fill([](int x, int y) { return pattern(x & 0xFF, (x + y) & 0xFF); });
    // The target lies 3 right of and 5 below its own source. A composite that wrote upper rows
    // before reading lower ones would blend some pixels twice, for which the model makes no
    // allowance.
    want = expected(self, 3, 5, 1290, 1190, self, 0, 0, 150, std::nullopt);
    AlphaBlendTransparent(self.dc(), 3, 5, 1290, 1190, self.dc(), 0, 0, 150, std::nullopt);
    EXPECT_EQ(self.pixels(), want);
}

TEST(AlphaBlendTransparent, OpacityKeyAndEmptyRectangles) {
    struct Case {
        const char* what;
        std::uint8_t opacity;
        std::optional<std::uint32_t> key;
        std::int32_t w, h;
    } cases[] = {
        {"opacity 0", 0, std::nullopt, 6, 5},
        {"zero width", 200, std::nullopt, 0, 5},
        {"zero height", 200, std::nullopt, 6, 0},
        {"negative width", 200, std::nullopt, -6, 5},
        {"opacity 255 replaces", 255, 0x0000FF, 6, 5},
        {"no key: all take part", 90, std::nullopt, 6, 5},
        {"blue key", 90, 0x0000FF, 6, 5},
        {"red key", 90, 0xFF0000, 6, 5},
    };
    for (const auto& c : cases) {
        Canvas dst(6, 5), src(6, 5);
        dst.fill([](int x, int y) { return pattern(x, y); });
        src.fill([](int x, int y) { return pattern(x + 9, y + 9); });
        src.set(0, 0, 0x0000FF);  // pure blue in 0x00RRGGBB
        src.set(1, 0, 0xFF0000);  // pure red
        const auto before = dst.pixels();
        const auto want = expected(dst, 0, 0, c.w, c.h, src, 0, 0, c.opacity, c.key);
        AlphaBlendTransparent(dst.dc(), 0, 0, c.w, c.h, src.dc(), 0, 0, c.opacity, c.key);
        EXPECT_EQ(dst.pixels(), want) << c.what;
        // These cases are also held against the untouched pixels, so the check does not depend on
        // the model alone.
        if (c.opacity == 0 || c.w <= 0 || c.h <= 0) {
            EXPECT_EQ(dst.pixels(), before) << c.what;
        }
    }
    // Spot checks of what the table implies.
    Canvas dst(2, 1), src(2, 1);
    dst.fill([](int, int) { return 0x808080; });
    src.set(0, 0, 0x0000FF);
    src.set(1, 0, 0xFF0000);
    // At opacity 255 a pixel that is not the key replaces the destination outright.
    AlphaBlendTransparent(dst.dc(), 0, 0, 2, 1, src.dc(), 0, 0, 255, 0x0000FF);
    EXPECT_EQ(dst.get(0, 0), 0x808080u);  // blue left out
    EXPECT_EQ(dst.get(1, 0), 0xFF0000u);  // red laid exactly
}

TEST(AlphaBlendTransparent, CoverageLeavesOutAndScalesOpacity) {
    Canvas dst(7, 6), src(4, 3);
    dst.fill([](int x, int y) { return pattern(x, y); });
    src.fill([](int x, int y) { return pattern(x + 20, y + 3); });
    // This pixel has the key colour but coverage 255, so it is the key alone that leaves it out.
    src.set(3, 2, 0x112233);
    std::vector<std::uint8_t> alpha = {0, 255, 128, 1,  //
                                       255, 255, 64, 200,  //
                                       0, 30, 255, 255};
    const Coverage cov{alpha.data(), 4, 3};
    for (std::uint8_t opacity : {255, 180}) {
        // The positions are one wholly inside, one cut at the left and bottom, and one cut at the
        // right and top.
        for (auto [x, y] : {std::pair{1, 1}, {-2, 4}, {5, -1}}) {
            // Each run needs a fresh copy, because the composite changes its destination and `dst`
            // has to stay as the pattern.
            Canvas d(7, 6);
            d.fill([&](int px, int py) { return dst.get(px, py); });
            const auto want = expected(d, x, y, 4, 3, src, 0, 0, opacity, 0x112233, &alpha);
            AlphaBlendTransparent(d.dc(), x, y, 4, 3, src.dc(), 0, 0, opacity, 0x112233, &cov);
            EXPECT_EQ(d.pixels(), want) << int(opacity) << " at " << x << "," << y;
        }
    }
    // Fully opaque coverage is bit for bit the composite without coverage.
    std::vector<std::uint8_t> opaque(12, 255);
    // With coverage 255 the scaled opacity is (77 * 255 + 127) / 255 = 77, the same as without
    // coverage.
    const Coverage full{opaque.data(), 4, 3};
    Canvas a(7, 6), b(7, 6);
    a.fill([](int x, int y) { return pattern(x, y); });
    b.fill([](int x, int y) { return pattern(x, y); });
    AlphaBlendTransparent(a.dc(), 2, 1, 4, 3, src.dc(), 0, 0, 77, std::nullopt);
    AlphaBlendTransparent(b.dc(), 2, 1, 4, 3, src.dc(), 0, 0, 77, std::nullopt, &full);
    EXPECT_EQ(a.pixels(), b.pixels());
}

TEST(AlphaBlendTransparent, BadHandlesChangeNothing) {
    Canvas dst(4, 4);
    dst.fill([](int x, int y) { return pattern(x, y); });
    const auto before = dst.pixels();
    // The last handle is live but names a bitmap, not a surface, and must be refused like the null
    // and unknown ones.
    for (tavrine::gdi::Handle bad : {0u, 0xDEADBEEFu, dst.bitmap()})
        EXPECT_FALSE(AlphaBlendTransparent(dst.dc(), 0, 0, 4, 4, bad, 0, 0, 200, std::nullopt));
    EXPECT_EQ(dst.pixels(), before);
    Canvas src(4, 4);
    EXPECT_FALSE(AlphaBlendTransparent(0xDEADBEEFu, 0, 0, 4, 4, src.dc(), 0, 0, 200, 0u));
    // Nothing to do is not a failure.
    EXPECT_TRUE(AlphaBlendTransparent(dst.dc(), 0, 0, 4, 4, src.dc(), 0, 0, 0, std::nullopt));
    // At x = 9 the rectangle lies outside the 4-pixel-wide destination, so clipping leaves nothing
    // and the call still succeeds.
    EXPECT_TRUE(AlphaBlendTransparent(dst.dc(), 9, 0, 4, 4, src.dc(), 0, 0, 9, std::nullopt));
    // Here the rectangle is partly clipped and the rest is blended, which also counts as success.
    EXPECT_TRUE(AlphaBlendTransparent(dst.dc(), 1, 1, 4, 4, src.dc(), 0, 0, 9, std::nullopt));
}
