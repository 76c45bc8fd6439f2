// Surfaces to draw text on, the committed test font, and ink measurements.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/gdi.hpp"
#include "text/text_font.hpp"

namespace text_test {

using namespace tavrine::gdi;

inline const std::string kTestFont = TAVRINE_SOURCE_DIR "/tests/data/fonts/DejaVuSans.ttf";
inline constexpr const char* kTestFace = "DejaVu Sans";
// The committed face's metrics in font units.
inline constexpr double kUpem = 2048, kAscent = 1901, kDescent = 483, kAverage = 1038;

inline void use_test_font() {
    static const bool added = add_font_file(kTestFont);
    ASSERT_TRUE(added) << kTestFont;
}

inline LogFont request(const char* face, std::int32_t height) {
    LogFont lf;
    lf.face_name = face;
    lf.height = height;
    return lf;
}

// A 24-bit (or other depth) bitmap on its own surface, filled with one colour (0x00RRGGBB).
class Canvas {
public:
    Canvas(int w, int h, std::uint32_t rgb = 0xFFFFFF, int bits = 24,
           const std::vector<RGBQuad>& palette = {}) {
        BitmapInfo bi{};
        bi.header.width = w;
        bi.header.height = h;
        bi.header.bit_count = std::uint16_t(bits);
        bi.header.clr_used = std::uint32_t(palette.size());
        std::copy(palette.begin(), palette.end(), bi.colors);
        void* p = nullptr;
        bmp_ = CreateDIBSection(0, &bi, DIB_RGB_COLORS, &p);
        dc_ = CreateCompatibleDC(0);
        old_ = SelectObject(dc_, bmp_);
        bitmap_ = bitmap_of(bmp_);
        if (bits == 24) paint([rgb](int, int) { return rgb; });
        SetBkMode(dc_, TRANSPARENT);
    }
    ~Canvas() {
        SelectObject(dc_, old_);
        if (font_) DeleteObject(font_);
        DeleteDC(dc_);
        DeleteObject(bmp_);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    Handle dc() const { return dc_; }
    Handle bitmap_handle() const { return bmp_; }
    Bitmap& bitmap() const { return *bitmap_; }
    int width() const { return bitmap_->width; }
    int height() const { return bitmap_->height; }

    // Selects a new font made from lf (the canvas deletes it); false if none could be made.
    bool font(const LogFont& lf) {
        const Handle f = CreateFontIndirect(lf);
        if (!f) return false;
        SelectObject(dc_, f);
        if (font_) DeleteObject(font_);
        font_ = f;
        return true;
    }
    Handle font_handle() const { return font_; }

    bool text(int x, int y, const std::string& s, std::uint32_t colorref = 0) {
        SetTextColor(dc_, colorref);
        return TextOut(dc_, x, y, s);
    }

    // 24-bit pixels as 0x00RRGGBB.
    std::uint32_t at(int x, int y) const {
        const std::uint8_t* p = bitmap_->row(y) + 3 * x;
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    }
    // Sets every pixel to f(x, y) (0x00RRGGBB); 24 bits only.
    template <class F>
    Canvas& paint(F f) {
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x) set(x, y, f(x, y));
        return *this;
    }
    void set(int x, int y, std::uint32_t rgb) {
        std::uint8_t* p = bitmap_->row(y) + 3 * x;
        p[0] = std::uint8_t(rgb), p[1] = std::uint8_t(rgb >> 8), p[2] = std::uint8_t(rgb >> 16);
    }
    // Any depth, read through the layer's DIB transfer as 0x00RRGGBB, top row first.
    std::vector<std::uint32_t> read32() const {
        const int w = width(), h = height();
        BitmapInfo bi{};
        bi.header.width = w;
        bi.header.height = h;
        bi.header.bit_count = 32;
        std::vector<std::uint32_t> up(std::size_t(w) * h), down(up.size());
        EXPECT_EQ(GetDIBits(dc_, bmp_, 0, std::uint32_t(h), up.data(), &bi, DIB_RGB_COLORS), h);
        for (int y = 0; y < h; ++y)
            std::copy_n(up.begin() + std::ptrdiff_t(h - 1 - y) * w, w,
                        down.begin() + std::ptrdiff_t(y) * w);
        return down;
    }
    // Ink of black text on white: 255 - green.
    int ink(int x, int y) const { return 255 - int((at(x, y) >> 8) & 0xFF); }

private:
    Handle bmp_ = 0, dc_ = 0, old_ = 0, font_ = 0;
    std::shared_ptr<Bitmap> bitmap_;
};

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
    long long ink = 0;                             // summed coverage
    bool empty() const { return right <= left; }
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

// Extent and amount of ink (black on white) of a 24-bit canvas, pixels with coverage >
// threshold counting for the extent.
inline Box ink_box(const Canvas& c, int threshold = 64) {
    Box b{c.width(), c.height(), 0, 0, 0};
    for (int y = 0; y < c.height(); ++y)
        for (int x = 0; x < c.width(); ++x) {
            const int v = c.ink(x, y);
            b.ink += v;
            if (v > threshold) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
        }
    if (b.right == 0) b = Box{};
    return b;
}

inline bool same_pixels(const Canvas& a, const Canvas& b) {
    const Bitmap &x = a.bitmap(), &y = b.bitmap();
    return x.width == y.width && x.height == y.height && x.bit_count == y.bit_count &&
           std::memcmp(x.bits, y.bits, x.byte_size()) == 0;
}

}  // namespace text_test
