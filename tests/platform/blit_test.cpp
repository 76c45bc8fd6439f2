/*
 * Checks block copies, raster operations, fills and the refusal of bad handles by comparing whole
 * bitmaps with values worked out one pixel at a time. Canvases are filled from fixed seeds, so a
 * failure repeats with the same pixels. A copy test computes its expected picture before the call,
 * because the call overwrites the destination that the expectation reads. expected_copy handles
 * placement and clipping and leaves format conversion to copied_raw; truth adds the bitwise
 * combination for raster operations. Handles put into a surface are taken out again before they
 * are deleted.
 */
#include <gtest/gtest.h>

#include "pixel_ref.hpp"

using namespace tavrine::gdi;
using namespace tavrine::gdi::test;

namespace {

struct Fmt {
    const char* name;
    int bits;
    std::uint32_t r = 0, g = 0, b = 0;  // bit fields, 0 for the default layout
};

// Tests below pick entries by position: 1 is 4-bit, 2 is 8-bit, 5 is 24-bit and 6 is 32-bit. Add
// new formats at the end, or those tests will silently change depth.
const Fmt kFormats[] = {
    {"1", 1},
    {"4", 4},
    {"8", 8},
    {"555", 16},
    {"565", 16, 0xF800, 0x07E0, 0x001F},
    {"24", 24},
    {"32", 32},
    {"10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF},
};

// Builds a canvas whose table and pixels depend on the seed, so two calls with equal arguments
// give equal pictures; the overlap test uses this for its untouched copy. Formats above 8 bits get
// an empty table.
std::unique_ptr<Canvas> canvas(const Fmt& f, int w, int h, std::uint32_t seed) {
    auto c = std::make_unique<Canvas>(
        w, h, f.bits, f.bits <= 8 ? random_palette(f.bits, seed) : std::vector<RGBQuad>{}, f.r, f.g,
        f.b);
    fill_random(*c->b, seed * 7 + 1);
    return c;
}

// What BitBlt SRCCOPY must leave in dst, computed pixel by pixel.
std::vector<std::uint32_t> expected_copy(const Bitmap& dst, const Bitmap& src, int x, int y, int w,
                                         int h, int sx, int sy) {
    // Values are collected row by row from the top, the order in which they are compared with
    // raws.
    std::vector<std::uint32_t> out;
    for (int Y = 0; Y < dst.height; ++Y)
        for (int X = 0; X < dst.width; ++X) {
            // Maps a destination pixel back to its source: with x = 3 and sx = 5, column 4 reads
            // source column 6. A pixel outside the rectangle, or whose source lies outside the
            // source bitmap, keeps its old value.
            const int u = X - x + sx, v = Y - y + sy;
            const bool inside = X >= x && X < x + w && Y >= y && Y < y + h && u >= 0 &&
                                u < src.width && v >= 0 && v < src.height;
            out.push_back(inside ? copied_raw(dst, src, raw_at(src, u, v)) : raw_at(dst, X, Y));
        }
    return out;
}

}  // namespace

TEST(BitBlt, CopiesBetweenEveryPairOfDepths) {
    for (const Fmt& sf : kFormats)
        for (const Fmt& df : kFormats) {
            auto src = canvas(sf, 13, 7, 11);
            auto dst = canvas(df, 11, 9, 23);
            // The rectangle fits both bitmaps (source columns 5 to 11 of 13, rows 2 to 6 of 7), so
            // nothing is clipped and a failure here points to the conversion between formats.
            const auto want = expected_copy(*dst->b, *src->b, 3, 1, 7, 5, 5, 2);
            ASSERT_TRUE(BitBlt(dst->dc, 3, 1, 7, 5, src->dc, 5, 2, SRCCOPY));
            EXPECT_EQ(raws(*dst->b), want) << sf.name << " -> " << df.name;
        }
}

TEST(BitBlt, IdenticalTablesCopyIndices) {
    // Entries 1 and 2 are the same colour: matching by colour would turn every 2 into 1.
    std::vector<RGBQuad> pal(256, RGBQuad{9, 9, 9, 0});
    pal[1] = pal[2] = RGBQuad{200, 100, 50, 0};
    for (int bits : {4, 8}) {
        Canvas src(5, 3, bits, pal), dst(5, 3, bits, pal);
        for (int x = 0; x < 5; ++x) set_raw(*src.b, x, 1, 2);
        ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 5, 3, src.dc, 0, 0, SRCCOPY));
        for (int x = 0; x < 5; ++x) EXPECT_EQ(raw_at(*dst.b, x, 1), 2u) << bits;
    }
}

