/*
 * Checks the transfer of pixels between bitmaps and caller-owned DIB buffers, access to colour
 * tables, and the built-in colour chart. Most of the care goes into row order: a positive height
 * stores the bottom row first, a negative one the top row first, and scan line numbers follow the
 * order in memory. The helpers build headers and read single pixels from a buffer so that results
 * can be compared with the reference conversion copied_raw. The round-trip test joins both
 * directions, reading a bitmap out, clearing it and writing it back.
 */
#include <gtest/gtest.h>

#include "pixel_ref.hpp"

using namespace tavrine::gdi;
using namespace tavrine::gdi::test;

namespace {

// A negative h asks for top-down rows. The remaining fields stay zero, which for the compression
// field means BI_RGB.
BitmapInfo header(int w, int h, int bits) {
    BitmapInfo bi{};
    bi.header.width = w;
    bi.header.height = h;
    bi.header.bit_count = std::uint16_t(bits);
    return bi;
}

// Rows are padded to whole 32-bit words: 9 pixels of 24 bits are 216 bits, which round up to 7
// words or 28 bytes, one of them padding.
std::size_t stride_of(int w, int bits) { return std::size_t((w * bits + 31) / 32 * 4); }

// Raw pixel x of memory row k of a caller's DIB buffer.
std::uint32_t dib_raw(const std::vector<std::uint8_t>& buf, int w, int bits, int k, int x) {
    Bitmap view;  // borrows buf; detached before it would free it
    view.width = w;
    view.height = k + 1;
    view.bit_count = std::uint16_t(bits);
    view.stride = std::uint32_t(stride_of(w, bits));
    view.bits = const_cast<std::uint8_t*>(buf.data());
    const std::uint32_t v = raw_at(view, x, 0);  // top row of a k + 1 row view is memory row k
    view.bits = nullptr;
    return v;
}

}  // namespace

