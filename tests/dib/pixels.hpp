// Test helpers: pixels of cImages and of plain sections read and written through their memory.
#pragma once

#include <algorithm>
#include <vector>

#include "platform/gdi.hpp"
#include "tavrine/image.hpp"
#include "tavrine/picture.hpp"

namespace dibtest {

using tavrine::cImage;
using namespace tavrine::gdi;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// Bottom-up pixel memory of 1, 4, 8 or 24 bits; coordinates count from the top.
struct View {
    std::uint8_t* bits = nullptr;
    int width = 0, height = 0, bit_count = 0;
    std::size_t stride = 0;

    std::uint8_t* row(int y) const { return bits + std::size_t(height - 1 - y) * stride; }

    Rgb rgb(int x, int y) const {
        const std::uint8_t* p = row(y) + 3 * x;
        return {p[2], p[1], p[0]};
    }
    void set_rgb(int x, int y, Rgb c) const {
        std::uint8_t* p = row(y) + 3 * x;
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
    }
    // Leftmost pixel in the high bits of a byte.
    unsigned index(int x, int y) const {
        const int per_byte = 8 / bit_count, shift = 8 - bit_count * (x % per_byte + 1);
        return (row(y)[x / per_byte] >> shift) & ((1u << bit_count) - 1);
    }
    void set_index(int x, int y, unsigned v) const {
        const int per_byte = 8 / bit_count, shift = 8 - bit_count * (x % per_byte + 1);
        std::uint8_t& byte = row(y)[x / per_byte];
        const unsigned mask = ((1u << bit_count) - 1) << shift;
        byte = std::uint8_t((byte & ~mask) | ((v << shift) & mask));
    }
    // A 24-bit pixel as 0xRRGGBB, or a colour-table index.
    std::uint32_t value(int x, int y) const {
        if (bit_count != 24) return index(x, y);
        const Rgb c = rgb(x, y);
        return std::uint32_t(c.r) << 16 | std::uint32_t(c.g) << 8 | c.b;
    }
    // Every pixel, row by row from the top.
    std::vector<std::uint32_t> values() const {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) out.push_back(value(x, y));
        return out;
    }
};

inline View view(const cImage& img) {
    return {reinterpret_cast<std::uint8_t*>(img.DIBitsPtr()), img.Width(), img.Height(),
            img.BitCount(), std::size_t(img.BytesPerScanLine())};
}

inline std::vector<RGBQuad> table_of(Handle dc) {
    RGBQuad buf[256];
    const std::uint32_t n = GetDIBColorTable(dc, 0, 256, buf);
    return std::vector<RGBQuad>(buf, buf + std::min<std::uint32_t>(n, 256));
}

inline std::vector<RGBQuad> grey_ramp(int bit_count) {
    const unsigned n = 1u << bit_count, step = 255 / (n - 1);
    std::vector<RGBQuad> t(n);
    for (unsigned i = 0; i < n; ++i) t[i].blue = t[i].green = t[i].red = std::uint8_t(i * step);
    return t;
}

// n colours no two of which are equal, so a nearest-entry copy keeps every index.
inline std::vector<RGBQuad> distinct_colours(unsigned n) {
    std::vector<RGBQuad> t(n);
    for (unsigned i = 0; i < n; ++i)
        t[i] = RGBQuad{std::uint8_t(i * 37), std::uint8_t(255 - i * 13), std::uint8_t(i * 91), 0};
    return t;
}

// A recognisable pattern: distinct colours at 24 bits (images up to 256 x 256), cycling
// indices otherwise.
inline std::uint32_t coded(int x, int y, int bit_count) {
    if (bit_count == 24) return std::uint32_t(x & 0xFF) << 16 | std::uint32_t(y & 0xFF) << 8 | 0x5A;
    return unsigned(x * 3 + y * 5) % (1u << bit_count);
}

inline void fill_coded(const View& v) {
    for (int y = 0; y < v.height; ++y)
        for (int x = 0; x < v.width; ++x) {
            const std::uint32_t c = coded(x, y, v.bit_count);
            if (v.bit_count == 24)
                v.set_rgb(x, y, Rgb{std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
            else
                v.set_index(x, y, c);
        }
}

// A bitmap section of any depth selected into its own surface.
class Section {
public:
    Section(int width, int height, int bit_count, const std::vector<RGBQuad>& colours = {}) {
        BitmapInfo bi{};
        bi.header.width = width;
        bi.header.height = height;
        bi.header.bit_count = std::uint16_t(bit_count);
        std::copy(colours.begin(), colours.end(), bi.colors);
        void* bits = nullptr;
        bitmap = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &bits);
        dc = CreateCompatibleDC(0);
        previous = SelectObject(dc, bitmap);
        const auto b = bitmap_of(bitmap);
        pixels = {static_cast<std::uint8_t*>(bits), width, height, bit_count,
                  b ? b->stride : 0};
    }
    ~Section() {
        SelectObject(dc, previous);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

    Handle dc = 0, bitmap = 0, previous = 0;
    View pixels;
};

// Hands a section's bitmap over to a picture, as a decoder would; its pixels stay readable
// through the section's view while the picture lives.
inline std::unique_ptr<tavrine::Picture> take_picture(Section& s) {
    SelectObject(s.dc, s.previous);
    auto picture = std::make_unique<tavrine::Picture>(s.bitmap, "bmp");
    s.bitmap = 0;
    return picture;
}

}  // namespace dibtest