TEST(BitBlt, NearestColourIntoTableTakesFirstOfEquals) {
    std::vector<RGBQuad> pal(16, RGBQuad{0, 0, 0, 0});
    pal[3] = RGBQuad{0, 0, 100, 0};  // red 100
    pal[5] = RGBQuad{0, 0, 120, 0};  // red 120: 110 lies halfway
    pal[7] = RGBQuad{0, 0, 120, 0};  // a later duplicate never wins
    pal[9] = RGBQuad{255, 255, 255, 0};
    const struct {
        // Colours are 0xRRGGBB. Red 110 is 10 away from entries 3 and 5, and the lower index wins;
        // 111 is 11 from one and 9 from the other, so it takes 5. Red 40 is nearer to black than
        // to red 100. Black fits many entries and takes 0, the first.
        std::uint32_t rgb, index;
    } cases[] = {{110u << 16, 3}, {111u << 16, 5}, {119u << 16, 5},
                 {0, 0},          {0xF0F0F0, 9},   {40u << 16, 0}};
    Canvas src(6, 1, 24), dst(6, 1, 4, pal);
    for (int i = 0; i < 6; ++i) set_raw(*src.b, i, 0, cases[i].rgb);
    ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 6, 1, src.dc, 0, 0, SRCCOPY));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(raw_at(*dst.b, i, 0), cases[i].index) << i;
    // Whole tables against brute force: scattered colours, greys (matched by channel sum),
    // greys with duplicates and exact ties, and a two-entry table.
    std::vector<RGBQuad> greys(8, RGBQuad{0, 0, 0, 0});
    // Levels 10 and 20 both occur twice, and the resize below fills entries 8 to 15 with white,
    // repeating entry 5. In each case the lowest index has to win.
    const std::uint8_t levels[8] = {0, 10, 10, 20, 200, 255, 20, 128};
    for (int i = 0; i < 8; ++i) greys[std::size_t(i)] = RGBQuad{levels[i], levels[i], levels[i], 0};
    greys.resize(16, RGBQuad{255, 255, 255, 0});
    const std::pair<int, std::vector<RGBQuad>> tables[] = {{8, random_palette(8, 5)},
                                                           {8, grey_ramp(8)},
                                                           {4, greys},
                                                           {1, random_palette(1, 8)},
                                                           {4, random_palette(4, 6)}};
    for (std::size_t t = 0; t < std::size(tables); ++t) {
        const auto& [bits, table] = tables[t];
        Canvas src2(64, 64, 24), dst2(64, 64, bits, table);
        fill_random(*src2.b, 77);
        // Row 0 is overwritten with dark colours close to the levels 10 and 20. Column 3 is grey
        // 15, exactly halfway between them, so entry 1 must be chosen; higher columns add red in
        // steps of one to move around such ties.
        for (int x = 0; x < 64; ++x)
            set_raw(*src2.b, x, 0,
                    0x050505u * std::uint32_t(x % 4) + 0x010000u * std::uint32_t(x / 4));
        ASSERT_TRUE(BitBlt(dst2.dc, 0, 0, 64, 64, src2.dc, 0, 0, SRCCOPY));
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x)
                ASSERT_EQ(raw_at(*dst2.b, x, y), nearest_index(table, rgb_at(*src2.b, x, y)))
                    << "table " << t << " at " << x << "," << y;
    }
}

