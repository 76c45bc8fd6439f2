#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "effects/effects.hpp"
#include "surface_fixture.hpp"
#include "tavrine/error.hpp"

using fixture::Canvas;
using fixture::pattern;
using tavrine::mEffect::RotateDC;

namespace {

constexpr std::uint32_t kBg = 0x000000;

// The pixels that differ from the background, by position.
std::map<std::pair<int, int>, std::uint32_t> drawn(const Canvas& c) {
    std::map<std::pair<int, int>, std::uint32_t> m;
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x)
            if (c.get(x, y) != kBg) m[{x, y}] = c.get(x, y);
    return m;
}

}  // namespace

TEST(RotateDC, QuarterTurnOfThreeByOneIsAVerticalBarLeftmostOnTop) {
    Canvas src(3, 1), dst(9, 9);
    src.fill([](int x, int y) { return pattern(x, y); });
    RotateDC(dst.dc(), 4, 4, src.dc(), src.bitmap(), 0, 90.0, 0);
    // D = 5, square at (2, 2); the bar lies in its middle column.
    const auto m = drawn(dst);
    ASSERT_EQ(m.size(), 3u);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.at({4, 2 + k}), pattern(k, 0)) << k;
}

// Whole turns of a 6 x 4 picture move every pixel exactly once, rotated as a matrix.
TEST(RotateDC, QuarterAndHalfTurnsArePermutations) {
    const int W = 6, H = 4;
    Canvas src(W, H);
    src.fill([](int x, int y) { return pattern(x, y); });
    for (double angle : {90.0, 180.0, 270.0, -90.0, 450.0, -180.0}) {
        Canvas dst(24, 24);
        RotateDC(dst.dc(), 12, 12, src.dc(), src.bitmap(), 0, angle, 0);
        const auto m = drawn(dst);
        ASSERT_EQ(m.size(), std::size_t(W * H)) << angle;
        int x0 = 99, y0 = 99;
        for (const auto& [p, v] : m) x0 = std::min(x0, p.first), y0 = std::min(y0, p.second);
        const int quarter = ((int(angle) / 90) % 4 + 4) % 4;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Where source (x, y) lands, clockwise as displayed.
                int ox = x, oy = y;
                if (quarter == 1) ox = H - 1 - y, oy = x;
                if (quarter == 2) ox = W - 1 - x, oy = H - 1 - y;
                if (quarter == 3) ox = y, oy = W - 1 - x;
                auto it = m.find({x0 + ox, y0 + oy});
                ASSERT_NE(it, m.end()) << angle << ": " << x << "," << y;
                EXPECT_EQ(it->second, pattern(x, y)) << angle << ": " << x << "," << y;
            }
    }
}

TEST(RotateDC, AngleZeroShiftsByThePlacementArithmetic) {
    Canvas src(5, 3);
    src.fill([](int x, int y) { return pattern(x, y); });
    for (double angle : {0.0, 360.0, -360.0, 720.0}) {
        Canvas dst(5, 3);
        dst.fill([](int, int) { return 0x3366FF; });
        RotateDC(dst.dc(), 2, 2, src.dc(), src.bitmap(), 0, angle, 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                // One column left, one row lower: the top row and right column keep the
                // background.
                const std::uint32_t want = (y == 0 || x == 4) ? 0x3366FF : pattern(x + 1, y - 1);
                EXPECT_EQ(dst.get(x, y), want) << angle << ": " << x << "," << y;
            }
    }
}

// Any other angle samples the source at the rounded inverse map of each square pixel.
TEST(RotateDC, OtherAnglesFollowTheInverseMapping) {
    const int W = 7, H = 5, C = 10;
    Canvas src(W, H);
    src.fill([](int x, int y) { return pattern(x, y); });
    for (double angle : {30.0, -45.0, 123.4, 1e-9, 89.999}) {
        Canvas dst(2 * C, 2 * C);
        dst.fill([](int, int) { return 0xFFFFFF; });
        RotateDC(dst.dc(), C, C, src.dc(), src.bitmap(), 0, angle, 0);
        const int D = int(std::nearbyint(std::sqrt(double(W * W + H * H)) + 2));
        const int X0 = int(std::nearbyint(C - D / 2.0)), Y0 = X0;
        const double c = std::cos(angle * 0.0174532925199433);
        const double s = std::sin(angle * 0.0174532925199433);
        for (int i = 0; i < D; ++i)
            for (int j = 0; j < D; ++j) {
                const double xs = (j - D / 2.0) * c - (i - D / 2.0) * s + W / 2.0;
                const double ys = (j - D / 2.0) * s + (i - D / 2.0) * c + H / 2.0;
                const int sx = int(std::floor(xs + 0.5)), sy = int(std::floor(ys + 0.5));
                const bool in = sx >= 0 && sx < W && sy >= 0 && sy < H;
                const std::uint32_t want = in ? pattern(sx, H - 1 - sy) : 0xFFFFFF;
                ASSERT_EQ(dst.get(X0 + j, Y0 + D - 1 - i), want) << angle << ": " << i << "," << j;
            }
    }
}

