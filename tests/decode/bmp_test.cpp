// The BMP decoder on files built here field by field: what it refuses, what it keeps of the
// file (depth, colour table, masks, coverage) and how RLE escapes fill the bitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "decode/decode_internal.hpp"
#include "test_files.hpp"

using tavrine::decode::decode_bmp;
namespace gdi = tavrine::gdi;

namespace {

using test_files::Bytes;
constexpr auto put16 = test_files::put16le;
constexpr auto put32 = test_files::put32le;

// A BMP file described field by field; the header version is its size.
struct Bmp {
    // The defaults describe an uncompressed 3 x 2 picture at 8 bits, so a test sets only the
    // fields it is about.
    std::uint32_t header = 40;
    std::int32_t width = 3, height = 2;
    std::uint16_t bits = 8;
    std::uint32_t compression = 0;
    std::uint32_t colors_used = 0;
    std::vector<std::uint32_t> masks;  // after a 40-byte header, inside later ones
    std::vector<gdi::RGBQuad> palette;
    Bytes pixels;                 // as stored
    std::int64_t offset_shift = 0;  // added to the pixel offset the file states

    // The header, table and pixels are built before the 14-byte file header, because that header
    // states the file size and the pixel offset, which depend on their lengths. Nothing is
    // validated here: contradictory fields are written as they stand, which is how the refusal
    // tests get their files.
    Bytes bytes() const {
        Bytes h;
        put32(h, header);
        // The 12-byte header has 16-bit dimensions and ends after the bit depth, so compression,
        // colors_used and masks have no effect with it.
        if (header == 12) {
            put16(h, std::uint32_t(width));
            put16(h, std::uint32_t(height));
            put16(h, 1);
            put16(h, bits);
        } else {
            put32(h, std::uint32_t(width));
            // The cast keeps the bit pattern, so a height of -2 is stored as 0xFFFFFFFE and reads
            // back as -2, meaning top row first.
            put32(h, std::uint32_t(height));
            put16(h, 1);
            put16(h, bits);
            put32(h, compression);
            put32(h, std::uint32_t(pixels.size()));
            put32(h, 2835);
            put32(h, 2835);
            put32(h, colors_used);
            put32(h, 0);
            // From 52 bytes on, the three colour masks are part of the header, and from 56 a
            // fourth for alpha. Masks that a test did not give are written as 0.
            if (header >= 52)
                for (std::size_t i = 0; i < (header >= 56 ? 4u : 3u); ++i)
                    put32(h, i < masks.size() ? masks[i] : 0);
            // The fields above come to 40 bytes, or 52 or 56 with masks, so this only ever pads up
            // to the stated size, for example 44 or 64.
            h.resize(header, 0);
        }
        Bytes table;
        // After a 40-byte header the masks are a separate block ahead of the colour table, and
        // they count towards the pixel offset. For larger headers they were already written above.
        if (header == 40)
            for (std::uint32_t m : masks) put32(table, m);
        for (const gdi::RGBQuad& q : palette) {
            table.insert(table.end(), {q.blue, q.green, q.red});
            // Entries have a fourth, unused byte except after the 12-byte header, where they are 3
            // bytes long.
            if (header != 12) table.push_back(0);
        }
        // For base8 this is 14 + 40 + 16 = 70. A shift of -36 gives 34, inside the header, and 9
        // gives 79, past the end of the 78-byte file. The sum is unsigned, so a negative shift
        // wraps around and still comes out right after the cast.
        const std::uint32_t offset = std::uint32_t(14 + h.size() + table.size() + offset_shift);
        Bytes file{'B', 'M'};
        put32(file, std::uint32_t(14 + h.size() + table.size() + pixels.size()));
        put32(file, 0);
        put32(file, offset);
        file.insert(file.end(), h.begin(), h.end());
        file.insert(file.end(), table.begin(), table.end());
        file.insert(file.end(), pixels.begin(), pixels.end());
        return file;
    }
};

// Entries are blue, green, red, so these are black, white, red and blue. All four differ, so an
// entry read from the wrong place shows up.
const std::vector<gdi::RGBQuad> kFour = {
    {0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}};

// 3 x 2 at 8 bits: two rows of indices padded to 4 bytes, bottom row first.
Bmp base8() {
    Bmp b;
    b.palette = kFour;
    b.pixels = {1, 2, 3, 0, 3, 2, 1, 0};
    return b;
}

// 2 x 2 at 16 bits with the given masks (bottom row first, no padding needed).
Bmp base16(std::vector<std::uint32_t> masks, std::vector<std::uint16_t> words) {
    Bmp b;
    b.width = 2;
    b.bits = 16;
    // Compression 3 tells the decoder to take the channel masks from the file.
    b.compression = 3;
    b.masks = std::move(masks);
    for (std::uint16_t w : words) put16(b.pixels, w);
    return b;
}

std::shared_ptr<gdi::Bitmap> decode(const Bytes& file) { return decode_bmp(file.data(), file.size()); }

// Colour-table indices of a decoded 1-, 4- or 8-bit bitmap, top row first.
std::vector<int> indices(const gdi::Bitmap& b) {
    std::vector<int> out;
    for (std::int32_t y = 0; y < b.height; ++y)
        for (std::int32_t x = 0; x < b.width; ++x) {
            // At 4 bits, pixels 0 and 1 share byte 0: the first gets shift 4 and so the high half,
            // the second shift 0 and the low half. At 8 bits the shift is always 0 and the mask
            // 255.
            const std::uint8_t v = b.row(y)[x * b.bit_count / 8];
            const int shift = 8 - b.bit_count - (x * b.bit_count) % 8;
            out.push_back((v >> shift) & ((1 << b.bit_count) - 1));
        }
    return out;
}

}  // namespace