TEST(GetDIBits, HeaderQueryDescribesTheBitmap) {
    Canvas c(7, 5, 8, grey_ramp(8));
    BitmapInfo bi{};
    // With no lines and no buffer the call fills in the header and table and returns the height of
    // the bitmap instead of a number of copied lines.
    EXPECT_EQ(GetDIBits(c.dc, c.bmp, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 5);
    EXPECT_EQ(bi.header.width, 7);
    EXPECT_EQ(bi.header.height, 5);
    EXPECT_EQ(bi.header.bit_count, 8);
    EXPECT_EQ(bi.header.compression, BI_RGB);
    // Seven one-byte pixels pad to 8 bytes per row.
    EXPECT_EQ(bi.header.size_image, 8u * 5);
    EXPECT_EQ(bi.colors[200].green, 200);
    Canvas f(3, 2, 16, {}, 0xF800, 0x07E0, 0x001F);
    EXPECT_EQ(GetDIBits(f.dc, f.bmp, 0, 0, nullptr, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(bi.header.compression, BI_BITFIELDS);
    std::uint32_t masks[3];
    // For a bit-field bitmap the three channel masks occupy the place where the colour table would
    // start, so they are copied out as raw words.
    std::memcpy(masks, bi.colors, sizeof masks);
    EXPECT_EQ(masks[0], 0xF800u);
}

TEST(GetDIBits, ReadsScanLinesInTheRequestedLayout) {
    const struct {
        int src_bits, out_bits;
        bool top_down;
        std::uint32_t start, lines;
        int expect;
    } cases[] = {
        {24, 24, false, 0, 6, 6}, {32, 32, false, 0, 6, 6}, {24, 32, false, 0, 6, 6},
        {32, 24, false, 0, 6, 6}, {8, 24, false, 0, 6, 6},  {4, 32, true, 0, 6, 6},
        {24, 32, false, 2, 3, 3}, {24, 24, true, 1, 9, 5},  {16, 24, false, 0, 6, 6},
        {24, 16, false, 0, 6, 6}, {24, 8, false, 0, 6, 6},  {8, 8, false, 0, 6, 6},
        {1, 1, true, 0, 6, 6},    {24, 32, false, 6, 1, 0},
    };
    for (const auto& c : cases) {
        Canvas src(9, 6, c.src_bits, random_palette(c.src_bits <= 8 ? c.src_bits : 1, 3));
        fill_random(*src.b, 4);
        BitmapInfo bi = header(9, c.top_down ? -6 : 6, c.out_bits);
        const auto grey = grey_ramp(c.out_bits <= 8 ? c.out_bits : 1);
        // The caller's table matters when the depth goes down to 8 bits from 24: pixels are
        // matched against this grey ramp. With equal depths the bitmap's own table replaces it, as
        // checked at the end of the loop.
        std::copy(grey.begin(), grey.end(), bi.colors);
        const std::size_t stride = stride_of(9, c.out_bits);
        // The filler is not zero, so padding that was left unwritten shows up in the check below.
        std::vector<std::uint8_t> buf(stride * c.lines, 0xAB);
        ASSERT_EQ(GetDIBits(src.dc, src.bmp, c.start, c.lines, buf.data(), &bi, DIB_RGB_COLORS),
                  c.expect);
        // The reference destination: a bitmap of the output format and table.
        Canvas ref(9, 1, c.out_bits,
                   c.out_bits == c.src_bits && c.out_bits <= 8 ? src.b->palette : grey);
        for (int k = 0; k < c.expect; ++k) {
            const std::uint32_t scan = c.start + std::uint32_t(k);
            const int y = c.top_down ? int(scan) : 5 - int(scan);  // picture row from the top
            for (int x = 0; x < 9; ++x)
                ASSERT_EQ(dib_raw(buf, 9, c.out_bits, k, x),
                          copied_raw(*ref.b, *src.b, raw_at(*src.b, x, y)))
                    << c.src_bits << " -> " << c.out_bits << " line " << scan << " x " << x;
            // Padding reads as zero.
            const std::size_t used = std::size_t(9 * c.out_bits + 7) / 8;
            for (std::size_t p = used; p < stride; ++p)
                ASSERT_EQ(buf[std::size_t(k) * stride + p], 0);
        }
        // Same depth with a table: the caller gets the bitmap's table.
        if (c.out_bits == c.src_bits && c.out_bits <= 8) {
            EXPECT_TRUE(std::equal(src.b->palette.begin(), src.b->palette.end(), bi.colors));
        }
    }
}

TEST(SetDIBitsToDevice, WritesClippedScanLines) {
    // A 4 x 3 bottom-up 32-bit DIB, pixel value 0x00RRGGBB = (x + 1) << 16 | (row from top) << 8.
    std::vector<std::uint32_t> dib(12);
    // y counts from the top while the array starts with the bottom row, so pixel (1, 0) is stored
    // at index 9 with the value 0x020000.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            dib[std::size_t((2 - y) * 4 + x)] = std::uint32_t((x + 1) << 16 | y << 8);
    const struct {
        // The expected result counts scan lines taken from the buffer, not rows that become
        // visible. At (6, 5) a single row lands on the surface and the call still returns 3.
        int x, y, w, h, sx, sy;
        std::uint32_t start, lines;
        int expect;
    } cases[] = {
        {0, 0, 4, 3, 0, 0, 0, 3, 3}, {5, 4, 4, 3, 0, 0, 0, 3, 3}, {-2, -1, 4, 3, 0, 0, 0, 3, 3},
        {1, 1, 2, 2, 1, 0, 0, 3, 2}, {0, 0, 4, 3, 0, 0, 1, 2, 2}, {0, 0, 4, 3, 0, 0, 3, 1, 0},
        {6, 5, 4, 3, 0, 0, 0, 3, 3},
    };
    for (const auto& c : cases) {
        Canvas dst(7, 6, 24);
        fill_random(*dst.b, 1);
        Canvas before(7, 6, 24);
        // A byte copy of the destination before the call, needed for the pixels that must stay
        // unchanged.
        std::memcpy(before.b->bits, dst.b->bits, dst.b->byte_size());
        BitmapInfo bi = header(4, 3, 32);
        // The buffer holds scan lines [start, start + lines), bottom-up.
        const std::uint32_t* lines = dib.data() + c.start * 4;
        ASSERT_EQ(SetDIBitsToDevice(dst.dc, c.x, c.y, std::uint32_t(c.w), std::uint32_t(c.h), c.sx,
                                    c.sy, c.start, c.lines, lines, &bi, DIB_RGB_COLORS),
                  c.expect);
        for (int Y = 0; Y < 6; ++Y)
            for (int X = 0; X < 7; ++X) {
                // Scan line k of the source rectangle lands on row y + h - 1 - (k - sy).
                const int u = X - c.x + c.sx, k = c.sy + (c.y + c.h - 1 - Y);
                const bool in = X >= c.x && X < c.x + c.w && Y >= c.y && Y < c.y + c.h && u >= 0 &&
                                u < 4 && k >= int(c.start) && k < int(c.start + c.lines) && k < 3;
                const std::uint32_t want =
                    in ? dib[std::size_t(k * 4 + u)] : rgb_at(*before.b, X, Y);
                ASSERT_EQ(rgb_at(*dst.b, X, Y), want) << (&c - cases) << ": " << X << "," << Y;
            }
    }
}

TEST(SetDIBitsToDevice, TopDownAndColourTableSources) {
    Canvas dst(3, 2, 24);
    BitmapInfo bi = header(3, -2, 8);
    // The fields run blue, green, red, so entry 1 is red and entry 2 is blue.
    bi.colors[1] = RGBQuad{0, 0, 255, 0};
    bi.colors[2] = RGBQuad{255, 0, 0, 0};
    const std::uint8_t rows[8] = {1, 2, 1, 0, 2, 1, 2, 0};  // top row first, padded to 4
    ASSERT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, 0, 2, rows, &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(rgb_at(*dst.b, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgb_at(*dst.b, 1, 0), 0x0000FFu);
    EXPECT_EQ(rgb_at(*dst.b, 0, 1), 0x0000FFu);
    // What the layer cannot read is refused before anything is written.
    for (int bad_bits : {0, 2, 7}) {
        bi.header.bit_count = std::uint16_t(bad_bits);
        EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, 0, 2, rows, &bi, DIB_RGB_COLORS), 0);
    }
    bi = header(0, 2, 24);
    EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, 0, 2, rows, &bi, DIB_RGB_COLORS), 0);
    bi = header(1 << 30, 1 << 20, 32);  // a claimed size beyond any bitmap
    EXPECT_EQ(SetDIBitsToDevice(dst.dc, 0, 0, 3, 2, 0, 0, 0, 2, rows, &bi, DIB_RGB_COLORS), 0);
}

