/*
 * Checks StretchBlt by comparing the pixels it leaves with results worked out separately: a
 * brute-force area mean for HALFTONE reductions, index arithmetic for COLORONCOLOR, and
 * hand-computed colours for enlargement. A test builds source and destination canvases, sets the
 * stretch mode on the destination's device context, blits, and reads the destination bitmap back.
 * The mode has to be set before the blit and again for each new destination canvas, since it
 * belongs to the device context. Where a shortcut or an overlap is tested, the reference is a
 * second StretchBlt that takes the plain route to the same pixels.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "pixel_ref.hpp"

using namespace tavrine::gdi;
using namespace tavrine::gdi::test;

namespace {

// Channel 0 is the low byte and 2 the high one of 0x00RRGGBB, so blue is 0 and red is 2. Callers
// that rebuild a colour by shifting left therefore loop c from 2 down to 0.
std::uint32_t channel(std::uint32_t rgb, int c) { return rgb >> (8 * c) & 255; }

// Exact area average of source rectangle (sx, sy, sw, sh) over destination pixel (i, j) of
// a w x h grid, from the plain two-dimensional definition: rational coverage in units of
// 1/(w*h) source pixel area.
std::uint32_t area_mean(const Bitmap& src, int sx, int sy, int sw, int sh, int w, int h, int i,
                        int j) {
    // For a rectangle inside the source, total ends at sw * sh, because a destination pixel spans
    // sw units across and sh down. Reducing 7 x 5 to 3 x 2, pixel i = 0 spans [0, 7) and takes
    // source columns 0, 1 and 2 with widths 3, 3 and 1.
    std::uint64_t sum[3] = {}, total = 0;
    for (int v = 0; v < sh; ++v)
        for (int u = 0; u < sw; ++u) {
            // Source pixel u covers [u*w, (u+1)*w) and destination pixel i covers [i*sw, (i+1)*sw).
            const std::int64_t ox = std::min<std::int64_t>((u + 1) * w, (i + 1) * sw) -
                                    std::max<std::int64_t>(u * w, i * sw);
            const std::int64_t oy = std::min<std::int64_t>((v + 1) * h, (j + 1) * sh) -
                                    std::max<std::int64_t>(v * h, j * sh);
            // Both axes are tested before multiplying: two negative overlaps would give a positive
            // product and count a pixel that does not touch the destination pixel at all.
            if (ox <= 0 || oy <= 0) continue;
            const std::uint32_t rgb = rgb_at(src, sx + u, sy + v);
            const auto wgt = std::uint64_t(ox * oy);
            for (int c = 0; c < 3; ++c) sum[c] += wgt * channel(rgb, c);
            total += wgt;
        }
    std::uint32_t out = 0;
    // Adding total / 2 rounds to the nearest value, halves upward. With an odd total such as 35 no
    // exact half can occur, so the truncated 17 still rounds correctly.
    for (int c = 2; c >= 0; --c) out = out << 8 | std::uint32_t((sum[c] + total / 2) / total);
    return out;
}

}  // namespace

// At exactly 2:1 on both axes each destination pixel is the mean of one 2 x 2 block, so the
// expected value needs only four equal weights and does not rely on area_mean.
TEST(StretchBlt, HalftoneHalvingAveragesEachBlockExactly) {
    for (int bits : {24, 32, 8}) {
        // Only the 8-bit source gets a palette; its pixels are averaged as colours looked up
        // through rgb_at, not as indices.
        Canvas src(10, 6, bits, bits == 8 ? random_palette(8, 4) : std::vector<RGBQuad>{});
        Canvas dst(5, 3, 24);
        fill_random(*src.b, 99);
        ASSERT_NE(SetStretchBltMode(dst.dc, HALFTONE), 0);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 5, 3, src.dc, 0, 0, 10, 6, SRCCOPY));
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x) {
                std::uint32_t want = 0;
                for (int c = 2; c >= 0; --c) {
                    const std::uint32_t s = channel(rgb_at(*src.b, 2 * x, 2 * y), c) +
                                            channel(rgb_at(*src.b, 2 * x + 1, 2 * y), c) +
                                            channel(rgb_at(*src.b, 2 * x, 2 * y + 1), c) +
                                            channel(rgb_at(*src.b, 2 * x + 1, 2 * y + 1), c);
                    // Rounds to nearest with halves up: a channel sum of 2 gives (2 + 2) / 4 = 1,
                    // a sum of 1 gives 0.
                    want = want << 8 | (s + 2) / 4;
                }
                EXPECT_EQ(rgb_at(*dst.b, x, y), want) << bits << ": " << x << "," << y;
            }
    }
}

TEST(StretchBlt, HalftoneReductionIsTheExactAreaMean) {
    // The ratios are mostly fractional, so source pixels are shared between neighbouring
    // destination pixels. 9 x 9 to 9 x 4 and 5 x 40 to 2 x 40 reduce one axis and leave the other
    // at its size.
    const struct {
        int sw, sh, w, h;
    } cases[] = {{7, 5, 3, 2},  {13, 11, 4, 5},   {9, 9, 9, 4},
                 {31, 3, 6, 1}, {100, 60, 7, 13}, {5, 40, 2, 40}};
    for (const auto& c : cases) {
        // The source is larger than the rectangle read from (1, 1): a spare column on each side
        // and a spare row above hold random pixels, so giving any of them weight would shift the
        // mean.
        Canvas src(c.sw + 2, c.sh + 1, 24), dst(c.w, c.h, 32);
        fill_random(*src.b, std::uint32_t(c.sw * 31 + c.sh));
        SetStretchBltMode(dst.dc, HALFTONE);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, c.w, c.h, src.dc, 1, 1, c.sw, c.sh, SRCCOPY));
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(rgb_at(*dst.b, x, y), area_mean(*src.b, 1, 1, c.sw, c.sh, c.w, c.h, x, y))
                    << c.sw << "x" << c.sh << " -> " << c.w << "x" << c.h << " at " << x << ","
                    << y;
    }
}

TEST(StretchBlt, EqualSizeIsAnExactCopyInEveryMode) {
    for (int mode : {HALFTONE, COLORONCOLOR})
        for (int bits : {4, 8, 24}) {
            // Source and destination share one palette, which lets the check below compare raw
            // values: an index has to arrive unchanged, not merely as an equal colour.
            const auto pal = random_palette(bits <= 8 ? bits : 1, 3);
            Canvas src(9, 4, bits, pal), dst(9, 4, bits, pal);
            fill_random(*src.b, 5);
            SetStretchBltMode(dst.dc, mode);
            ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 9, 4, src.dc, 0, 0, 9, 4, SRCCOPY));
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 9; ++x) ASSERT_EQ(raw_at(*dst.b, x, y), raw_at(*src.b, x, y));
        }
}

TEST(StretchBlt, NegativeExtentsMirror) {
    Canvas src(6, 4, 24);
    fill_random(*src.b, 8);
    // An origin with a negative extent is an edge, not a pixel: x = 6 with w = -6 covers columns 0
    // to 5. The picture flips on an axis only when source and destination signs differ there, so
    // the last case, negative throughout, is a plain copy.
    const struct {
        int x, y, w, h, sx, sy, sw, sh;
        bool flip_x, flip_y;
    } cases[] = {
        {6, 0, -6, 4, 0, 0, 6, 4, true, false},     {0, 4, 6, -4, 0, 0, 6, 4, false, true},
        {0, 0, 6, 4, 6, 0, -6, 4, true, false},     {0, 0, 6, 4, 6, 4, -6, -4, true, true},
        {6, 4, -6, -4, 6, 4, -6, -4, false, false},
    };
    for (int mode : {COLORONCOLOR, HALFTONE})
        for (const auto& c : cases) {
            Canvas dst(6, 4, 24);
            SetStretchBltMode(dst.dc, mode);
            ASSERT_TRUE(
                StretchBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, c.sw, c.sh, SRCCOPY));
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 6; ++x)
                    ASSERT_EQ(rgb_at(*dst.b, x, y),
                              rgb_at(*src.b, c.flip_x ? 5 - x : x, c.flip_y ? 3 - y : y))
                        << mode << " case " << (&c - cases) << " at " << x << "," << y;
        }
    // A mirrored halving averages the same blocks, in mirrored places.
    Canvas half(3, 2, 24), mirrored(3, 2, 24);
    SetStretchBltMode(half.dc, HALFTONE);
    SetStretchBltMode(mirrored.dc, HALFTONE);
    ASSERT_TRUE(StretchBlt(half.dc, 0, 0, 3, 2, src.dc, 0, 0, 6, 4, SRCCOPY));
    // Destination column 0 here must equal column 2 of the unmirrored result, the mean of source
    // columns 4 and 5.
    ASSERT_TRUE(StretchBlt(mirrored.dc, 3, 0, -3, 2, src.dc, 0, 0, 6, 4, SRCCOPY));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(rgb_at(*mirrored.b, x, y), rgb_at(*half.b, 2 - x, y));
}

TEST(StretchBlt, ColourOnColourKeepsThePixelUnderEachCentre) {
    // Equal palettes on both sides again make raw indices comparable. Vertically the centres fall
    // at 0.75, 2.25, 3.75 and 5.25, so source rows 0, 2, 3 and 5 are kept and rows 1 and 4 are
    // dropped; horizontally columns 1, 4 and 7 are kept.
    Canvas src(9, 6, 8, random_palette(8, 1)), dst(3, 4, 8, random_palette(8, 1));
    fill_random(*src.b, 12);
    ASSERT_NE(SetStretchBltMode(dst.dc, COLORONCOLOR), 0);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 3, 4, src.dc, 0, 0, 9, 6, SRCCOPY));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)  // centres (x + 0.5) * 3 and (y + 0.5) * 1.5
            EXPECT_EQ(raw_at(*dst.b, x, y), raw_at(*src.b, 3 * x + 1, (2 * y + 1) * 3 / 4))
                << x << "," << y;
}

TEST(StretchBlt, HalftoneEnlargementInterpolates) {
    Canvas src(2, 1, 24), dst(4, 1, 24), tall(4, 3, 24);
    set_raw(*src.b, 0, 0, 0x000000);
    // With black at the other end, the blends are plain fractions of this colour: a quarter of 255
    // is 63.75, rounded to 0x40, and of 128 is 0x20; three quarters give 191.25, rounded to 0xBF,
    // and 0x60.
    set_raw(*src.b, 1, 0, 0xFF80FF);
    SetStretchBltMode(dst.dc, HALFTONE);
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, 2, 1, SRCCOPY));
    // Centres at -0.25, 0.25, 0.75, 1.25 source pixels: the ends hold, the middle blends.
    const std::uint32_t want[4] = {0x000000, 0x402040, 0xBF60BF, 0xFF80FF};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb_at(*dst.b, x, 0), want[x]) << x;
    // Enlarging one axis while the other stays: rows repeat the interpolated line.
    SetStretchBltMode(tall.dc, HALFTONE);
    ASSERT_TRUE(StretchBlt(tall.dc, 0, 0, 4, 3, src.dc, 0, 0, 2, 1, SRCCOPY));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(rgb_at(*tall.b, x, y), want[x]);
    // Reducing one axis while enlarging the other: pairs averaged, the row repeated.
    Canvas wide(4, 1, 24), mixed(2, 3, 24);
    // The first pair averages without a remainder: 0x10 and 0x30 give 0x20, and likewise 0x30 and
    // 0x40 for the other channels. The second pair is chosen to land on halves in all three
    // channels.
    const std::uint32_t row[4] = {0x102030, 0x304050, 0xFF0000, 0x00FF01};
    for (int x = 0; x < 4; ++x) set_raw(*wide.b, x, 0, row[x]);
    SetStretchBltMode(mixed.dc, HALFTONE);
    ASSERT_TRUE(StretchBlt(mixed.dc, 0, 0, 2, 3, wide.dc, 0, 0, 4, 1, SRCCOPY));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(rgb_at(*mixed.b, 0, y), 0x203040u);
        EXPECT_EQ(rgb_at(*mixed.b, 1, y), 0x808001u);  // halves round up: 127.5 -> 128, 0.5 -> 1
    }
}

TEST(StretchBlt, ClipsToBothBitmaps) {
    // Destination pixels whose centre falls outside the source bitmap stay as they were.
    Canvas src(4, 4, 24);
    fill_random(*src.b, 2);
    for (int mode : {COLORONCOLOR, HALFTONE}) {
        Canvas dst(8, 8, 24);
        fill_random(*dst.b, 3);
        // The snapshot must be taken before the blit. It goes into a second canvas of the same
        // size and depth so that untouched pixels can be read back through the same rgb_at.
        const auto before = pixels(*dst.b);
        Canvas copy(8, 8, 24);
        std::memcpy(copy.b->bits, before.data(), before.size());
        SetStretchBltMode(dst.dc, mode);
        // Source rectangle (-2, -2) 8 x 8 onto (-2, 1) 16 x 16: two destination pixels per
        // source pixel; the source bitmap lands on destination x 2..9 and y 5..12.
        ASSERT_TRUE(StretchBlt(dst.dc, -2, 1, 16, 16, src.dc, -2, -2, 8, 8, SRCCOPY));
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // The upper bounds 9 and 12 lie beyond the 8 x 8 destination, so only the lower
                // ones matter. For COLORONCOLOR, x = 2 and 3 map to source column 0, and y = 5 and
                // 6 to source row 0.
                const bool inside = x >= 2 && y >= 5;
                if (!inside) {
                    EXPECT_EQ(rgb_at(*dst.b, x, y), rgb_at(*copy.b, x, y))
                        << mode << ": " << x << "," << y;
                } else if (mode == COLORONCOLOR) {
                    EXPECT_EQ(rgb_at(*dst.b, x, y),
                              rgb_at(*src.b, (x + 2) / 2 - 2, (y - 1) / 2 - 2));
                }
            }
    }
}

TEST(StretchBlt, OtherRasterOperationsApplyAfterScaling) {
    Canvas src(4, 2, 24), dst(2, 1, 24), scaled(2, 1, 24);
    fill_random(*src.b, 6);
    fill_random(*dst.b, 7);
    // The old destination values are read first because SRCINVERT overwrites them with destination
    // XOR source. The source operand is the scaled pixel, obtained from a separate SRCCOPY
    // reduction with the same geometry and mode.
    const std::uint32_t d0 = raw_at(*dst.b, 0, 0), d1 = raw_at(*dst.b, 1, 0);
    SetStretchBltMode(dst.dc, HALFTONE);
    SetStretchBltMode(scaled.dc, HALFTONE);
    ASSERT_TRUE(StretchBlt(scaled.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 2, SRCCOPY));
    ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 2, 1, src.dc, 0, 0, 4, 2, SRCINVERT));
    EXPECT_EQ(raw_at(*dst.b, 0, 0), d0 ^ raw_at(*scaled.b, 0, 0));
    EXPECT_EQ(raw_at(*dst.b, 1, 0), d1 ^ raw_at(*scaled.b, 1, 0));
}

TEST(StretchBlt, ScalesBetweenEveryPairOfDepths) {
    const int depths[] = {1, 4, 8, 16, 24, 32};
    for (int sb : depths)
        for (int db : depths)
            for (int mode : {HALFTONE, COLORONCOLOR}) {
                // The two palettes come from different seeds, so between colour-table depths an
                // index cannot simply be carried over; it has to be matched by colour.
                Canvas src(8, 6, sb, random_palette(sb <= 8 ? sb : 1, 1));
                Canvas dst(4, 3, db, random_palette(db <= 8 ? db : 1, 2));
                fill_random(*src.b, 3);
                SetStretchBltMode(dst.dc, mode);
                ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, 4, 3, src.dc, 0, 0, 8, 6, SRCCOPY));
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < 4; ++x) {
                        // HALFTONE averages in RGB first and converts the mean to the
                        // destination's depth afterwards. For COLORONCOLOR the centre (x + 0.5) *
                        // 2 falls exactly on the border between two source pixels, and the one to
                        // the right and below, 2x + 1 and 2y + 1, is expected.
                        const std::uint32_t want =
                            mode == HALFTONE
                                ? raw_of_rgb(*dst.b, area_mean(*src.b, 0, 0, 8, 6, 4, 3, x, y))
                                : copied_raw(*dst.b, *src.b, raw_at(*src.b, 2 * x + 1, 2 * y + 1));
                        ASSERT_EQ(raw_at(*dst.b, x, y), want)
                            << sb << " -> " << db << " mode " << mode << " at " << x << "," << y;
                    }
            }
}

TEST(StretchBlt, OntoItsOwnSurface) {
    // Halving the whole picture into its top-left quarter reads every source pixel first.
    for (int mode : {HALFTONE, COLORONCOLOR}) {
        // c and want start with the same pixels, so comparing whole surfaces also proves that
        // nothing outside the 4 x 3 target changed. The only difference is that want reads from
        // the separate copy.
        Canvas c(8, 6, 24), copy(8, 6, 24), want(8, 6, 24);
        fill_random(*c.b, 4);
        std::memcpy(copy.b->bits, c.b->bits, c.b->byte_size());
        std::memcpy(want.b->bits, c.b->bits, c.b->byte_size());
        SetStretchBltMode(c.dc, mode);
        SetStretchBltMode(want.dc, mode);
        ASSERT_TRUE(StretchBlt(want.dc, 1, 1, 4, 3, copy.dc, 0, 0, 8, 6, SRCCOPY));
        // The target covers rows 1 to 3, fed by source rows 0-1, 2-3 and 4-5. Writing row 3 in
        // place before row 2 was computed would destroy source row 3, which row 2 still needs.
        ASSERT_TRUE(StretchBlt(c.dc, 1, 1, 4, 3, c.dc, 0, 0, 8, 6, SRCCOPY));
        EXPECT_EQ(raws(*c.b), raws(*want.b)) << mode;
    }
}

TEST(StretchBlt, HalftoneRowsMatchTheAreaMeanAtEveryWidth) {
    // Source widths 1..100 at odd offsets, reduced to about a third, through both source
    // layouts that are read in place and one that is converted first.
    for (int bits : {24, 32, 16}) {
        Canvas src(110, 3, bits);
        fill_random(*src.b, std::uint32_t(bits));
        for (int sw = 1; sw <= 100; ++sw)
            for (int off : {0, 1, 5}) {
                // Widths 1 and 2 would divide to 0, so they are held at one destination pixel.
                // Widths that are no multiple of three give fractional coverage, such as 100 to
                // 33.
                const int w = std::max(1, sw / 3);
                Canvas dst(w + 2, 1, 24);
                SetStretchBltMode(dst.dc, HALFTONE);
                ASSERT_TRUE(StretchBlt(dst.dc, 1, 0, w, 1, src.dc, off, 0, sw, 3, SRCCOPY));
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(rgb_at(*dst.b, x + 1, 0), area_mean(*src.b, off, 0, sw, 3, w, 1, x, 0))
                        << bits << " bits, width " << sw << " at " << off << ", pixel " << x;
                // The columns on either side of the target must keep the zero of a new canvas,
                // which catches a row written one pixel too wide.
                EXPECT_EQ(rgb_at(*dst.b, 0, 0), 0u);
                EXPECT_EQ(rgb_at(*dst.b, w + 1, 0), 0u);
            }
    }
}

TEST(StretchBlt, HalftoneHalvingOf24BitRowsMatchesTheGeneralPath) {
    // 24-bit sources are halved from their rows in one pass; the same pixels in a 32-bit source
    // go the general way. Odd and even sizes (odd heights weigh rows by up to the height), the
    // heaviest one-pass rows and one past them, the largest divisors of odd widths and one past
    // them, and bands clipped from the middle.
    const struct {
        // Odd widths straddle a divisor limit near 2^14, taken as width times total row weight:
        // 5461 * 3 = 16383 and 8191 * 2 = 16382 lie below it, 8193 * 2 = 16386 above.
        int w, h, top, rows;  // rows 0: the whole destination
    } cases[] = {{2, 2, 0, 0},    {4, 3, 0, 0},    {16, 2, 0, 0},   {18, 9, 0, 0},
                 {5, 6, 0, 0},    {35, 17, 0, 0},  {130, 67, 0, 0}, {130, 67, 13, 8},
                 {6, 8191, 0, 0}, {6, 8193, 0, 0}, {4, 8192, 0, 0}, {101, 3, 0, 0},
                 {5461, 3, 0, 0}, {8191, 4, 0, 0}, {8193, 4, 0, 0}, {257, 66, 29, 4}};
    for (const auto& c : cases)
        for (int bits : {24, 32, 16}) {
            Canvas src24(c.w + 1, c.h + 1, 24), src32(c.w + 1, c.h + 1, 32);
            fill_random(*src24.b, std::uint32_t(c.w * 7 + c.h));
            // Odd sizes round up, so 5 x 6 becomes 3 x 3 and the ratio is slightly under 2:1; a
            // source pixel can then be split between two destination pixels.
            ASSERT_TRUE(BitBlt(src32.dc, 0, 0, c.w + 1, c.h + 1, src24.dc, 0, 0, SRCCOPY));
            const int w = (c.w + 1) / 2, h = (c.h + 1) / 2;
            Canvas fused(w, c.rows ? c.rows : h, bits), general(w, c.rows ? c.rows : h, bits);
            SetStretchBltMode(fused.dc, HALFTONE);
            SetStretchBltMode(general.dc, HALFTONE);
            // A negative y moves the first c.top result rows above the canvas. With top 13 and
            // rows 8, the canvas receives rows 13 to 20 of the full 34-row result, which must be
            // weighted as in an unclipped blit.
            ASSERT_TRUE(StretchBlt(fused.dc, 0, -c.top, w, h, src24.dc, 1, 1, c.w, c.h, SRCCOPY));
            ASSERT_TRUE(StretchBlt(general.dc, 0, -c.top, w, h, src32.dc, 1, 1, c.w, c.h, SRCCOPY));
            // Both destinations have the same size and depth, so their stored bytes can be
            // compared directly, with no tolerance for rounding differences between the two paths.
            ASSERT_EQ(std::memcmp(fused.b->bits, general.b->bits, fused.b->byte_size()), 0)
                << c.w << "x" << c.h << " from row " << c.top << " into " << bits << " bits";
        }
}