TEST(Bmp, RefusesWhatItCannotTrust) {
    // Each change is applied to a fresh base8, so a row lists everything that differs from a file
    // known to decode. Some need two changes, such as RLE8 at 4 bits, to reach the combination
    // under test.
    const std::vector<std::pair<const char*, std::function<void(Bmp&)>>> cases = {
        {"unknown header size", [](Bmp& b) { b.header = 44; }},
        {"2 bits a pixel", [](Bmp& b) { b.bits = 2; }},
        {"0 bits a pixel", [](Bmp& b) { b.bits = 0; }},
        {"embedded JPEG", [](Bmp& b) { b.compression = 4; }},
        {"embedded PNG", [](Bmp& b) { b.compression = 5; }},
        {"RLE8 at 4 bits", [](Bmp& b) { b.compression = 1, b.bits = 4; }},
        {"RLE4 at 8 bits", [](Bmp& b) { b.compression = 2; }},
        {"top-down RLE8", [](Bmp& b) { b.compression = 1, b.height = -2; }},
        {"OS/2 Huffman", [](Bmp& b) { b.header = 64, b.compression = 3; }},
        {"OS/2 RLE24", [](Bmp& b) { b.header = 64, b.bits = 24, b.compression = 4; }},
        {"OS/2 top-down", [](Bmp& b) { b.header = 64, b.height = -2; }},
        {"bit fields at 8 bits", [](Bmp& b) { b.compression = 3, b.masks = {0xE0, 0x1C, 3}; }},
        {"width 0", [](Bmp& b) { b.width = 0; }},
        {"negative width", [](Bmp& b) { b.width = -3; }},
        {"height 0", [](Bmp& b) { b.height = 0; }},
        {"most negative height",
         [](Bmp& b) { b.height = std::numeric_limits<std::int32_t>::min(); }},
        {"pixels start inside the header", [](Bmp& b) { b.offset_shift = -16 - 20; }},
        {"pixels start past the end", [](Bmp& b) { b.offset_shift = 9; }},
        {"a pixel missing", [](Bmp& b) { b.pixels.resize(6); }},
        {"a claim the data cannot back", [](Bmp& b) { b.width = 30000, b.height = 20000; }},
        {"over the size limit", [](Bmp& b) { b.width = 60000, b.height = 60000; }},
    };
    // The unchanged file must decode first; otherwise every refusal below could come from a
    // mistake in base8 itself.
    ASSERT_NE(decode(base8().bytes()), nullptr);
    for (const auto& [name, change] : cases) {
        Bmp b = base8();
        change(b);
        EXPECT_EQ(decode(b.bytes()), nullptr) << name;
    }
    const Bytes whole = base8().bytes();
    // The cuts fall before any data, after the two signature bytes, within the header's own size
    // field (bytes 14 to 17) and within the rest of the header.
    for (std::size_t n : {std::size_t(0), std::size_t(2), std::size_t(17), std::size_t(40)})
        EXPECT_EQ(decode_bmp(whole.data(), n), nullptr) << n << " bytes";
}