TEST(DIBTransfer, RoundTripLeavesPixelsUnchanged) {
    // Through 24 and 32 bits, with the caller's buffer on and off word boundaries.
    for (int bits : {24, 32})
        for (std::size_t misalign : {0, 1, 3}) {
            // The canvas has the other depth, so the pixels are converted on the way out and again
            // on the way back.
            Canvas c(13, 7, bits == 24 ? 32 : 24);
            fill_random(*c.b, 9);
            const auto before = raws(*c.b);
            BitmapInfo bi = header(13, 7, bits);
            std::vector<std::uint8_t> store(stride_of(13, bits) * 7 + misalign);
            std::uint8_t* buf = store.data() + misalign;
            ASSERT_EQ(GetDIBits(c.dc, c.bmp, 0, 7, buf, &bi, DIB_RGB_COLORS), 7);
            // Clearing the bitmap makes sure that the pixels compared below came from the buffer.
            std::memset(c.b->bits, 0, c.b->byte_size());
            ASSERT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 13, 7, 0, 0, 0, 7, buf, &bi, DIB_RGB_COLORS),
                      7);
            std::vector<std::uint32_t> want = before;
            if (c.b->bit_count == 32)  // the unused byte does not survive 24 bits
                for (auto& v : want) v &= 0xFFFFFF;
            EXPECT_EQ(raws(*c.b), want) << bits << " misaligned by " << misalign;
        }
}