TEST(BitBlt, ClipsAtEveryEdge) {
    const struct {
        // The destination is 10 x 8 and the source 9 x 7. With x = -3 the first three columns fall
        // off the left, so destination column 0 takes source column 3. With sx = -2 there is no
        // source for the first two columns, which stay unchanged, and column 3 takes source column
        // 0.
        int x, y, w, h, sx, sy;
    } cases[] = {
        {-3, 2, 6, 3, 0, 0},      {7, 2, 6, 3, 0, 0},   {2, -4, 3, 6, 0, 0}, {2, 6, 3, 6, 0, 0},
        {1, 1, 5, 5, -2, 0},      {1, 1, 5, 5, 6, 0},   {1, 1, 5, 5, 0, -3}, {1, 1, 5, 5, 0, 4},
        {-5, -5, 30, 30, -1, -1}, {-20, 0, 5, 5, 0, 0}, {0, 0, 5, 5, 50, 0}, {0, 0, 0, 4, 0, 0},
        {0, 0, 4, -2, 0, 0},
    };
    // 24 -> 24, and 4 -> 32 off the byte grid.
    for (auto [sf, df] : {std::pair{kFormats[5], kFormats[5]}, {kFormats[1], kFormats[6]}}) {
        for (const auto& c : cases) {
            auto src = canvas(sf, 9, 7, 3);
            auto dst = canvas(df, 10, 8, 4);
            // Zero and negative extents must copy nothing and still report success. PatBlt
            // differs: there a negative extent names the rectangle from its opposite corner.
            const auto want = expected_copy(*dst->b, *src->b, c.x, c.y, std::max(c.w, 0),
                                            std::max(c.h, 0), c.sx, c.sy);
            ASSERT_TRUE(BitBlt(dst->dc, c.x, c.y, c.w, c.h, src->dc, c.sx, c.sy, SRCCOPY));
            EXPECT_EQ(raws(*dst->b), want) << sf.name << " " << c.x << "," << c.y << " " << c.w
                                           << "x" << c.h << " from " << c.sx << "," << c.sy;
        }
    }
}

TEST(BitBlt, OverlappingCopyWithinOneSurface) {
    // The result must look as if the whole source had been read before anything was written.
    // Moving right by one while copying left to right would read pixels already replaced, so the
    // shifts cover both directions on both axes. The shift (3, -2) also runs past the right edge,
    // since 5 + 8 is 13 on a canvas 12 wide.
    for (int bits : {4, 8, 24, 32})
        for (auto [dx, dy] :
             {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {-1, -1}, {3, -2}}) {
            const Fmt f{"", bits};
            auto c = canvas(f, 12, 9, 9);
            auto before = canvas(f, 12, 9, 9);  // same contents and table
            // The expectation reads both source and destination from the second canvas, which the
            // copy does not touch.
            const auto want = expected_copy(*before->b, *before->b, 2 + dx, 2 + dy, 8, 5, 2, 2);
            ASSERT_TRUE(BitBlt(c->dc, 2 + dx, 2 + dy, 8, 5, c->dc, 2, 2, SRCCOPY));
            EXPECT_EQ(raws(*c->b), want) << bits << " by " << dx << "," << dy;
        }
}

TEST(BitBlt, CopyMatchesReferenceAtEveryWidthAndOffset) {
    const std::pair<int, int> pairs[] = {{24, 32}, {32, 24}, {24, 24}, {8, 8},   {8, 24}, {24, 8},
                                         {1, 1},   {4, 4},   {16, 24}, {24, 16}, {1, 32}, {32, 4}};
    for (auto [sb, db] : pairs) {
        // 110 columns leave room for the widest copy at the largest offset, 100 + 6.
        auto src = canvas(Fmt{"", sb}, 110, 2, 1);
        auto dst = canvas(Fmt{"", db}, 110, 2, 2);
        // Widths from 1 to 100 reach the leftover pixels after any block-wise inner loop. Offsets
        // 0, 1, 3 and 6 pair with source offsets 0, 5, 1 and 2, so at 1 and 4 bits the two sides
        // often start at different places within a byte.
        for (int w = 1; w <= 100; ++w)
            for (int off : {0, 1, 3, 6}) {
                // Recomputed in each round because the destination still holds the results of the
                // earlier copies.
                const auto want = expected_copy(*dst->b, *src->b, off, 0, w, 2, (off * 5) % 7, 0);
                ASSERT_TRUE(BitBlt(dst->dc, off, 0, w, 2, src->dc, (off * 5) % 7, 0, SRCCOPY));
                ASSERT_EQ(raws(*dst->b), want)
                    << sb << " -> " << db << " width " << w << " at " << off;
            }
    }
}

