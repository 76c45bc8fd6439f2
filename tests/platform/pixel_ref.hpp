// Test fixtures for the drawing layer: surfaces with sections of any depth, seeded contents,
// and a per-pixel reference that shares no code with the layer's row kernels.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gdi.hpp"

namespace tavrine::gdi::test {

// A memory surface holding a section of the given format.
struct Canvas {
    // The canvas owns dc and bmp; previous is the bitmap that the new surface held before, kept
    // for the destructor.
    Handle dc = 0, bmp = 0, previous = 0;
    std::shared_ptr<Bitmap> b;

    // Creates the surface and section and selects one into the other. Nothing is checked here, so
    // a format that CreateDIBSection refuses leaves the canvas without a usable bitmap.
    Canvas(int w, int h, int bits, const std::vector<RGBQuad>& palette = {},
           std::uint32_t r_mask = 0, std::uint32_t g_mask = 0, std::uint32_t b_mask = 0) {
        BitmapInfo bi{};
        bi.header.width = w;
        bi.header.height = h;
        bi.header.bit_count = std::uint16_t(bits);
        if (r_mask) {
            bi.header.compression = BI_BITFIELDS;
            const std::uint32_t m[3] = {r_mask, g_mask, b_mask};
            std::memcpy(bi.colors, m, sizeof m);
        }
        // Masks and palette share bi.colors and the palette is copied last, so pass one or the
        // other: a palette would overwrite the masks.
        for (std::size_t i = 0; i < palette.size() && i < 256; ++i) bi.colors[i] = palette[i];
        void* bits_ptr = nullptr;
        dc = CreateCompatibleDC(0);
        bmp = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits_ptr);
        previous = SelectObject(dc, bmp);
        b = bitmap_of(bmp);
    }
    ~Canvas() {
        // Puts the old bitmap back first, so that bmp is no longer selected when it is deleted.
        SelectObject(dc, previous);
        DeleteObject(bmp);
        DeleteDC(dc);
    }
    // A copy would release the same handles a second time.
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

// Repeatable: the same depth and seed give the same palette, because braces fix the order of the
// rng calls. Tests rely on this to give two canvases one format.
inline std::vector<RGBQuad> random_palette(int bits, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<RGBQuad> p(std::size_t(1) << bits);
    for (auto& q : p) q = RGBQuad{std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng()), 0};
    return p;
}

inline std::vector<RGBQuad> grey_ramp(int bits) {
    std::vector<RGBQuad> p(std::size_t(1) << bits);
    const int n = int(p.size()) - 1;
    for (int i = 0; i <= n; ++i) {
        // Rounds i * 255 / n to nearest. With 4 bits n is 15 and entry 1 becomes (255 + 7) / 15 =
        // 17; with 8 bits each entry equals its own index.
        const auto v = std::uint8_t((i * 255 + n / 2) / n);
        p[std::size_t(i)] = RGBQuad{v, v, v, 0};
    }
    return p;
}

inline void fill_random(Bitmap& b, std::uint32_t seed) {
    std::mt19937 rng(seed);
    for (std::size_t i = 0; i < b.byte_size(); ++i) b.bits[i] = std::uint8_t(rng());
}

// Raw value at (x, y), y from the top, read bit by bit from the documented layout.
inline std::uint32_t raw_at(const Bitmap& b, int x, int y) {
    // Rows are stored bottom first, so y = 0 is the last row in memory.
    const std::uint8_t* row = b.bits + std::size_t(b.height - 1 - y) * b.stride;
    const std::size_t bit = std::size_t(x) * b.bit_count;
    std::uint32_t v = 0;
    if (b.bit_count < 8) {
        for (int k = 0; k < b.bit_count; ++k) {
            const std::size_t p = bit + std::size_t(k);
            // The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 1 covers bits
            // 4 to 7 counted from the top, which is the low half of byte 0.
            v = v << 1 | ((row[p / 8] >> (7 - p % 8)) & 1);
        }
        return v;
    }
    // Goes from the last byte to the first because the lowest byte is stored first. A 24-bit pixel
    // stored as blue, green, red therefore reads as 0xRRGGBB.
    for (int k = b.bit_count / 8 - 1; k >= 0; --k) v = v << 8 | row[bit / 8 + std::size_t(k)];
    return v;
}