TEST(ColourTables, ReadAndSetEntries) {
    Canvas c(2, 2, 4, grey_ramp(4));
    RGBQuad got[20];
    EXPECT_EQ(GetDIBColorTable(c.dc, 0, 20, got), 16u);
    EXPECT_EQ(got[15].red, 255);
    EXPECT_EQ(GetDIBColorTable(c.dc, 14, 5, got), 2u);
    // Entry 14 of a 16-step ramp is 14 * 255 / 15 = 238.
    EXPECT_EQ(got[0].red, 238);
    const RGBQuad mine[3] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}};
    // Entries 14 and 15 exist, so two of the three are stored and the count says so. A start at
    // 16, just past the table, stores none.
    EXPECT_EQ(SetDIBColorTable(c.dc, 14, 3, mine), 2u);
    EXPECT_EQ(c.b->palette[15], mine[1]);
    EXPECT_EQ(SetDIBColorTable(c.dc, 16, 1, mine), 0u);
    // No table: a 24-bit bitmap and a surface holding only its default bitmap.
    Canvas rgb(2, 2, 24);
    EXPECT_EQ(GetDIBColorTable(rgb.dc, 0, 256, got), 0u);
    const Handle bare = CreateCompatibleDC(0);
    EXPECT_EQ(GetDIBColorTable(bare, 0, 256, got), 0u);
    EXPECT_EQ(SetDIBColorTable(bare, 0, 1, mine), 0u);
    DeleteDC(bare);
}

TEST(Resource102, ColourChartAtRequestedSize) {
    // A size of 0 x 0 asks for the chart's own size, 201 x 176.
    const Handle own = LoadBitmapResource102(0, 0);
    ASSERT_NE(own, 0u);
    auto b = bitmap_of(own);
    ASSERT_EQ(b->width, 201);
    ASSERT_EQ(b->height, 176);
    ASSERT_EQ(b->bit_count, 24);
    // Left and right edges red, a third across green, two thirds blue; the bottom row grey.
    EXPECT_EQ(rgb_at(*b, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgb_at(*b, 200, 0), 0xFF0000u);
    // Column 67 is a third of 201. The mask leaves out blue, which is already blending in here; at
    // column 133 green is left out in the same way. Halfway between, at column 100, both are full
    // and give cyan.
    EXPECT_EQ(rgb_at(*b, 67, 0) & 0xFFFF00, 0x00FF00u);   // green, no red
    EXPECT_EQ(rgb_at(*b, 133, 0) & 0xFF00FF, 0x0000FFu);  // blue, no red
    EXPECT_EQ(rgb_at(*b, 100, 0), 0x00FFFFu);
    for (int x : {0, 50, 150}) EXPECT_EQ(rgb_at(*b, x, 175), 0x808080u);
    DeleteObject(own);
    const Handle small = LoadBitmapResource102(20, 10);
    ASSERT_NE(small, 0u);
    EXPECT_EQ(bitmap_of(small)->width, 20);
    EXPECT_EQ(bitmap_of(small)->height, 10);
    EXPECT_EQ(bitmap_of(small)->bit_count, 24);
    DeleteObject(small);
    // Negative sizes return 0 instead of a handle, so there is nothing to delete.
    EXPECT_EQ(LoadBitmapResource102(-1, 10), 0u);
    EXPECT_EQ(LoadBitmapResource102(10, -1), 0u);
    EXPECT_EQ(LoadBitmapResource102(1 << 30, 1 << 30), 0u);  // memory that cannot be had
}