namespace {

// One pixel of a raster operation, bit by bit from the truth table.
std::uint32_t truth(std::uint32_t rop, std::uint32_t p, std::uint32_t s, std::uint32_t d,
                    int bits) {
    std::uint32_t r = 0;
    for (int k = 0; k < bits; ++k) {
        // The operation's table is the byte in bits 16 to 23 of the code, indexed by pattern * 4 +
        // source * 2 + destination. SRCCOPY has table 0xCC, whose set bits are 2, 3, 6 and 7: the
        // indices where the source bit is 1.
        const int idx = int((p >> k & 1) << 2 | (s >> k & 1) << 1 | (d >> k & 1));
        r |= ((rop >> 16 >> idx) & 1u) << k;
    }
    return r;
}

}  // namespace

TEST(BitBlt, RasterOperationsFollowTheirTruthTable) {
    // The three codes given as numbers depend on pattern, source and destination at once. Table
    // 0x6A, for example, is the destination xor (pattern and source).
    const std::uint32_t rops[] = {SRCCOPY,    SRCPAINT,    SRCAND,    SRCINVERT,  SRCERASE,
                                  NOTSRCCOPY, NOTSRCERASE, MERGECOPY, MERGEPAINT, PATCOPY,
                                  PATPAINT,   PATINVERT,   DSTINVERT, BLACKNESS,  WHITENESS,
                                  0x00B8074A, 0x00E20746,  0x006A01E9};
    const std::uint32_t brush_color = 0x00336699;  // 0x00BBGGRR
    for (const Fmt& df : {kFormats[6], kFormats[2], kFormats[1]})
        for (std::uint32_t rop : rops) {
            auto src = canvas(kFormats[5], 7, 5, 8);
            auto dst = canvas(df, 7, 5, 9);
            const Handle brush = CreateSolidBrush(brush_color);
            const Handle old_brush = SelectObject(dst->dc, brush);
            // The brush colour has red in its low byte while raw_of_rgb takes red in the high one,
            // so 0x336699 turns into 0x996633.
            const std::uint32_t p = raw_of_rgb(*dst->b, 0x996633);
            std::vector<std::uint32_t> want;
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x) {
                    // The source is first converted to the destination's format and the operation
                    // then works on raw values. At 4 and 8 bits that means combining table
                    // indices, not colours.
                    const std::uint32_t s = copied_raw(*dst->b, *src->b, raw_at(*src->b, x, y));
                    want.push_back(truth(rop, p, s, raw_at(*dst->b, x, y), df.bits));
                }
            ASSERT_TRUE(BitBlt(dst->dc, 0, 0, 7, 5, src->dc, 0, 0, rop));
            EXPECT_EQ(raws(*dst->b), want) << df.name << " rop " << std::hex << rop;
            // The old brush goes back in first, so the surface does not keep a handle that has
            // been deleted.
            SelectObject(dst->dc, old_brush);
            DeleteObject(brush);
        }
}