TEST(Bmp, RefusesMasksThatAreNotFields) {
    // 0xF800 and 0x0FE0 share bit 11, 0xE800 has a gap at bit 12, and 0x1F800 uses bit 16, which a
    // 16-bit pixel does not have.
    const std::vector<std::pair<const char*, std::vector<std::uint32_t>>> cases = {
        {"overlapping", {0xF800, 0x0FE0, 0x001F}},
        {"not contiguous", {0xE800, 0x07E0, 0x001F}},
        {"outside 16 bits", {0x1F800, 0x07E0, 0x001F}},
        {"all zero", {0, 0, 0}},
    };
    for (const auto& [name, masks] : cases)
        EXPECT_EQ(decode(base16(masks, {0, 0, 0, 0}).bytes()), nullptr) << name;
    // The colour masks are good 5-5-5 fields, so the refusal has to come from the alpha mask,
    // whose lowest bit also belongs to blue. The larger header set below is what carries this
    // fourth mask.
    Bmp alpha_overlaps = base16({0x7C00, 0x03E0, 0x001F, 0x8001}, {0, 0, 0, 0});
    alpha_overlaps.header = 56;
    EXPECT_EQ(decode(alpha_overlaps.bytes()), nullptr);
}

TEST(Bmp, KeepsDepthTableAndMasks) {
    auto b = decode(base8().bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bit_count, 8);
    // The stored rows are 1 2 3 and then 3 2 1, each with a pad byte. The first one stored is the
    // bottom row, so the top row reads 3 2 1 and the padding does not appear.
    EXPECT_EQ(indices(*b), (std::vector<int>{3, 2, 1, 1, 2, 3}));
    EXPECT_EQ(b->palette[2], (gdi::RGBQuad{0, 0, 255, 0}));
    // An empty alpha vector means that the picture has no coverage data, which is different from a
    // vector of 255s.
    EXPECT_TRUE(b->alpha.empty());

    auto b16 = decode(base16({0xF800, 0x07E0, 0x001F}, {0xF800, 0x07E0, 0x001F, 0xFFFF}).bytes());
    ASSERT_NE(b16, nullptr);
    EXPECT_EQ(b16->bit_count, 16);
    EXPECT_EQ((std::vector<std::uint32_t>{b16->red_mask, b16->green_mask, b16->blue_mask}),
              (std::vector<std::uint32_t>{0xF800, 0x07E0, 0x001F}));
    std::uint16_t top_left;
    // The row is a byte pointer, so the 16-bit pixel is copied out instead of being read through a
    // cast pointer, which could break alignment and aliasing rules.
    std::memcpy(&top_left, b16->row(0), 2);
    EXPECT_EQ(top_left, 0x001F);  // the top row is the file's last

    // 32 bits without fields: 8-8-8 masks, and the fourth byte is not coverage.
    Bmp b32;
    b32.width = 1;
    b32.height = 1;
    b32.bits = 32;
    b32.pixels = {1, 2, 3, 77};
    auto p = decode(b32.bytes());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->red_mask, 0xFF0000u);
    EXPECT_TRUE(p->alpha.empty());
}