TEST(RotateDC, KeyColourLeftOutOnlyWithFlagBitZero) {
    // Key 0x00BBGGRR 0x203040 is the pixel 0x403020 in 0x00RRGGBB.
    struct Case {
        std::uint32_t pixel, key, flags;
        bool left_out;
    } cases[] = {
        {0x403020, 0x203040, 1, true},
        {0x403020, 0x203040, 0, false},
        {0x403020, 0x203040, 2, false},
        {0x403021, 0x203040, 1, false},  // one level off in blue
        {0x413020, 0x203040, 1, false},  // in red
        {0x403120, 0x203040, 1, false},  // in green
        {0xFFFFFF, 0xFFFFFF, 3, true},   // white is a key like any other
        {0x0000FF, 0xFF0000, 1, true},   // blue pixel, blue key in 0x00BBGGRR
        {0x0000FF, 0x0000FF, 1, false},
    };
    for (const auto& c : cases) {
        Canvas src(3, 3), dst(9, 9);
        src.fill([](int x, int y) { return pattern(x, y); });
        src.set(1, 1, c.pixel);
        dst.fill([](int, int) { return 0x0A0B0C; });
        RotateDC(dst.dc(), 4, 4, src.dc(), src.bitmap(), c.key, 0.0, c.flags);
        // D = 6: angle 0 moves every pixel 2 right and 3 down.
        EXPECT_EQ(dst.get(3, 4), c.left_out ? 0x0A0B0Cu : c.pixel) << std::hex << c.pixel;
        EXPECT_EQ(dst.get(2, 3), pattern(0, 0));
    }
}

// A destination that shows only part of the square gets exactly that part, and nothing
// outside the square changes.
TEST(RotateDC, ClipsTheSquareToTheDestination) {
    Canvas src(8, 6);
    src.fill([](int x, int y) { return pattern(x, y); });
    Canvas whole(30, 30);
    whole.fill([](int x, int y) { return pattern(x + 100, y + 100); });
    RotateDC(whole.dc(), 15, 15, src.dc(), src.bitmap(), 0, 33.0, 0);
    // Window offsets are even so that the ties of the placement round alike.
    for (const auto& offset : {std::pair{10, 10}, {14, 2}, {0, 16}, {18, 18}}) {
        // Named copies: clang 14 lets no lambda capture a structured binding.
        const int ox = offset.first, oy = offset.second;
        Canvas part(6, 6);
        part.fill([&](int x, int y) { return pattern(x + ox + 100, y + oy + 100); });
        RotateDC(part.dc(), 15 - ox, 15 - oy, src.dc(), src.bitmap(), 0, 33.0, 0);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(part.get(x, y), whole.get(x + ox, y + oy)) << ox << "," << oy;
    }
    // D = 12 at (9, 9): columns and rows 0..8 and 21..29 are outside it.
    for (int k = 0; k < 30; ++k) {
        EXPECT_EQ(whole.get(k, 8), pattern(k + 100, 108));
        EXPECT_EQ(whole.get(21, k), pattern(121, k + 100));
    }
}

TEST(RotateDC, BadHandlesDrawNothingAndHugeSquaresOverflow) {
    Canvas src(3, 3), dst(5, 5);
    src.fill([](int x, int y) { return pattern(x, y); });
    for (tavrine::gdi::Handle bad : {0u, 0xDEADBEEFu, src.dc()})
        EXPECT_FALSE(RotateDC(dst.dc(), 2, 2, src.dc(), bad, 0, 10.0, 0));
    EXPECT_FALSE(RotateDC(0xDEADBEEFu, 2, 2, src.dc(), src.bitmap(), 0, 10.0, 0));
    EXPECT_TRUE(RotateDC(dst.dc(), 2, 2, src.dc(), src.bitmap(), 0, std::nan(""), 0));
    for (auto [p, v] : drawn(dst)) ADD_FAILURE() << p.first << "," << p.second;

    // A 30000 x 1 picture needs a square of 30002 x 30002 24-bit pixels: over 2^31 bytes.
    Canvas wide(30000, 1);
    try {
        RotateDC(dst.dc(), 2, 2, wide.dc(), wide.bitmap(), 0, 10.0, 0);
        ADD_FAILURE() << "no overflow";
    } catch (const tavrine::Error& e) {
        EXPECT_EQ(e.number, 6);
    }
}