TEST(Fills, PatBltFillRectAndRectangle) {
    Canvas c(8, 6, 24);
    fill_random(*c.b, 1);
    const Handle red = CreateSolidBrush(0x0000FF);
    // The arguments are left, top, right and bottom, with right and bottom outside the fill:
    // columns 1 to 3 and rows 1 to 2.
    ASSERT_TRUE(FillRect(c.dc, 1, 1, 4, 3, red));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            if (x >= 1 && x < 4 && y >= 1 && y < 3) {
                EXPECT_EQ(rgb_at(*c.b, x, y), 0xFF0000u);
            }
    // Clipped fills and an empty rectangle write nothing outside.
    const auto kept = pixels(*c.b);
    ASSERT_TRUE(FillRect(c.dc, 5, 5, 5, 9, red));
    ASSERT_TRUE(FillRect(c.dc, 9, 0, 20, 3, red));
    EXPECT_EQ(pixels(*c.b), kept);
    ASSERT_TRUE(FillRect(c.dc, -3, -3, 100, 100, red));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(rgb_at(*c.b, x, y), 0xFF0000u);

    // PatBlt with the selected brush: PATINVERT twice restores, negative extents name the
    // rectangle from its other corner.
    const Handle green = CreateSolidBrush(0x00FF00);
    const Handle old = SelectObject(c.dc, green);
    // From corner (6, 4) with extents -4 and -3 the fill covers columns 2 to 5 and rows 1 to 3.
    // Column 6 itself is outside, as the check at (6, 3) shows.
    ASSERT_TRUE(PatBlt(c.dc, 6, 4, -4, -3, PATCOPY));
    EXPECT_EQ(rgb_at(*c.b, 2, 1), 0x00FF00u);
    EXPECT_EQ(rgb_at(*c.b, 5, 3), 0x00FF00u);
    EXPECT_EQ(rgb_at(*c.b, 6, 3), 0xFF0000u);
    const auto before = pixels(*c.b);
    ASSERT_TRUE(PatBlt(c.dc, 0, 0, 8, 6, PATINVERT));
    // This pixel was red, and red xor green is yellow. A second xor with the same brush cancels
    // the first.
    EXPECT_EQ(rgb_at(*c.b, 0, 0), 0xFFFF00u);
    ASSERT_TRUE(PatBlt(c.dc, 0, 0, 8, 6, PATINVERT));
    EXPECT_EQ(pixels(*c.b), before);
    EXPECT_FALSE(PatBlt(c.dc, 0, 0, 8, 6, SRCCOPY));  // a fill has no source

    // Rectangle: the pen's frame inside the rectangle, the brush inside the frame.
    const Handle pen = CreatePen(PS_SOLID, 2, 0xFF0000);  // blue
    const Handle old_pen = SelectObject(c.dc, pen);
    // Right and bottom are excluded here too, so the shape covers columns 0 to 6 and rows 0 to 5.
    // The pen of width 2 grows inwards and leaves columns 2 to 4 of rows 2 and 3 to the brush.
    ASSERT_TRUE(Rectangle(c.dc, 0, 0, 7, 6));
    const char* rows[] = {"PPPPPPP.", "PPPPPPP.", "PPBBBPP.", "PPBBBPP.", "PPPPPPP.", "PPPPPPP."};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x)
            EXPECT_EQ(rgb_at(*c.b, x, y), rows[y][x] == 'P' ? 0x0000FFu : 0x00FF00u)
                << x << "," << y;
    SelectObject(c.dc, GetStockObject(NULL_BRUSH));
    SelectObject(c.dc, GetStockObject(BLACK_PEN));
    // FillRect uses the brush it is given, so this works while the null brush is selected. The red
    // ground makes both the black frame and the untouched inside visible.
    FillRect(c.dc, 0, 0, 8, 6, red);
    ASSERT_TRUE(Rectangle(c.dc, 1, 1, 4, 4));
    EXPECT_EQ(rgb_at(*c.b, 1, 1), 0u);
    EXPECT_EQ(rgb_at(*c.b, 2, 2), 0xFF0000u);  // the null brush leaves the inside
    EXPECT_EQ(rgb_at(*c.b, 3, 3), 0u);
    EXPECT_EQ(rgb_at(*c.b, 4, 4), 0xFF0000u);
    SelectObject(c.dc, old_pen);
    SelectObject(c.dc, old);
    for (Handle h : {red, green, pen}) DeleteObject(h);
}

TEST(Fills, ColourTableDestinationTakesNearestEntry) {
    Canvas c(4, 2, 8, grey_ramp(8));
    // The ramp has grey level i at index i, so the expected index equals the level: the mean of
    // 0x30, 0x20 and 0x10.
    const Handle b = CreateSolidBrush(0x102030);  // r 0x30, g 0x20, b 0x10: nearest grey 0x20
    ASSERT_TRUE(FillRect(c.dc, 0, 0, 4, 2, b));
    EXPECT_EQ(raw_at(*c.b, 3, 1), 0x20u);
    DeleteObject(b);
}