inline void set_raw(Bitmap& b, int x, int y, std::uint32_t v) {
    std::uint8_t* row = b.bits + std::size_t(b.height - 1 - y) * b.stride;
    const std::size_t bit = std::size_t(x) * b.bit_count;
    if (b.bit_count < 8) {
        // Takes v from its lowest bit, so it walks the pixel's bits from right to left and leaves
        // the neighbours in the same byte alone.
        for (int k = b.bit_count - 1; k >= 0; --k, v >>= 1) {
            const std::size_t p = bit + std::size_t(k);
            const auto m = std::uint8_t(0x80 >> (p % 8));
            row[p / 8] = std::uint8_t((v & 1) ? row[p / 8] | m : row[p / 8] & ~m);
        }
        return;
    }
    for (int k = 0; k < b.bit_count / 8; ++k, v >>= 8)
        row[bit / 8 + std::size_t(k)] = std::uint8_t(v);
}

inline int channel_bits(std::uint32_t mask) {
    int n = 0;
    // Each step clears the lowest set bit, so the loop runs once per set bit.
    for (; mask; mask &= mask - 1) ++n;
    return n;
}

inline int channel_shift(std::uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++s;
    return s;
}

// Colour 0x00RRGGBB of a raw value.
inline std::uint32_t rgb_of_raw(const Bitmap& b, std::uint32_t v) {
    if (b.bit_count <= 8) {
        const RGBQuad q = b.palette[v];
        return std::uint32_t(q.red) << 16 | q.green << 8 | q.blue;
    }
    if (b.bit_count == 24) return v;
    const std::uint32_t masks[3] = {b.red_mask, b.green_mask, b.blue_mask};
    std::uint32_t rgb = 0;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t max = (1u << channel_bits(masks[c])) - 1;
        const std::uint32_t ch = (v & masks[c]) >> channel_shift(masks[c]);
        // Widens to 8 bits, rounding to nearest: 16 in a 5-bit channel gives (16 * 255 + 15) / 31
        // = 132. Each mask needs at least one bit, or max is 0 and this divides by zero.
        rgb = rgb << 8 | (ch * 255 + max / 2) / max;
    }
    return rgb;
}

inline std::uint32_t rgb_at(const Bitmap& b, int x, int y) {
    return rgb_of_raw(b, raw_at(b, x, y));
}

// Brute-force nearest entry: squared distance, lowest index among equals.
inline std::uint32_t nearest_index(const std::vector<RGBQuad>& pal, std::uint32_t rgb) {
    std::uint32_t best = ~0u, index = 0;
    for (std::uint32_t i = 0; i < pal.size(); ++i) {
        const int dr = pal[i].red - int(rgb >> 16 & 255), dg = pal[i].green - int(rgb >> 8 & 255),
                  db = pal[i].blue - int(rgb & 255);
        const auto d = std::uint32_t(dr * dr + dg * dg + db * db);
        // Strictly less, so the first of several equal entries wins. The largest possible distance
        // is 3 * 255 * 255, far below the starting value, so entry 0 is accepted at first.
        if (d < best) best = d, index = i;
    }
    return index;
}

// The raw value a colour becomes in b's format.
inline std::uint32_t raw_of_rgb(const Bitmap& b, std::uint32_t rgb) {
    if (b.bit_count <= 8) return nearest_index(b.palette, rgb);
    if (b.bit_count == 24) return rgb;
    const std::uint32_t masks[3] = {b.red_mask, b.green_mask, b.blue_mask};
    std::uint32_t v = 0;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t max = (1u << channel_bits(masks[c])) - 1;
        const std::uint32_t c8 = rgb >> (16 - 8 * c) & 255;
        // The reverse of the widening in rgb_of_raw: 132 in a 5-bit channel gives (132 * 31 + 127)
        // / 255 = 16 again. Bits outside the masks stay zero.
        v |= ((c8 * max + 127) / 255) << channel_shift(masks[c]);
    }
    return v;
}

inline bool same_format(const Bitmap& a, const Bitmap& b) {
    if (a.bit_count != b.bit_count) return false;
    if (a.bit_count <= 8) return a.palette == b.palette;
    return a.bit_count == 24 ||
           (a.red_mask == b.red_mask && a.green_mask == b.green_mask && a.blue_mask == b.blue_mask);
}

// The raw destination value a source raw value is copied as.
inline std::uint32_t copied_raw(const Bitmap& dst, const Bitmap& src, std::uint32_t v) {
    // Going through the colour would lose information even between equal formats: a palette with a
    // repeated colour would yield the lower index, and bits outside the masks would be dropped.
    if (same_format(dst, src)) return v;
    return raw_of_rgb(dst, rgb_of_raw(src, v));
}

// Every pixel's raw value, top row first (padding left out).
inline std::vector<std::uint32_t> raws(const Bitmap& b) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x) out.push_back(raw_at(b, x, y));
    return out;
}

// The whole memory, bottom row first and with padding, so a comparison also notices writes between
// the rows.
inline std::vector<std::uint8_t> pixels(const Bitmap& b) {
    return std::vector<std::uint8_t>(b.bits, b.bits + b.byte_size());
}

}  // namespace tavrine::gdi::test