TEST(Bmp, ColourTablesOfAnyLength) {
    // In these files the number of entries read is held down by whichever is smallest: the stated
    // count, what the bit depth can index, or the room before the pixels. Entries not read stay
    // zero.
    Bmp more = base8();
    more.colors_used = 300;  // more than 8 bits can index: the table still ends at the pixels
    auto b = decode(more.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->palette[3], (gdi::RGBQuad{255, 0, 0, 0}));
    EXPECT_EQ(b->palette[4], (gdi::RGBQuad{}));

    Bmp fewer = base8();
    // Both the table and the stated count shrink, so the pixel offset moves up by 8 bytes while
    // the pixels still use indices 2 and 3. An index past the table does not make the file fail.
    fewer.palette.resize(2);
    fewer.colors_used = 2;  // indices 2 and 3 fall past the table: black
    b = decode(fewer.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->palette[1], (gdi::RGBQuad{255, 255, 255, 0}));
    EXPECT_EQ(b->palette[2], (gdi::RGBQuad{}));

    Bmp cut = base8();
    cut.colors_used = 0;  // promises 256 entries; the pixels begin after 4
    b = decode(cut.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->palette[3], (gdi::RGBQuad{255, 0, 0, 0}));
    EXPECT_EQ(b->palette[4], (gdi::RGBQuad{}));

    Bmp core = base8();
    core.header = 12;  // 3-byte entries, always 2^bits of them
    // The resize keeps the first four colours and fills the other 252 with a marker. Entry 255
    // starts at byte 765 of the table, so it only matches if entries are read 3 bytes apart.
    core.palette.resize(256, gdi::RGBQuad{9, 8, 7, 0});
    b = decode(core.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->palette[2], (gdi::RGBQuad{0, 0, 255, 0}));
    EXPECT_EQ(b->palette[255], (gdi::RGBQuad{9, 8, 7, 0}));
}

TEST(Bmp, RowOrderAndPadding) {
    Bmp top_down = base8();
    top_down.height = -2;
    auto b = decode(top_down.bytes());
    ASSERT_NE(b, nullptr);
    // The sign only gives the row order; the bitmap reports a positive height.
    EXPECT_EQ(b->height, 2);
    EXPECT_EQ(indices(*b), (std::vector<int>{1, 2, 3, 3, 2, 1}));

    Bmp unpadded = base8();
    // Seven of eight bytes still hold all six indices. Cutting to six, as the refusal test does,
    // loses a real pixel.
    unpadded.pixels.pop_back();  // only the last row's padding is missing
    EXPECT_NE(decode(unpadded.bytes()), nullptr);
}

TEST(Bmp, AlphaMaskGivesCoverage) {
    // 1-5-5-5 with the alpha bit: bottom row opaque, top row clear.
    Bmp argb = base16({0x7C00, 0x03E0, 0x001F, 0x8000}, {0x8000, 0xFFFF, 0x7C00, 0x001F});
    argb.header = 56;
    auto b = decode(argb.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->alpha, (std::vector<std::uint8_t>{0, 0, 255, 255}));

    // A 40-byte header with four masks after it (alpha bit fields).
    Bmp fields;
    fields.width = 2;
    fields.height = 1;
    fields.bits = 32;
    fields.compression = 6;
    fields.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    // Pixels are little-endian, so the mask 0xFF000000 picks the fourth byte of each. An 8-bit
    // field needs no scaling, and 0x80 comes out as 0x80.
    fields.pixels = {1, 2, 3, 0x80, 4, 5, 6, 0xFF};
    b = decode(fields.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->bit_count, 32);
    EXPECT_EQ(b->alpha, (std::vector<std::uint8_t>{0x80, 0xFF}));

    // Writers that leave the alpha bits zero mean an opaque picture.
    fields.pixels = {1, 2, 3, 0, 4, 5, 6, 0};
    b = decode(fields.bytes());
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->alpha.empty());
}

// RLE streams on a 6 x 3 bitmap: the indices they leave, top row first, or none.
struct RleCase {
    const char* name;
    int bits;
    Bytes stream;
    std::vector<int> want;  // empty: no picture
};