TEST(Handles, EveryPixelOperationRefusesBadHandles) {
    Canvas good(4, 4, 24), pal(4, 4, 8, grey_ramp(8));
    fill_random(*good.b, 1);
    const auto kept = pixels(*good.b);
    // A released surface, a released bitmap and brush, invented values, and handles of the
    // wrong kind.
    const Handle dead_dc = CreateCompatibleDC(0);
    DeleteDC(dead_dc);
    const Handle dead_bmp = CreateCompatibleBitmap(0, 2, 2);
    DeleteObject(dead_bmp);
    const Handle dead_brush = CreateSolidBrush(0xFF);
    DeleteObject(dead_brush);
    const Handle pen = CreatePen(PS_SOLID, 1, 0);
    // good.bmp and pen are live objects of the wrong kind for a surface or brush argument, so a
    // lookup that checks existence but not type would fail here.
    const Handle bads[] = {0, dead_dc, dead_bmp, dead_brush, 0xDEADBEEF, 0x7FF00123, good.bmp, pen};
    // The points, the header and the buffer of 16 values are all valid for a 4 x 4 picture, which
    // leaves the handle as the reason for a refusal.
    const Point pts[3] = {{0, 0}, {4, 0}, {0, 4}};
    BitmapInfo bi{};
    bi.header.width = 4;
    bi.header.height = 4;
    bi.header.bit_count = 32;
    std::vector<std::uint32_t> buf(16);
    RGBQuad colors[256];
    for (Handle bad : bads) {
        EXPECT_FALSE(BitBlt(bad, 0, 0, 4, 4, good.dc, 0, 0, SRCCOPY)) << bad;
        EXPECT_FALSE(BitBlt(good.dc, 0, 0, 4, 4, bad, 0, 0, SRCCOPY)) << bad;
        EXPECT_FALSE(StretchBlt(bad, 0, 0, 2, 2, good.dc, 0, 0, 4, 4, SRCCOPY)) << bad;
        EXPECT_FALSE(StretchBlt(good.dc, 0, 0, 2, 2, bad, 0, 0, 4, 4, SRCCOPY)) << bad;
        EXPECT_FALSE(PlgBlt(bad, pts, good.dc, 0, 0, 4, 4)) << bad;
        EXPECT_FALSE(PlgBlt(good.dc, pts, bad, 0, 0, 4, 4)) << bad;
        EXPECT_FALSE(PatBlt(bad, 0, 0, 4, 4, PATCOPY)) << bad;
        EXPECT_FALSE(FillRect(bad, 0, 0, 4, 4, GetStockObject(BLACK_BRUSH))) << bad;
        EXPECT_FALSE(FillRect(good.dc, 0, 0, 4, 4, bad)) << bad;
        EXPECT_FALSE(Rectangle(bad, 0, 0, 4, 4)) << bad;
        EXPECT_EQ(GetDIBits(bad, good.bmp, 0, 4, buf.data(), &bi, DIB_RGB_COLORS), 0) << bad;
        EXPECT_EQ(SetDIBitsToDevice(bad, 0, 0, 4, 4, 0, 0, 0, 4, buf.data(), &bi, DIB_RGB_COLORS),
                  0)
            << bad;
        EXPECT_EQ(GetDIBColorTable(bad, 0, 256, colors), 0u) << bad;
        EXPECT_EQ(SetDIBColorTable(bad, 0, 1, colors), 0u) << bad;
        // good.bmp is a proper bitmap argument for these calls, so it is left out. A mask handle
        // of 0 means no mask and would be accepted, so a released bitmap stands in for it.
        if (bad != good.bmp) {
            EXPECT_FALSE(PlgBlt(good.dc, pts, good.dc, 0, 0, 4, 4, bad == 0 ? dead_bmp : bad))
                << bad;
            EXPECT_EQ(GetDIBits(good.dc, bad, 0, 4, buf.data(), &bi, DIB_RGB_COLORS), 0) << bad;
            EXPECT_EQ(GetDIBits(good.dc, bad, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 0) << bad;
        }
    }
    // Missing pointers and other usages.
    EXPECT_FALSE(PlgBlt(good.dc, nullptr, good.dc, 0, 0, 4, 4));
    EXPECT_EQ(GetDIBits(good.dc, good.bmp, 0, 4, buf.data(), nullptr, DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(good.dc, good.bmp, 0, 4, buf.data(), &bi, 1), 0);
    EXPECT_EQ(SetDIBitsToDevice(good.dc, 0, 0, 4, 4, 0, 0, 0, 4, nullptr, &bi, DIB_RGB_COLORS), 0);
    EXPECT_EQ(
        SetDIBitsToDevice(good.dc, 0, 0, 4, 4, 0, 0, 0, 4, buf.data(), nullptr, DIB_RGB_COLORS), 0);
    // This canvas has a colour table, so the null pointer is what makes the call return 0.
    EXPECT_EQ(GetDIBColorTable(pal.dc, 0, 256, nullptr), 0u);
    EXPECT_EQ(SetDIBColorTable(pal.dc, 0, 1, nullptr), 0u);
    EXPECT_EQ(pixels(*good.b), kept);  // nothing was drawn by any refused call
    DeleteObject(pen);
}
