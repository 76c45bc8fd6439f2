// EXIF orientation: read from JPEG APP1, PNG eXIf and WebP EXIF, and pictures turned upright
// by it in all eight cases, at every depth, the alpha plane along. The stored pictures are made
// from an upright one with plain mirror and quarter-turn steps.
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <functional>
#include <string>
#include <vector>

#include "decode/decode.hpp"
#include "decode/decode_internal.hpp"
#include "platform/gdi.hpp"
#include "test_files.hpp"

namespace gdi = tavrine::gdi;
using namespace test_files;

namespace {

// A picture of one value a pixel, top row first.
struct Grid {
    int w = 0, h = 0;
    std::vector<std::uint32_t> v;
    std::uint32_t at(int x, int y) const { return v[std::size_t(y * w + x)]; }
    bool operator==(const Grid&) const = default;
};

Grid mirror(const Grid& g) {
    Grid r{g.w, g.h, {}};
    for (int y = 0; y < g.h; ++y)
        for (int x = 0; x < g.w; ++x) r.v.push_back(g.at(g.w - 1 - x, y));
    return r;
}

Grid turn_right(const Grid& g) {  // a quarter turn clockwise
    Grid r{g.h, g.w, {}};
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) r.v.push_back(g.at(y, g.h - 1 - x));
    return r;
}

Grid turn_left(const Grid& g) { return turn_right(turn_right(turn_right(g))); }

// What a viewer shows for stored pixels under each orientation.
Grid shown(const Grid& stored, int orientation) {
    switch (orientation) {
        case 2: return mirror(stored);
        case 3: return turn_right(turn_right(stored));
        case 4: return mirror(turn_right(turn_right(stored)));
        case 5: return turn_left(mirror(stored));
        case 6: return turn_right(stored);
        case 7: return turn_right(mirror(stored));
        case 8: return turn_left(stored);
        default: return stored;
    }
}

// The stored pixels that show as `upright`: each case undone.
Grid stored_for(const Grid& upright, int orientation) {
    switch (orientation) {
        case 6: return turn_left(upright);
        case 8: return turn_right(upright);
        default: return shown(upright, orientation);  // the others undo themselves
    }
}

Grid pattern(int w, int h, std::uint32_t modulo) {
    Grid g{w, h, {}};
    for (int i = 0; i < w * h; ++i) g.v.push_back(std::uint32_t(i * 2654435761u % modulo));
    return g;
}