// A pair is a count and a value. After a zero count, 0 ends the row, 1 ends the bitmap, 2 is a
// move right and up, and 3 or more is that many literals, padded to an even number of bytes. In
// the delta case, 1 is written at column 0, the move of 3 and 1 leads from column 1 to column 4
// one row up, and the run of two 2s fills columns 4 and 5.
TEST(BmpRle, EscapesRunsAndLiterals) {
    // clang-format off
    const std::vector<RleCase> cases = {
        {"runs and row ends", 8, {3, 1, 3, 2, 0, 0, 6, 3, 0, 0, 2, 4, 0, 1},
         {4, 4, 0, 0, 0, 0,  3, 3, 3, 3, 3, 3,  1, 1, 1, 2, 2, 2}},
        {"a run past the edge is dropped, not wrapped", 8, {9, 5, 0, 0, 1, 6, 0, 1},
         {0, 0, 0, 0, 0, 0,  6, 0, 0, 0, 0, 0,  5, 5, 5, 5, 5, 5}},
        {"end of bitmap leaves the rest 0", 8, {2, 7, 0, 1},
         {0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  7, 7, 0, 0, 0, 0}},
        {"delta moves right and up", 8, {1, 1, 0, 2, 3, 1, 2, 2, 0, 1},
         {0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 2, 2,  1, 0, 0, 0, 0, 0}},
        {"delta past the top ends the picture", 8, {1, 1, 0, 2, 0, 9},
         {0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  1, 0, 0, 0, 0, 0}},
        {"odd literal run with its pad byte", 8, {0, 3, 4, 5, 6, 0, 0, 1},
         {0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  4, 5, 6, 0, 0, 0}},
        {"the last row may end without end of bitmap", 8,
         {6, 1, 0, 0, 6, 2, 0, 0, 6, 3, 0, 0},
         {3, 3, 3, 3, 3, 3,  2, 2, 2, 2, 2, 2,  1, 1, 1, 1, 1, 1}},
        {"RLE4 runs alternate their two nibbles", 4, {5, 0x12, 0, 1},
         {0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  1, 2, 1, 2, 1, 0}},
        {"RLE4 odd literal run", 4, {0, 5, 0x34, 0x56, 0x70, 0, 0, 1},
         {0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 0,  3, 4, 5, 6, 7, 0}},
        {"data ends before the picture", 8, {3, 1, 0, 0}, {}},
        {"a delta cut short", 8, {0, 2, 1}, {}},
        {"a literal run without its pad byte", 8, {0, 3, 4, 5, 6}, {}},
    };
    // clang-format on
    for (const RleCase& c : cases) {
        Bmp b;
        b.width = 6;
        b.height = 3;
        b.bits = std::uint16_t(c.bits);
        // 1 is RLE8 and 2 is RLE4; each is accepted only with its own bit depth.
        b.compression = c.bits == 8 ? 1 : 2;
        // The colours are irrelevant because the test compares indices; sixteen entries are as
        // many as 4 bits can address.
        b.palette.assign(16, gdi::RGBQuad{});
        b.pixels = c.stream;
        auto bitmap = decode(b.bytes());
        // An empty list marks a stream that must be refused, so the loop goes on before the bitmap
        // is used.
        if (c.want.empty()) {
            EXPECT_EQ(bitmap, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(bitmap, nullptr) << c.name;
        // RLE4 data has to stay at 4 bits and not be widened to 8, since indices unpacks each row
        // by the bitmap's own depth.
        EXPECT_EQ(bitmap->bit_count, c.bits) << c.name;
        EXPECT_EQ(indices(*bitmap), c.want) << c.name;
    }
}

namespace {

// w x h pixels at 24 or 32 bits, padded rows in file order, every byte its own.
Bmp direct(std::int32_t w, std::int32_t h, std::uint16_t bits) {
    Bmp b;
    b.width = w;
    b.height = h;
    b.bits = bits;
    const std::size_t stride = (std::size_t(w) * bits / 8 + 3) / 4 * 4;
    for (std::size_t i = 0; i < stride * std::size_t(h < 0 ? -h : h); ++i)
        b.pixels.push_back(std::uint8_t(i * 7 + i / 13));
    return b;
}

// The whole decode's rows as 24-bit BGR, top row first.
Bytes whole_bgr(const gdi::Bitmap& b) {
    Bytes out;
    const int n = b.bit_count / 8;
    for (std::int32_t y = 0; y < b.height; ++y)
        for (std::int32_t x = 0; x < b.width; ++x)
            out.insert(out.end(), b.row(y) + x * n, b.row(y) + x * n + 3);
    return out;
}

}  // namespace

// The row reader gives the whole decode's rows, a band at a time, into rows laid out either
// way; where the whole decode would say why it refuses, it declines to open.
TEST(BmpRows, TheWholeDecodesRowsOrNothing) {
    const std::vector<std::pair<const char*, std::function<void(Bmp&)>>> cases = {
        {"24 bits bottom-up", [](Bmp&) {}},
        {"24 bits top-down", [](Bmp& b) { b.height = -b.height; }},
        {"32 bits", [](Bmp& b) { b = direct(5, 7, 32); }},
        {"32 bits top-down", [](Bmp& b) { b = direct(5, -7, 32); }},
        {"V4 header", [](Bmp& b) { b.header = 108; }},
        {"core header", [](Bmp& b) { b.header = 12; }},
        {"no padding after the last row", [](Bmp& b) { b.pixels.pop_back(); }},
        {"a gap before the pixels", [](Bmp& b) { b.offset_shift = -2; }},
        {"cut rows", [](Bmp& b) { b.pixels.erase(b.pixels.end() - 4, b.pixels.end()); }},
        {"8 bits", [](Bmp& b) { b = base8(); }},
        {"RLE8", [](Bmp& b) { b = base8(), b.compression = 1; }},
        {"bit fields", [](Bmp& b) { b = direct(5, 7, 32), b.compression = 3,
                                    b.masks = {0xFF0000, 0xFF00, 0xFF}; }},
        {"16 bits", [](Bmp& b) { b = base16({}, {1, 2, 3, 4}); }},
        {"width 0", [](Bmp& b) { b.width = 0; }},
        {"headers cut", [](Bmp& b) { b.header = 124, b.pixels.clear(); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        Bmp b = direct(5, 7, 24);
        change(b);
        Bytes file = b.bytes();
        if (std::string(name) == "headers cut") file.resize(60);
        const auto whole = decode(file);
        tavrine::BmpRows rows;
        const bool open = rows.Open(file.data(), file.size(), {});
        const bool streamable = b.compression == 0 && (b.bits == 24 || b.bits == 32);
        EXPECT_EQ(open, whole != nullptr && streamable);
        if (!open) continue;
        const Bytes want = whole_bgr(*whole);
        const std::size_t line = 3 * std::size_t(whole->width);
        const std::ptrdiff_t padded = std::ptrdiff_t((line + 3) / 4 * 4);
        // Rows one after another (3 at a time), then bottom-up as the encoder's window holds them.
        Bytes got(line * std::size_t(whole->height));
        for (std::int32_t y = 0; y < rows.Height(); y += 3)
            ASSERT_TRUE(rows.Read(got.data() + std::size_t(y) * line, std::ptrdiff_t(line),
                                  std::min(3, rows.Height() - y)));
        EXPECT_EQ(got, want);
        EXPECT_FALSE(rows.Read(got.data(), std::ptrdiff_t(line), 1));
        tavrine::BmpRows again;
        ASSERT_TRUE(again.Open(file.data(), file.size(), {}));
        Bytes window(std::size_t(padded) * std::size_t(whole->height));
        std::uint8_t* top = window.data() + window.size() - std::size_t(padded);
        ASSERT_TRUE(again.Read(top, -padded, 2));
        ASSERT_TRUE(again.Read(top - 2 * padded, -padded, whole->height - 2));
        for (std::int32_t y = 0; y < whole->height; ++y)
            EXPECT_EQ(0, std::memcmp(top - y * padded, want.data() + std::size_t(y) * line, line))
                << "row " << y;
    }
}

// Data that ends after the rows were opened (a file cut under the reader) fails as the whole
// decode of what is left fails.
TEST(BmpRows, DataCutAfterOpeningFailsAsTheWholeDecode) {
    const Bytes file = direct(6, -5, 24).bytes();  // top-down: the last rows end the file
    std::size_t size = file.size();
    tavrine::BmpRows rows;
    ASSERT_TRUE(rows.Open(file.size(), [&](std::uint64_t at, std::uint8_t* to, std::size_t n) {
        const std::size_t got = at >= size ? 0 : std::min<std::size_t>(n, size - at);
        std::memcpy(to, file.data() + at, got);
        return got;
    }, {}));
    Bytes row(18 * 5);
    ASSERT_TRUE(rows.Read(row.data(), 18, 2));
    size -= 30;
    EXPECT_FALSE(rows.Read(row.data(), 18, 3));
    tavrine::decode::Job job;
    job.data = file.data();
    job.size = size;
    EXPECT_FALSE(tavrine::decode::decode_bmp(job));
    EXPECT_EQ(rows.Cause(), job.cause);
}