// EXIF (a TIFF header and IFD0) holding a tag before the orientation, as cameras write it.
Bytes exif(int orientation, bool big_endian, bool prefix) {
    Bytes b;
    if (prefix) b = {'E', 'x', 'i', 'f', 0, 0};
    auto u16 = [&](unsigned v) {
        if (big_endian) b.insert(b.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    auto u32 = [&](std::uint32_t v) {
        if (big_endian) { u16(v >> 16); u16(v & 0xFFFF); }
        else { u16(v & 0xFFFF); u16(v >> 16); }
    };
    b.insert(b.end(), {std::uint8_t(big_endian ? 'M' : 'I'), std::uint8_t(big_endian ? 'M' : 'I')});
    u16(42);
    u32(8);
    u16(2);
    u16(0x010F), u16(2), u32(4), b.insert(b.end(), {'C', 'a', 'm', 0});  // Make, "Cam"
    u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0);
    u32(0);
    return b;
}

Bytes rgb_of(const Grid& g) {
    Bytes s;
    for (std::uint32_t v : g.v) s.insert(s.end(), {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
    return s;
}

Bytes webp_with_exif(const Grid& g, const Bytes& exif_body) {
    std::uint8_t* out = nullptr;
    const Bytes rgb = rgb_of(g);
    const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), g.w, g.h, g.w * 3, &out);
    const Bytes simple(out, out + n);
    WebPFree(out);
    // RIFF, size, WEBP, then the VP8L chunk: put a VP8X header before it and EXIF after it.
    const Bytes vp8l(simple.begin() + 12, simple.end());
    Bytes body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
    put32le(body, 10);
    body.insert(body.end(), {0x08, 0, 0, 0});
    for (int v : {g.w - 1, g.h - 1})
        for (int i = 0; i < 3; ++i) body.push_back(std::uint8_t(v >> (8 * i)));
    body.insert(body.end(), vp8l.begin(), vp8l.end());
    body.insert(body.end(), {'E', 'X', 'I', 'F'});
    put32le(body, std::uint32_t(exif_body.size()));
    body.insert(body.end(), exif_body.begin(), exif_body.end());
    if (exif_body.size() & 1) body.push_back(0);
    Bytes file = {'R', 'I', 'F', 'F'};
    put32le(file, std::uint32_t(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Pixel values of a decoded 24-bit picture as 0xRRGGBB.
Grid read_rgb(const tavrine::Picture& p) {
    const auto b = gdi::bitmap_of(p.Handle());
    Grid g{b->width, b->height, {}};
    for (int y = 0; y < b->height; ++y)
        for (int x = 0; x < b->width; ++x) {
            const std::uint8_t* px = b->row(y) + 3 * x;
            g.v.push_back(std::uint32_t(px[2]) << 16 | std::uint32_t(px[1]) << 8 | px[0]);
        }
    return g;
}

}  // namespace

TEST(Orientation, ExifTagIsReadWhereverItIs) {
    for (int o = 1; o <= 8; ++o)
        for (bool big : {false, true})
            for (bool prefix : {false, true}) {
                const Bytes e = exif(o, big, prefix);
                EXPECT_EQ(tavrine::decode::exif_orientation(e.data(), e.size()), o);
            }
    struct Case {
        const char* name;
        Bytes data;
    };
    Bytes wrong_type = exif(6, false, false);
    wrong_type[8 + 2 + 12 + 2] = 4;  // LONG instead of SHORT
    Bytes cut = exif(6, true, false);
    cut.resize(cut.size() - 10);
    Bytes far_ifd = exif(6, false, false);
    far_ifd[4] = 0xF0;
    const Case ones[] = {{"out of range", exif(9, false, false)}, {"zero", exif(0, true, true)},
                         {"wrong type", wrong_type}, {"cut inside the entry", cut},
                         {"IFD past the end", far_ifd}, {"not TIFF", Bytes(40, 'x')}, {"empty", {}}};
    for (const Case& c : ones)
        EXPECT_EQ(tavrine::decode::exif_orientation(c.data.data(), c.data.size()), 1) << c.name;
}

// Each format, each orientation: the file's tag comes out as Orientation() and the picture
// turned upright is the one the tag describes (lossless formats exactly; JPEG of flat 8 x 8
// blocks within a small error).
TEST(Orientation, EveryFormatAndCaseTurnsUpright) {
    const Grid upright = pattern(5, 3, 1u << 24);
    Grid blocks{40, 24, {}};  // 5 x 3 blocks of 8 x 8, for JPEG
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 40; ++x) blocks.v.push_back(upright.at(x / 8, y / 8));
    for (int o = 1; o <= 8; ++o) {
        struct Made {
            const char* name;
            Bytes file;
            const Grid* want;
        };
        const Grid stored = stored_for(upright, o);
        const Grid stored_blocks = stored_for(blocks, o);
        JpegEncoding e;
        e.markers.push_back({JPEG_APP0 + 1, exif(o, o % 2 == 0, true)});
        e.stored = JCS_RGB;  // no chroma rounding between the colours
        const Made files[] = {
            {"png", encode_png(stored.w, stored.h, 2, rgb_of(stored), {{"eXIf", exif(o, o > 4, false)}}),
             &upright},
            {"webp", webp_with_exif(stored, exif(o, o < 4, false)), &upright},
            {"jpeg", encode_jpeg(stored_blocks.w, stored_blocks.h, rgb_of(stored_blocks), e), &blocks},
        };
        for (const Made& m : files) {
            const auto decoded = tavrine::decode_picture(m.file.data(), m.file.size(), {});
            ASSERT_NE(decoded.picture, nullptr) << m.name << " " << o << ": " << decoded.cause;
            EXPECT_EQ(decoded.picture->Orientation(), o) << m.name;
            const auto info = tavrine::probe_picture(m.file.data(), m.file.size());
            EXPECT_EQ(info.orientation, o) << m.name;
            const auto turned = tavrine::turn_upright(decoded.picture);
            ASSERT_NE(turned, nullptr);
            EXPECT_EQ(turned->Orientation(), 1);
            const Grid got = read_rgb(*turned);
            ASSERT_EQ(got.w, m.want->w) << m.name << " " << o;
            ASSERT_EQ(got.h, m.want->h) << m.name << " " << o;
            int worst = 0;
            for (std::size_t i = 0; i < got.v.size(); ++i)
                for (int s = 0; s < 24; s += 8)
                    worst = std::max(worst, std::abs(int((got.v[i] >> s) & 255) -
                                                     int((m.want->v[i] >> s) & 255)));
            EXPECT_LE(worst, std::string(m.name) == "jpeg" ? 8 : 0) << m.name << " " << o;
        }
    }
}

// Every depth the layer keeps, with a colour table or masks and an alpha plane: the pixel
// values and the coverage move together, nothing else changes.
TEST(Orientation, EveryDepthKeepsItsTableMasksAndAlpha) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        const int w = 13, h = 5;  // odd sizes: rows with padding and part-filled bytes
        const Grid values = pattern(w, h, bits >= 24 ? 1u << 24 : 1u << bits);
        const Grid coverage = pattern(w, h, 256);
        for (int o = 1; o <= 8; ++o) {
            auto b = gdi::make_bitmap(w, h, bits);
            ASSERT_NE(b, nullptr);
            if (bits <= 8) b->palette[1] = gdi::RGBQuad{1, 2, 3, 0};
            if (bits == 16) b->red_mask = 0xF800, b->green_mask = 0x07E0, b->blue_mask = 0x001F;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::uint32_t v = values.at(x, y);
                    std::uint8_t* row = b->row(y);
                    if (bits < 8) {
                        const int bit = x * bits, shift = 8 - bits - bit % 8;
                        row[bit / 8] = std::uint8_t(row[bit / 8] | v << shift);
                    } else {
                        for (int i = 0; i < bits / 8; ++i) row[x * bits / 8 + i] = std::uint8_t(v >> (8 * i));
                    }
                    b->alpha.push_back(std::uint8_t(coverage.at(x, y)));
                }
            const auto stored = tavrine::decode::make_picture(b, "bmp", o);
            const auto turned = tavrine::turn_upright(stored);
            ASSERT_NE(turned, nullptr);
            const auto t = gdi::bitmap_of(turned->Handle());
            const bool swap = o >= 5;
            ASSERT_EQ(t->width, swap ? h : w);
            ASSERT_EQ(t->bit_count, bits);
            EXPECT_EQ(t->palette, b->palette);
            EXPECT_EQ(t->red_mask, b->red_mask);
            Grid got{t->width, t->height, {}}, got_alpha{t->width, t->height, {}};
            for (int y = 0; y < t->height; ++y)
                for (int x = 0; x < t->width; ++x) {
                    const std::uint8_t* row = t->row(y);
                    std::uint32_t v = 0;
                    if (bits < 8) {
                        const int bit = x * bits, shift = 8 - bits - bit % 8;
                        v = (row[bit / 8] >> shift) & ((1u << bits) - 1);
                    } else {
                        for (int i = 0; i < bits / 8; ++i) v |= std::uint32_t(row[x * bits / 8 + i]) << (8 * i);
                    }
                    got.v.push_back(v);
                    got_alpha.v.push_back(t->alpha[std::size_t(y * t->width + x)]);
                }
            EXPECT_EQ(got, shown(values, o)) << bits << " bits, orientation " << o;
            EXPECT_EQ(got_alpha, shown(coverage, o)) << bits << " bits, orientation " << o;
        }
    }
}

TEST(Orientation, ScaledResultSwapsItsFullSize) {
    const Grid stored = pattern(7, 3, 1u << 24);
    const Bytes png = encode_png(7, 3, 2, rgb_of(stored), {{"eXIf", exif(6, false, false)}});
    auto scaled = tavrine::decode_picture(png.data(), png.size(), {});
    ASSERT_NE(scaled.picture, nullptr);
    tavrine::turn_upright(scaled);
    EXPECT_EQ(scaled.full_width, 3);
    EXPECT_EQ(scaled.full_height, 7);
    EXPECT_EQ(scaled.picture->Width(), 3);
    EXPECT_EQ(scaled.picture->Orientation(), 1);
}
